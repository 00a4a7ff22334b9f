#include "Quorlen/Proc/AudioTime.h"

#include <limits>

#include "Quorlen/Proc/IData.h"

namespace Quorlen::Proc {

namespace {

constexpr int64_t MAX_TIME = std::numeric_limits<int64_t>::max();

// samples * 1e6 / rate, rounded to the nearest (halves up), saturated at MAX_TIME. 128-bit
// arithmetic: 2^64 samples times 1e6 does not fit 64 bits.
int64_t SamplesToMicroseconds(uint64_t samples, int rate) {
    // Below 2^43 samples (over five years at 48 kHz) neither the 64-bit product nor the quotient
    // overflows at any rate: one division instead of the 128-bit one's library call, with the
    // same quotient.
    if (samples < (uint64_t{1} << 43)) {
        return static_cast<int64_t>((samples * 1000000u + static_cast<unsigned>(rate) / 2) /
                                    static_cast<unsigned>(rate));
    }
    const unsigned __int128 scaled =
        (static_cast<unsigned __int128>(samples) * 1000000u + static_cast<unsigned>(rate) / 2) /
        static_cast<unsigned>(rate);
    return scaled > static_cast<unsigned __int128>(MAX_TIME) ? MAX_TIME
                                                             : static_cast<int64_t>(scaled);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? MAX_TIME : std::numeric_limits<int64_t>::min() + 1;
    }
    return sum;
}

}  // namespace

void AudioTime::Reset(int64_t time) {
    m_init = time != NO_TIME;
    m_start = m_init ? time : 0;
    m_rate = 0;
    m_samples = 0;
}

void AudioTime::AddSamples(int rate, uint64_t count) {
    // The usual block: the rate of those before it, a count that neither is negative nor wraps
    // the counter. m_rate is above 0 only on an initialised clock (Reset clears it).
    uint64_t sum = 0;
    if (rate == m_rate && rate > 0 && count <= static_cast<uint64_t>(MAX_TIME) &&
        !__builtin_add_overflow(m_samples, count, &sum)) [[likely]] {
        m_samples = sum;
        return;
    }
    AddSamplesOtherwise(rate, count);
}

[[gnu::cold, gnu::noinline]] void AudioTime::AddSamplesOtherwise(int rate, uint64_t count) {
    // A count with the top bit set is a negative count that the caller widened with its sign.
    if (!m_init || rate < 1 || count > static_cast<uint64_t>(MAX_TIME)) {
        return;
    }
    if (rate != m_rate) {
        if (m_samples != 0) {
            m_start = SaturatingAdd(m_start, SamplesToMicroseconds(m_samples, m_rate));
        }
        m_rate = rate;
        m_samples = 0;
    }
    // A count that would wrap the counter saturates: the clock is then past any real time.
    m_samples = count > std::numeric_limits<uint64_t>::max() - m_samples
                    ? std::numeric_limits<uint64_t>::max()
                    : m_samples + count;
}

int64_t AudioTime::GetTimeOtherwise() const {
    if (!m_init) {
        return NO_TIME;
    }
    if (m_samples == 0) {
        return m_start;
    }
    return SaturatingAdd(m_start, SamplesToMicroseconds(m_samples, m_rate));
}

}  // namespace Quorlen::Proc
