// Time lines through the built plug-in: seeking lands where it should and what follows matches
// libavcodec; a hole in an audio stream's time stamps becomes silence of the hole's length.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "PluginDecoding.h"
#include "ReferenceDecoder.h"

namespace {

using namespace Quorlen::Tests;
using Quorlen::Proc::MediaType;

struct SeekCase {
    const char* file;
    int64_t target;  // microseconds

    friend void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.file << " @" << c.target; }
};

class VideoSeekTest : public testing::TestWithParam<SeekCase> {};

// Video is decoded from the key frame at or before the target and handed out as decoded, so the
// pictures from there on are libavcodec's pictures of the same times, and one covers the target.
TEST_P(VideoSeekTest, LandsAtOrBeforeTheTargetOnTheRightPictures) {
    const SeekCase c = GetParam();
    const std::string path = Fixture(c.file);
    std::map<int64_t, std::string> reference;
    for (const ReferencePicture& picture : DecodeReferenceVideo(path)) {
        reference[picture.time] = picture.md5;
    }
    const Decoded decoded = ReadAll(OpenDecodingStream(path, MediaType::Video), c.target);
    EXPECT_TRUE(decoded.checkSeek);
    ASSERT_FALSE(decoded.items.empty());
    EXPECT_LE(decoded.items.front().time, c.target);
    bool covered = false;
    for (const DecodedItem& item : decoded.items) {
        covered = covered || (item.time <= c.target && c.target < item.time + item.duration);
        const auto match = reference.find(item.time);
        ASSERT_NE(match, reference.end()) << "no reference picture at " << item.time;
        EXPECT_EQ(item.md5, match->second) << "picture at " << item.time;
    }
    EXPECT_TRUE(covered) << decoded.timeline.Summary();
    EXPECT_TRUE(decoded.timeline.IsContinuous()) << decoded.timeline.Summary();
    // Everything from the first picture handed out to the end of the reference.
    EXPECT_EQ(decoded.items.size(),
              static_cast<size_t>(
                  std::distance(reference.find(decoded.items.front().time), reference.end())));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VideoSeekTest,
                         testing::Values(SeekCase{"h264_aac.mp4", 1000000},
                                         SeekCase{"h264_aac.mp4", 520000},
                                         SeekCase{"h264_aac.mp4", 1960000},
                                         SeekCase{"hevc.mkv", 1000000},
                                         SeekCase{"vp9.webm", 800000}));

TEST(VideoSeekTest, AKeyFrameTargetStartsExactlyThere) {
    const Decoded decoded =
        ReadAll(OpenDecodingStream(Fixture("h264_aac.mp4"), MediaType::Video), 1000000);
    EXPECT_TRUE(decoded.checkSeek);
    ASSERT_EQ(decoded.items.size(), 25u) << decoded.timeline.Summary();
    EXPECT_EQ(decoded.items.front().time, 1000000);
}

struct AudioSeekCase {
    const char* file;
    int64_t target;  // microseconds

    friend void PrintTo(const AudioSeekCase& c, std::ostream* os) {
        *os << c.file << " @" << c.target;
    }
};

class AudioSeekTest : public testing::TestWithParam<AudioSeekCase> {};

// Audio after a seek starts exactly at the target (blocks before it are dropped, the one across
// it trimmed) and runs on without holes to where the whole stream ends.
TEST_P(AudioSeekTest, StartsAtTheTargetAndRunsOnWithoutHoles) {
    const AudioSeekCase c = GetParam();
    const std::string path = Fixture(c.file);
    const Decoded whole = ReadAll(OpenDecodingStream(path, MediaType::Audio));
    const Decoded decoded = ReadAll(OpenDecodingStream(path, MediaType::Audio), c.target);
    EXPECT_TRUE(decoded.checkSeek);
    ASSERT_FALSE(decoded.items.empty());
    ASSERT_FALSE(whole.items.empty());
    EXPECT_EQ(decoded.items.front().time, c.target);
    EXPECT_TRUE(decoded.timeline.IsContinuous()) << decoded.timeline.Summary();
    // The same end as decoding the whole stream, give or take one block.
    const DecodedItem& last = decoded.items.back();
    const DecodedItem& wholeLast = whole.items.back();
    EXPECT_NEAR(static_cast<double>(last.time + last.duration),
                static_cast<double>(wholeLast.time + wholeLast.duration),
                static_cast<double>(std::max(last.duration, wholeLast.duration)))
        << decoded.timeline.Summary() << "\nwithout seeking: " << whole.timeline.Summary();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioSeekTest,
                         testing::Values(AudioSeekCase{"h264_aac.mp4", 1000000},
                                         AudioSeekCase{"aac_stereo.aac", 1000000},
                                         AudioSeekCase{"aac_51.m4a", 500000},
                                         AudioSeekCase{"mp3_stereo.mp3", 1000000},
                                         AudioSeekCase{"mp3_stereo.mp3", 50000},
                                         AudioSeekCase{"flac.flac", 1200000},
                                         AudioSeekCase{"ac3.ac3", 700000}));

TEST(SeekTest, BeyondTheEndGivesNothing) {
    for (MediaType type : {MediaType::Video, MediaType::Audio}) {
        const Decoded decoded =
            ReadAll(OpenDecodingStream(Fixture("h264_aac.mp4"), type), 10000000);
        EXPECT_TRUE(decoded.checkSeek);
        EXPECT_TRUE(decoded.items.empty()) << decoded.timeline.Summary();
    }
}

TEST(SeekTest, SeekingAgainAfterReadingGivesTheSameResult) {
    const auto stream = OpenDecodingStream(Fixture("h264_aac.mp4"), MediaType::Video);
    const Decoded first = ReadAll(stream, 1000000, 10);
    const Decoded again = ReadAll(stream, 1000000, 10);
    ASSERT_EQ(first.items.size(), 10u);
    ASSERT_EQ(again.items.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(again.items[i].time, first.items[i].time);
        EXPECT_EQ(again.items[i].md5, first.items[i].md5);
    }
}

// aac_hole.mkv: the time stamps jump by half a second after one second of audio.
TEST(AudioHoleTest, AHoleInTheTimeStampsBecomesSilenceOfItsLength) {
    const std::string path = Fixture("aac_hole.mkv");
    const Decoded decoded = ReadAll(OpenDecodingStream(path, MediaType::Audio));
    ASSERT_FALSE(decoded.items.empty());
    const ReferenceAudio reference = DecodeReferenceAudio(path, 0, decoded.items[0].sampleFormat);
    EXPECT_TRUE(decoded.timeline.IsContinuous()) << decoded.timeline.Summary();

    const size_t frameBytes =
        static_cast<size_t>(reference.channels) *
        av_get_bytes_per_sample(static_cast<AVSampleFormat>(reference.sampleFormat));
    // The first difference is where the silence begins; it must be at the hole, after 1 s.
    const auto ours = std::mismatch(decoded.pcm.begin(), decoded.pcm.end(), reference.pcm.begin(),
                                    reference.pcm.end())
                          .first;
    const size_t holeAt = static_cast<size_t>(ours - decoded.pcm.begin()) / frameBytes;
    EXPECT_NEAR(static_cast<double>(holeAt) / reference.sampleRate, 1.0, 0.05);
    // What follows the hole is the rest of the reference, unchanged; between the two is silence.
    const size_t holeByte = holeAt * frameBytes;
    ASSERT_GE(decoded.pcm.size(), reference.pcm.size());
    const size_t resume = holeByte + (decoded.pcm.size() - reference.pcm.size());
    EXPECT_TRUE(std::equal(decoded.pcm.begin() + resume, decoded.pcm.end(),
                           reference.pcm.begin() + holeByte));
    EXPECT_TRUE(std::all_of(decoded.pcm.begin() + holeByte, decoded.pcm.begin() + resume,
                            [](uint8_t b) { return b == 0; }));
    // Half a second, give or take one AAC frame of rounding in where the decoder notices.
    const double silence =
        static_cast<double>((resume - holeByte) / frameBytes) / reference.sampleRate;
    EXPECT_NEAR(silence, 0.5, 1024.0 / 48000);
}

}  // namespace
