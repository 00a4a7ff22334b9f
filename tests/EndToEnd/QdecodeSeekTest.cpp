// qdecode --seek shows what is at the target: the pictures the decoding stream hands out from the
// key frame before it and that end at or before it are not written. Checked against ffmpeg -ss
// at pictures' starts, and against a whole decode inside a picture; --seek-keyframe keeps the
// decoder's landing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "CommandRun.h"
#include "PluginDecoding.h"
#include "qdecode/Writers.h"

namespace {

using Quorlen::Tests::CommandResult;
using Quorlen::Tests::Fixture;
using Quorlen::Tests::RunQdecode;
using Quorlen::Tests::RunTool;
using Quorlen::Tests::SplitLines;

struct Md5Item {
    int64_t time = 0;
    int64_t duration = 0;
    std::string md5;
};

std::vector<Md5Item> ParseMd5Lines(const std::string& text) {
    static const std::regex line(R"(frame \d+ pts=(-?\d+) dur=(\d+) md5=([0-9a-f]{32}).*)");
    std::vector<Md5Item> items;
    for (const std::string& l : SplitLines(text)) {
        std::smatch m;
        if (std::regex_match(l, m, line)) {
            items.push_back({std::stoll(m[1]), std::stoll(m[2]), m[3]});
        }
    }
    return items;
}

// ffmpeg's picture at -ss seconds, in the planar format qdecode hashes, as an MD5.
std::string FfmpegPictureMd5(const std::string& path, const std::string& seconds,
                             const std::string& pixelFormat) {
    const std::string raw = Quorlen::Tests::ScratchPath("ffmpeg-picture.yuv");
    const CommandResult run =
        RunTool("ffmpeg", {"-v", "error", "-y", "-ss", seconds, "-i", path, "-frames:v", "1", "-f",
                           "rawvideo", "-pix_fmt", pixelFormat, raw});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string bytes = Quorlen::Tests::FileText(raw);
    std::remove(raw.c_str());
    return Quorlen::Tools::Md5Hex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

struct SeekCase {
    const char* file;
    const char* seconds;  // a picture's start on the file's time line
    const char* pixelFormat;
};

TEST(QdecodeSeekTest, OneFrameAtAPicturesStartIsFfmpegsPictureThere) {
    // Targets between key frames, so that the stream lands earlier and the host must drop.
    const SeekCase cases[] = {
        {"h264_aac.mp4", "0.52", "yuv420p"},
        {"h264_aac.mp4", "1.84", "yuv420p"},
        {"hevc.mkv", "0.76", "yuv420p"},
        {"hevc_10bit.mkv", "1.20", "yuv420p10le"},
        {"h264_422_10bit.mp4", "0.48", "yuv422p10le"},
    };
    for (const SeekCase& c : cases) {
        const std::string path = Fixture(c.file);
        const CommandResult run = RunQdecode({path, "--seek", c.seconds, "--frames", "1"});
        ASSERT_EQ(run.exitCode, 0) << c.file << ": " << run.err;
        const std::vector<Md5Item> items = ParseMd5Lines(run.out);
        ASSERT_EQ(items.size(), 1u) << c.file << " " << c.seconds << ": " << run.out;
        EXPECT_EQ(items[0].time, std::llround(std::stod(c.seconds) * 1e6)) << c.file;
        EXPECT_EQ(items[0].md5, FfmpegPictureMd5(path, c.seconds, c.pixelFormat))
            << c.file << " at " << c.seconds;
    }
}

TEST(QdecodeSeekTest, InsideAPictureThePictureShownThereComesFirst) {
    const std::string path = Fixture("h264_aac.mp4");
    const std::vector<Md5Item> whole = ParseMd5Lines(RunQdecode({path}).out);
    ASSERT_FALSE(whole.empty());
    for (const int64_t target : {int64_t{10000}, int64_t{510000}, int64_t{1239999}}) {
        const std::string seconds = std::to_string(static_cast<double>(target) / 1e6);
        const CommandResult run = RunQdecode({path, "--seek", seconds, "--frames", "3"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<Md5Item> items = ParseMd5Lines(run.out);
        ASSERT_EQ(items.size(), 3u) << run.out;
        size_t shown = 0;
        while (shown < whole.size() && whole[shown].time + whole[shown].duration <= target) {
            ++shown;
        }
        ASSERT_LT(shown + 2, whole.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].time, whole[shown + i].time) << "target " << target << " item " << i;
            EXPECT_EQ(items[i].md5, whole[shown + i].md5) << "target " << target << " item " << i;
        }
        EXPECT_LE(items[0].time, target);
        EXPECT_GT(items[0].time + items[0].duration, target);
    }
}

TEST(QdecodeSeekTest, SeekKeyFrameWritesFromTheKeyFrameBeforeTheTarget) {
    const std::string path = Fixture("h264_aac.mp4");
    // The key frames' times, from the container.
    const CommandResult probe =
        RunTool("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                            "packet=pts_time,flags", "-of", "csv=p=0", path});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    std::vector<int64_t> keys;
    for (const std::string& line : SplitLines(probe.out)) {
        if (line.find(",K") != std::string::npos) {
            keys.push_back(std::llround(std::stod(line) * 1e6));
        }
    }
    ASSERT_GE(keys.size(), 2u);
    const int64_t target = keys[1] + 440000;
    const std::string seconds = std::to_string(static_cast<double>(target) / 1e6);
    const CommandResult landing = RunQdecode({path, "--seek", seconds, "--seek-keyframe"});
    ASSERT_EQ(landing.exitCode, 0) << landing.err;
    const std::vector<Md5Item> items = ParseMd5Lines(landing.out);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].time, keys[1]);
    const CommandResult exact = RunQdecode({path, "--seek", seconds});
    const std::vector<Md5Item> dropped = ParseMd5Lines(exact.out);
    ASSERT_FALSE(dropped.empty());
    EXPECT_EQ(dropped[0].time, target);
    // Both go on to the end with the same pictures.
    EXPECT_EQ(items.size() - dropped.size(), static_cast<size_t>((target - keys[1]) / 40000));
    EXPECT_EQ(items.back().md5, dropped.back().md5);
    // The report line stays the same.
    EXPECT_THAT(exact.err, testing::HasSubstr("seek: target=" + std::to_string(target)));
}

}  // namespace
