// Filler in qdecode's output: items the decoding stream made to close holes (silence, a picture
// shown early) are marked in the md5 lines and the time line and counted in its summary, and
// --no-fill writes only decoded items, as many as ffmpeg decodes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandRun.h"
#include "PluginDecoding.h"

namespace {

using Quorlen::Tests::CommandResult;
using Quorlen::Tests::Fixture;
using Quorlen::Tests::RunQdecode;
using Quorlen::Tests::RunTool;
using Quorlen::Tests::SplitLines;

// ffprobe's count of decoded frames of the stream ("v:0", "a:0").
uint64_t FfprobeFrameCount(const std::string& path, const std::string& stream) {
    const CommandResult run =
        RunTool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", stream,
                            "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return std::stoull(run.out);
}

struct FillerCase {
    const char* file;
    const char* streamOption;  // --video / --audio
    const char* ffprobeStream;
};

TEST(QdecodeFillerTest, FillerIsMarkedAndNoFillWritesWhatFfmpegDecodes) {
    // A hole in AAC; a video stream that starts after the file's start; a 1 s jump in audio.
    const FillerCase cases[] = {
        {"aac_hole.mkv", "--audio", "a:0"},
        {"jump_1.mkv", "--video", "v:0"},
        {"jump_1.mkv", "--audio", "a:0"},
    };
    for (const FillerCase& c : cases) {
        const std::string path = Fixture(c.file);
        const CommandResult all = RunQdecode({path, c.streamOption, "0", "--format", "md5"});
        const CommandResult decoded =
            RunQdecode({path, c.streamOption, "0", "--format", "md5", "--no-fill"});
        ASSERT_EQ(all.exitCode, 0) << all.err;
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        const std::vector<std::string> allLines = SplitLines(all.out);
        const std::vector<std::string> decodedLines = SplitLines(decoded.out);
        EXPECT_EQ(decodedLines.size(), FfprobeFrameCount(path, c.ffprobeStream)) << c.file;
        ASSERT_GT(allLines.size(), decodedLines.size()) << c.file << ": no filler";
        // Every unmarked line is a decoded item, in order and with its hash; with --no-fill they
        // are numbered afresh.
        std::vector<std::string> unmarked;
        for (const std::string& line : allLines) {
            if (line.size() < 7 || line.compare(line.size() - 7, 7, " filler") != 0) {
                unmarked.push_back(line.substr(line.find(" pts=")));
            }
        }
        ASSERT_EQ(unmarked.size(), decodedLines.size()) << c.file;
        for (size_t i = 0; i < unmarked.size(); ++i) {
            EXPECT_EQ(decodedLines[i], "frame " + std::to_string(i) + unmarked[i]) << c.file;
        }
        // The time line marks the same items and counts them; without them it has holes.
        const std::string streamLabel = std::string(c.file) + " " + c.streamOption;
        const CommandResult timeline =
            RunQdecode({path, c.streamOption, "0", "--format", "null", "--timeline"});
        const std::vector<std::string> entries = SplitLines(timeline.out);
        ASSERT_FALSE(entries.empty()) << streamLabel;
        const size_t filler = allLines.size() - decodedLines.size();
        size_t markedEntries = 0;
        for (const std::string& entry : entries) {
            markedEntries +=
                entry.find(" filler") != std::string::npos && entry.rfind("timeline:", 0) != 0;
        }
        EXPECT_EQ(markedEntries, filler) << streamLabel;
        EXPECT_THAT(entries.back(), testing::EndsWith(", " + std::to_string(filler) + " filler"))
            << streamLabel;
        const CommandResult holes =
            RunQdecode({path, c.streamOption, "0", "--format", "null", "--timeline", "--no-fill"});
        EXPECT_THAT(SplitLines(holes.out).back(), testing::EndsWith(", 0 filler")) << streamLabel;
    }
}

}  // namespace
