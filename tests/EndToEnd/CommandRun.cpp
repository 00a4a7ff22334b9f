#include "CommandRun.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "PluginDecoding.h"

namespace Quorlen::Tests {

namespace {

std::string ShellWord(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

CommandResult RunCommand(const std::vector<std::string>& argv) {
    const std::string outPath = ScratchPath("command.out");
    const std::string errPath = ScratchPath("command.err");
    std::string line;
    for (const std::string& word : argv) {
        line += (line.empty() ? "" : " ") + ShellWord(word);
    }
    line += " </dev/null >" + ShellWord(outPath) + " 2>" + ShellWord(errPath);
    const int status = std::system(line.c_str());
    CommandResult result;
    if (status != -1) {
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = FileText(outPath);
    result.err = FileText(errPath);
    return result;
}

CommandResult RunQdecode(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUORLEN_QDECODE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

}  // namespace Quorlen::Tests
