// Time jumps through the built plug-in, on files whose audio and video time stamps jump at the
// same point (jump_<seconds>.mkv/.ts): a jump within the time line's bound (MAX_GAP_US) is filled,
// a larger one is a discontinuity with no filler in either stream, and after any jump the audio
// and the video of the file agree as their packets do. Expectations come from libavcodec decoding
// the same streams: which blocks and pictures are real, and where the packets put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "PluginDecoding.h"
#include "Quorlen/Proc/TimeLine.h"
#include "ReferenceDecoder.h"

namespace {

using namespace Quorlen::Tests;
using Quorlen::Proc::MAX_GAP_US;
using Quorlen::Proc::MediaType;

// A distance between two neighbours in the reference that can only be the jump.
constexpr int64_t JUMP_THRESHOLD = 500000;

struct JumpCase {
    const char* file;
    int64_t jump;  // microseconds
    bool filled;

    friend void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.file; }
};

// The plug-in's output of one stream split into what the file holds and what was added.
struct Split {
    std::vector<size_t> real;  // index in the decoded items of each reference block or picture
    int64_t filler = 0;        // duration of the added items
    size_t fillerItems = 0;
    bool fillerSilent = true;  // audio: every added block is silence
};

// First index i > 0 where times[i] - times[i-1] exceeds the threshold.
size_t JumpIndex(const std::vector<int64_t>& times) {
    for (size_t i = 1; i < times.size(); ++i) {
        if (times[i] - times[i - 1] > JUMP_THRESHOLD) {
            return i;
        }
    }
    return 0;
}

// Audio: a decoded block is real when it holds the next reference block's samples, else filler.
Split SplitAudio(const Decoded& decoded, const ReferenceAudio& reference) {
    Split split;
    const size_t frameBytes =
        static_cast<size_t>(reference.channels) *
        av_get_bytes_per_sample(static_cast<AVSampleFormat>(reference.sampleFormat));
    size_t ours = 0;
    size_t theirs = 0;
    for (size_t i = 0; i < decoded.items.size(); ++i) {
        const DecodedItem& item = decoded.items[i];
        const size_t bytes = static_cast<size_t>(item.samples) * frameBytes;
        const size_t r = split.real.size();
        const bool real = r < reference.blockSamples.size() &&
                          item.samples == reference.blockSamples[r] &&
                          std::equal(decoded.pcm.begin() + ours, decoded.pcm.begin() + ours + bytes,
                                     reference.pcm.begin() + theirs);
        if (real) {
            split.real.push_back(i);
            theirs += bytes;
        } else {
            split.filler += item.duration;
            ++split.fillerItems;
            split.fillerSilent =
                split.fillerSilent &&
                std::all_of(decoded.pcm.begin() + ours, decoded.pcm.begin() + ours + bytes,
                            [](uint8_t b) { return b == 0; });
        }
        ours += bytes;
    }
    return split;
}

// Video: repeated pictures come before the picture they copy, so the last item of a run showing
// the next reference picture is that picture; the rest of the run is filler.
Split SplitVideo(const Decoded& decoded, const std::vector<ReferencePicture>& reference) {
    Split split;
    for (size_t i = 0; i < decoded.items.size(); ++i) {
        const size_t r = split.real.size();
        const bool shows = r < reference.size() && decoded.items[i].md5 == reference[r].md5;
        const bool runGoesOn =
            i + 1 < decoded.items.size() && decoded.items[i + 1].md5 == decoded.items[i].md5;
        if (shows && !runGoesOn) {
            split.real.push_back(i);
        } else {
            split.filler += decoded.items[i].duration;
            ++split.fillerItems;
        }
    }
    return split;
}

std::vector<int64_t> PictureTimes(const std::vector<ReferencePicture>& pictures) {
    std::vector<int64_t> times;
    for (const ReferencePicture& picture : pictures) {
        times.push_back(picture.time);
    }
    return times;
}

// The filler between two decoded items.
int64_t FillerBetween(const Decoded& decoded, const Split& split, size_t from, size_t to) {
    int64_t filler = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (std::find(split.real.begin(), split.real.end(), i) == split.real.end()) {
            filler += decoded.items[i].duration;
        }
    }
    return filler;
}

class TimeJumpTest : public testing::TestWithParam<JumpCase> {};

TEST_P(TimeJumpTest, AudioAndVideoAgreeAfterTheJumpAndFillerIsBounded) {
    const JumpCase c = GetParam();
    const std::string path = Fixture(c.file);
    const Decoded audio = ReadAll(OpenDecodingStream(path, MediaType::Audio));
    const Decoded video = ReadAll(OpenDecodingStream(path, MediaType::Video));
    ASSERT_FALSE(audio.items.empty());
    ASSERT_FALSE(video.items.empty());
    const ReferenceAudio refAudio = DecodeReferenceAudio(path, 0, audio.items[0].sampleFormat);
    const std::vector<ReferencePicture> refVideo = DecodeReferenceVideo(path);

    // The jump as the packets have it, in both streams.
    const size_t audioJump = JumpIndex(refAudio.blockTimes);
    const size_t videoJump = JumpIndex(PictureTimes(refVideo));
    ASSERT_GT(audioJump, 0u);
    ASSERT_GT(videoJump, 1u);
    const int64_t blockLength =
        static_cast<int64_t>(refAudio.blockSamples[audioJump - 1]) * 1000000 / refAudio.sampleRate;
    EXPECT_NEAR(static_cast<double>(refAudio.blockTimes[audioJump] -
                                    refAudio.blockTimes[audioJump - 1] - blockLength),
                static_cast<double>(c.jump), 1000.0);

    // Every block and picture of the file comes out, in order; what was added is silence.
    const Split audioSplit = SplitAudio(audio, refAudio);
    const Split videoSplit = SplitVideo(video, refVideo);
    ASSERT_EQ(audioSplit.real.size(), refAudio.blockSamples.size()) << audio.timeline.Summary();
    ASSERT_EQ(videoSplit.real.size(), refVideo.size()) << video.timeline.Summary();
    EXPECT_TRUE(audioSplit.fillerSilent);

    const DecodedItem& audioBefore = audio.items[audioSplit.real[audioJump - 1]];
    const DecodedItem& audioAfter = audio.items[audioSplit.real[audioJump]];
    const DecodedItem& videoBefore = video.items[videoSplit.real[videoJump - 1]];
    const DecodedItem& videoAfter = video.items[videoSplit.real[videoJump]];

    // Agreement: after the jump the decoded audio and video lie as far apart as their packets,
    // to within one audio block.
    const int64_t packetsApart = refAudio.blockTimes[audioJump] - refVideo[videoJump].time;
    EXPECT_LE(std::abs(audioAfter.time - videoAfter.time - packetsApart), audioAfter.duration)
        << "audio after the jump at " << audioAfter.time << ", video at " << videoAfter.time;
    EXPECT_NEAR(
        static_cast<double>(audioAfter.time - audioBefore.time),
        static_cast<double>(refAudio.blockTimes[audioJump] - refAudio.blockTimes[audioJump - 1]),
        static_cast<double>(audioAfter.duration))
        << "the audio jumps as its packets do";

    const int64_t audioFiller = FillerBetween(audio, audioSplit, audioSplit.real[audioJump - 1],
                                              audioSplit.real[audioJump]);
    const int64_t videoFiller = FillerBetween(video, videoSplit, videoSplit.real[videoJump - 1],
                                              videoSplit.real[videoJump]);
    const int64_t normalFrame = refVideo[videoJump - 1].time - refVideo[videoJump - 2].time;
    if (c.filled) {
        // No hole left: silence, and the picture before the jump shown through it.
        EXPECT_EQ(audioBefore.time + audioBefore.duration + audioFiller, audioAfter.time);
        EXPECT_NEAR(static_cast<double>(audioFiller), static_cast<double>(c.jump),
                    static_cast<double>(audioAfter.duration));
        EXPECT_EQ(videoBefore.time + videoBefore.duration + videoFiller, videoAfter.time);
        EXPECT_TRUE(audio.timeline.IsContinuous()) << audio.timeline.Summary();
        EXPECT_TRUE(video.timeline.IsContinuous()) << video.timeline.Summary();
    } else {
        // A discontinuity: no filler in either stream, normal lengths before it.
        EXPECT_EQ(audioFiller, 0);
        EXPECT_EQ(videoFiller, 0);
        EXPECT_EQ(audioBefore.duration, blockLength);
        EXPECT_EQ(videoBefore.duration, normalFrame);
        EXPECT_EQ(audio.timeline.GetGaps(), 1u) << audio.timeline.Summary();
        EXPECT_EQ(video.timeline.GetGaps(), 1u) << video.timeline.Summary();
    }
    // No item brings more than the bound, and all filler together stays within it.
    for (const Decoded* decoded : {&audio, &video}) {
        for (const DecodedItem& item : decoded->items) {
            EXPECT_LE(item.duration, MAX_GAP_US) << "item at " << item.time;
        }
    }
    EXPECT_LE(audioSplit.filler, MAX_GAP_US);
    EXPECT_LE(videoSplit.filler, MAX_GAP_US);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TimeJumpTest,
                         testing::Values(JumpCase{"jump_1.mkv", 1000000, true},
                                         JumpCase{"jump_1.ts", 1000000, true},
                                         JumpCase{"jump_20.mkv", 20000000, false},
                                         JumpCase{"jump_20.ts", 20000000, false},
                                         JumpCase{"jump_10800.mkv", 10800000000, false},
                                         JumpCase{"jump_10800.ts", 10800000000, false}));

struct HoleSeekCase {
    const char* file;
    int64_t target;  // inside the hole
    bool filled;

    friend void PrintTo(const HoleSeekCase& c, std::ostream* os) {
        *os << c.file << " @" << c.target;
    }
};

class HoleSeekTest : public testing::TestWithParam<HoleSeekCase> {};

// Durations of the items the stream added after a seek: silent audio blocks (the file's tone is
// never silent for a whole block), repeated pictures (a copy comes before the picture it shows).
int64_t AddedAfterSeek(const Decoded& decoded, MediaType type) {
    int64_t added = 0;
    size_t byte = 0;
    for (size_t i = 0; i < decoded.items.size(); ++i) {
        const DecodedItem& item = decoded.items[i];
        bool filler = false;
        if (type == MediaType::Audio) {
            const size_t bytes =
                static_cast<size_t>(item.samples) * item.channels *
                av_get_bytes_per_sample(static_cast<AVSampleFormat>(item.sampleFormat));
            filler = std::all_of(decoded.pcm.begin() + byte, decoded.pcm.begin() + byte + bytes,
                                 [](uint8_t b) { return b == 0; });
            byte += bytes;
        } else {
            filler = i + 1 < decoded.items.size() && decoded.items[i + 1].md5 == item.md5;
        }
        added += filler ? item.duration : 0;
    }
    return added;
}

// A seek into the hole: the stretch from the target to the first packet after it is filled when
// it is within the bound (audio with silence from the target; video shows the picture before
// the hole through it), and skipped otherwise; never hours of filler.
TEST_P(HoleSeekTest, FillsUpToTheBoundAndSkipsBeyondIt) {
    const HoleSeekCase c = GetParam();
    const std::string path = Fixture(c.file);
    // Enough for the file's own items and the filler of one bound; a flood of filler stops here.
    constexpr size_t LIMIT = 600;
    for (MediaType type : {MediaType::Audio, MediaType::Video}) {
        SCOPED_TRACE(type == MediaType::Audio ? "audio" : "video");
        const Decoded whole = ReadAll(OpenDecodingStream(path, type));
        const Decoded sought = ReadAll(OpenDecodingStream(path, type), c.target, LIMIT);
        ASSERT_FALSE(sought.items.empty());
        ASSERT_LT(sought.items.size(), LIMIT) << sought.timeline.Summary();
        // The media after the hole ends where a whole decode ends it (Matroska times are
        // milliseconds: the audio clock may place it by less than one differently, and the
        // trim at the target by a sample more; two samples at 48 kHz are 42 us).
        EXPECT_NEAR(static_cast<double>(sought.items.back().time),
                    static_cast<double>(whole.items.back().time), 1042.0);
        const int64_t added = AddedAfterSeek(sought, type);
        EXPECT_LE(added, MAX_GAP_US);
        if (c.filled) {
            EXPECT_TRUE(sought.timeline.IsContinuous()) << sought.timeline.Summary();
            EXPECT_LE(sought.items.front().time, c.target) << sought.timeline.Summary();
        } else {
            EXPECT_EQ(added, 0) << sought.timeline.Summary();
            EXPECT_GT(sought.items.back().time - c.target, MAX_GAP_US);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HoleSeekTest,
                         testing::Values(HoleSeekCase{"jump_1.mkv", 1000000, true},
                                         HoleSeekCase{"jump_20.mkv", 10000000, false},
                                         HoleSeekCase{"jump_20.ts", 10000000, false},
                                         HoleSeekCase{"jump_10800.mkv", 3600000000, false},
                                         HoleSeekCase{"jump_10800.ts", 3600000000, false}));

}  // namespace
