// Errors of qdecode name what the user has to know: a Y4M stream that cannot go on because the
// pictures change names the size and pixel format before and after, as ffprobe reports them; a
// stream whose decoder cannot be opened because its format lacks something names the file, the
// stream and what is missing, and then the decoder's own words with their error code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandRun.h"
#include "PluginDecoding.h"

namespace {

using namespace Quorlen::Tests;

// "WxH pix_fmt" of every picture, from ffprobe.
std::vector<std::string> ProbedPictures(const std::string& path) {
    const CommandResult probe =
        RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "frame=width,height,pix_fmt", "-of", "csv=p=0", path});
    std::vector<std::string> pictures;
    for (const std::string& line : SplitLines(probe.out)) {
        // "176,144,yuv420p" (side data may follow, or stand on a line of its own).
        const size_t first = line.find(',');
        const size_t second = line.find(',', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const size_t end = line.find(',', second + 1);
        pictures.push_back(
            line.substr(0, first) + "x" + line.substr(first + 1, second - first - 1) + " " +
            line.substr(second + 1, end == std::string::npos ? end : end - second - 1));
    }
    return pictures;
}

TEST(QdecodeErrorText, AY4mChangeNamesBothPictures) {
    for (const char* file : {"h264_420to422.h264", "h264_resize.h264"}) {
        SCOPED_TRACE(file);
        const std::vector<std::string> pictures = ProbedPictures(Fixture(file));
        ASSERT_FALSE(pictures.empty());
        size_t change = 1;
        while (change < pictures.size() && pictures[change] == pictures[0]) {
            ++change;
        }
        ASSERT_LT(change, pictures.size()) << "the fixture's pictures do not change";
        const CommandResult run = RunQdecode(
            {Fixture(file), "--format", "y4m", "--out", ScratchPath(std::string(file) + ".y4m")});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err, testing::HasSubstr("picture size or format changes from " +
                                                pictures[0] + " to " + pictures[change] + ","));
    }
}

// The fixture's format chunk gives 0 channels (see make-fixtures.sh).
TEST(QdecodeErrorText, AMissingChannelCountIsNamedBeforeTheDecodersError) {
    const std::string path = Fixture("pcm_no_channels.wav");
    const CommandResult run = RunQdecode({path, "--format", "md5"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err,
                testing::StartsWith("qdecode: " + path +
                                    ": audio stream #0 (pcm_s16le) has no channel count, which "
                                    "its decoder needs: "));
    EXPECT_THAT(run.err, testing::ContainsRegex("\\(E_[A-Z_]+, 0x[0-9A-F]{8}\\)"));
    // --info names the file at the top, not again in the stream's line.
    const CommandResult info = RunQdecode({"--info", path});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_THAT(info.out, testing::HasSubstr(", not decodable: audio stream #0 (pcm_s16le) has no "
                                             "channel count, which its decoder needs: "));
}

}  // namespace
