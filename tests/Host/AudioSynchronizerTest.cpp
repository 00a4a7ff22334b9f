#include "Quorlen/Proc/AudioSynchronizer.h"

#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "Quorlen/Proc/AudioTime.h"
#include "Quorlen/Proc/IData.h"

namespace {

using Quorlen::Proc::AudioSynchronizer;
using Quorlen::Proc::AudioTime;
using Quorlen::Proc::NO_TIME;

constexpr int RATE = 48000;

// A decoder's view: a clock that advances by the samples of every block, and silence that the
// callback inserts advancing the same clock, as the audio decoder's InsertSilence does.
struct Harness {
    AudioTime clock;
    std::vector<int64_t> silence;
    AudioSynchronizer synchronizer{[this](int64_t duration) {
        silence.push_back(duration);
        clock.AddSamples(RATE, static_cast<uint64_t>(duration * RATE / 1000000));
    }};

    // Processes a packet at `time` and, unless dropped, decodes it into `duration` us of audio.
    AudioSynchronizer::ProcessResult Packet(int64_t time, int64_t duration = 20000) {
        const auto result = synchronizer.Process(clock, time);
        if (result != AudioSynchronizer::DROP) {
            if (!clock.isInit()) {
                clock.Reset(time);
            }
            clock.AddSamples(RATE, static_cast<uint64_t>(duration * RATE / 1000000));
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
    const int64_t gap = AudioSynchronizer::MAX_GAP_US;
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

TEST(AudioSynchronizer, AfterAFlushThePacketsAreMeasuredFromTheirNewReference) {
    Harness h;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(h.Packet(i * 20000), AudioSynchronizer::PROCESS);
    }
    // A seek to 1 s landed on a packet 80 ms before it; the decoder restarts its clock at the
    // target and clears the reference.
    h.clock.Reset(1000000);
    h.synchronizer.m_hasReference = false;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(h.Packet(920000 + i * 20000), AudioSynchronizer::PROCESS) << i;
    }
    EXPECT_TRUE(h.silence.empty());
    // Without clearing the reference the first packet would have been taken as an overlap.
    Harness stale;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(stale.Packet(i * 20000), AudioSynchronizer::PROCESS);
    }
    stale.clock.Reset(1000000);
    EXPECT_EQ(stale.Packet(920000), AudioSynchronizer::DROP);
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
    const int64_t real = h.clock.GetTime() - h.SilenceTotal();
    EXPECT_LE(h.SilenceTotal(), real + AudioSynchronizer::MAX_GAP_US);
}

}  // namespace
