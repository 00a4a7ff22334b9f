// A decode that fails part way leaves no output file behind and keeps an earlier file of that
// name as it was; devices are written in place and their write errors are reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CommandRun.h"
#include "PluginDecoding.h"

namespace {

namespace fs = std::filesystem;
using Quorlen::Tests::CommandResult;
using Quorlen::Tests::Fixture;
using Quorlen::Tests::RunQdecode;

// Files in `folder` whose names start with `stem`.
int CountFilesStartingWith(const fs::path& folder, const std::string& stem) {
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        count += entry.path().filename().string().rfind(stem, 0) == 0 ? 1 : 0;
    }
    return count;
}

struct FailingDecode {
    const char* file;
    const char* format;
    const char* message;
};

// Both fail after many pictures have been written: a picture size that changes inside a Y4M
// stream, and pictures that turn 12-bit mid-stream.
const FailingDecode kFailing[] = {
    {"h264_resize.h264", "y4m", "picture size or format changes"},
    {"hevc_8to12bit.hevc", "raw", "Unsupported pixel format:yuv420p12le"},
};

TEST(QdecodeOutputSafetyTest, AFailedDecodeLeavesNoFile) {
    for (const FailingDecode& c : kFailing) {
        SCOPED_TRACE(c.file);
        const fs::path folder = fs::path(Quorlen::Tests::ScratchPath("safety"));
        fs::create_directories(folder);
        const fs::path out = folder / (std::string(c.file) + ".out");
        fs::remove(out);
        const CommandResult run = RunQdecode({Fixture(c.file), "--format", c.format, "--out", out});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err, testing::HasSubstr(c.message));
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(CountFilesStartingWith(folder, out.filename().string()), 0);

        // An earlier file of that name stays as it was.
        std::ofstream(out) << "earlier";
        const CommandResult again =
            RunQdecode({Fixture(c.file), "--format", c.format, "--out", out});
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_EQ(Quorlen::Tests::FileText(out), "earlier");
        EXPECT_EQ(CountFilesStartingWith(folder, out.filename().string()), 1);
        fs::remove_all(folder);
    }
}

TEST(QdecodeOutputSafetyTest, ASuccessfulDecodeReplacesTheFile) {
    const std::string out = Quorlen::Tests::ScratchPath("replaced.md5");
    std::ofstream(out) << "earlier";
    const CommandResult run = RunQdecode({Fixture("h264.h264"), "--frames", "2", "--out", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const CommandResult listed = RunQdecode({Fixture("h264.h264"), "--frames", "2"});
    EXPECT_EQ(Quorlen::Tests::FileText(out), listed.out);
    fs::remove(out);
}

// A symbolic link stays a link; the file it names gets the output.
TEST(QdecodeOutputSafetyTest, ALinkIsFollowed) {
    const fs::path target = Quorlen::Tests::ScratchPath("target.md5");
    const fs::path link = Quorlen::Tests::ScratchPath("link.md5");
    fs::remove(link);
    std::ofstream(target) << "earlier";
    fs::create_symlink(target, link);
    const CommandResult run = RunQdecode({Fixture("h264.h264"), "--frames", "2", "--out", link});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Quorlen::Tests::FileText(target),
              RunQdecode({Fixture("h264.h264"), "--frames", "2"}).out);
    fs::remove(link);
    fs::remove(target);
}

TEST(QdecodeOutputSafetyTest, DevicesAreWrittenInPlace) {
    const CommandResult null =
        RunQdecode({Fixture("h264_aac.mp4"), "--format", "raw", "--out", "/dev/null"});
    EXPECT_EQ(null.exitCode, 0) << null.err;
    struct stat status {};
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    if (fs::exists("/dev/full")) {
        const CommandResult full =
            RunQdecode({Fixture("h264_aac.mp4"), "--format", "raw", "--out", "/dev/full"});
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_THAT(full.err, testing::HasSubstr("/dev/full"));
    }
}

}  // namespace
