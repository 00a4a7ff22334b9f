// The one bound on filler in a decoded time line, shared by the audio synchroniser (silence it
// asks the audio decoder for), the decoding streams' gap filling (silence, repeated pictures) and
// the video frame holding (how long a frame may be shown for).
//
// The rule: a hole in a stream's time line (the next item starts after the end of the last one)
// is filled only when it is at most MAX_GAP_US long and the filler added since the start (or the
// last seek), this hole included, exceeds the real media handed out since then by at most
// MAX_GAP_US. Any other hole is a discontinuity: the time line moves on to the next item's time
// without filler, in audio and in video alike. A hostile jump (hours) thus costs no filler at all,
// and no file can make filler outgrow its real media by more than MAX_GAP_US.
//
// Not thread safe: one budget per stream, used on that stream's thread.
#pragma once

#include <cstdint>
#include <limits>

namespace Quorlen::Proc {

// Largest hole in microseconds that is filled; also the most by which filler may exceed the real
// media since the start or the last seek.
inline constexpr int64_t MAX_GAP_US = 10'000'000;

// Counts filler and real media of one time line and answers whether a hole may be filled.
class FillerBudget {
  public:
    // Whether a hole of `hole` microseconds may be filled now (see the rule above). False for a
    // hole that is not positive.
    bool MayFill(int64_t hole) const {
        // filler + hole <= media + MAX_GAP_US, rearranged so that nothing overflows: both
        // totals are at least 0, so their difference fits, and 0 <= MAX_GAP_US - hole.
        return hole > 0 && hole <= MAX_GAP_US && m_filler - m_media <= MAX_GAP_US - hole;
    }
    // Counts filler or real media that was handed out; durations below 1 count nothing.
    void AddFiller(int64_t duration) { m_filler = SaturatingAdd(m_filler, duration); }
    void AddMedia(int64_t duration) { m_media = SaturatingAdd(m_media, duration); }
    // Starts counting anew (a seek).
    void Restart() { *this = FillerBudget(); }

  private:
    static int64_t SaturatingAdd(int64_t total, int64_t duration) {
        if (duration < 1) {
            return total;
        }
        return duration > std::numeric_limits<int64_t>::max() - total
                   ? std::numeric_limits<int64_t>::max()
                   : total + duration;
    }

    int64_t m_filler = 0;
    int64_t m_media = 0;
};

}  // namespace Quorlen::Proc
