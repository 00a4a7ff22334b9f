/*
 * Turns an argument vector into one shell line, waits for it to finish and hands back its exit
 * code and both output streams, which travel through two scratch files. The other launchers only
 * put a program in front of the arguments and go through the same path.
 */
#include "CommandRun.h"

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
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so close, add an escaped quote and
            // reopen: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

CommandResult RunCommand(const std::vector<std::string>& argv) {
    const std::string outPath = ScratchPath("command.out");
    const std::string errPath = ScratchPath("command.err");
    std::string line;
    for (const std::string& word : argv) {
        line += (line.empty() ? "" : " ") + ShellQuote(word);
    }
    line += " </dev/null >" + ShellQuote(outPath) + " 2>" + ShellQuote(errPath);
    const int status = std::system(line.c_str());
    CommandResult result;
    if (status != -1) {
        // A shell reports a command killed by signal 9 as exit code 137; the sum gives the same
        // when the shell itself is killed.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = FileText(outPath);
    result.err = FileText(errPath);
    return result;
}

CommandResult RunTool(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // "a\n\nb\n" gives "a", "" and "b": inner empty lines stay, a final newline adds none.
        lines.push_back(line);
    }
    return lines;
}

CommandResult RunQdecode(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUORLEN_QDECODE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

}  // namespace Quorlen::Tests
