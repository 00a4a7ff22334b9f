// qdecode's progress line on standard error while it decodes, and the one-line summary after it:
// items written, media time, speed as a multiple of real time, and the share of the stream's
// duration when that is known. The line is redrawn in place ("\r", then erase to the end of the
// line) at most four times a second. Not thread safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>

namespace Quorlen::Tools {

struct Options;

// Whether a decode with these options shows progress: never with --quiet; with --progress or
// --no-progress as asked; otherwise when standard error is a terminal.
bool ProgressWanted(const Options& options);

class Progress {
  public:
    // A disabled Progress writes nothing. `duration` is the stream's length in microseconds
    // (NO_TIME or 0 when unknown: no percentage).
    Progress(bool enabled, std::ostream& out, int64_t duration);

    // Whether it writes anything: an item's time and duration serve it only then.
    bool IsEnabled() const { return m_enabled; }

    // After each written item: the count so far and the item's time and duration.
    // Inline: a disabled Progress (the usual case) then costs no call per item.
    void Update(uint64_t items, int64_t time, int64_t duration) {
        if (m_enabled) {
            UpdateEnabled(items, time, duration);
        }
    }
    // Erases a drawn line, so that a report line can be written to the same stream.
    void Interrupt();
    // Replaces the line by the summary: "qdecode: N items, M s of media in W s (Sx)".
    void Finish(uint64_t items);

  private:
    using Clock = std::chrono::steady_clock;

    void UpdateEnabled(uint64_t items, int64_t time, int64_t duration);
    void Draw(uint64_t items);
    double WallSeconds() const;
    double MediaSeconds() const;

    bool m_enabled;
    std::ostream& m_out;
    int64_t m_duration;
    Clock::time_point m_start;
    Clock::time_point m_lastDraw;
    bool m_drawn = false;      // the line is on the terminal now
    bool m_everDrawn = false;  // a line was drawn once (an interrupted one waits its turn)
    bool m_hasMedia = false;
    int64_t m_first = 0;
    int64_t m_end = 0;
};

}  // namespace Quorlen::Tools
