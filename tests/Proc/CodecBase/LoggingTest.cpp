// The decoding stream core's log lines appear at their verbosity levels and not below them.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TestStreams.h"

namespace {

using namespace Quorlen;
using namespace Quorlen::Proc;
using namespace Quorlen::Test;

// Runs actions on fresh audio chains and counts the captured log lines. Each table case names an
// action, the verbosity level its line belongs to and the full text expected; the action runs once
// just below that level and once at it, so zero lines and then one must turn up. The second test
// reads a stream to its end, checks a seek and resets at verbosity 0, and expects an empty
// capture.
struct Case {
    const char* name;
    int level;
    std::function<void(AudioChain&)> action;
    std::string message;
};

TEST(DecodingStreamLogging, LinesAppearAtTheirLevelAndNotBelow) {
    const Case cases[] = {
        {"decoded data", 4001, [](AudioChain& c) { c.stream->Read(); },
         "Decoded data: Time=0 Duration=40000"},
        {"reset", 4001, [](AudioChain& c) { c.stream->Reset(); }, "Buffered data: reset"},
        {"check seek drops the buffer", 4001, [](AudioChain& c) { c.stream->CheckSeek(); },
         "Buffered data: reset"},
        {"check seek answer", 4001,
         [](AudioChain& c) {
             // The first packet lies at 0, before the target 20000, so the expected line compares
             // 0 < (20000) and ends in 1.
             c.stream->Seek(20000, nullptr);
             c.stream->CheckSeek();
         },
         "  Decoder (buffered data): pos=0 < (20000) => 1"},
        {"check seek late answer", 4001,
         [](AudioChain& c) {
             c.parent->Seek(40000, nullptr);  // the parent moves on, the target stays 0
             c.stream->CheckSeek();
         },
         "  Decoder (buffered data): pos=40000 < (0) => 0"},
        {"end of data", 1,
         [](AudioChain& c) {
             c.parent->Seek(1000000, nullptr);
             c.parent->Stop();
             c.stream->CheckSeek();
         },
         "  Decoder: pos=EOF"},
    };
    for (const Case& c : cases) {
        // For level 4001 this gives 4000 and 4001, for level 1 it gives 0 and 1; each run builds
        // its own chain, as the action changes it.
        for (int verbosity : {c.level - 1, c.level}) {
            AudioChain chain = MakeAudioChain(PacketsAt({0, 40000}, 40000), 1000000);
            LogCapture log;
            {
                ScopedVerbosity scoped(verbosity);
                c.action(chain);
            }
            const size_t expected = verbosity >= c.level ? 1 : 0;
            EXPECT_EQ(log.Count(google::GLOG_INFO, c.message), expected)
                << c.name << " at verbosity " << verbosity;
            // Count accepts the text inside a longer line; comparing the whole message as well
            // catches stray text around it.
            for (const LogLine& line : log.Lines()) {
                if (line.message.find(c.message) != std::string::npos) {
                    EXPECT_EQ(line.message, c.message) << c.name;
                    EXPECT_EQ(line.file, "StreamDecoderBaseImpl.cpp") << c.name;
                }
            }
        }
    }
}

TEST(DecodingStreamLogging, NothingIsLoggedAtTheDefaultVerbosity) {
    AudioChain chain = MakeAudioChain(PacketsAt({100000}, 40000), 1000000);
    LogCapture log;
    ScopedVerbosity scoped(0);
    ReadAll(chain.stream);
    chain.stream->CheckSeek();
    chain.stream->Reset();
    EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
