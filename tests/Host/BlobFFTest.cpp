/*
 * Exercises a reference-counted byte blob that keeps its bytes in FFmpeg buffers, made by copying,
 * by zero-filling, or by wrapping part of a buffer the caller still holds. Pointer identity and
 * the AVBufferRef count tell sharing from copying. A wrapped blob that is written to must first
 * move to bytes of its own, and a refused range must leave the caller's reference count as it was.
 */
#include "Quorlen/Proc/BlobFF.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "VtableSlot.h"

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/buffer.h>
}

namespace {

using Quorlen::Proc::BlobFF;
using Quorlen::Proc::IBlob;
using Quorlen::Test::VtableSlot;

TEST(BlobFF, SlotsAreTheBinaryContract) {
    // Adding or moving a virtual function ahead of these shifts the numbers, and code already
    // compiled against the interface would then call the wrong function.
    EXPECT_EQ(VtableSlot(&IBlob::GetData), 4);
    EXPECT_EQ(VtableSlot(&IBlob::GetWritableData), 5);
    EXPECT_EQ(VtableSlot(&IBlob::GetSize), 6);
}

TEST(BlobFF, CreateCopiesTheBytesAndPadsWithZeros) {
    std::vector<uint8_t> source = {1, 2, 3, 4, 5};
    auto blob = BlobFF::Create(source.data(), source.size());
    ASSERT_EQ(blob->GetSize(), source.size());
    EXPECT_NE(blob->GetData(), source.data());
    // Changing the source after the call shows a real copy: the blob must still begin with 1, not
    // 99.
    source[0] = 99;
    EXPECT_EQ(std::vector<uint8_t>(blob->GetData(), blob->GetData() + blob->GetSize()),
              (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // FFmpeg's bitstream readers may read past the end of their input, so the padding must exist
    // and be zero. It lies beyond GetSize(), which counts the payload alone.
    for (size_t i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) {
        ASSERT_EQ(blob->GetData()[blob->GetSize() + i], 0) << "padding byte " << i;
    }
}

TEST(BlobFF, EmptyBlobHasDataPointerAndZeroSize) {
    // Null data is accepted here because the size is zero; the same pointer with size 4 is refused
    // in the next test.
    auto blob = BlobFF::Create(nullptr, 0);
    EXPECT_EQ(blob->GetSize(), 0u);
    EXPECT_NE(blob->GetData(), nullptr);
    auto zeroed = BlobFF::CreateZeroed(3);
    ASSERT_EQ(zeroed->GetSize(), 3u);
    EXPECT_EQ(zeroed->GetData()[0] | zeroed->GetData()[1] | zeroed->GetData()[2], 0);
}

TEST(BlobFF, NullDataWithSizeIsRejected) {
    EXPECT_THROW(BlobFF::Create(nullptr, 4), std::invalid_argument);
}

TEST(BlobFF, WritingOneBlobLeavesItsCopyAlone) {
    const uint8_t bytes[] = {7, 8};
    auto a = BlobFF::Create(bytes, 2);
    auto b = BlobFF::Create(a->GetData(), a->GetSize());
    a->GetWritableData()[0] = 1;
    EXPECT_EQ(a->GetData()[0], 1);
    EXPECT_EQ(b->GetData()[0], 7);
}

TEST(BlobFF, WrapSharesTheBufferAndCopiesOnWrite) {
    // The wrapped range covers bytes 4 to 11, which leaves 4 bytes plus the whole padding behind
    // it, enough to share without copying.
    AVBufferRef* buffer = av_buffer_allocz(16 + AV_INPUT_BUFFER_PADDING_SIZE);
    ASSERT_NE(buffer, nullptr);
    buffer->data[4] = 42;
    {
        auto blob = BlobFF::Wrap(buffer, buffer->data + 4, 8);
        EXPECT_EQ(blob->GetData(), buffer->data + 4);
        EXPECT_EQ(blob->GetSize(), 8u);
        // One reference is the test's own, the other the blob's.
        EXPECT_EQ(av_buffer_get_ref_count(buffer), 2);
        EXPECT_EQ(BlobFF::GetBufferRef(*blob)->buffer, buffer->buffer);

        // Asking for writable bytes detaches the blob: it copies its range and drops its
        // reference, so the count below falls from 2 to 1.
        uint8_t* writable = blob->GetWritableData();
        EXPECT_NE(writable, buffer->data + 4);
        writable[0] = 1;
        EXPECT_EQ(buffer->data[4], 42) << "the shared buffer must not change";
        EXPECT_EQ(blob->GetData()[0], 1);
        EXPECT_EQ(av_buffer_get_ref_count(buffer), 1);
    }
    av_buffer_unref(&buffer);
}

TEST(BlobFF, WrapWithoutRoomForPaddingCopies) {
    // The 8 wrapped bytes fill the buffer and leave no room for padding. Wrap therefore copies and
    // keeps no reference, and index 8 below reads the copy's padding.
    AVBufferRef* buffer = av_buffer_allocz(8);
    ASSERT_NE(buffer, nullptr);
    buffer->data[0] = 5;
    auto blob = BlobFF::Wrap(buffer, buffer->data, 8);
    EXPECT_NE(blob->GetData(), buffer->data);
    EXPECT_EQ(blob->GetData()[0], 5);
    EXPECT_EQ(blob->GetData()[8], 0);
    EXPECT_EQ(av_buffer_get_ref_count(buffer), 1);
    av_buffer_unref(&buffer);
}

TEST(BlobFF, WrapRejectsRangesOutsideTheBuffer) {
    AVBufferRef* buffer = av_buffer_allocz(16);
    ASSERT_NE(buffer, nullptr);
    uint8_t outside[4] = {};
    // Offset 8 plus size 9 ends at 17, one past the 16 bytes. With SIZE_MAX, data plus size would
    // wrap around, so a plain comparison of end pointers could let it through.
    struct Case {
        const char* name;
        const AVBufferRef* buffer;
        const uint8_t* data;
        size_t size;
    } cases[] = {
        {"null buffer", nullptr, outside, 1},
        {"null data", buffer, nullptr, 1},
        {"data elsewhere", buffer, outside, 1},
        {"size past end", buffer, buffer->data + 8, 9},
        {"huge size", buffer, buffer->data, SIZE_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(BlobFF::Wrap(c.buffer, c.data, c.size), std::invalid_argument) << c.name;
    }
    EXPECT_EQ(av_buffer_get_ref_count(buffer), 1);
    av_buffer_unref(&buffer);
}

TEST(BlobFF, GetBufferRefIsNullForOtherBlobs) {
    // Keeps its byte inside the object, so there is no AVBufferRef to hand out and the answer must
    // be null.
    struct OtherBlob final : Quorlen::RefCounted<IBlob> {
        const uint8_t* GetData() const override { return &m_byte; }
        uint8_t* GetWritableData() override { return &m_byte; }
        size_t GetSize() const override { return 1; }
        uint8_t m_byte = 0;
    };
    boost::intrusive_ptr<IBlob> other(new OtherBlob);
    EXPECT_EQ(BlobFF::GetBufferRef(*other), nullptr);
}

}  // namespace
