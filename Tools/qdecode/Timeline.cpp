/*
 * Compares each item's start with the end of the last timed item before it and counts what does
 * not fit. Add has to be called in output order, because its verdict rests on the state the
 * earlier calls left. The Entry it returns goes to Format for a line of text, while Summary can
 * give the totals at any point.
 */
#include "qdecode/Timeline.h"

#include <limits>

#include "qdecode/Writers.h"

namespace Quorlen::Tools {

namespace {

constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

// a - b, saturated: times from a hostile file may be anywhere in the int64 range.
int64_t Difference(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) {
        // The + 1 keeps a saturated result apart from kNoTime, which is the minimum itself.
        return a > b ? std::numeric_limits<int64_t>::max()
                     : std::numeric_limits<int64_t>::min() + 1;
    }
    return result;
}

int64_t End(int64_t time, int64_t duration) {
    int64_t result = 0;
    if (__builtin_add_overflow(time, duration, &result)) {
        // The upper limit is enough: Add turns negative durations away first, so the sum can only
        // overflow upwards.
        return std::numeric_limits<int64_t>::max();
    }
    return result;
}

}  // namespace

Timeline::Entry Timeline::Add(int64_t time, int64_t duration, bool filler) {
    Entry entry;
    entry.index = m_count++;
    entry.time = time;
    entry.duration = duration;
    entry.filler = filler;
    m_filler += filler ? 1 : 0;
    // An untimed item takes an index and is counted, but leaves the previous item's state as it
    // was. The next timed item is therefore measured across it.
    if (time == kNoTime || duration == kNoTime || duration < 0) {
        entry.noTime = true;
        ++m_withoutTime;
        return entry;
    }
    if (m_hasPrevious) {
        // After an item from 0 to 40000, a start at 40001 is within tolerance, 40002 is a gap of 2
        // and 39998 an overlap of -2.
        entry.offset = Difference(time, m_previousEnd);
        entry.gap = entry.offset > kTolerance;
        entry.overlap = entry.offset < -kTolerance;
        // Compares starts, so an overlap alone does not set it: after 0 to 40000, a start at 20000
        // only overlaps, while a start at 0 does both.
        entry.nonMonotonic = time <= m_previousTime;
        m_gaps += entry.gap ? 1 : 0;
        m_overlaps += entry.overlap ? 1 : 0;
        m_nonMonotonic += entry.nonMonotonic ? 1 : 0;
    }
    m_hasPrevious = true;
    m_previousTime = time;
    m_previousEnd = End(time, duration);
    // m_first stays with the first timed item even if a later one starts earlier; m_end only moves
    // forward, so a short item inside a longer one does not pull it back.
    if (!m_hasFirst) {
        m_hasFirst = true;
        m_first = time;
        m_end = m_previousEnd;
    } else if (m_previousEnd > m_end) {
        m_end = m_previousEnd;
    }
    return entry;
}

std::string Timeline::Format(const Entry& entry) {
    std::string text = std::to_string(entry.index) + " time=" + TimeText(entry.time) +
                       " dur=" + TimeText(entry.duration);
    if (entry.gap) {
        // The plus is written out because to_string signs negative numbers only; an overlap's
        // offset brings its own minus.
        text += " gap=+" + std::to_string(entry.offset);
    }
    if (entry.overlap) {
        text += " overlap=" + std::to_string(entry.offset);
    }
    if (entry.nonMonotonic) {
        text += " non-monotonic";
    }
    if (entry.noTime) {
        text += " no-time";
    }
    if (entry.filler) {
        text += " filler";
    }
    return text;
}

std::string Timeline::Summary() const {
    return "timeline: " + std::to_string(m_count) +
           " items, start=" + (m_hasFirst ? std::to_string(m_first) : "none") +
           " end=" + (m_hasFirst ? std::to_string(m_end) : "none") + ", " + std::to_string(m_gaps) +
           " gaps, " + std::to_string(m_overlaps) + " overlaps, " + std::to_string(m_nonMonotonic) +
           " non-monotonic, " + std::to_string(m_withoutTime) + " without time, " +
           std::to_string(m_filler) + " filler";
}

}  // namespace Quorlen::Tools
