// qdecode's progress line: drawn on standard error when it is a terminal (a pseudo-terminal made
// by script(1) here), not when it is a file unless --progress asks, never with --quiet, and
// followed by a one-line summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "CommandRun.h"
#include "PluginDecoding.h"

namespace {

using Quorlen::Tests::CommandResult;
using Quorlen::Tests::Fixture;
using Quorlen::Tests::RunQdecode;
using Quorlen::Tests::RunTool;
using Quorlen::Tests::ShellQuote;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

// qdecode run under a pseudo-terminal; what the terminal showed.
CommandResult UnderTerminal(const std::string& args) {
    return RunTool("script",
                   {"-q", "-e", "-c", ShellQuote(QUORLEN_QDECODE_PATH) + " " + args, "/dev/null"});
}

const char* const kProgressLine = R"(qdecode: [0-9]+ items, [0-9.]+ s, [0-9.]+x, [0-9]+%)";
const char* const kSummary = R"(qdecode: 50 items, 2\.000 s of media in [0-9.]+ s, [0-9.]+x)";

TEST(QdecodeProgressTest, ShownOnATerminalOnly) {
    const std::string file = ShellQuote(Fixture("h264_aac.mp4"));
    const CommandResult terminal = UnderTerminal(file + " --format null");
    ASSERT_EQ(terminal.exitCode, 0) << terminal.out;
    EXPECT_THAT(terminal.out, ContainsRegex(kProgressLine));
    EXPECT_THAT(terminal.out, ContainsRegex(kSummary));
    // Drawn in place.
    EXPECT_THAT(terminal.out, HasSubstr("\r\033[K"));

    const CommandResult quiet = UnderTerminal(file + " --format null --quiet");
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_THAT(quiet.out, Not(HasSubstr("qdecode:")));
    const CommandResult off = UnderTerminal(file + " --format null --no-progress");
    EXPECT_THAT(off.out, Not(HasSubstr("qdecode:")));

    const CommandResult toFile = RunQdecode({Fixture("h264_aac.mp4"), "--format", "null"});
    EXPECT_EQ(toFile.exitCode, 0);
    EXPECT_EQ(toFile.err, "");
    const CommandResult forced =
        RunQdecode({Fixture("h264_aac.mp4"), "--format", "null", "--progress"});
    EXPECT_THAT(forced.err, ContainsRegex(kProgressLine));
    EXPECT_THAT(forced.err, ContainsRegex(kSummary));
    const CommandResult forcedQuiet =
        RunQdecode({Fixture("h264_aac.mp4"), "--format", "null", "--progress", "--quiet"});
    EXPECT_EQ(forcedQuiet.err, "");
}

}  // namespace
