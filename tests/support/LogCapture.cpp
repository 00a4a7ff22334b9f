/*
 * Registers itself with glog as a sink for its lifetime and copies each line it is sent into a
 * list. Writers and readers share one mutex, and readers get copies, so a result stays valid while
 * logging goes on. ScopedVerbosity changes FLAGS_v, which is stored with each line.
 */
#include "LogCapture.h"

namespace Quorlen::Test {

LogCapture::LogCapture() {
    google::AddLogSink(this);
}

LogCapture::~LogCapture() {
    google::RemoveLogSink(this);
}

void LogCapture::send(google::LogSeverity severity, const char* /*fullFilename*/,
                      const char* baseFilename, int line, const google::LogMessageTime& /*time*/,
                      const char* message, size_t messageLength) {
    // The text is built from pointer and length, without relying on a terminator, and before the
    // lock is taken.
    LogLine entry{severity, baseFilename ? baseFilename : "", line,
                  std::string(message, messageLength), FLAGS_v};
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(entry));
}

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> LogCapture::Messages(google::LogSeverity severity) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> messages;
    for (const LogLine& line : m_lines) {
        if (line.severity == severity) {
            messages.push_back(line.message);
        }
    }
    return messages;
}

// An empty `text` is found in every message, so it counts all lines of the severity.
size_t LogCapture::Count(google::LogSeverity severity, const std::string& text) const {
    std::lock_guard lock(m_mutex);
    size_t count = 0;
    for (const LogLine& line : m_lines) {
        if (line.severity == severity && line.message.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

void LogCapture::Clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

ScopedVerbosity::ScopedVerbosity(int verbosity) : m_previous(FLAGS_v) {
    FLAGS_v = verbosity;
}

ScopedVerbosity::~ScopedVerbosity() {
    FLAGS_v = m_previous;
}

}  // namespace Quorlen::Test
