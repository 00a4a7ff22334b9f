// qdecode: a command-line host for the decoder plug-in. See UsageText() or README.md.
#include <glog/logging.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "Quorlen/Version.h"
#include "qdecode/CommandLine.h"
#include "qdecode/Commands.h"
#include "qdecode/PluginSession.h"

namespace {

using namespace Quorlen::Tools;

// Exit codes: 0 done, 1 the work failed, 2 the command line was wrong.
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

std::string FirstLine(const char* text) {
    std::string line = text != nullptr ? text : "";
    const size_t end = line.find('\n');
    if (end != std::string::npos) {
        line.resize(end);
    }
    return line.empty() ? "unknown error" : line;
}

int Fail(const std::string& message, int code) {
    std::cout.flush();
    std::cerr << "qdecode: " << message << '\n';
    return code;
}

int Run(const Options& options) {
    // The session is declared outside the try block: an exception thrown by plug-in code has its
    // code in the plug-in, so it is turned into text while the library is still loaded.
    std::unique_ptr<PluginSession> session;
    std::string error;
    try {
        try {
            session = std::make_unique<PluginSession>(
                options.pluginPath.empty() ? DefaultPluginPath() : options.pluginPath,
                CodecLists{options.whiteList, options.blackList}, options.gapless);
        } catch (const std::exception& e) {
            // --info still describes the streams without the default plug-in; one given with
            // --plugin must load.
            if (options.command != Command::Info || !options.pluginPath.empty()) {
                throw;
            }
            std::cerr << "qdecode: decoders not checked: " << FirstLine(e.what()) << '\n';
        }
        if (options.command == Command::Info) {
            RunInfo(options, session.get(), std::cout);
        } else if (options.command == Command::List) {
            RunList(*session, std::cout, options.json);
        } else {
            RunDecode(options, *session, DataGoesToStandardOutput(options) ? std::cerr : std::cout);
        }
    } catch (const std::exception& e) {
        error = FirstLine(e.what());
    } catch (...) {
        error = "unknown error";
    }
    session.reset();
    return error.empty() ? 0 : Fail(error, kFailed);
}

}  // namespace

int main(int argc, char** argv) {
    FLAGS_logtostderr = true;
    google::InitGoogleLogging(argv[0]);

    Options options;
    try {
        options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        return Fail(FirstLine(e.what()), kBadUsage);
    }
    if (options.command == Command::Help) {
        std::cout << UsageText();
        return 0;
    }
    if (options.command == Command::Version) {
        std::cout << "qdecode " QUORLEN_VERSION "\n";
        return 0;
    }
    FLAGS_v = options.verbosity;
    // libav* write their own diagnostics to standard error; an error must stay one line, so they
    // speak only when asked for logs.
    av_log_set_level(options.verbosity >= 4001 ? AV_LOG_DEBUG
                     : options.verbosity >= 1  ? AV_LOG_WARNING
                                               : AV_LOG_QUIET);
    try {
        const int code = Run(options);
        std::cout.flush();
        return code;
    } catch (const std::exception& e) {
        return Fail(FirstLine(e.what()), kFailed);
    } catch (...) {
        return Fail("unknown error", kFailed);
    }
}
