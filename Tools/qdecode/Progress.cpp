/*
 * Keeps the span of media time that the written items cover and shows it against wall time, as a
 * line redrawn in place and as a closing summary. Each update widens the span first and then
 * draws, if nothing was drawn yet or the redraw interval has passed. Interrupt has to come before
 * other text goes to the same stream; Finish calls it itself.
 */
#include "qdecode/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "qdecode/CommandLine.h"

namespace Quorlen::Tools {

namespace {

constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// Gives no text when no wall time has passed, which avoids a division by zero; 10 s of media in 4
// s gives ", 2.5x".
std::string Speed(double media, double wall) {
    if (wall <= 0) {
        return "";
    }
    char text[32];
    std::snprintf(text, sizeof text, ", %.1fx", media / wall);
    return text;
}

}  // namespace

bool ProgressWanted(const Options& options) {
    if (options.quiet) {
        return false;
    }
    return options.progress.value_or(isatty(STDERR_FILENO) == 1);
}

Progress::Progress(bool enabled, std::ostream& out, int64_t duration)
    : m_enabled(enabled),
      m_out(out),
      m_duration(duration),
      m_start(Clock::now()),
      m_lastDraw(m_start) {}

void Progress::UpdateEnabled(uint64_t items, int64_t time, int64_t duration) {
    // The last test keeps time + duration from overflowing. An item that fails a test leaves the
    // span alone but can still cause a redraw.
    if (time != kNoTime && duration != kNoTime && duration >= 0 &&
        time <= std::numeric_limits<int64_t>::max() - duration) {
        if (!m_hasMedia) {
            m_hasMedia = true;
            m_first = time;
            m_end = time + duration;
        }
        // The span grows both ways, so items may come out of order: 40 to 80 ms, then 0 to 40 ms,
        // gives 0 to 80 ms. Holes between items count as media.
        m_first = std::min(m_first, time);
        m_end = std::max(m_end, time + duration);
    }
    // The first item draws at once, so that even a short decode shows where it is.
    const Clock::time_point now = Clock::now();
    if (!m_everDrawn || now - m_lastDraw >= kRedrawInterval) {
        m_everDrawn = true;
        m_lastDraw = now;
        Draw(items);
    }
}

void Progress::Interrupt() {
    // Without a line on the terminal nothing is written, so repeated calls do no harm to other
    // output.
    if (m_enabled && m_drawn) {
        m_out << "\r\033[K" << std::flush;
        m_drawn = false;
    }
}

void Progress::Finish(uint64_t items) {
    if (!m_enabled) {
        return;
    }
    Interrupt();
    char text[160];
    std::snprintf(text, sizeof text, "qdecode: %llu items, %.3f s of media in %.3f s",
                  static_cast<unsigned long long>(items), MediaSeconds(), WallSeconds());
    m_out << text << Speed(MediaSeconds(), WallSeconds()) << '\n' << std::flush;
}

void Progress::Draw(uint64_t items) {
    char text[160];
    std::snprintf(text, sizeof text, "\r\033[Kqdecode: %llu items, %.3f s",
                  static_cast<unsigned long long>(items), MediaSeconds());
    std::string line = text;
    line += Speed(MediaSeconds(), WallSeconds());
    if (m_hasMedia && m_duration != kNoTime && m_duration > 0) {
        // The share is the position reached, not the length covered: an end at 5 s of a 20 s
        // stream is 25%, even if the first item began at 4 s. A negative end counts as 0.
        const double share = 100.0 * static_cast<double>(std::max<int64_t>(m_end, 0)) /
                             static_cast<double>(m_duration);
        std::snprintf(text, sizeof text, ", %.0f%%", std::min(share, 100.0));
        line += text;
    }
    m_out << line << std::flush;
    m_drawn = true;
}

double Progress::WallSeconds() const {
    return std::chrono::duration<double>(Clock::now() - m_start).count();
}

double Progress::MediaSeconds() const {
    // Both ends become double before the subtraction, as the int64 difference of times far apart
    // could overflow.
    return m_hasMedia ? (static_cast<double>(m_end) - static_cast<double>(m_first)) / 1e6 : 0.0;
}

}  // namespace Quorlen::Tools
