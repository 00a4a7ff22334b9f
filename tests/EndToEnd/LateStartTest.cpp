// Files whose clocks start late (MPEG-TS from GStreamer at 3600 s and from ffmpeg moved there, a
// program stream, MP4 edit lists) or wrap (a 33-bit MPEG clock passing 2^33/90000 s), through the
// built plug-in: decoding starts at the file's start with no more filler than a stream's own
// offset from it, every point is reachable by seeking, and durations are what ffprobe reports on
// the same time line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

#include "PluginDecoding.h"
#include "ReferenceDecoder.h"
#include "qdecode/CommandLine.h"
#include "qdecode/Commands.h"
#include "qdecode/MediaFile.h"

namespace {

using namespace Quorlen::Tests;
using Quorlen::Proc::MediaType;

struct Span {
    int64_t start = 0;  // microseconds on the file's time line
    int64_t end = 0;
};

// Where the first stream of `type` lies on the file's time line, as ffprobe reports it: the
// stream's start_time less the format's, and that plus the stream's duration.
Span FileLineOf(const std::string& path, MediaType type) {
    AVFormatContext* context = nullptr;
    Span span;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(context, nullptr) < 0) {
        ADD_FAILURE() << "libavformat can't read " << path;
        avformat_close_input(&context);
        return span;
    }
    const int index = av_find_best_stream(
        context, type == MediaType::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, -1, -1,
        nullptr, 0);
    if (index < 0) {
        ADD_FAILURE() << path << " has no such stream";
    } else {
        const AVStream& stream = *context->streams[index];
        const AVRational us{1, 1000000};
        span.start = av_rescale_q(stream.start_time, stream.time_base, us) - context->start_time;
        span.end = span.start + av_rescale_q(stream.duration, stream.time_base, us);
    }
    avformat_close_input(&context);
    return span;
}

const char* const LATE_FILES[] = {"late_gst.ts", "late_3600.ts",      "late_wrap.ts",
                                  "late.vob",    "late_editlist.mp4", "late_start.mp4"};
// Containers with no encoder delay to trim: every audio sample is libavcodec's.
const char* const LATE_AUDIO_FILES[] = {"late_gst.ts", "late_3600.ts", "late_wrap.ts", "late.vob"};

std::string TestName(const testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

class LateVideoTest : public testing::TestWithParam<const char*> {};

// The pictures are libavcodec's at libavcodec's times on the file's time line; before the first
// one comes only the stream's own offset from the file's start, as copies of it.
TEST_P(LateVideoTest, StartsAtTheFilesStartWithFillerOnlyForTheStreamsOwnOffset) {
    const std::string path = Fixture(GetParam());
    const Span span = FileLineOf(path, MediaType::Video);
    const std::vector<ReferencePicture> reference = DecodeReferenceVideo(path);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(reference.front().time, span.start);
    const Decoded decoded = ReadAll(OpenDecodingStream(path, MediaType::Video));
    ASSERT_FALSE(decoded.items.empty());
    EXPECT_EQ(decoded.items.front().time, 0);
    size_t lead = 0;
    int64_t filler = 0;
    while (lead < decoded.items.size() && decoded.items[lead].time < reference.front().time) {
        EXPECT_EQ(decoded.items[lead].md5, reference.front().md5) << "filler " << lead;
        filler += decoded.items[lead].duration;
        ++lead;
    }
    EXPECT_EQ(filler, span.start);
    ASSERT_EQ(decoded.items.size() - lead, reference.size()) << decoded.timeline.Summary();
    for (size_t i = 0; i < reference.size(); ++i) {
        EXPECT_EQ(decoded.items[lead + i].time, reference[i].time) << "picture " << i;
        EXPECT_EQ(decoded.items[lead + i].md5, reference[i].md5) << "picture " << i;
    }
    EXPECT_TRUE(decoded.timeline.IsContinuous()) << decoded.timeline.Summary();
}

INSTANTIATE_TEST_SUITE_P(Files, LateVideoTest, testing::ValuesIn(LATE_FILES), TestName);

class LateAudioTest : public testing::TestWithParam<const char*> {};

// Every sample is libavcodec's at libavcodec's time; silence comes only before a first block that
// starts after the file's start, for the stream's own offset.
TEST_P(LateAudioTest, StartsAtTheFilesStartWithEverySampleInPlace) {
    const std::string path = Fixture(GetParam());
    const Span span = FileLineOf(path, MediaType::Audio);
    const Decoded decoded = ReadAll(OpenDecodingStream(path, MediaType::Audio));
    ASSERT_FALSE(decoded.items.empty());
    const ReferenceAudio reference =
        DecodeReferenceAudio(path, 0, decoded.items.front().sampleFormat);
    ASSERT_FALSE(reference.pcm.empty());
    EXPECT_EQ(reference.blockTimes.front(), span.start);
    EXPECT_EQ(decoded.items.front().time, 0);
    EXPECT_TRUE(decoded.timeline.IsContinuous()) << decoded.timeline.Summary();
    const size_t frameBytes =
        static_cast<size_t>(reference.channels) *
        av_get_bytes_per_sample(static_cast<AVSampleFormat>(reference.sampleFormat));
    const size_t leadBytes =
        static_cast<size_t>(av_rescale(span.start, reference.sampleRate, 1000000)) * frameBytes;
    ASSERT_EQ(decoded.pcm.size(), leadBytes + reference.pcm.size()) << decoded.timeline.Summary();
    EXPECT_TRUE(std::all_of(decoded.pcm.begin(), decoded.pcm.begin() + leadBytes,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(reference.pcm.begin(), reference.pcm.end(),
                           decoded.pcm.begin() + static_cast<ptrdiff_t>(leadBytes)));
}

INSTANTIATE_TEST_SUITE_P(Files, LateAudioTest, testing::ValuesIn(LATE_AUDIO_FILES), TestName);

// The audio/video offset of the decoded streams is ffprobe's difference of the streams' starts.
TEST(LateStartTest, AudioAndVideoKeepTheirOffset) {
    for (const char* file : LATE_AUDIO_FILES) {
        const std::string path = Fixture(file);
        const Span video = FileLineOf(path, MediaType::Video);
        const Span audio = FileLineOf(path, MediaType::Audio);
        const std::vector<ReferencePicture> pictures = DecodeReferenceVideo(path);
        const Decoded decoded = ReadAll(OpenDecodingStream(path, MediaType::Video));
        // The first decoded picture that is not a copy filling the offset.
        const auto first =
            std::find_if(decoded.items.begin(), decoded.items.end(),
                         [&](const DecodedItem& item) { return item.time >= pictures[0].time; });
        ASSERT_NE(first, decoded.items.end()) << file;
        const Decoded sound = ReadAll(OpenDecodingStream(path, MediaType::Audio));
        const ReferenceAudio samples =
            DecodeReferenceAudio(path, 0, sound.items.front().sampleFormat);
        // The first audible sample of the decoded stream is libavcodec's first.
        const size_t frameBytes =
            static_cast<size_t>(samples.channels) *
            av_get_bytes_per_sample(static_cast<AVSampleFormat>(samples.sampleFormat));
        const auto audible =
            std::find_if(sound.pcm.begin(), sound.pcm.end(), [](uint8_t b) { return b != 0; });
        const auto firstAudible =
            std::find_if(samples.pcm.begin(), samples.pcm.end(), [](uint8_t b) { return b != 0; });
        const int64_t soundStart =
            av_rescale(static_cast<int64_t>((audible - sound.pcm.begin()) -
                                            (firstAudible - samples.pcm.begin())) /
                           static_cast<int64_t>(frameBytes),
                       1000000, samples.sampleRate);
        EXPECT_EQ(first->md5, pictures[0].md5) << file;
        EXPECT_NEAR(static_cast<double>(first->time - soundStart),
                    static_cast<double>(video.start - audio.start), 1.0e6 / samples.sampleRate)
            << file;
    }
}

struct SeekCase {
    const char* file;
    MediaType type;

    friend void PrintTo(const SeekCase& c, std::ostream* os) {
        *os << c.file << " " << ToString(c.type);
    }
};

class LateSeekTest : public testing::TestWithParam<SeekCase> {};

// Points across the stream, the last second included, land where asked: video on the picture
// that covers the target (libavcodec's picture of that time), audio exactly at the target.
TEST_P(LateSeekTest, EveryPointIsReachable) {
    const SeekCase c = GetParam();
    const std::string path = Fixture(c.file);
    const Span span = FileLineOf(path, c.type);
    std::map<int64_t, std::string> pictures;
    if (c.type == MediaType::Video) {
        for (const ReferencePicture& picture : DecodeReferenceVideo(path)) {
            pictures[picture.time] = picture.md5;
        }
    }
    const auto stream = OpenDecodingStream(path, c.type);
    for (const double share : {0.15, 0.45, 0.75, 0.95}) {
        const int64_t target =
            span.start + static_cast<int64_t>(share * static_cast<double>(span.end - span.start));
        SCOPED_TRACE("target " + std::to_string(target));
        ASSERT_GT(span.end - target, 0);
        // A second of items at most: a seek that lands far off must not decode hours of filler.
        const Decoded decoded = ReadAll(stream, target, c.type == MediaType::Video ? 25 : 50);
        EXPECT_TRUE(decoded.checkSeek);
        ASSERT_FALSE(decoded.items.empty());
        if (c.type == MediaType::Video) {
            // Pictures come from the key frame at or before the target on, as decoded.
            EXPECT_LE(decoded.items.front().time, target);
            bool covered = false;
            for (const DecodedItem& item : decoded.items) {
                covered = covered || (item.time <= target && target < item.time + item.duration);
                const auto picture = pictures.find(item.time);
                ASSERT_NE(picture, pictures.end()) << "no picture at " << item.time;
                EXPECT_EQ(item.md5, picture->second) << "picture at " << item.time;
            }
            EXPECT_TRUE(covered) << decoded.timeline.Summary();
        } else {
            EXPECT_EQ(decoded.items.front().time, target);
        }
        EXPECT_TRUE(decoded.timeline.IsContinuous()) << decoded.timeline.Summary();
    }
}

std::vector<SeekCase> SeekCases() {
    std::vector<SeekCase> cases;
    for (const char* file : LATE_FILES) {
        cases.push_back({file, MediaType::Video});
        cases.push_back({file, MediaType::Audio});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, LateSeekTest, testing::ValuesIn(SeekCases()),
                         [](const testing::TestParamInfo<SeekCase>& info) {
                             std::string name = info.param.file;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name + "_" + ToString(info.param.type);
                         });

// qdecode --info gives each stream's end on the file's time line, as ffprobe does; --seek takes
// its target on that time line.
TEST(LateStartTest, QdecodeInfoAndSeekUseTheFilesTimeLine) {
    for (const char* file : LATE_FILES) {
        Quorlen::Tools::Options options;
        options.command = Quorlen::Tools::Command::Info;
        options.file = Fixture(file);
        std::ostringstream info;
        Quorlen::Tools::RunInfo(options, info);
        for (MediaType type : {MediaType::Video, MediaType::Audio}) {
            const std::string duration =
                "duration " + Quorlen::Tools::DurationText(FileLineOf(options.file, type).end);
            EXPECT_THAT(info.str(), testing::HasSubstr(std::string(ToString(type)) + " 0: "));
            EXPECT_THAT(info.str(), testing::ContainsRegex(std::string(ToString(type)) +
                                                           " 0: [^\n]*" + duration))
                << file;
        }
    }
    Quorlen::Tools::Options options;
    options.file = Fixture("late_gst.ts");
    options.format = Quorlen::Tools::OutputFormat::Null;
    options.seekSeconds = 1.5;
    options.maxItems = 1;
    std::ostringstream report;
    Quorlen::Tools::RunDecode(options, Plugin(), report);
    // The key frame before the target is the one at 1 s (one per second).
    EXPECT_EQ(report.str(), "seek: target=1500000 check=true position=1000000\n");
}

}  // namespace
