// A block object that is let go is kept for the next block: the next one, made any way, must start
// with nothing of the one before it (its filler mark, its lender, its times).
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "Quorlen/Proc/DataAudioFF.h"

namespace {

using Quorlen::Conf::SampleInfo;
using Quorlen::Proc::DataAudioFF;
using Quorlen::Proc::IDataAudio;
using Quorlen::Proc::NO_TIME;

std::vector<AVFrame*> g_given;

void GiveBack(AVFrame* frame) {
    g_given.push_back(frame);
}

TEST(DataAudioFFReuse, ABlockAfterOneLetGoHasOnlyItsOwnFieldsAndLender) {
    const SampleInfo stereo{48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 2};
    AVBufferRef* own = av_buffer_alloc(1000 * 8);
    ASSERT_NE(own, nullptr);
    {
        AVFrame* frame = av_frame_alloc();
        ASSERT_NE(frame, nullptr);
        frame->buf[0] = av_buffer_ref(own);
        auto lent = DataAudioFF::CreateOnLentFrame(stereo, 1000, frame, GiveBack);
        lent->SetFiller(true);
        lent->SetTime(5000);
    }
    ASSERT_EQ(g_given.size(), 1u);
    av_frame_free(&g_given[0]);
    g_given.clear();

    // Several, so that the kept object is among them whichever the shelf hands out; each is let
    // go before the next is made, so that the same object comes back.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        {
            auto block = DataAudioFF::CreateBySampleCount(stereo, 480);
            EXPECT_FALSE(block->IsFiller());
            EXPECT_EQ(block->GetTime(), NO_TIME);
            EXPECT_EQ(block->GetDuration(), 10000);  // 480 samples at 48 kHz
            EXPECT_EQ(block->GetSampleCount(), 480);
            EXPECT_NE(block->GetData(0), own->data);
        }
        // Not the lender's: its own samples are not given back to the earlier block's lender.
        EXPECT_TRUE(g_given.empty());
    }
    EXPECT_EQ(av_buffer_get_ref_count(own), 1);
    av_buffer_unref(&own);
}

}  // namespace
