// The transform driver's input sample filled packet after packet: each refill leaves exactly the
// packet's bytes in the one buffer, the kept buffer stays locked only while held, and a sample a
// transform changed all the same is refilled as Rewrite does it.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "MFWrapper/MediaBufferWriter.h"
#include "Platform/Extensions.h"

namespace {

using Microsoft::WRL::ComPtr;
using Quorlen::Proc::MediaFoundation::ReusableInputSample;

ComPtr<IMFSample> SampleWithBuffer(DWORD maxLength) {
    ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateMemoryBuffer(maxLength, buffer.GetAddressOf()), S_OK);
    EXPECT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    return sample;
}

ComPtr<IMFMediaBuffer> BufferAt(IMFSample* sample, DWORD index) {
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->GetBufferByIndex(index, buffer.GetAddressOf()), S_OK);
    return buffer;
}

DWORD BufferCount(IMFSample* sample) {
    DWORD count = 0;
    EXPECT_EQ(sample->GetBufferCount(&count), S_OK);
    return count;
}

std::vector<uint8_t> BytesOf(IMFSample* sample) {
    const ComPtr<IMFMediaBuffer> buffer = BufferAt(sample, 0);
    BYTE* data = nullptr;
    DWORD length = 0;
    EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
    std::vector<uint8_t> bytes(data, data + length);
    buffer->Unlock();
    return bytes;
}

// Whether somebody still holds a lock on the buffer: the lock count only lets an owed Unlock
// succeed, so one more Unlock than Locks tells, and a Lock puts the count back.
bool IsLocked(IMFMediaBuffer* buffer) {
    if (buffer->Unlock() != S_OK) {
        return false;
    }
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    return true;
}

std::vector<uint8_t> Payload(size_t size, uint8_t first) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

TEST(ReusableInputSample, RefillsLeaveExactlyEachPacketsBytesInTheOneBuffer) {
    // Sizes in turn into a sample of 16 bytes; a packet longer than the buffer gets a new one,
    // which serves from then on.
    struct Step {
        size_t size;
        bool newBuffer;
    };
    const Step steps[] = {{5, false}, {16, false}, {0, false}, {40, true}, {3, false}, {40, false}};
    ReusableInputSample spare;
    spare.Hold(SampleWithBuffer(16));
    const ComPtr<IMFMediaBuffer> original = BufferAt(spare.Get(), 0);
    ComPtr<IMFMediaBuffer> previous = original;
    uint8_t first = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.size);
        const std::vector<uint8_t> payload = Payload(step.size, first);
        first = static_cast<uint8_t>(first + 50);
        spare.Refill(payload.data(), payload.size());
        ASSERT_EQ(BufferCount(spare.Get()), 1u);
        EXPECT_EQ(BytesOf(spare.Get()), payload);
        const ComPtr<IMFMediaBuffer> now = BufferAt(spare.Get(), 0);
        EXPECT_EQ(now.Get() != previous.Get(), step.newBuffer);
        EXPECT_TRUE(IsLocked(now.Get())) << "the refilled buffer is not kept locked";
        previous = now;
    }
    EXPECT_FALSE(IsLocked(original.Get())) << "the replaced buffer was left locked";
    spare.Reset();
    EXPECT_FALSE(spare);
    EXPECT_FALSE(IsLocked(previous.Get())) << "a sample let go left its buffer locked";
}

TEST(ReusableInputSample, ASampleWhoseBuffersChangedIsRefilledWhole) {
    ReusableInputSample spare;
    spare.Hold(SampleWithBuffer(16));
    const std::vector<uint8_t> payload = Payload(8, 1);
    spare.Refill(payload.data(), payload.size());
    const ComPtr<IMFMediaBuffer> kept = BufferAt(spare.Get(), 0);
    // A second buffer added behind the driver's back: the next refill may not write into the
    // kept one alone.
    ComPtr<IMFMediaBuffer> extra;
    ASSERT_EQ(MFCreateMemoryBuffer(16, extra.GetAddressOf()), S_OK);
    ASSERT_EQ(extra->SetCurrentLength(16), S_OK);
    ASSERT_EQ(spare.Get()->AddBuffer(extra.Get()), S_OK);
    const std::vector<uint8_t> next = Payload(6, 100);
    spare.Refill(next.data(), next.size());
    ASSERT_EQ(BufferCount(spare.Get()), 1u);
    EXPECT_EQ(BytesOf(spare.Get()), next);
    const ComPtr<IMFMediaBuffer> now = BufferAt(spare.Get(), 0);
    ASSERT_NE(now.Get(), kept.Get()) << "two buffers joined into the first";
    EXPECT_FALSE(IsLocked(kept.Get())) << "a buffer that left the sample stayed locked";
    EXPECT_TRUE(IsLocked(now.Get())) << "the new buffer is not kept for the next refill";
}

TEST(ReusableInputSample, SharedWhileAnotherHoldsTheSampleAndRefusesWhatIsMissing) {
    ReusableInputSample spare;
    EXPECT_FALSE(spare.IsUnshared()) << "nothing held";
    EXPECT_THROW(spare.Refill(nullptr, 0), std::invalid_argument);
    ComPtr<IMFSample> sample = SampleWithBuffer(16);
    ComPtr<IMFSample> transformsCopy = sample;  // a transform that keeps its input
    spare.Hold(std::move(sample));
    EXPECT_FALSE(spare.IsUnshared());
    transformsCopy.Reset();
    EXPECT_TRUE(spare.IsUnshared());
    EXPECT_THROW(spare.Refill(nullptr, 3), std::invalid_argument);
    EXPECT_EQ(BufferCount(spare.Get()), 1u);
}

}  // namespace
