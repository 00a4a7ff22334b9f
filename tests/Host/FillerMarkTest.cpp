// The filler mark of audio blocks and video frames: appended after the older slots, false for a
// new object, and kept by what copies or trims the object, so that a host can tell items a
// decoding stream made for a hole from decoded ones however they travelled.
#include <gtest/gtest.h>

#include "Quorlen/Conf/SampleInfo.h"
#include "Quorlen/Proc/DataAudioFF.h"
#include "Quorlen/Proc/DataVideoFF.h"
#include "VtableSlot.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace {

using Quorlen::Proc::DataAudioFF;
using Quorlen::Proc::DataVideoFF;
using Quorlen::Proc::IDataAudio;
using Quorlen::Proc::IDataVideo;
using Quorlen::Test::VtableSlot;

TEST(FillerMarkTest, SlotsFollowTheOlderOnes) {
    EXPECT_EQ(VtableSlot(&IDataAudio::IsFiller), 23);
    EXPECT_EQ(VtableSlot(&IDataAudio::SetFiller), 24);
    EXPECT_EQ(VtableSlot(&IDataVideo::IsFiller), 30);
    EXPECT_EQ(VtableSlot(&IDataVideo::SetFiller), 31);
}

TEST(FillerMarkTest, AudioBlocksKeepTheMarkThroughClonesAndTrims) {
    const Quorlen::Conf::SampleInfo info{48000, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 2};
    for (const bool filler : {false, true}) {
        const auto block = DataAudioFF::CreateBySampleCount(info, 960);
        EXPECT_FALSE(block->IsFiller());
        block->SetFiller(filler);
        EXPECT_EQ(block->CloneData(false)->IsFiller(), filler);
        EXPECT_EQ(block->CloneData(true)->IsFiller(), filler);
        block->DropLeadingSamples(100);
        EXPECT_EQ(block->IsFiller(), filler);
    }
}

TEST(FillerMarkTest, VideoFramesKeepTheMarkThroughClones) {
    for (const bool filler : {false, true}) {
        const auto frame = DataVideoFF::CreateBySize(16, 16, AV_PIX_FMT_YUV420P);
        EXPECT_FALSE(frame->IsFiller());
        frame->SetFiller(filler);
        EXPECT_EQ(frame->CloneData(false)->IsFiller(), filler);
        EXPECT_EQ(frame->CloneData(true)->IsFiller(), filler);
    }
}

}  // namespace
