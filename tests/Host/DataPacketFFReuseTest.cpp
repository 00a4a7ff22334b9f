// A packet object that is let go is kept, with its AVPacket emptied, for the next packet: the
// next one must start with nothing of the one before it.
#include <cstring>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Proc/DataPacketFF.h"

namespace {

using Quorlen::FFmpeg::CreatePacket;
using Quorlen::Proc::DataPacketFF;
using Quorlen::Proc::IDataPacket;
using Quorlen::Proc::MediaType;
using Quorlen::Proc::NO_TIME;

TEST(DataPacketFFReuse, APacketAfterOneLetGoHasOnlyItsOwnFields) {
    AVBufferRef* watch = nullptr;
    const IDataPacket* firstObject = nullptr;
    {
        AVPacket* raw = CreatePacket(3);
        ASSERT_NE(raw, nullptr);
        raw->flags = AV_PKT_FLAG_KEY | AV_PKT_FLAG_CORRUPT;
        raw->stream_index = 2;
        raw->pos = 77;
        uint8_t* side = av_packet_new_side_data(raw, AV_PKT_DATA_NEW_EXTRADATA, 4);
        ASSERT_NE(side, nullptr);
        watch = av_buffer_ref(raw->buf);
        auto packet = DataPacketFF::Create(raw, MediaType::Video, 10, 9, 8);
        packet->SetDiscontinuity(true);
        firstObject = packet.get();
    }
    // Its payload went with it, not with the next packet.
    EXPECT_EQ(av_buffer_get_ref_count(watch), 1);
    av_buffer_unref(&watch);

    // Several, so that the kept object is among them whichever the shelf hands out.
    for (int i = 0; i < 4; ++i) {
        AVPacket* raw = CreatePacket(1);
        ASSERT_NE(raw, nullptr);
        raw->data[0] = static_cast<uint8_t>(i);
        auto packet = DataPacketFF::Create(raw, MediaType::Audio, NO_TIME, 5, 0);
        SCOPED_TRACE("packet " + std::to_string(i) +
                     (packet.get() == firstObject ? " (the kept object)" : ""));
        EXPECT_EQ(packet->GetAVPacket(), raw);
        EXPECT_EQ(packet->GetMediaType(), MediaType::Audio);
        EXPECT_EQ(packet->GetTime(), NO_TIME);
        EXPECT_EQ(packet->GetDecodeTime(), 5);
        EXPECT_EQ(packet->GetDuration(), 0);
        EXPECT_FALSE(packet->IsKeyFrame());
        EXPECT_FALSE(packet->IsCorrupt());
        EXPECT_FALSE(packet->IsDiscontinuity());
        EXPECT_EQ(packet->GetStreamIndex(), 0);
        EXPECT_EQ(packet->GetPosition(), -1);
        EXPECT_EQ(packet->GetSideData(AV_PKT_DATA_NEW_EXTRADATA, nullptr), nullptr);
        ASSERT_EQ(packet->GetSize(), 1u);
        EXPECT_EQ(packet->GetData()[0], i);
    }
}

}  // namespace
