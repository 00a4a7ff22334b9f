// The Y4M header qdecode writes against the one libavformat's Y4M muxer writes for the same
// stream: size, rate, field order, aspect ratio and the colour space with its chroma siting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CommandRun.h"
#include "PluginDecoding.h"

namespace {

using Quorlen::Tests::CommandResult;
using Quorlen::Tests::Fixture;

std::vector<std::string> HeaderWords(const std::string& stream) {
    std::istringstream in(stream.substr(0, stream.find('\n')));
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        // Tags of ffmpeg's own (X...) are not part of the format qdecode writes.
        if (word[0] != 'X') {
            words.push_back(word);
        }
    }
    return words;
}

// Left-sited 4:2:0 (H.264, H.265, MPEG-2, MPEG-4 part 2) is C420mpeg2, centred (JPEG) C420jpeg;
// top and bottom field first; 10-bit and 4:2:2.
TEST(QdecodeY4mHeaderTest, EqualsLibavformatsHeader) {
    for (const char* file : {"h264_aac.mp4", "hevc.mkv", "mpeg4.mp4", "mjpeg.mkv", "mpeg2_tff.mpg",
                             "h264_bff.avi", "h264_tff.ts", "hevc_10bit.mkv", "h264_422.mkv"}) {
        SCOPED_TRACE(file);
        const CommandResult ours =
            Quorlen::Tests::RunQdecode({Fixture(file), "--format", "y4m", "--frames", "1"});
        ASSERT_EQ(ours.exitCode, 0) << ours.err;
        const CommandResult theirs = Quorlen::Tests::RunCommand(
            {"ffmpeg", "-nostdin", "-v", "error", "-i", Fixture(file), "-map", "0:v:0", "-frames:v",
             "1", "-f", "yuv4mpegpipe", "-strict", "-1", "-"});
        ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
        EXPECT_EQ(HeaderWords(ours.out), HeaderWords(theirs.out));
    }
}

}  // namespace
