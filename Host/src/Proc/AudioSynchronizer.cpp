#include "Quorlen/Proc/AudioSynchronizer.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <glog/logging.h>

#include "Quorlen/Proc/IData.h"

namespace Quorlen::Proc {

namespace {

// A sum or difference of two int64 values clamped to the int64 range less its minimum.
[[gnu::cold, gnu::noinline]] int64_t Clamped(__int128 value) {
    return static_cast<int64_t>(std::clamp<__int128>(value, std::numeric_limits<int64_t>::min() + 1,
                                                     std::numeric_limits<int64_t>::max()));
}

// a - b clamped (Clamped): times from a hostile file may be anywhere. Those of a real stream
// need no clamping, which costs one overflow test.
inline int64_t ClampedDifference(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference) ||
        difference == std::numeric_limits<int64_t>::min()) [[unlikely]] {
        return Clamped(static_cast<__int128>(a) - b);
    }
    return difference;
}

inline int64_t ClampedSum(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum) || sum == std::numeric_limits<int64_t>::min())
        [[unlikely]] {
        return Clamped(static_cast<__int128>(a) + b);
    }
    return sum;
}

}  // namespace

AudioSynchronizer::AudioSynchronizer(std::function<void(int64_t)> insertSilence)
    : m_insertSilence(std::move(insertSilence)) {}

AudioSynchronizer::ProcessResult AudioSynchronizer::Process(const AudioTime& clock,
                                                            int64_t packetTime) {
    // The usual case, every packet of a continuous stream after the reference: times that need
    // no clamping, and a packet within the tolerances. Anything else takes the whole way, which
    // starts from the same state.
    static_assert(MAX_GAP_US >= DROP_TOLERANCE_US);
    int64_t now = 0;
    int64_t advanced = 0;
    int64_t packetOnClock = 0;
    int64_t lead = 0;
    if (packetTime != NO_TIME && m_hasReference && clock.TryGetTime(now) &&
        !__builtin_sub_overflow(now, m_expectedClock, &advanced) &&
        !__builtin_add_overflow(packetTime, m_offset, &packetOnClock) && packetOnClock != NO_TIME &&
        !__builtin_sub_overflow(packetOnClock, now, &lead) && lead >= -DROP_TOLERANCE_US &&
        lead <= FILL_TOLERANCE_US) [[likely]] {
        m_budget.AddMedia(advanced);
        m_expectedClock = now;
        return PROCESS;
    }
    return ProcessOtherwise(clock, packetTime);
}

AudioSynchronizer::ProcessResult AudioSynchronizer::ProcessOtherwise(const AudioTime& clock,
                                                                     int64_t packetTime) {
    if (packetTime == NO_TIME) {
        return PROCESS;
    }
    if (!clock.isInit()) {
        // Only whether more than one went in matters; the count stops there.
        if (!m_hasReference && m_packetsBeforeClock < 2) {
            ++m_packetsBeforeClock;
        }
        return PROCESS;
    }
    const int64_t now = clock.GetTime();
    if (!m_hasReference) {
        TakeReference(now, packetTime);
    } else {
        m_budget.AddMedia(ClampedDifference(now, m_expectedClock));
    }
    m_expectedClock = now;
    const int64_t packetOnClock = ClampedSum(packetTime, m_offset);
    const int64_t lead = ClampedDifference(packetOnClock, now);
    // Neither a jump, a hole to fill nor audio to drop (see Judge).
    if (lead >= -DROP_TOLERANCE_US && lead <= FILL_TOLERANCE_US) {
        return PROCESS;
    }
    return Judge(clock, packetTime, packetOnClock, lead);
}

void AudioSynchronizer::TakeReference(int64_t now, int64_t packetTime) {
    // The distance is the decoder's latency when packets went in before the clock started (the
    // clock lags the packets by what is still inside the decoder), and is kept. When the first
    // packet's audio already came out, there is no latency to keep beyond rounding: a larger
    // distance is a hole or an overlap right after the start (a seek that landed just before a
    // jump) and is judged as one, rather than shifting all audio after it.
    const int64_t distance = ClampedDifference(now, packetTime);
    const bool withinTolerances = distance >= -FILL_TOLERANCE_US && distance <= DROP_TOLERANCE_US;
    m_offset = m_packetsBeforeClock > 1 || withinTolerances ? distance : 0;
    m_packetsBeforeClock = 0;
    m_hasReference = true;
    m_budget.Restart();
}

AudioSynchronizer::ProcessResult AudioSynchronizer::Judge(const AudioTime& clock,
                                                          int64_t packetTime, int64_t packetOnClock,
                                                          int64_t lead) {
    if (lead < -MAX_GAP_US || (lead > FILL_TOLERANCE_US && !m_budget.MayFill(lead))) {
        // A hostile file may jump at every packet: the log gets one line per hundred.
        LOG_EVERY_N(WARNING, 100) << "AudioSynchronizer: time jump of " << lead
                                  << " us at packet time " << packetTime
                                  << "; not filled, the clock restarts at the packet";
        m_expectedClock = packetOnClock;
        return RESYNC;
    }
    if (lead < -DROP_TOLERANCE_US) {
        VLOG(21) << "AudioSynchronizer: packet at " << packetTime << " starts " << -lead
                 << " us before the clock; dropped";
        return DROP;
    }
    if (lead <= FILL_TOLERANCE_US) {
        return PROCESS;
    }
    VLOG(21) << "AudioSynchronizer: hole of " << lead << " us before packet at " << packetTime
             << "; filled with silence";
    m_budget.AddFiller(lead);
    for (int64_t left = lead; left > 0;) {
        const int64_t piece = std::min(left, MAX_SILENCE_PER_CALL_US);
        left -= piece;
        if (m_insertSilence) {
            m_insertSilence(piece);
        }
    }
    m_expectedClock = clock.GetTime();
    return FILLED;
}

}  // namespace Quorlen::Proc
