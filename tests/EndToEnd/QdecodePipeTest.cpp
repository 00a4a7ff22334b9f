// qdecode reading inputs that cannot seek, as a user pipes media into it: from standard input
// ("-") and from a named pipe, with the stream left to qdecode's default choice. The output is
// what qdecode writes for the same file read from disk; a seek asked of a pipe is searched
// forward from its start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandRun.h"
#include "PluginDecoding.h"

namespace {

using namespace Quorlen::Tests;

// Runs a shell script with $Q the built qdecode and $F the fixture; a hang is ended.
CommandResult RunScript(const std::string& fixture, const std::string& script) {
    return RunCommand({"sh", "-c",
                       "Q=" + ShellQuote(QUORLEN_QDECODE_PATH) +
                           "; F=" + ShellQuote(Fixture(fixture)) + "; " + script});
}

struct PipeCase {
    const char* name;
    const char* script;  // runs qdecode on a pipe; ARGS stands for qdecode's other arguments
};

const PipeCase PIPES[] = {
    {"standard input", "cat \"$F\" | timeout 60 \"$Q\" - ARGS"},
    {"named pipe",
     "P=\"${TMPDIR:-/tmp}/qdecode-pipe-$$.fifo\"; rm -f \"$P\"; mkfifo \"$P\" || exit 99; "
     "cat \"$F\" > \"$P\" & timeout 60 \"$Q\" \"$P\" ARGS; r=$?; rm -f \"$P\"; exit $r"},
};

std::string WithArgs(std::string script, const std::string& args) {
    return script.replace(script.find("ARGS"), 4, args);
}

// Containers that need no seek to be read (an MP4 whose index follows its data does, unless it is
// as small as h264_aac.mp4, whose data is still in the demuxer's buffer when the index is read).
TEST(QdecodePipe, ThePipedStreamIsDecodedWhole) {
    const char* fixtures[] = {"mpeg2_mp2.ts", "flac.flac", "vp9.webm", "opus.ogg", "h264_aac.mp4"};
    for (const char* fixture : fixtures) {
        const CommandResult file = RunQdecode({Fixture(fixture), "--format", "md5"});
        ASSERT_EQ(file.exitCode, 0) << file.err;
        ASSERT_FALSE(file.out.empty());
        for (const PipeCase& pipe : PIPES) {
            SCOPED_TRACE(std::string(fixture) + " through " + pipe.name);
            const CommandResult piped = RunScript(fixture, WithArgs(pipe.script, "--format md5"));
            EXPECT_EQ(piped.exitCode, 0) << piped.err;
            EXPECT_EQ(piped.out, file.out);
        }
    }
}

// Its index after its data, and too large for what the demuxer keeps of the pipe's start: no
// packet can be read, which is said, not passed for an empty stream that decoded well.
TEST(QdecodePipe, AnMp4WhoseIndexFollowsItsDataIsRefusedWithTheCause) {
    for (const PipeCase& pipe : PIPES) {
        SCOPED_TRACE(pipe.name);
        const CommandResult piped =
            RunScript("h264_index_last.mp4", WithArgs(pipe.script, "--format md5"));
        EXPECT_EQ(piped.exitCode, 1);
        EXPECT_EQ(piped.out, "");
        const std::vector<std::string> lines = SplitLines(piped.err);
        ASSERT_EQ(lines.size(), 1u) << piped.err;
        EXPECT_THAT(lines[0], testing::StartsWith("qdecode: Can't read media file '"));
        EXPECT_THAT(lines[0], testing::HasSubstr("' from a pipe: its index (moov) comes after its "
                                                 "media data (mdat), so it needs seeking"));
    }
}

// The file is opened once for the streams, their formats, the file's start and the decoder checks;
// a second opening would find standard input empty and wait forever on a named pipe.
TEST(QdecodePipe, InfoDescribesThePipedFileAsTheFile) {
    // Files whose durations are known without reading their end.
    for (const char* fixture : {"h264_aac.mp4", "hevc.mkv", "flac.flac"}) {
        const CommandResult file = RunQdecode({"--info", Fixture(fixture)});
        ASSERT_EQ(file.exitCode, 0) << file.err;
        // The first line begins with the path, which differs.
        const std::string expected = file.out.substr(file.out.find(": "));
        for (const PipeCase& pipe : PIPES) {
            SCOPED_TRACE(std::string(fixture) + " through " + pipe.name);
            const CommandResult piped = RunScript(fixture, WithArgs(pipe.script, "--info"));
            EXPECT_EQ(piped.exitCode, 0) << piped.err;
            const size_t colon = piped.out.find(": ");
            EXPECT_EQ(colon == std::string::npos ? piped.out : piped.out.substr(colon), expected);
        }
    }
}

// The fixture's metadata say 0 s (its muxer wrote to a pipe and could not fill them in); from a
// file the demuxer measures the length at the file's end, from a pipe it cannot.
TEST(QdecodePipe, AStreamWhoseContainerSaysZeroSecondsIsDecodedWhole) {
    const std::string fixture = "h264_duration0.flv";
    const CommandResult probe = RunTool(
        "ffprobe", {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                    "stream=nb_read_packets", "-of", "csv=p=0", Fixture(fixture)});
    const std::vector<std::string> counted = SplitLines(probe.out);
    ASSERT_FALSE(counted.empty()) << probe.err;
    const size_t pictures = std::stoul(counted.front());
    ASSERT_GT(pictures, 0u);
    for (const PipeCase& pipe : PIPES) {
        SCOPED_TRACE(pipe.name);
        const CommandResult piped = RunScript(fixture, WithArgs(pipe.script, "--format md5"));
        EXPECT_EQ(piped.exitCode, 0) << piped.err;
        EXPECT_EQ(SplitLines(piped.out).size(), pictures);
    }
}

TEST(QdecodePipe, ASeekIsSearchedForwardFromTheStart) {
    const CommandResult file =
        RunQdecode({Fixture("mpeg2_mp2.ts"), "--seek", "1", "--format", "md5"});
    ASSERT_EQ(file.exitCode, 0) << file.err;
    ASSERT_FALSE(file.out.empty());
    for (const PipeCase& pipe : PIPES) {
        SCOPED_TRACE(pipe.name);
        const CommandResult piped =
            RunScript("mpeg2_mp2.ts", WithArgs(pipe.script, "--seek 1 --format md5"));
        EXPECT_EQ(piped.exitCode, 0) << piped.err;
        EXPECT_EQ(piped.out, file.out);
    }
}

}  // namespace
