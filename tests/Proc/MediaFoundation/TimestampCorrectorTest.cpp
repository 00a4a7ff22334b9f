#include "Proc/Codecs/MediaFoundation/TimestampCorrector.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Quorlen::Proc::NO_TIME;
using Quorlen::Proc::Codec::MediaFoundation::TimestampCorrector;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(TimestampCorrectorTest, PushReturnsPresentationTimeAndQueuesDecodeTimesInOrder) {
    TimestampCorrector corrector;
    EXPECT_EQ(corrector.Push(80, 0, true), 80);
    EXPECT_EQ(corrector.Push(NO_TIME, NO_TIME, false), NO_TIME);
    EXPECT_EQ(corrector.Push(40, 20, false), 40);

    EXPECT_EQ(corrector.Pop(), 0);
    EXPECT_EQ(corrector.Pop(), NO_TIME);
    EXPECT_EQ(corrector.Pop(), 20);
}

TEST(TimestampCorrectorTest, PopOnEmptyQueueExtrapolatesByOneFramePeriod) {
    TimestampCorrector corrector;
    EXPECT_EQ(corrector.Pop(), NO_TIME) << "nothing popped yet";

    corrector.SetFrameDuration(40000);
    corrector.Push(0, 1000, true);
    EXPECT_EQ(corrector.Pop(), 1000);
    EXPECT_EQ(corrector.Pop(), 41000);
    EXPECT_EQ(corrector.Pop(), 81000);
}

TEST(TimestampCorrectorTest, PopWithoutFramePeriodOrLastTimeGivesNoTime) {
    TimestampCorrector noPeriod;
    noPeriod.Push(0, 1000, true);
    EXPECT_EQ(noPeriod.Pop(), 1000);
    EXPECT_EQ(noPeriod.Pop(), NO_TIME);

    // A queued NO_TIME becomes the last time, so nothing can be extrapolated from it.
    TimestampCorrector noLast;
    noLast.SetFrameDuration(40000);
    noLast.Push(0, NO_TIME, true);
    EXPECT_EQ(noLast.Pop(), NO_TIME);
    EXPECT_EQ(noLast.Pop(), NO_TIME);
}

TEST(TimestampCorrectorTest, PopNearTheEndOfTheRangeGivesNoTimeInsteadOfWrapping) {
    TimestampCorrector corrector;
    corrector.SetFrameDuration(40000);
    corrector.Push(0, kMax - 10, true);
    EXPECT_EQ(corrector.Pop(), kMax - 10);
    EXPECT_EQ(corrector.Pop(), NO_TIME);
}

TEST(TimestampCorrectorTest, FieldModeDecidesHowManyDecodeTimesAFrameConsumes) {
    struct Case {
        int fieldMode;
        int64_t expectedTime;  // the frame's time, taken from the queue
        int64_t nextQueued;    // what the queue offers afterwards
    };
    // Decoding times 10, 20, 30 queued; presentation time NO_TIME so the frame takes the queue's.
    const std::vector<Case> cases = {
        {0, 10, 20}, {1, 10, 30}, {2, 20, 30}, {3, 10, 20}, {-1, 10, 20},
    };
    for (const Case& c : cases) {
        TimestampCorrector corrector;
        corrector.Push(0, 10, true);
        corrector.Push(0, 20, false);
        corrector.Push(0, 30, false);
        EXPECT_EQ(corrector.Correct(NO_TIME, c.fieldMode), c.expectedTime)
            << "field mode " << c.fieldMode;
        EXPECT_EQ(corrector.Pop(), c.nextQueued) << "field mode " << c.fieldMode;
    }
}

TEST(TimestampCorrectorTest, KeyPacketWithOnlyADecodeTimeSwitchesToDecodeTimes) {
    TimestampCorrector corrector;
    // Packets before the first key packet do not decide.
    corrector.Push(NO_TIME, 5, false);
    corrector.Push(NO_TIME, 10, true);
    corrector.Push(NO_TIME, 20, false);
    corrector.Push(NO_TIME, 30, false);
    // The frames' own presentation times are ignored from now on, however they look.
    EXPECT_EQ(corrector.Correct(900, 0), 5);
    EXPECT_EQ(corrector.Correct(100, 0), 10);
    EXPECT_EQ(corrector.Correct(NO_TIME, 0), 20);
    EXPECT_EQ(corrector.Correct(1000, 0), 30);
}

TEST(TimestampCorrectorTest, OnlyTheFirstKeyPacketDecidesTheSource) {
    struct Case {
        std::string name;
        std::vector<std::pair<int64_t, int64_t>> keyPackets;  // (pts, dts) of key packets
        bool usesDecodeTimes;
    };
    const std::vector<Case> cases = {
        {"key with pts and dts", {{100, 50}}, false},
        {"key without any time", {{NO_TIME, NO_TIME}}, false},
        {"key with dts only", {{NO_TIME, 50}}, true},
        {"later key with dts only", {{100, 50}, {NO_TIME, 60}}, false},
    };
    for (const Case& c : cases) {
        TimestampCorrector corrector;
        for (const auto& [pts, dts] : c.keyPackets) {
            corrector.Push(pts, dts, true);
        }
        for (std::size_t i = 1; i < c.keyPackets.size(); ++i) {
            corrector.Pop();
        }
        // A well-ordered presentation time is kept unless decoding times are in use.
        const int64_t expected = c.usesDecodeTimes ? c.keyPackets.back().second : 7000;
        EXPECT_EQ(corrector.Correct(7000, 0), expected) << c.name;
    }
}

TEST(TimestampCorrectorTest, PrefersPresentationTimesUnlessTheyAreFaultyMoreOften) {
    struct Case {
        std::string name;
        std::vector<std::pair<int64_t, int64_t>> frames;  // (frame pts, queued dts)
        std::vector<int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"reordered decode, ordered presentation",
         {{40, -40}, {80, 0}, {120, 40}, {160, 80}},
         {40, 80, 120, 160}},
        {"repeated presentation times", {{0, 0}, {0, 40}, {0, 80}, {0, 120}}, {0, 40, 80, 120}},
        {"missing presentation times take the decode time",
         {{NO_TIME, 10}, {40, 20}, {NO_TIME, 30}},
         {10, 40, 30}},
        {"no time at all", {{NO_TIME, NO_TIME}, {NO_TIME, NO_TIME}}, {NO_TIME, NO_TIME}},
        {"faulty decode times are ignored",
         {{40, 50}, {80, 50}, {120, 50}, {160, 50}},
         {40, 80, 120, 160}},
        {"the source faulty more often loses, ties keep presentation times",
         {{0, 0}, {40, 40}, {30, 80}, {60, 70}},
         {0, 40, 80, 60}},
    };
    for (const Case& c : cases) {
        TimestampCorrector corrector;
        // The packets carry presentation times, so the frames' own times are judged.
        for (const auto& frame : c.frames) {
            corrector.Push(0, frame.second, true);
        }
        std::vector<int64_t> times;
        for (const auto& frame : c.frames) {
            times.push_back(corrector.Correct(frame.first, 0));
        }
        EXPECT_EQ(times, c.expected) << c.name;
    }
}

TEST(TimestampCorrectorTest, ResetForgetsQueueCountersAndKeyStateButKeepsLastTimeAndPeriod) {
    TimestampCorrector corrector;
    corrector.SetFrameDuration(40000);
    corrector.Push(1000, 10, true);
    corrector.Push(500, 20, false);
    corrector.Push(0, 30, false);  // still queued at the reset
    EXPECT_EQ(corrector.Correct(1000, 0), 1000);
    EXPECT_EQ(corrector.Correct(500, 0), 20) << "a presentation time out of order";

    corrector.Reset();

    // The queue is empty: the next time extrapolates from the last one returned.
    EXPECT_EQ(corrector.Pop(), 40020);

    // Counters and last values start from zero: 50 is not out of order against 500 any more.
    corrector.Push(50, 60, true);
    EXPECT_EQ(corrector.Correct(50, 0), 50);

    // The corrector waits for a key packet again, so a key packet with a decode time only
    // decides anew.
    corrector.Reset();
    corrector.Push(NO_TIME, 500, true);
    EXPECT_EQ(corrector.Correct(9999, 0), 500);
}

}  // namespace
