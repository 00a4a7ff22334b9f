// A running audio clock: a start time plus the samples counted since, per sample rate. The audio
// decoders time every block they hand out with it, so that decoded audio lies on a continuous
// time line whatever times the codec reports.
//
// The time is always computed from the whole count (start + samples * 1e6 / rate, rounded to the
// nearest microsecond), never by adding per-block durations, so rounding never accumulates. Only
// a change of sample rate folds the samples counted so far into the start time, rounding once.
// Not thread safe.
#pragma once

#include <cstdint>

namespace Quorlen::Proc {

class AudioTime {
  public:
    // Starts the clock at `time` (microseconds) with no samples counted; the clock is then
    // initialised. NO_TIME is not a start: the clock becomes uninitialised.
    void Reset(int64_t time);

    // Counts `count` samples at `rate` Hz. Ignored on an uninitialised clock (there is no time
    // to advance), for a rate below 1 (samples without a rate have no length) and for a count of
    // 2^63 or more (a negative count widened with its sign).
    void AddSamples(int rate, uint64_t count);

    // The start time plus the length of every sample counted since, in microseconds, saturated
    // at the largest time; NO_TIME when the clock is not initialised.
    int64_t GetTime() const {
        int64_t time = 0;
        return TryGetTime(time) ? time : GetTimeOtherwise();
    }

    // GetTime's usual case, inline, as it is asked per block: a count below 2^43 samples (over
    // five years at 48 kHz) scales in 64 bits, and a sum that fits needs no saturation. False
    // (`time` then unspecified) for every other case, which GetTime answers.
    bool TryGetTime(int64_t& time) const {
        return m_init && m_samples != 0 && m_samples < (uint64_t{1} << 43) &&
               !__builtin_add_overflow(
                   m_start,
                   static_cast<int64_t>((m_samples * 1000000u + static_cast<unsigned>(m_rate) / 2) /
                                        static_cast<unsigned>(m_rate)),
                   &time);
    }

    // Whether Reset gave the clock a start.
    bool isInit() const { return m_init; }

  private:
    // GetTime for the cases it does not handle inline.
    int64_t GetTimeOtherwise() const;
    // AddSamples for all but the usual block (out of line).
    void AddSamplesOtherwise(int rate, uint64_t count);

    int64_t m_start = 0;     // start time, plus the samples of earlier rates
    int m_rate = 0;          // rate of m_samples; 0 before the first AddSamples
    uint64_t m_samples = 0;  // samples counted at m_rate since m_start
    bool m_init = false;
};

}  // namespace Quorlen::Proc
