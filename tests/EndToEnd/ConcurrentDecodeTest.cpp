// Several streams decoded at once, one per thread, as hosts do: every picture and sample, and
// the time line, the same as when each stream is decoded alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PluginDecoding.h"

namespace {

using namespace Quorlen::Tests;
using Quorlen::Proc::MediaType;

struct Case {
    const char* file;
    MediaType type;
    std::optional<int64_t> seekPercent;  // of the stream's duration
};

// Mixed codecs, audio and video, some read from a seek; the H.264 and HEVC decoders run frame
// threads of their own.
const Case kCases[] = {
    {"h264.h264", MediaType::Video, std::nullopt},
    {"hevc.mkv", MediaType::Video, 25},
    {"mpeg2_tff.mpg", MediaType::Video, std::nullopt},
    {"vp9.webm", MediaType::Video, 40},
    {"aac_stereo.aac", MediaType::Audio, std::nullopt},
    {"mp3_stereo.mp3", MediaType::Audio, 60},
    {"flac.flac", MediaType::Audio, std::nullopt},
    {"h264_aac.mp4", MediaType::Audio, std::nullopt},
};
constexpr size_t kCaseCount = sizeof(kCases) / sizeof(kCases[0]);

Decoded DecodeCase(const Case& c) {
    const auto stream = OpenDecodingStream(Fixture(c.file), c.type);
    std::optional<int64_t> target;
    if (c.seekPercent) {
        target = stream->GetDuration() * *c.seekPercent / 100;
    }
    return ReadAll(stream, target);
}

void ExpectSame(const Decoded& alone, const Decoded& together) {
    ASSERT_EQ(together.items.size(), alone.items.size());
    for (size_t i = 0; i < alone.items.size(); ++i) {
        const DecodedItem& a = alone.items[i];
        const DecodedItem& b = together.items[i];
        SCOPED_TRACE(testing::Message() << "item " << i);
        EXPECT_EQ(b.time, a.time);
        EXPECT_EQ(b.duration, a.duration);
        EXPECT_EQ(b.md5, a.md5);
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.height, a.height);
        EXPECT_EQ(b.pixelFormat, a.pixelFormat);
        EXPECT_EQ(b.samples, a.samples);
        EXPECT_EQ(b.sampleRate, a.sampleRate);
        EXPECT_EQ(b.channels, a.channels);
    }
    EXPECT_TRUE(together.pcm == alone.pcm) << "the decoded samples differ";
    EXPECT_EQ(together.checkSeek, alone.checkSeek);
}

TEST(ConcurrentDecode, EightStreamsOnEightThreadsGiveTheSingleThreadedResults) {
    std::vector<Decoded> alone;
    for (const Case& c : kCases) {
        alone.push_back(DecodeCase(c));
        ASSERT_FALSE(alone.back().items.empty()) << c.file;
    }
    // Twice, so that the second round starts with decoders the first one left behind.
    for (int round = 0; round < 2; ++round) {
        std::vector<Decoded> together(kCaseCount);
        std::vector<std::string> errors(kCaseCount);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < kCaseCount; ++i) {
            threads.emplace_back([&, i] {
                try {
                    together[i] = DecodeCase(kCases[i]);
                } catch (const std::exception& e) {
                    errors[i] = e.what();
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (size_t i = 0; i < kCaseCount; ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", " << kCases[i].file);
            EXPECT_EQ(errors[i], "");
            ExpectSame(alone[i], together[i]);
        }
    }
}

}  // namespace
