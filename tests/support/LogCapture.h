// Records the lines glog writes while it lives, so tests can check what was logged and at which
// severity. glog does not hand its sinks the level of a VLOG line; a test finds a line's level by
// running the code under ScopedVerbosity at the level and one below it.
//
//   LogCapture log;
//   ScopedVerbosity verbosity(1);
//   ...;
//   EXPECT_EQ(log.Count(google::GLOG_INFO, "  Decoder: pos=EOF"), 1u);
//
// Thread safe: lines may come from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

namespace Quorlen::Test {

struct LogLine {
    google::LogSeverity severity;
    std::string file;     // base name of the source file
    int line;             // source line
    std::string message;  // the text without glog's prefix and without the final line feed
    int verbosity;        // the verbosity setting (FLAGS_v) when the line was written
};

class LogCapture : public google::LogSink {
  public:
    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename,
              int line, const google::LogMessageTime& time, const char* message,
              size_t messageLength) override;

    std::vector<LogLine> Lines() const;
    // Messages of the given severity, in order.
    std::vector<std::string> Messages(google::LogSeverity severity) const;
    // Lines of the given severity whose message contains `text`.
    size_t Count(google::LogSeverity severity, const std::string& text) const;
    void Clear();

  private:
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
};

// Sets glog's verbosity for its scope and restores the previous one afterwards.
class ScopedVerbosity {
  public:
    explicit ScopedVerbosity(int verbosity);
    ~ScopedVerbosity();
    ScopedVerbosity(const ScopedVerbosity&) = delete;
    ScopedVerbosity& operator=(const ScopedVerbosity&) = delete;

  private:
    int m_previous;
};

}  // namespace Quorlen::Test
