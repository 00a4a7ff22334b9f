// Memory buffers and samples: lengths, locking, times, buffer lists and copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/Extensions.h"

using Microsoft::WRL::ComPtr;

namespace {

// Exercises memory buffers alone first, then samples that hold them. BufferWith writes bytes
// through Lock and sets the current length afterwards, and BytesOf reads back just that length, so
// together they let the sample tests compare contents as plain vectors. The optional maximum
// leaves spare room behind the data: three bytes with a maximum of 8 give a current length of 3
// and a maximum of 8. Without it the buffer is exactly as large as its bytes.
ComPtr<IMFMediaBuffer> BufferWith(const std::vector<BYTE>& bytes, DWORD maxLength = 0) {
    ComPtr<IMFMediaBuffer> buffer;
    const DWORD size = static_cast<DWORD>(bytes.size());
    EXPECT_EQ(MFCreateMemoryBuffer(std::max(size, maxLength), buffer.GetAddressOf()), S_OK);
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (size != 0) {
        std::memcpy(data, bytes.data(), size);
    }
    buffer->Unlock();
    // Writing through the locked pointer does not move the current length, which starts at 0;
    // without this call the bytes would not count as content.
    EXPECT_EQ(buffer->SetCurrentLength(size), S_OK);
    return buffer;
}

std::vector<BYTE> BytesOf(IMFMediaBuffer* buffer) {
    BYTE* data = nullptr;
    DWORD length = 0;
    EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
    // The copy is made before Unlock because the pointer may be used only while the buffer is
    // locked.
    std::vector<BYTE> bytes(data, data + length);
    buffer->Unlock();
    return bytes;
}

TEST(MediaBuffer, CurrentLengthStaysWithinTheMaximum) {
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(100, buffer.GetAddressOf()), S_OK);
    DWORD length = 1;
    ASSERT_EQ(buffer->GetCurrentLength(&length), S_OK);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(buffer->GetMaxLength(&length), S_OK);
    EXPECT_EQ(length, 100u);

    // The maximum of 100 is itself allowed and 101 is the first refused length. The largest DWORD
    // would slip through as -1 if the comparison were signed.
    const struct {
        DWORD length;
        HRESULT hr;
    } cases[] = {{0, S_OK},   {1, S_OK},           {99, S_OK},
                 {100, S_OK}, {101, E_INVALIDARG}, {0xFFFFFFFFu, E_INVALIDARG}};
    for (const auto& c : cases) {
        // Going back to 50 before each row gives a refused length something to preserve: after 101
        // fails, the length must still read 50.
        ASSERT_EQ(buffer->SetCurrentLength(50), S_OK);
        EXPECT_EQ(buffer->SetCurrentLength(c.length), c.hr) << c.length;
        buffer->GetCurrentLength(&length);
        EXPECT_EQ(length, c.hr == S_OK ? c.length : 50u) << c.length;
    }
}

TEST(MediaBuffer, LockGivesTheSameMemoryAndUnlockMustMatch) {
    ComPtr<IMFMediaBuffer> buffer = BufferWith({1, 2, 3}, 8);
    BYTE* first = nullptr;
    DWORD maxLength = 0;
    DWORD current = 0;
    ASSERT_EQ(buffer->Lock(&first, &maxLength, &current), S_OK);
    EXPECT_EQ(maxLength, 8u);
    EXPECT_EQ(current, 3u);
    BYTE* second = nullptr;
    // Locks nest: a second one succeeds while the first is held and yields the same address. Both
    // lengths are optional, unlike the data pointer.
    ASSERT_EQ(buffer->Lock(&second, nullptr, nullptr), S_OK);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[2], 3);
    EXPECT_EQ(buffer->Unlock(), S_OK);
    EXPECT_EQ(buffer->Unlock(), S_OK);
    // Two locks were matched by two unlocks, so a third has nothing left to release.
    EXPECT_EQ(buffer->Unlock(), MF_E_INVALIDREQUEST);
    EXPECT_EQ(buffer->Lock(nullptr, nullptr, nullptr), E_POINTER);
}

TEST(MediaBuffer, AlignedBuffersHonourTheAlignment) {
    for (DWORD flags :
         {MF_1_BYTE_ALIGNMENT, MF_16_BYTE_ALIGNMENT, MF_64_BYTE_ALIGNMENT, MF_512_BYTE_ALIGNMENT}) {
        ComPtr<IMFMediaBuffer> buffer;
        ASSERT_EQ(MFCreateAlignedMemoryBuffer(64, flags, buffer.GetAddressOf()), S_OK) << flags;
        BYTE* data = nullptr;
        ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
        // The alignment constants are one less than the alignment they ask for:
        // MF_16_BYTE_ALIGNMENT is 15, so the address must be divisible by 16.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % (flags + 1), 0u) << flags;
        buffer->Unlock();
    }
    ComPtr<IMFMediaBuffer> refused;
    // 5 would mean an alignment of 6, which is not a power of two.
    EXPECT_EQ(MFCreateAlignedMemoryBuffer(64, 5, refused.GetAddressOf()), E_INVALIDARG);
    EXPECT_FALSE(refused);
    EXPECT_EQ(MFCreateMemoryBuffer(0, nullptr), E_POINTER);
}

TEST(Sample, TimeAndDurationAreAbsentUntilSet) {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    // A marker value: both failing getters must leave it alone.
    LONGLONG value = 7;
    EXPECT_EQ(sample->GetSampleTime(&value), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(sample->GetSampleDuration(&value), MF_E_NO_SAMPLE_DURATION);
    EXPECT_EQ(value, 7);
    // Zero, negative and extreme values all count as set, so no time can double as the mark for an
    // absent one.
    for (LONGLONG time : {LONGLONG{0}, LONGLONG{-1}, LONGLONG{10000000}, INT64_MAX, INT64_MIN}) {
        ASSERT_EQ(sample->SetSampleTime(time), S_OK);
        ASSERT_EQ(sample->SetSampleDuration(time), S_OK);
        EXPECT_EQ(sample->GetSampleTime(&value), S_OK);
        EXPECT_EQ(value, time);
        EXPECT_EQ(sample->GetSampleDuration(&value), S_OK);
        EXPECT_EQ(value, time);
    }
    DWORD flags = 1;
    EXPECT_EQ(sample->GetSampleFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0u);
}

TEST(Sample, CarriesAttributesLikeAnyStore) {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    ASSERT_EQ(sample->SetUINT32(MFSampleExtension_CleanPoint, TRUE), S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(sample.Get(), MFSampleExtension_CleanPoint, FALSE),
              UINT32{TRUE});
    // Asking for a stored UINT32 as a UINT64 is a type error, not a conversion, and differs from
    // the error for a key that was never set.
    UINT64 wrong = 0;
    EXPECT_EQ(sample->GetUINT64(MFSampleExtension_CleanPoint, &wrong), MF_E_INVALIDTYPE);
    EXPECT_EQ(sample->GetUINT64(MFSampleExtension_Discontinuity, &wrong), MF_E_ATTRIBUTENOTFOUND);
}

TEST(Sample, KeepsBuffersInOrderAndJoinsThemOnRequest) {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    ComPtr<IMFMediaBuffer> out;
    // An empty sample has no valid index, not even 0, and nothing to join; the two calls report
    // this with different errors.
    EXPECT_EQ(sample->GetBufferByIndex(0, out.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(sample->ConvertToContiguousBuffer(out.GetAddressOf()), E_UNEXPECTED);
    EXPECT_EQ(sample->AddBuffer(nullptr), E_POINTER);

    // Eight spare bytes follow the two in use. Counting them would make the total 13 instead of 5
    // and leave a gap in the joined data.
    ComPtr<IMFMediaBuffer> first = BufferWith({1, 2}, 10);
    ComPtr<IMFMediaBuffer> second = BufferWith({3, 4, 5});
    ASSERT_EQ(sample->AddBuffer(first.Get()), S_OK);
    ASSERT_EQ(sample->AddBuffer(second.Get()), S_OK);
    DWORD count = 0;
    ASSERT_EQ(sample->GetBufferCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(sample->GetBufferByIndex(1, out.GetAddressOf()), S_OK);
    // Compares the pointers: the sample hands back the very buffer that was added, not a copy.
    EXPECT_TRUE(out == second);
    DWORD total = 0;
    ASSERT_EQ(sample->GetTotalLength(&total), S_OK);
    EXPECT_EQ(total, 5u);  // current lengths, not maxima

    ComPtr<IMFMediaBuffer> joined;
    ASSERT_EQ(sample->ConvertToContiguousBuffer(joined.GetAddressOf()), S_OK);
    EXPECT_EQ(BytesOf(joined.Get()), (std::vector<BYTE>{1, 2, 3, 4, 5}));
    ASSERT_EQ(sample->GetBufferCount(&count), S_OK);
    // Joining also changes the sample: the new buffer replaces the two it was made from, so index
    // 1 is out of range below.
    EXPECT_EQ(count, 1u);

    EXPECT_EQ(sample->RemoveBufferByIndex(1), E_INVALIDARG);
    EXPECT_EQ(sample->RemoveBufferByIndex(0), S_OK);
    sample->GetBufferCount(&count);
    EXPECT_EQ(count, 0u);
    // The count follows every change: the buffers again, then all removed at once.
    ASSERT_EQ(sample->AddBuffer(first.Get()), S_OK);
    ASSERT_EQ(sample->AddBuffer(second.Get()), S_OK);
    sample->GetBufferCount(&count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(sample->RemoveAllBuffers(), S_OK);
    sample->GetBufferCount(&count);
    EXPECT_EQ(count, 0u);
}

TEST(Sample, CopyToBufferNeedsRoomForEveryByte) {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    // The temporary ComPtr is gone after this statement; the buffer lives on through the reference
    // the sample holds.
    sample->AddBuffer(BufferWith({1, 2, 3}).Get());
    sample->AddBuffer(BufferWith({4}).Get());
    struct Case {
        DWORD room;
        HRESULT hr;
    };
    // The buffers hold 3 + 1 = 4 bytes, so room for 3 is one short, 4 fits exactly and 64 leaves
    // space unused.
    for (const Case& c : {Case{3, MF_E_BUFFERTOOSMALL}, Case{4, S_OK}, Case{64, S_OK}}) {
        ComPtr<IMFMediaBuffer> target;
        ASSERT_EQ(MFCreateMemoryBuffer(c.room, target.GetAddressOf()), S_OK);
        EXPECT_EQ(sample->CopyToBuffer(target.Get()), c.hr) << c.room;
        if (c.hr == S_OK) {
            // BytesOf goes by the current length, so this also shows that the copy set it to 4,
            // even in the target with room for 64.
            EXPECT_EQ(BytesOf(target.Get()), (std::vector<BYTE>{1, 2, 3, 4}));
        } else {
            // Starts at 9 so that the 0 must come from the buffer: a refused copy leaves the
            // target's length as it was at creation.
            DWORD length = 9;
            target->GetCurrentLength(&length);
            EXPECT_EQ(length, 0u) << c.room;
        }
    }
}

}  // namespace
