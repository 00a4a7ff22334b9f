// What the host offers for gapless audio: the option's name and value, and an audio block that
// drops its last samples without copying.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Quorlen/Conf/SampleInfo.h"
#include "Quorlen/Core/CoreManagerOptions.h"
#include "Quorlen/Proc/DataAudioFF.h"
#include "VtableSlot.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace {

using Quorlen::Core::CoreManagerOptions;
using Quorlen::Proc::DataAudioFF;
using Quorlen::Proc::IDataAudio;

TEST(GaplessSupportTest, OptionNameAndValues) {
    // The coder type picks the leading word, here decoder for 1, and the coder's name goes in the
    // middle unchanged.
    EXPECT_EQ(
        CoreManagerOptions::GaplessOption(CoreManagerOptions::CoderType(1), "MediaFoundation"),
        "decoder.MediaFoundation.gapless");
    struct Case {
        std::vector<std::string> value;
        bool on;
    };
    // Only the first string decides, so 1 followed by 0 is on and the reverse is off. Case is
    // ignored, but the whole word must match: onn is off, as are an empty list and an empty
    // string.
    const Case cases[] = {
        {{}, false},        {{"1"}, true},       {{"TRUE"}, true}, {{"yes"}, true},
        {{"On"}, true},     {{"0"}, false},      {{""}, false},    {{"no"}, false},
        {{"1", "0"}, true}, {{"0", "1"}, false}, {{"onn"}, false},
    };
    for (const Case& c : cases) {
        // front() on an empty vector is undefined, so the unset case gets its own text.
        EXPECT_EQ(CoreManagerOptions::IsOn(c.value), c.on)
            << (c.value.empty() ? std::string("(unset)") : c.value.front());
    }
}

TEST(GaplessSupportTest, DropTrailingSamplesKeepsTheRestAndTheTime) {
    EXPECT_EQ(Quorlen::Test::VtableSlot(&IDataAudio::DropTrailingSamples), 25);
    // One planar and one interleaved format, since the line size is worked out differently for
    // each.
    for (const int format : {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16}) {
        const Quorlen::Conf::SampleInfo info{48000, format, AV_CH_LAYOUT_STEREO, 2};
        const auto block = DataAudioFF::CreateBySampleCount(info, 960);
        for (int plane = 0; plane < block->GetPlaneCount(); ++plane) {
            uint8_t* data = block->GetWritableData(plane);
            for (int i = 0; i < block->GetLineSize(); ++i) {
                // The value wraps after 255, but the low indexes hold their own number, which the
                // check of byte 5 relies on.
                data[i] = static_cast<uint8_t>(i);
            }
        }
        block->SetTime(1000);
        // Taken before the drop, so it shares the full 960 samples and shows that only the block's
        // own count shrinks.
        const auto shared = block->CloneData(false);
        // 960 - 648 leaves 312 samples, and 312 / 48000 s is 6500 microseconds. Cutting the end
        // does not move the start time.
        block->DropTrailingSamples(648);
        EXPECT_EQ(block->GetSampleCount(), 312);
        EXPECT_EQ(block->GetTime(), 1000);
        EXPECT_EQ(block->GetDuration(), 6500);
        // Bytes per sample position in one plane: 4 * 1 for planar float, 2 * 2 for interleaved
        // 16-bit stereo, so both give 1248.
        const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(format)) *
                          (block->IsPlanar() ? 1 : 2);
        EXPECT_EQ(block->GetLineSize(), 312 * bytes);
        EXPECT_EQ(block->GetData(0)[5], 5) << "the first samples stay";
        EXPECT_EQ(shared->GetSampleCount(), 960) << "a block sharing the samples keeps them";
        // Dropping all 312 remaining samples is refused, so a block cannot become empty this way.
        EXPECT_THROW(block->DropTrailingSamples(312), std::out_of_range);
        EXPECT_THROW(block->DropTrailingSamples(-1), std::out_of_range);
        // Zero is accepted and changes nothing.
        block->DropTrailingSamples(0);
        EXPECT_EQ(block->GetSampleCount(), 312);
    }
}

}  // namespace
