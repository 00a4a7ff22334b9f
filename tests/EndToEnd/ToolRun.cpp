/*
 * Builds one shell command line that sends both output streams to scratch files, waits for it to
 * end, then reads the files back into the result.
 */
#include "ToolRun.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "PluginDecoding.h"

namespace Quorlen::Tests {

std::string ShellQuote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and reopens it: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, not an error.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args) {
    const std::string out = ScratchPath("tool-stdout");
    const std::string err = ScratchPath("tool-stderr");
    std::string command = ShellQuote(program);
    for (const std::string& arg : args) {
        command += " " + ShellQuote(arg);
    }
    command += " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null";
    const int status = std::system(command.c_str());
    ToolRun run;
    // Death by a signal maps to 128 plus its number, as shells report it: signal 9 gives 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadWholeFile(out);
    run.err = ReadWholeFile(err);
    return run;
}

ToolRun RunQdecode(const std::vector<std::string>& args) {
    return RunTool(QUORLEN_QDECODE_PATH, args);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Empty lines inside the text are kept, but a final newline adds none: "a\n\nb\n" gives "a",
    // "", "b".
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace Quorlen::Tests
