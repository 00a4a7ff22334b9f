// The block's view of each sample format (planes, bytes a plane, how dropping samples moves the
// planes) against what libavutil says of the format: the block keeps its own table of them.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "Quorlen/Proc/DataAudioFF.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace {

using Quorlen::Conf::SampleInfo;
using Quorlen::Proc::DataAudioFF;

TEST(DataAudioFFSampleFormats, EveryFormatIsLaidOutAsLibavutilSays) {
    constexpr int channels = 3;
    constexpr int count = 7;
    for (int format = 0; format < AV_SAMPLE_FMT_NB; ++format) {
        const auto sampleFormat = static_cast<AVSampleFormat>(format);
        const std::string name = av_get_sample_fmt_name(sampleFormat);
        const bool planar = av_sample_fmt_is_planar(sampleFormat) != 0;
        const int step = av_get_bytes_per_sample(sampleFormat) * (planar ? 1 : channels);
        ASSERT_GT(step, 0) << name;

        // Made by the block from the description (its pooled buffers)...
        auto block = DataAudioFF::CreateBySampleCount({48000, format, 0, channels}, count);
        EXPECT_EQ(block->IsPlanar(), planar) << name;
        EXPECT_EQ(block->GetPlaneCount(), planar ? channels : 1) << name;
        EXPECT_EQ(block->GetLineSize(), step * count) << name;

        // ... and over a frame libavutil allocated itself.
        AVFrame* frame = av_frame_alloc();
        ASSERT_NE(frame, nullptr);
        frame->format = format;
        frame->sample_rate = 48000;
        frame->nb_samples = count;
        av_channel_layout_default(&frame->ch_layout, channels);
        ASSERT_EQ(av_frame_get_buffer(frame, 1), 0) << name;
        auto adopted = DataAudioFF::Adopt(frame, 0, Quorlen::Proc::NO_TIME);
        EXPECT_EQ(adopted->GetLineSize(), step * count) << name;

        const uint8_t* before = block->GetData(block->GetPlaneCount() - 1);
        block->DropLeadingSamples(2);
        EXPECT_EQ(block->GetData(block->GetPlaneCount() - 1), before + 2 * step) << name;
        EXPECT_EQ(block->GetLineSize(), step * (count - 2)) << name;
        block->DropTrailingSamples(3);
        EXPECT_EQ(block->GetLineSize(), step * (count - 5)) << name;
        EXPECT_EQ(block->GetSampleCount(), count - 5) << name;
    }
}

// A packed format's bytes in one buffer make a block; a planar format has no single buffer.
TEST(DataAudioFFSampleFormats, OnlyPackedFormatsMakeABlockOnOneBuffer) {
    constexpr int channels = 2;
    constexpr int count = 5;
    for (int format = 0; format < AV_SAMPLE_FMT_NB; ++format) {
        const auto sampleFormat = static_cast<AVSampleFormat>(format);
        const std::string name = av_get_sample_fmt_name(sampleFormat);
        const int bytes = av_get_bytes_per_sample(sampleFormat) * channels * count;
        AVBufferRef* buffer = av_buffer_alloc(static_cast<size_t>(bytes));
        ASSERT_NE(buffer, nullptr);
        const SampleInfo info{44100, format, AV_CH_LAYOUT_STEREO, channels};
        if (av_sample_fmt_is_planar(sampleFormat) != 0) {
            EXPECT_THROW(DataAudioFF::CreateOnBuffer(info, count, buffer), std::invalid_argument)
                << name;
        } else {
            auto block = DataAudioFF::CreateOnBuffer(info, count, buffer);
            EXPECT_EQ(block->GetLineSize(), bytes) << name;
            EXPECT_EQ(block->GetPlaneCount(), 1) << name;
        }
    }
}

}  // namespace
