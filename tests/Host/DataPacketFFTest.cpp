/*
 * Checks the packet object that wraps an FFmpeg AVPacket and adds times, a media type and a
 * discontinuity mark. Create takes over the raw packet, even when it throws for an invalid one, so
 * the tests do not free it themselves. Blobs and clones share the payload by reference counting;
 * several tests hold an extra reference to the buffer to see when the others are gone. The raw
 * pointer stays usable for checks only as long as the packet object lives.
 */
#include "Quorlen/Proc/DataPacketFF.h"

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Quorlen/FFmpeg/Helpers.h"
#include "VtableSlot.h"

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/buffer.h>
}

namespace {

using Quorlen::FFmpeg::CreatePacket;
using Quorlen::Proc::DataPacketFF;
using Quorlen::Proc::IData;
using Quorlen::Proc::IDataPacket;
using Quorlen::Proc::MediaType;
using Quorlen::Proc::NO_TIME;
using Quorlen::Test::VtableSlot;

// The result belongs to the caller until it is handed to DataPacketFF::Create.
AVPacket* PacketWithBytes(std::initializer_list<uint8_t> bytes) {
    AVPacket* packet = CreatePacket(bytes.size());
    std::memcpy(packet->data, bytes.begin(), bytes.size());
    return packet;
}

TEST(DataPacketFF, SlotsAreTheBinaryContract) {
    // A slot is a method's place in the virtual table. Adding or moving a virtual method ahead of
    // these shifts their numbers, and callers built against the old layout would then call the
    // wrong method.
    EXPECT_EQ(VtableSlot(&IData::GetDuration), 4);
    EXPECT_EQ(VtableSlot(&IData::SetDuration), 5);
    EXPECT_EQ(VtableSlot(&IData::GetTime), 6);
    EXPECT_EQ(VtableSlot(&IData::SetTime), 7);
    EXPECT_EQ(VtableSlot(&IDataPacket::GetDecodeTime), 11);
    EXPECT_EQ(VtableSlot(&IDataPacket::IsKeyFrame), 17);
    EXPECT_EQ(VtableSlot(&IDataPacket::IsDiscontinuity), 18);
    EXPECT_EQ(VtableSlot(&IDataPacket::GetAVPacket), 21);
    EXPECT_EQ(VtableSlot(&IDataPacket::GetBlob), 24);
}

TEST(DataPacketFF, KeepsTimesTypeAndPacketFields) {
    AVPacket* raw = PacketWithBytes({1, 2, 3});
    raw->flags = AV_PKT_FLAG_KEY | AV_PKT_FLAG_CORRUPT;
    raw->stream_index = 3;
    raw->pos = 1234;
    auto packet = DataPacketFF::Create(raw, MediaType::Audio, 1000, 900, 23220);
    EXPECT_EQ(packet->GetMediaType(), MediaType::Audio);
    EXPECT_EQ(packet->GetTime(), 1000);
    EXPECT_EQ(packet->GetDecodeTime(), 900);
    EXPECT_EQ(packet->GetDuration(), 23220);
    EXPECT_TRUE(packet->IsKeyFrame());
    EXPECT_TRUE(packet->IsCorrupt());
    EXPECT_FALSE(packet->IsDiscontinuity());
    EXPECT_EQ(packet->GetStreamIndex(), 3);
    EXPECT_EQ(packet->GetPosition(), 1234);
    // The same AVPacket is kept, not a copy, which is why `raw` can still be inspected below.
    EXPECT_EQ(packet->GetAVPacket(), raw);

    packet->SetTime(NO_TIME);
    packet->SetDecodeTime(5);
    packet->SetDuration(6);
    packet->SetKeyFrame(false);
    packet->SetDiscontinuity(true);
    packet->SetStreamIndex(1);
    EXPECT_EQ(packet->GetTime(), NO_TIME);
    EXPECT_EQ(packet->GetDecodeTime(), 5);
    EXPECT_EQ(packet->GetDuration(), 6);
    EXPECT_FALSE(packet->IsKeyFrame());
    // The key state is held in the AVPacket flags, so clearing it through the setter shows up in
    // the raw packet as well.
    EXPECT_EQ(raw->flags & AV_PKT_FLAG_KEY, 0);
    EXPECT_TRUE(packet->IsDiscontinuity());
    EXPECT_EQ(packet->GetStreamIndex(), 1);
}

TEST(DataPacketFF, KeyFlagComesFromThePacket) {
    AVPacket* raw = PacketWithBytes({1});
    // Without AV_PKT_FLAG_KEY the packet is no key frame, even though its media type is video.
    raw->flags = 0;
    auto packet = DataPacketFF::Create(raw, MediaType::Video, 0, 0, 0);
    EXPECT_FALSE(packet->IsKeyFrame());
    packet->SetKeyFrame(true);
    EXPECT_TRUE(packet->IsKeyFrame());
}

TEST(DataPacketFF, BlobSharesThePayload) {
    auto packet = DataPacketFF::Create(PacketWithBytes({9, 8, 7, 6}), MediaType::Video, 0, 0, 0);
    auto blob = packet->GetBlob();
    ASSERT_NE(blob, nullptr);
    // Equal addresses show that the blob refers to the payload of the packet and has not copied
    // it.
    EXPECT_EQ(blob->GetData(), packet->GetAVPacket()->data);
    EXPECT_EQ(blob->GetSize(), 4u);
    EXPECT_EQ(packet->GetData(), packet->GetAVPacket()->data);
    EXPECT_EQ(packet->GetSize(), 4u);
    // Writing through the blob takes a private copy: the packet keeps its bytes.
    blob->GetWritableData()[0] = 0;
    EXPECT_EQ(packet->GetAVPacket()->data[0], 9);
}

TEST(DataPacketFF, PacketWithoutPayloadHasNoBlob) {
    // A packet of size 0 is still valid to wrap; it just gives null for the blob and the data.
    auto packet = DataPacketFF::Create(CreatePacket(0), MediaType::Audio, 0, 0, 0);
    EXPECT_EQ(packet->GetBlob(), nullptr);
    EXPECT_EQ(packet->GetData(), nullptr);
    EXPECT_EQ(packet->GetSize(), 0u);
}

TEST(DataPacketFF, FreesThePacketWhenReleased) {
    AVPacket* raw = PacketWithBytes({1, 2});
    // An extra reference keeps the buffer alive, so its count can still be read after the packet
    // is gone.
    AVBufferRef* watch = av_buffer_ref(raw->buf);
    {
        auto packet = DataPacketFF::Create(raw, MediaType::Audio, 0, 0, 0);
        auto blob = packet->GetBlob();
        // The three are `watch`, the packet and the blob. Leaving the scope drops the last two,
        // which leaves 1.
        EXPECT_EQ(av_buffer_get_ref_count(watch), 3);
    }
    EXPECT_EQ(av_buffer_get_ref_count(watch), 1);
    av_buffer_unref(&watch);
}

TEST(DataPacketFF, RejectsNullAndFreesAnInvalidPacket) {
    EXPECT_THROW(DataPacketFF::Create(nullptr, MediaType::Audio, 0, 0, 0), std::invalid_argument);

    AVPacket* raw = PacketWithBytes({1, 2});
    AVBufferRef* watch = av_buffer_ref(raw->buf);
    // Makes the packet invalid while its buffer is real, so the count shows whether Create let go
    // of it. A count of 2 after the throw would mean a leak.
    raw->size = -1;
    EXPECT_THROW(DataPacketFF::Create(raw, MediaType::Audio, 0, 0, 0), std::invalid_argument);
    EXPECT_EQ(av_buffer_get_ref_count(watch), 1) << "the packet must be freed on failure";
    av_buffer_unref(&watch);
}

TEST(DataPacketFF, PayloadNotReferenceCountedIsCopied) {
    // FFmpeg expects zeroed padding after the payload; the initializer zeroes everything past the
    // first four bytes.
    uint8_t bytes[4 + AV_INPUT_BUFFER_PADDING_SIZE] = {4, 3, 2, 1};
    // av_packet_alloc leaves `buf` null, so the data below points at the stack array with no
    // reference count behind it.
    AVPacket* raw = av_packet_alloc();
    raw->data = bytes;
    raw->size = 4;
    auto packet = DataPacketFF::Create(raw, MediaType::Audio, 0, 0, 0);
    // Changes the source after Create: still reading 4 proves that the packet has its own copy and
    // does not depend on the array.
    bytes[0] = 0;
    ASSERT_NE(packet->GetAVPacket()->buf, nullptr);
    EXPECT_EQ(packet->GetData()[0], 4);
    ASSERT_NE(packet->GetBlob(), nullptr);
    EXPECT_EQ(packet->GetBlob()->GetData()[3], 1);
}

TEST(DataPacketFF, CloneSharesPayloadAndCopiesTimesAndFlags) {
    AVPacket* raw = PacketWithBytes({5, 6});
    raw->flags = AV_PKT_FLAG_KEY;
    auto packet = DataPacketFF::Create(raw, MediaType::Video, 10, 9, 8);
    packet->SetDiscontinuity(true);
    auto clone = packet->Clone();
    // The clone has an AVPacket of its own but the same data address, so fields such as the time
    // can change on one side only, while the payload bytes are not duplicated.
    EXPECT_NE(clone->GetAVPacket(), packet->GetAVPacket());
    EXPECT_EQ(clone->GetData(), packet->GetData());
    EXPECT_EQ(clone->GetMediaType(), MediaType::Video);
    EXPECT_EQ(clone->GetTime(), 10);
    EXPECT_EQ(clone->GetDecodeTime(), 9);
    EXPECT_EQ(clone->GetDuration(), 8);
    EXPECT_TRUE(clone->IsKeyFrame());
    EXPECT_TRUE(clone->IsDiscontinuity());
    clone->SetTime(0);
    EXPECT_EQ(packet->GetTime(), 10);
}

TEST(DataPacketFF, SideDataIsFoundByType) {
    AVPacket* raw = PacketWithBytes({1});
    uint8_t* side = av_packet_new_side_data(raw, AV_PKT_DATA_NEW_EXTRADATA, 3);
    ASSERT_NE(side, nullptr);
    side[0] = 0x12;
    auto packet = DataPacketFF::Create(raw, MediaType::Audio, 0, 0, 0);
    size_t size = 0;
    const uint8_t* found = packet->GetSideData(AV_PKT_DATA_NEW_EXTRADATA, &size);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(found[0], 0x12);
    // Asking for a type that is not there gives null and also resets the size from 3 to 0, so no
    // old value is left behind.
    EXPECT_EQ(packet->GetSideData(AV_PKT_DATA_PALETTE, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

}  // namespace
