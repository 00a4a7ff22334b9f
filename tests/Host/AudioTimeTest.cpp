#include "Quorlen/Proc/AudioTime.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "Quorlen/Proc/IData.h"

namespace {

using Quorlen::Proc::AudioTime;
using Quorlen::Proc::NO_TIME;

TEST(AudioTime, IsNotInitialisedUntilReset) {
    AudioTime clock;
    EXPECT_FALSE(clock.isInit());
    EXPECT_EQ(clock.GetTime(), NO_TIME);
    clock.AddSamples(44100, 44100);
    EXPECT_FALSE(clock.isInit());
    EXPECT_EQ(clock.GetTime(), NO_TIME);
    clock.Reset(-5000);
    EXPECT_TRUE(clock.isInit());
    EXPECT_EQ(clock.GetTime(), -5000);
    clock.Reset(NO_TIME);
    EXPECT_FALSE(clock.isInit());
}

TEST(AudioTime, RoundingNeverAccumulatesOverMillionsOfSamples) {
    // 1024-sample AAC frames at 44100 Hz last 23219.954... us: adding rounded frame durations
    // drifts by almost half a microsecond a frame.
    AudioTime clock;
    clock.Reset(1000);
    uint64_t samples = 0;
    for (int frame = 0; frame < 10000; ++frame) {
        clock.AddSamples(44100, 1024);
        samples += 1024;
        const int64_t exact = 1000 + static_cast<int64_t>((samples * 1000000 + 22050) / 44100);
        ASSERT_EQ(clock.GetTime(), exact) << "after frame " << frame;
    }
    // 10240000 samples are 232199546.485... us.
    EXPECT_EQ(clock.GetTime(), 1000 + 232199546);
}

TEST(AudioTime, ARateChangeRoundsOnceAndCountsOnFromThere) {
    AudioTime clock;
    clock.Reset(0);
    clock.AddSamples(44100, 1);  // 22.67 us
    clock.AddSamples(48000, 48000);
    EXPECT_EQ(clock.GetTime(), 23 + 1000000);
    clock.AddSamples(48000, 24);
    EXPECT_EQ(clock.GetTime(), 23 + 1000500);
}

TEST(AudioTime, ResetForgetsTheCountedSamples) {
    AudioTime clock;
    clock.Reset(0);
    clock.AddSamples(48000, 96000);
    clock.Reset(7000000);
    EXPECT_EQ(clock.GetTime(), 7000000);
    clock.AddSamples(8000, 8);
    EXPECT_EQ(clock.GetTime(), 7001000);
}

TEST(AudioTime, CountsThatCannotBeTimedAreIgnored) {
    struct Case {
        const char* name;
        int rate;
        uint64_t count;
    };
    const Case cases[] = {
        {"rate 0", 0, 1000},
        {"negative rate", -44100, 1000},
        {"negative count widened", 44100, static_cast<uint64_t>(int64_t{-1024})},
    };
    for (const Case& c : cases) {
        AudioTime clock;
        clock.Reset(500);
        clock.AddSamples(c.rate, c.count);
        EXPECT_EQ(clock.GetTime(), 500) << c.name;
    }
}

// Counts on both sides of where the 64-bit arithmetic stops being enough, at rates from 1 Hz
// up: the time is samples * 1e6 / rate rounded to the nearest, saturated at INT64_MAX.
TEST(AudioTime, TimesAreExactOnBothSidesOfTheSixtyFourBitRange) {
    const uint64_t edge = uint64_t{1} << 43;
    const uint64_t counts[] = {1,
                               1023,
                               edge - 1,
                               edge,
                               edge + 1,
                               uint64_t{1} << 50,
                               static_cast<uint64_t>(std::numeric_limits<int64_t>::max())};
    const int rates[] = {1, 3, 7, 8000, 44100, 48000, 192000, std::numeric_limits<int>::max()};
    for (const uint64_t count : counts) {
        for (const int rate : rates) {
            const unsigned __int128 exact =
                (static_cast<unsigned __int128>(count) * 1000000u + unsigned(rate) / 2) /
                unsigned(rate);
            const int64_t expected =
                exact > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())
                    ? std::numeric_limits<int64_t>::max()
                    : static_cast<int64_t>(exact);
            AudioTime clock;
            clock.Reset(0);
            clock.AddSamples(rate, count);
            EXPECT_EQ(clock.GetTime(), expected) << count << " samples at " << rate << " Hz";
        }
    }
}

TEST(AudioTime, HugeCountsSaturateInsteadOfWrapping) {
    AudioTime clock;
    clock.Reset(std::numeric_limits<int64_t>::max() - 10);
    clock.AddSamples(1, 1000);
    EXPECT_EQ(clock.GetTime(), std::numeric_limits<int64_t>::max());
    AudioTime other;
    other.Reset(0);
    other.AddSamples(1, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    EXPECT_EQ(other.GetTime(), std::numeric_limits<int64_t>::max());
    // Counts at one rate that add up past the counter's range stop at its largest count, which
    // at the largest rate is still a time below the largest: a wrapped counter would be smaller.
    const int rate = std::numeric_limits<int>::max();
    AudioTime counter;
    counter.Reset(0);
    for (int i = 0; i < 3; ++i) {
        counter.AddSamples(rate, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    }
    const unsigned __int128 most =
        (static_cast<unsigned __int128>(std::numeric_limits<uint64_t>::max()) * 1000000u +
         unsigned(rate) / 2) /
        unsigned(rate);
    EXPECT_EQ(counter.GetTime(), static_cast<int64_t>(most));
}

}  // namespace
