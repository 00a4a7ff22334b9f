// Runs qdecode and ffmpeg/ffprobe as a user runs them, through the shell, for the tests that
// compare the tool's output with ffmpeg's.
#pragma once

#include <string>
#include <vector>

namespace Quorlen::Tests {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The argument quoted for the shell.
std::string ShellQuote(const std::string& arg);

// Runs `program` with `args` (each quoted), standard input from /dev/null, and collects its exit
// code and both output streams.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args);

// The built qdecode with `args`.
ToolRun RunQdecode(const std::vector<std::string>& args);

std::string ReadWholeFile(const std::string& path);

// The text's lines, without their ends.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace Quorlen::Tests
