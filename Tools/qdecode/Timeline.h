// Checks the time line of what a decoding stream hands out: each item's time and duration, and
// whether it starts where the previous one ended. Not thread safe.
#pragma once

#include <cstdint>
#include <string>

namespace Quorlen::Tools {

class Timeline {
  public:
    // Differences up to this many microseconds are rounding, not holes: item times and durations
    // are each rounded to whole microseconds.
    static constexpr int64_t kTolerance = 1;

    struct Entry {
        uint64_t index = 0;
        int64_t time = 0;
        int64_t duration = 0;
        // Start minus the previous item's end; 0 for the first item or when either has no time.
        int64_t offset = 0;
        bool gap = false;           // offset > kTolerance
        bool overlap = false;       // offset < -kTolerance
        bool nonMonotonic = false;  // starts at or before the previous item's start
        bool noTime = false;        // the item has no time (or no duration)
        // The decoding stream made the item to fill a hole (silence, a repeated picture).
        bool filler = false;
    };

    // Records the next item and says how it fits.
    Entry Add(int64_t time, int64_t duration, bool filler = false);

    // "N time=T dur=D" and the flags: " gap=+X", " overlap=-X", " non-monotonic", " no-time",
    // " filler".
    static std::string Format(const Entry& entry);
    // "timeline: N items, start=T end=E, G gaps, O overlaps, M non-monotonic, U without time,
    // F filler".
    std::string Summary() const;

    uint64_t GetCount() const { return m_count; }
    // The first timed item's start and the latest end; NO_TIME (INT64_MIN) before one.
    int64_t GetStart() const { return m_hasFirst ? m_first : INT64_MIN; }
    int64_t GetEnd() const { return m_hasFirst ? m_end : INT64_MIN; }
    uint64_t GetGaps() const { return m_gaps; }
    uint64_t GetOverlaps() const { return m_overlaps; }
    uint64_t GetNonMonotonic() const { return m_nonMonotonic; }
    uint64_t GetWithoutTime() const { return m_withoutTime; }
    uint64_t GetFiller() const { return m_filler; }
    // Whether every item starts where the previous one ended, in increasing order, with a time.
    bool IsContinuous() const {
        return m_gaps == 0 && m_overlaps == 0 && m_nonMonotonic == 0 && m_withoutTime == 0;
    }

  private:
    uint64_t m_count = 0;
    uint64_t m_gaps = 0;
    uint64_t m_overlaps = 0;
    uint64_t m_nonMonotonic = 0;
    uint64_t m_withoutTime = 0;
    uint64_t m_filler = 0;
    bool m_hasPrevious = false;
    int64_t m_previousTime = 0;
    int64_t m_previousEnd = 0;
    bool m_hasFirst = false;
    int64_t m_first = 0;
    int64_t m_end = 0;
};

}  // namespace Quorlen::Tools
