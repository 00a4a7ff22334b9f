// Seek targets outside the time line, through the host API of the built plug-in: a target before
// the start is the start (the same items as a seek to 0, no filler for the stretch before it, not
// endless filler for one near the smallest time), and a target past a known duration is the end
// (nothing is handed out). Audio and video alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "PluginDecoding.h"

namespace {

using namespace Quorlen::Tests;
using Quorlen::Proc::MediaType;

constexpr int64_t MIN_TIME = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX_TIME = std::numeric_limits<int64_t>::max();
constexpr int64_t HOURS_3 = 3LL * 3600 * 1000000;

// Far more than the fixtures' own items; a flood of filler stops here.
constexpr size_t LIMIT = 5000;

struct File {
    const char* name;
    MediaType type;
};

const File FILES[] = {
    {"h264_aac.mp4", MediaType::Video}, {"h264_aac.mp4", MediaType::Audio},
    {"mpeg2_mp2.ts", MediaType::Video}, {"mpeg2_mp2.ts", MediaType::Audio},
    {"vp9.webm", MediaType::Video},
};

std::string Name(const File& file) {
    return std::string(file.name) + (file.type == MediaType::Audio ? " audio" : " video");
}

void ExpectSame(const Decoded& sought, const Decoded& start) {
    ASSERT_EQ(sought.items.size(), start.items.size())
        << sought.timeline.Summary() << " instead of " << start.timeline.Summary();
    EXPECT_EQ(sought.checkSeek, start.checkSeek);
    EXPECT_EQ(sought.timeline.GetFiller(), start.timeline.GetFiller());
    for (size_t i = 0; i < sought.items.size(); ++i) {
        ASSERT_EQ(sought.items[i].time, start.items[i].time) << "item " << i;
        ASSERT_EQ(sought.items[i].duration, start.items[i].duration) << "item " << i;
        ASSERT_EQ(sought.items[i].md5, start.items[i].md5) << "item " << i;
    }
    EXPECT_EQ(sought.pcm, start.pcm);
}

TEST(SeekBounds, TargetsBeforeTheStartAreTheStart) {
    const int64_t targets[] = {-1, -5000000, -HOURS_3, MIN_TIME + 1, MIN_TIME};
    for (const File& file : FILES) {
        const std::string path = Fixture(file.name);
        const Decoded start = ReadAll(OpenDecodingStream(path, file.type), 0, LIMIT);
        ASSERT_FALSE(start.items.empty()) << Name(file);
        ASSERT_LT(start.items.size(), LIMIT) << Name(file);
        for (const int64_t target : targets) {
            SCOPED_TRACE(Name(file) + " @" + std::to_string(target));
            ExpectSame(ReadAll(OpenDecodingStream(path, file.type), target, LIMIT), start);
        }
    }
}

TEST(SeekBounds, TargetsPastTheEndHandOutNothing) {
    for (const File& file : FILES) {
        const std::string path = Fixture(file.name);
        const int64_t duration = OpenDecodingStream(path, file.type)->GetDuration();
        ASSERT_GT(duration, 0) << Name(file);
        for (const int64_t target : {duration, duration + 1, duration + HOURS_3, MAX_TIME}) {
            SCOPED_TRACE(Name(file) + " @" + std::to_string(target));
            const auto stream = OpenDecodingStream(path, file.type);
            const Decoded sought = ReadAll(stream, target, LIMIT);
            EXPECT_TRUE(sought.items.empty()) << sought.timeline.Summary();
            EXPECT_TRUE(sought.checkSeek);
            EXPECT_EQ(stream->GetSeekPosition(), duration);
        }
    }
}

}  // namespace
