#include "Quorlen/Proc/AudioSynchronizer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Quorlen/Proc/AudioTime.h"
#include "Quorlen/Proc/IData.h"
#include "Quorlen/Proc/TimeLine.h"

namespace {

using Quorlen::Proc::AudioSynchronizer;
using Quorlen::Proc::AudioTime;
using Quorlen::Proc::NO_TIME;

constexpr int RATE = 48000;

// A decoder's view: a clock that advances by the samples of every block, silence that the
// callback inserts advancing the same clock, as the audio decoder's InsertSilence does, and the
// clock restarted where a RESYNC asks, as the audio decoder's Decode does.
struct Harness {
    AudioTime clock;
    std::vector<int64_t> silence;
    int64_t decoded = 0;  // us of audio decoded from packets
    AudioSynchronizer synchronizer{[this](int64_t duration) {
        silence.push_back(duration);
        clock.AddSamples(RATE, static_cast<uint64_t>(duration * RATE / 1000000));
    }};

    // Processes a packet at `time` and, unless dropped, decodes it into `duration` us of audio.
    AudioSynchronizer::ProcessResult Packet(int64_t time, int64_t duration = 20000) {
        const auto result = synchronizer.Process(clock, time);
        if (result == AudioSynchronizer::RESYNC) {
            clock.Reset(synchronizer.ResyncTime());
        }
        if (result != AudioSynchronizer::DROP) {
            if (!clock.isInit()) {
                clock.Reset(time);
            }
            clock.AddSamples(RATE, static_cast<uint64_t>(duration * RATE / 1000000));
            decoded += duration;
        }
        return result;
    }

    int64_t SilenceTotal() const {
        return std::accumulate(silence.begin(), silence.end(), int64_t{0});
    }
};

TEST(AudioSynchronizer, HasReferenceIsTheFirstDataMember) {
    AudioSynchronizer synchronizer{[](int64_t) {}};
    EXPECT_EQ(static_cast<void*>(&synchronizer.m_hasReference), static_cast<void*>(&synchronizer));
    EXPECT_FALSE(synchronizer.m_hasReference);
}

TEST(AudioSynchronizer, ContinuousPacketsAreProcessed) {
    Harness h;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(h.Packet(i * 20000), AudioSynchronizer::PROCESS) << i;
    }
    EXPECT_TRUE(h.silence.empty());
    EXPECT_TRUE(h.synchronizer.m_hasReference);
}

TEST(AudioSynchronizer, PacketsWithoutTimeOrBeforeTheClockRunsAreProcessed) {
    Harness h;
    EXPECT_EQ(h.synchronizer.Process(h.clock, 5000000), AudioSynchronizer::PROCESS);
    EXPECT_FALSE(h.synchronizer.m_hasReference);  // the clock does not run yet
    h.clock.Reset(0);
    EXPECT_EQ(h.synchronizer.Process(h.clock, NO_TIME), AudioSynchronizer::PROCESS);
    EXPECT_FALSE(h.synchronizer.m_hasReference);
}

// Where the packet after ten continuous ones starts, relative to the clock, and what happens.
TEST(AudioSynchronizer, ToleranceEdges) {
    struct Case {
        int64_t lead;  // packet start minus clock, us
        AudioSynchronizer::ProcessResult result;
        int64_t silence;
    };
    const int64_t drop = AudioSynchronizer::DROP_TOLERANCE_US;
    const int64_t fill = AudioSynchronizer::FILL_TOLERANCE_US;
    const int64_t gap = Quorlen::Proc::MAX_GAP_US;
    const Case cases[] = {
        {0, AudioSynchronizer::PROCESS, 0},
        {-drop, AudioSynchronizer::PROCESS, 0},
        {-drop - 1, AudioSynchronizer::DROP, 0},
        {-gap, AudioSynchronizer::DROP, 0},
        {-gap - 1, AudioSynchronizer::RESYNC, 0},
        {fill, AudioSynchronizer::PROCESS, 0},
        {fill + 1, AudioSynchronizer::FILLED, fill + 1},
        {gap, AudioSynchronizer::FILLED, gap},
        {gap + 1, AudioSynchronizer::RESYNC, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("lead " + std::to_string(c.lead));
        Harness h;
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(h.Packet(i * 20000), AudioSynchronizer::PROCESS);
        }
        ASSERT_EQ(h.clock.GetTime(), 200000);
        EXPECT_EQ(h.synchronizer.Process(h.clock, 200000 + c.lead), c.result);
        EXPECT_EQ(h.SilenceTotal(), c.silence);
        for (int64_t piece : h.silence) {
            EXPECT_GT(piece, 0);
            EXPECT_LE(piece, AudioSynchronizer::MAX_SILENCE_PER_CALL_US);
        }
    }
}

TEST(AudioSynchronizer, AHoleIsFilledOnceAndTheStreamGoesOn) {
    Harness h;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(h.Packet(i * 20000), AudioSynchronizer::PROCESS);
    }
    // Half a second missing, as in aac_hole.mkv.
    EXPECT_EQ(h.Packet(1500000), AudioSynchronizer::FILLED);
    EXPECT_EQ(h.SilenceTotal(), 500000);
    for (int i = 1; i < 50; ++i) {
        EXPECT_EQ(h.Packet(1500000 + i * 20000), AudioSynchronizer::PROCESS) << i;
    }
    EXPECT_EQ(h.silence.size(), 1u);
    EXPECT_EQ(h.clock.GetTime(), 2500000);
}

TEST(AudioSynchronizer, OverlappingPacketsAreDroppedUntilTheyCatchUp) {
    Harness h;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(h.Packet(i * 20000), AudioSynchronizer::PROCESS);
    }
    // The stream repeats its last 100 ms: packets more than the tolerance behind the clock would
    // overlap what was decoded.
    std::vector<AudioSynchronizer::ProcessResult> results;
    for (int i = 5; i < 12; ++i) {
        results.push_back(h.Packet(i * 20000));
    }
    const std::vector<AudioSynchronizer::ProcessResult> expected = {
        AudioSynchronizer::DROP,    AudioSynchronizer::DROP,    AudioSynchronizer::DROP,
        AudioSynchronizer::PROCESS, AudioSynchronizer::PROCESS, AudioSynchronizer::PROCESS,
        AudioSynchronizer::PROCESS};
    EXPECT_EQ(results, expected);
    EXPECT_TRUE(h.silence.empty());
}

// After a seek the decoder clears the reference and its clock restarts at a decoded block's own
// time; the first packet then seen may lie off the clock. Within the tolerances that is the
// decoder's latency and becomes the offset; beyond them it is a hole or an overlap, judged as
// one, so that it cannot shift the audio after it for good.
TEST(AudioSynchronizer, AfterAFlushTheNewReferenceKeepsOnlyALatency) {
    struct Case {
        const char* name;
        int64_t off;  // the first packet's start minus the restarted clock
        AudioSynchronizer::ProcessResult verdict;
        int64_t silence;
        int64_t offset;  // clock minus packet time afterwards
    };
    const int64_t drop = AudioSynchronizer::DROP_TOLERANCE_US;
    const int64_t fill = AudioSynchronizer::FILL_TOLERANCE_US;
    const Case cases[] = {
        {"on the clock", 0, AudioSynchronizer::PROCESS, 0, 0},
        {"a latency at the fill tolerance", fill, AudioSynchronizer::PROCESS, 0, -fill},
        {"behind by the drop tolerance", -drop, AudioSynchronizer::PROCESS, 0, drop},
        {"a hole of 80 ms", 80000, AudioSynchronizer::FILLED, 80000, 0},
        {"a hole of 1 s", 1000000, AudioSynchronizer::FILLED, 1000000, 0},
        {"a jump of 20 s", 20000000, AudioSynchronizer::RESYNC, 0, 0},
        // 920 and 940 ms are dropped; 960 ms, 40 ms behind, is within the drop tolerance.
        {"an overlap of 80 ms", -80000, AudioSynchronizer::DROP, 0, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(h.Packet(i * 20000), AudioSynchronizer::PROCESS);
        }
        h.clock.Reset(1000000);
        h.synchronizer.m_hasReference = false;
        const int64_t first = 1000000 + c.off;
        EXPECT_EQ(h.Packet(first), c.verdict);
        EXPECT_EQ(h.SilenceTotal(), c.silence);
        // Dropped packets of an overlap end where they reach the clock.
        for (int i = 1; i <= 20; ++i) {
            const int64_t time = first + i * 20000;
            const int64_t clockBefore = h.clock.GetTime();
            if (h.Packet(time) != AudioSynchronizer::DROP) {
                EXPECT_EQ(clockBefore - time, c.offset) << "packet " << i;
            }
        }
        EXPECT_EQ(h.SilenceTotal(), c.silence);
    }
}

// A decoder with a latency (frame threads) takes several packets before its first block: the
// clock then lags the packets by what is inside the decoder, which is no hole. A decoder whose
// first packet already gave audio has no such lag, and the same distance is a hole.
TEST(AudioSynchronizer, ALatencyOfSeveralPacketsBecomesTheOffset) {
    struct Case {
        int packetsBeforeTheClock;
        AudioSynchronizer::ProcessResult verdict;
        int64_t silence;
    };
    const Case cases[] = {
        {1, AudioSynchronizer::FILLED, 100000},
        {2, AudioSynchronizer::PROCESS, 0},
        {6, AudioSynchronizer::PROCESS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.packetsBeforeTheClock) + " packets before the clock");
        Harness h;
        for (int i = 0; i < c.packetsBeforeTheClock; ++i) {
            ASSERT_EQ(h.synchronizer.Process(h.clock, i * 20000), AudioSynchronizer::PROCESS);
        }
        // The first block comes out and starts the clock; the next packet lies 100 ms after it.
        h.clock.Reset(0);
        h.clock.AddSamples(RATE, 20000 * RATE / 1000000);
        const int64_t next = 120000;
        EXPECT_EQ(h.Packet(next), c.verdict);
        EXPECT_EQ(h.SilenceTotal(), c.silence);
        for (int i = 1; i < 20; ++i) {
            EXPECT_EQ(h.Packet(next + i * 20000), AudioSynchronizer::PROCESS) << i;
        }
        EXPECT_EQ(h.SilenceTotal(), c.silence);
    }
}

TEST(AudioSynchronizer, AJumpOfHoursAsksForNoSilence) {
    Harness h;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(h.Packet(i * 20000), AudioSynchronizer::PROCESS);
    }
    const int64_t hours = int64_t{3} * 3600 * 1000000;
    EXPECT_EQ(h.Packet(hours), AudioSynchronizer::RESYNC);
    EXPECT_TRUE(h.silence.empty());
    // The time line goes on from the jump.
    EXPECT_EQ(h.Packet(hours + 20000), AudioSynchronizer::PROCESS);
    EXPECT_EQ(h.Packet(hours + 40000), AudioSynchronizer::PROCESS);
    // The largest times a file can hold do not overflow anything.
    EXPECT_EQ(h.Packet(INT64_MAX), AudioSynchronizer::RESYNC);
    EXPECT_EQ(h.Packet(NO_TIME + 1), AudioSynchronizer::RESYNC);
    EXPECT_TRUE(h.silence.empty());
}

// A packet time at an end of the range, against a reference offset that would carry it past
// that end: the packet's time on the clock stops at the end (INT64_MIN is NO_TIME, so the least
// is one above it) instead of wrapping to the other side, and the clock restarts there.
TEST(AudioSynchronizer, TimesAtTheEndsOfTheRangeStopThereAgainstTheOffset) {
    struct Case {
        const char* name;
        int64_t clockStart;  // the clock starts here, 20 ms before the third packet's check
        int64_t packetTime;
        int64_t resyncTime;
    };
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kLeast = std::numeric_limits<int64_t>::min() + 1;
    const Case cases[] = {
        // The clock runs 80 ms ahead of the packets' times: offset +80 ms.
        {"past the largest", 100000, kMax - 10, kMax},
        // The clock runs 20 ms behind them: offset -20 ms.
        {"before the least", 0, kLeast, kLeast},
        {"least plus less than the offset", 0, kLeast + 5, kLeast},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioTime clock;
        AudioSynchronizer synchronizer{[](int64_t) {}};
        // Two packets go in before the clock runs: the distance at the third is the offset.
        ASSERT_EQ(synchronizer.Process(clock, 0), AudioSynchronizer::PROCESS);
        ASSERT_EQ(synchronizer.Process(clock, 20000), AudioSynchronizer::PROCESS);
        clock.Reset(c.clockStart);
        clock.AddSamples(RATE, RATE / 50);
        ASSERT_EQ(synchronizer.Process(clock, 40000), AudioSynchronizer::PROCESS);
        clock.AddSamples(RATE, RATE / 50);
        ASSERT_EQ(synchronizer.Process(clock, c.packetTime), AudioSynchronizer::RESYNC);
        EXPECT_EQ(synchronizer.ResyncTime(), c.resyncTime);
    }
}

TEST(AudioSynchronizer, SilenceNeverOutgrowsTheRealAudio) {
    // Every packet jumps nine seconds ahead: each hole alone could be filled.
    Harness h;
    ASSERT_EQ(h.Packet(0), AudioSynchronizer::PROCESS);
    ASSERT_EQ(h.Packet(20000), AudioSynchronizer::PROCESS);
    int filled = 0;
    for (int i = 2; i < 1000; ++i) {
        if (h.Packet(int64_t{i} * 9000000) == AudioSynchronizer::FILLED) {
            ++filled;
        }
    }
    // About 20 s of real audio came: room for three nine-second holes, not for a thousand.
    EXPECT_EQ(filled, 3);
    EXPECT_LE(h.SilenceTotal(), h.decoded + Quorlen::Proc::MAX_GAP_US);
}

// After a jump of any size the clock follows the packets' times again: a jump is filled, dropped
// until the packets catch up, or the clock restarts at the packet; never a lasting offset.
TEST(AudioSynchronizer, AfterAJumpTheClockFollowsThePackets) {
    struct Case {
        const char* name;
        int64_t jump;  // the packet after ten continuous ones starts this far from the clock
        AudioSynchronizer::ProcessResult verdict;
        int64_t silence;
    };
    const int64_t gap = Quorlen::Proc::MAX_GAP_US;
    const int64_t hours = int64_t{3} * 3600 * 1000000;
    const Case cases[] = {
        {"1 s forward", 1000000, AudioSynchronizer::FILLED, 1000000},
        {"the bound forward", gap, AudioSynchronizer::FILLED, gap},
        {"just past the bound forward", gap + 1, AudioSynchronizer::RESYNC, 0},
        {"20 s forward", 20000000, AudioSynchronizer::RESYNC, 0},
        {"3 h forward", hours, AudioSynchronizer::RESYNC, 0},
        {"1 s back", -1000000, AudioSynchronizer::DROP, 0},
        {"the bound back", -gap, AudioSynchronizer::DROP, 0},
        {"just past the bound back", -gap - 1, AudioSynchronizer::RESYNC, 0},
        {"20 s back", -20000000, AudioSynchronizer::RESYNC, 0},
        {"3 h back", -hours, AudioSynchronizer::RESYNC, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(h.Packet(i * 20000), AudioSynchronizer::PROCESS);
        }
        const int64_t jumpedTo = 200000 + c.jump;
        EXPECT_EQ(h.Packet(jumpedTo), c.verdict);
        EXPECT_EQ(h.SilenceTotal(), c.silence);
        // Packets go on from the jump (a jump back is dropped until it reaches the clock); every
        // packet decoded after it is timed by the clock as the packet is.
        int decodedAfter = 0;
        const int packets = c.jump < 0 && c.verdict == AudioSynchronizer::DROP
                                ? static_cast<int>(-c.jump / 20000) + 20
                                : 20;
        for (int i = 1; i <= packets; ++i) {
            const int64_t time = jumpedTo + i * 20000;
            const int64_t clockBefore = h.clock.GetTime();
            const auto verdict = h.Packet(time);
            if (verdict == AudioSynchronizer::DROP) {
                continue;
            }
            ++decodedAfter;
            EXPECT_EQ(verdict, AudioSynchronizer::PROCESS) << "packet " << i;
            EXPECT_NEAR(static_cast<double>(clockBefore), static_cast<double>(time),
                        AudioSynchronizer::FILL_TOLERANCE_US)
                << "packet " << i;
        }
        EXPECT_GE(decodedAfter, 19);
        EXPECT_EQ(h.SilenceTotal(), c.silence) << "no silence after the jump";
    }
}

// Holes each within the fill tolerance are not filled one by one, but they must not add up:
// after every packet the clock is within the tolerance of where the packets say it is.
TEST(AudioSynchronizer, SmallHolesNeverAddUpToDrift) {
    const int64_t fill = AudioSynchronizer::FILL_TOLERANCE_US;
    for (int64_t hole : {int64_t{1}, int64_t{10000}, fill / 2 + 1, fill - 1, fill}) {
        SCOPED_TRACE("hole " + std::to_string(hole));
        Harness h;
        int64_t time = 0;
        int64_t worst = 0;
        // Two continuous packets set the reference; holes come after it.
        for (int i = 0; i < 5000; ++i) {
            const auto verdict = h.Packet(time);
            ASSERT_NE(verdict, AudioSynchronizer::DROP) << "packet " << i;
            const int64_t drift = time + 20000 - h.clock.GetTime();
            worst = std::max(worst, std::abs(drift));
            time += i == 0 ? 20000 : 20000 + hole;
        }
        EXPECT_LE(worst, fill);
        // Silence stays within its budget, also where the holes outgrow the audio.
        EXPECT_LE(h.SilenceTotal(), h.decoded + Quorlen::Proc::MAX_GAP_US);
    }
}

}  // namespace
