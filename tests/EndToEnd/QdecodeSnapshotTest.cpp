// qdecode --format png: the picture at a time as a PNG file, decoded back by ffmpeg, equals the
// PNG ffmpeg makes itself with -ss T -frames:v 1, for 8- and 10-bit pictures and both ranges;
// a number pattern names one file a picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CommandRun.h"
#include "PluginDecoding.h"

namespace {

using Quorlen::Tests::CommandResult;
using Quorlen::Tests::FileText;
using Quorlen::Tests::Fixture;
using Quorlen::Tests::RunQdecode;
using Quorlen::Tests::RunTool;
using Quorlen::Tests::ScratchPath;

// The PNG's pixels as ffmpeg decodes them, in `pixelFormat`.
std::string PngPixels(const std::string& png, const std::string& pixelFormat) {
    const std::string raw = ScratchPath("png-pixels.raw");
    const CommandResult run = RunTool(
        "ffmpeg", {"-v", "error", "-y", "-i", png, "-f", "rawvideo", "-pix_fmt", pixelFormat, raw});
    EXPECT_EQ(run.exitCode, 0) << png << ": " << run.err;
    std::string pixels = FileText(raw);
    std::remove(raw.c_str());
    return pixels;
}

// ffmpeg's own PNG of the pictures from `seconds` on (a pattern for several).
void FfmpegPng(const std::string& path, const std::string& seconds, int frames,
               const std::string& out) {
    const CommandResult run = RunTool("ffmpeg", {"-v", "error", "-y", "-ss", seconds, "-i", path,
                                                 "-frames:v", std::to_string(frames), out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
}

struct SnapshotCase {
    const char* file;
    const char* seconds;
    const char* rgb;  // what ffmpeg's PNG holds: rgb24 for 8 bits, rgb48be beyond
};

TEST(QdecodeSnapshotTest, PictureAtATimeEqualsFfmpegsPng) {
    const SnapshotCase cases[] = {
        {"h264_aac.mp4", "1.24", "rgb24"},          // limited range, 4:2:0
        {"mjpeg.mkv", "0.52", "rgb24"},             // full range
        {"hevc_10bit.mkv", "0.84", "rgb48be"},      // 10 bits, P010 from the decoder
        {"h264_422_10bit.mp4", "0.40", "rgb48be"},  // 10-bit 4:2:2
        {"h264_444.mp4", "0.20", "rgb24"},
    };
    for (const SnapshotCase& c : cases) {
        const std::string path = Fixture(c.file);
        const std::string ours = ScratchPath("ours.png");
        const std::string theirs = ScratchPath("theirs.png");
        const CommandResult run = RunQdecode(
            {path, "--seek", c.seconds, "--frames", "1", "--format", "png", "--out", ours});
        ASSERT_EQ(run.exitCode, 0) << c.file << ": " << run.err;
        FfmpegPng(path, c.seconds, 1, theirs);
        const std::string expected = PngPixels(theirs, c.rgb);
        ASSERT_FALSE(expected.empty()) << c.file;
        EXPECT_TRUE(PngPixels(ours, c.rgb) == expected) << c.file << " at " << c.seconds;
        // The PNG holds the depth ffmpeg chose for it.
        const CommandResult probe = RunTool(
            "ffprobe", {"-v", "error", "-show_entries", "stream=pix_fmt", "-of", "csv=p=0", ours});
        EXPECT_EQ(probe.out, std::string(c.rgb) + "\n") << c.file;
        std::remove(ours.c_str());
        std::remove(theirs.c_str());
    }
}

TEST(QdecodeSnapshotTest, APatternNamesOneFileAPicture) {
    const std::string path = Fixture("hevc.mkv");
    const std::string pattern = ScratchPath("snap-%03d.png");
    const CommandResult run =
        RunQdecode({path, "--seek", "0.4", "--frames", "3", "--format", "png", "--out", pattern});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string reference = ScratchPath("ref-%03d.png");
    FfmpegPng(path, "0.4", 3, reference);
    for (int n = 1; n <= 3; ++n) {
        char ours[16];
        std::snprintf(ours, sizeof ours, "snap-%03d.png", n);
        char theirs[16];
        std::snprintf(theirs, sizeof theirs, "ref-%03d.png", n);
        const std::string expected = PngPixels(ScratchPath(theirs), "rgb24");
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(PngPixels(ScratchPath(ours), "rgb24") == expected) << ours;
        std::remove(ScratchPath(ours).c_str());
        std::remove(ScratchPath(theirs).c_str());
    }
    // No fourth file, and a file for one picture takes only one.
    EXPECT_EQ(std::fopen(ScratchPath("snap-004.png").c_str(), "rb"), nullptr);
    const CommandResult single =
        RunQdecode({path, "--format", "png", "--out", ScratchPath("one.png")});
    EXPECT_EQ(single.exitCode, 2);
    EXPECT_THAT(single.err, testing::HasSubstr("--frames 1"));
    const CommandResult audio = RunQdecode({Fixture("aac_stereo.aac"), "--frames", "1", "--format",
                                            "png", "--out", ScratchPath("audio.png")});
    EXPECT_EQ(audio.exitCode, 1);
    EXPECT_THAT(audio.err, testing::HasSubstr("png format cannot hold audio"));
}

}  // namespace
