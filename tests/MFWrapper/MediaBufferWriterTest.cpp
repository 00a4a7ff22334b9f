#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "MFWrapper/MediaBufferWriter.h"
#include "Platform/Extensions.h"
#include "Quorlen/Proc/BlobFF.h"
#include "SampleBytes.h"

namespace {

using Microsoft::WRL::ComPtr;
using Quorlen::Proc::BlobFF;
using Quorlen::Proc::MediaFoundation::MediaBufferWriter;
using Quorlen::Proc::MediaFoundation::ReusableInputSample;
using Quorlen::Test::SampleBytes;
namespace MF2FF = Quorlen::Proc::MediaFoundation::MF2FF;

ComPtr<IMFSample> NewSample() {
    ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    return sample;
}

std::vector<BYTE> BytesOf(IMFMediaBuffer* buffer) {
    BYTE* data = nullptr;
    DWORD length = 0;
    EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
    std::vector<BYTE> bytes(data, data + length);
    buffer->Unlock();
    return bytes;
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

TEST(MediaBufferWriter, WriteBlobAppendsABufferWithACopyOfTheBytes) {
    ComPtr<IMFSample> sample = NewSample();
    std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
    auto blob = BlobFF::Create(payload.data(), payload.size());
    MediaBufferWriter(sample.Get()).WriteBlob(blob);
    blob->GetWritableData()[0] = 99;  // the sample has its own copy

    ASSERT_EQ(BufferCount(sample.Get()), 1u);
    EXPECT_EQ(BytesOf(BufferAt(sample.Get(), 0).Get()), payload);

    MediaBufferWriter(sample.Get()).WriteBlob(BlobFF::Create(nullptr, 0));
    ASSERT_EQ(BufferCount(sample.Get()), 2u);
    EXPECT_TRUE(BytesOf(BufferAt(sample.Get(), 1).Get()).empty());
}

TEST(MediaBufferWriter, SetSizeGivesOneBufferOfTheSizeAndKeepsBytesOnRequest) {
    ComPtr<IMFSample> sample = NewSample();
    MediaBufferWriter writer(sample.Get());
    writer.SetSize(4096, false);
    ASSERT_EQ(BufferCount(sample.Get()), 1u);
    ComPtr<IMFMediaBuffer> first = BufferAt(sample.Get(), 0);
    DWORD length = 0;
    DWORD maxLength = 0;
    ASSERT_EQ(first->GetCurrentLength(&length), S_OK);
    ASSERT_EQ(first->GetMaxLength(&maxLength), S_OK);
    EXPECT_EQ(length, 4096u);
    EXPECT_GE(maxLength, 4096u);

    // Smaller: the same buffer, a shorter length.
    writer.SetSize(16, false);
    EXPECT_EQ(BufferAt(sample.Get(), 0).Get(), first.Get());
    ASSERT_EQ(first->GetCurrentLength(&length), S_OK);
    EXPECT_EQ(length, 16u);

    // Larger with preserve: a new buffer that starts with the old bytes.
    BYTE* data = nullptr;
    ASSERT_EQ(first->Lock(&data, nullptr, nullptr), S_OK);
    for (int i = 0; i < 16; ++i) {
        data[i] = static_cast<BYTE>(i + 1);
    }
    first->Unlock();
    writer.SetSize(8192, true);
    ASSERT_EQ(BufferCount(sample.Get()), 1u);
    ComPtr<IMFMediaBuffer> grown = BufferAt(sample.Get(), 0);
    EXPECT_NE(grown.Get(), first.Get());
    const std::vector<BYTE> bytes = BytesOf(grown.Get());
    ASSERT_EQ(bytes.size(), 8192u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(bytes[i], i + 1) << "byte " << i;
    }
}

TEST(MediaBufferWriter, SetSizeJoinsSeveralBuffersIntoOne) {
    ComPtr<IMFSample> sample = NewSample();
    MediaBufferWriter writer(sample.Get());
    const uint8_t a[] = {1, 2};
    const uint8_t b[] = {3, 4, 5};
    writer.Write(a, sizeof(a));
    writer.Write(b, sizeof(b));
    writer.SetSize(5, true);
    ASSERT_EQ(BufferCount(sample.Get()), 1u);
    EXPECT_EQ(BytesOf(BufferAt(sample.Get(), 0).Get()), (std::vector<BYTE>{1, 2, 3, 4, 5}));
}

TEST(MediaBufferWriter, RefusesMissingSampleAndData) {
    EXPECT_THROW(MediaBufferWriter(nullptr), std::invalid_argument);
    ComPtr<IMFSample> sample = NewSample();
    MediaBufferWriter writer(sample.Get());
    EXPECT_THROW(writer.WriteBlob(nullptr), std::invalid_argument);
    EXPECT_THROW(writer.Write(nullptr, 3), std::invalid_argument);
    EXPECT_EQ(BufferCount(sample.Get()), 0u);
}

// A sample used again: whatever buffers it held before, it ends with exactly the new bytes in one
// buffer, its own buffer kept only when that is its only one and large enough.
TEST(MediaBufferWriter, RewriteLeavesExactlyTheNewBytesInOneBuffer) {
    struct Case {
        const char* name;
        std::vector<DWORD> buffers;  // max lengths of the buffers the sample holds first
        size_t size;
        bool keepsFirst;
    };
    const Case cases[] = {
        {"no buffer", {}, 6, false},
        {"one buffer large enough", {64}, 6, true},
        {"one buffer of exactly the size", {6}, 6, true},
        {"one buffer too small", {4}, 6, false},
        {"several buffers", {64, 64}, 6, false},
        {"nothing into a large buffer", {64}, 0, true},
    };
    for (const Case& c : cases) {
        for (const bool throughWriter : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (throughWriter ? ", writer" : ", static"));
            ComPtr<IMFSample> sample = NewSample();
            for (const DWORD maxLength : c.buffers) {
                ComPtr<IMFMediaBuffer> buffer;
                ASSERT_EQ(MFCreateMemoryBuffer(maxLength, buffer.GetAddressOf()), S_OK);
                BYTE* data = nullptr;
                ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
                std::fill(data, data + maxLength, BYTE{0xEE});
                buffer->Unlock();
                ASSERT_EQ(buffer->SetCurrentLength(maxLength), S_OK);
                ASSERT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
            }
            const ComPtr<IMFMediaBuffer> first =
                c.buffers.empty() ? nullptr : BufferAt(sample.Get(), 0);
            std::vector<uint8_t> payload(c.size);
            for (size_t i = 0; i < payload.size(); ++i) {
                payload[i] = static_cast<uint8_t>(i + 1);
            }
            if (throughWriter) {
                MediaBufferWriter(sample.Get()).Rewrite(payload.data(), payload.size());
            } else {
                MediaBufferWriter::Rewrite(sample.Get(), payload.data(), payload.size());
            }
            ASSERT_EQ(BufferCount(sample.Get()), 1u);
            const ComPtr<IMFMediaBuffer> now = BufferAt(sample.Get(), 0);
            EXPECT_EQ(now.Get() == first.Get(), c.keepsFirst);
            EXPECT_EQ(BytesOf(now.Get()), payload);
            // Nothing left locked: the buffer refuses an Unlock it does not owe.
            EXPECT_EQ(now->Unlock(), MF_E_INVALIDREQUEST);
        }
    }
    EXPECT_THROW(MediaBufferWriter::Rewrite(nullptr, nullptr, 0), std::invalid_argument);
    ComPtr<IMFSample> sample = NewSample();
    EXPECT_THROW(MediaBufferWriter::Rewrite(sample.Get(), nullptr, 3), std::invalid_argument);
    EXPECT_EQ(BufferCount(sample.Get()), 0u);
}

// The transform driver's input sample filled packet after packet (ReusableInputSample): each
// refill leaves exactly the packet's bytes in the one buffer, the kept buffer stays locked only
// while held, and a sample a transform changed all the same is refilled as Rewrite does it.

ComPtr<IMFSample> SampleWithBuffer(DWORD maxLength) {
    ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateMemoryBuffer(maxLength, buffer.GetAddressOf()), S_OK);
    EXPECT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    return sample;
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
        EXPECT_EQ(SampleBytes(spare.Get()), payload);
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
    EXPECT_EQ(SampleBytes(spare.Get()), next);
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

// RefillFor leaves every packet's time and duration on the sample, also where it spares the call
// for a duration that did not change: after the sample went (TakeSample) or another came (Hold),
// whatever duration that one carries is replaced.
TEST(ReusableInputSample, RefillForLeavesEachPacketsTimeAndDurationOnTheSample) {
    struct Step {
        const char* what;
        int replace;  // 0: the held sample; 1: Hold another; 2: TakeSample, then Hold it again
        LONGLONG foreignDuration;  // what a replacing sample carries before the refill
        LONGLONG time;
        LONGLONG duration;
    };
    const Step steps[] = {
        {"first packet", 0, 0, 0, 213333},
        {"same duration", 0, 0, 213333, 213333},
        {"shorter packet", 0, 0, 426666, 26666},
        {"longer again", 0, 0, 453332, 213333},
        {"another sample, same duration", 1, 777, 666665, 213333},
        {"taken and held again, same duration", 2, 555, 879998, 213333},
        {"same duration after the new sample", 0, 0, 1093331, 213333},
    };
    ReusableInputSample spare;
    spare.Hold(SampleWithBuffer(16));
    const std::vector<uint8_t> payload = Payload(8, 1);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.replace == 1) {
            ComPtr<IMFSample> other = SampleWithBuffer(16);
            ASSERT_EQ(other->SetSampleDuration(step.foreignDuration), S_OK);
            spare.Hold(std::move(other));
        } else if (step.replace == 2) {
            ComPtr<IMFSample> taken = spare.TakeSample();
            ASSERT_TRUE(taken);
            ASSERT_EQ(taken->SetSampleDuration(step.foreignDuration), S_OK);
            spare.Hold(std::move(taken));
        }
        IMFSample* const sample =
            spare.RefillFor(payload.data(), payload.size(), step.time, step.duration, 0, true);
        ASSERT_EQ(sample, spare.Get());
        LONGLONG time = -1;
        LONGLONG duration = -1;
        ASSERT_EQ(sample->GetSampleTime(&time), S_OK);
        ASSERT_EQ(sample->GetSampleDuration(&duration), S_OK);
        EXPECT_EQ(time, step.time);
        EXPECT_EQ(duration, step.duration);
        EXPECT_EQ(BytesOf(BufferAt(sample, 0).Get()), payload);
    }
}

TEST(SetPacketFlags, KeyFrameAndDiscontinuityBecomeSampleAttributes) {
    struct Case {
        int flags;
        bool cleanPoint;
        bool discontinuity;
    };
    const Case cases[] = {{0, false, false}, {1, true, false},  {2, false, true},
                          {3, true, true},   {4, false, false}, {-1, true, true}};
    ComPtr<IMFSample> reused = NewSample();
    for (const Case& c : cases) {
        ComPtr<IMFSample> fresh = NewSample();
        for (IMFSample* sample : {fresh.Get(), reused.Get()}) {
            MF2FF::SetPacketFlags(sample, c.flags);
            UINT32 value = 0;
            const HRESULT clean = sample->GetUINT32(MFSampleExtension_CleanPoint, &value);
            EXPECT_EQ(SUCCEEDED(clean) && value == 1, c.cleanPoint) << "flags " << c.flags;
            const HRESULT discontinuity =
                sample->GetUINT32(MFSampleExtension_Discontinuity, &value);
            EXPECT_EQ(SUCCEEDED(discontinuity) && value == 1, c.discontinuity)
                << "flags " << c.flags;
        }
    }
    EXPECT_THROW(MF2FF::SetPacketFlags(nullptr, 1), std::invalid_argument);
}

}  // namespace
