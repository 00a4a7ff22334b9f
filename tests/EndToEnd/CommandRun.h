// Programs run as a user runs them, from a shell: qdecode (the built one) and the ffmpeg tools
// the end-to-end tests compare it with.
#pragma once

#include <string>
#include <vector>

namespace Quorlen::Tests {

struct CommandResult {
    int exitCode = -1;  // 128 + signal when it was killed
    std::string out;
    std::string err;
};

// The argument quoted for the shell.
std::string ShellQuote(const std::string& arg);

// Runs argv[0] with the other arguments, each quoted for the shell, standard input empty.
CommandResult RunCommand(const std::vector<std::string>& argv);

// The same with the program apart from its arguments.
CommandResult RunTool(const std::string& program, const std::vector<std::string>& args);

// The built qdecode with these arguments.
CommandResult RunQdecode(const std::vector<std::string>& args);

// The whole file, "" when it cannot be read.
std::string FileText(const std::string& path);

// The text's lines, without their ends.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace Quorlen::Tests
