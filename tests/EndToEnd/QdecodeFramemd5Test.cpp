// qdecode --format framemd5 against ffmpeg's own framemd5 muxer on the same stream: for a plain
// decode (no filler, a time line that starts where the stream does) the two files are the same,
// byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "CommandRun.h"
#include "PluginDecoding.h"

namespace {

using Quorlen::Tests::CommandResult;
using Quorlen::Tests::Fixture;
using Quorlen::Tests::RunCommand;
using Quorlen::Tests::RunQdecode;

struct Case {
    const char* file;
    const char* stream;  // "v" or "a"
    // The PCM ffmpeg encodes decoded audio into: qdecode hashes the decoder's samples
    // interleaved, so float decoders need pcm_f32le instead of ffmpeg's default pcm_s16le.
    const char* audioCodec;
};

// Chroma 4:2:0, 4:2:2 and 4:4:4 at 8 and 10 bits, interlaced pictures and field pairs, a
// program stream starting at 0.54 s; AAC (stereo and 5.1), AC-3, MP2, FLAC and PCM.
const Case kCases[] = {
    {"h264_aac.mp4", "v", nullptr},
    {"hevc_10bit.mkv", "v", nullptr},
    {"h264_422_10bit.mp4", "v", nullptr},
    {"hevc_444.mkv", "v", nullptr},
    {"mpeg2_tff.mpg", "v", nullptr},
    {"mpeg2_fields_bff.mpg", "v", nullptr},
    {"h264_interlaced.ts", "v", nullptr},
    {"mjpeg.mkv", "v", nullptr},
    {"av1.mkv", "v", nullptr},
    {"mpeg4.mp4", "v", nullptr},
    {"h264_aac.mp4", "a", "pcm_f32le"},
    {"aac_51.m4a", "a", "pcm_f32le"},
    {"ac3.ac3", "a", "pcm_f32le"},
    {"mp2_stereo.mp2", "a", "pcm_f32le"},
    {"flac.flac", "a", "pcm_s16le"},
    {"pcm_s16le.wav", "a", "pcm_s16le"},
};

class QdecodeFramemd5Test : public testing::TestWithParam<Case> {};

TEST_P(QdecodeFramemd5Test, EqualsFfmpegsFramemd5) {
    const Case& c = GetParam();
    const bool audio = std::string(c.stream) == "a";
    const std::string path = Fixture(c.file);
    const CommandResult ours =
        RunQdecode({path, audio ? "--audio" : "--video", "0", "--format", "framemd5"});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;

    std::vector<std::string> ffmpeg{
        "ffmpeg", "-nostdin", "-v",   "error",
        "-i",     path,       "-map", std::string("0:") + c.stream + ":0"};
    if (audio) {
        ffmpeg.insert(ffmpeg.end(), {"-c:a", c.audioCodec});
    }
    ffmpeg.insert(ffmpeg.end(), {"-f", "framemd5", "-"});
    const CommandResult theirs = RunCommand(ffmpeg);
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
    ASSERT_THAT(theirs.out, testing::HasSubstr("#stream#"));
    EXPECT_EQ(ours.out, theirs.out);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QdecodeFramemd5Test, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name =
                                 std::string(info.param.file) + "_" + info.param.stream;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// The extension chooses the format, as .md5 does; the file is the same listing.
TEST(QdecodeFramemd5FileTest, TheExtensionChoosesIt) {
    const std::string out = Quorlen::Tests::ScratchPath("out.framemd5");
    const CommandResult run = RunQdecode({Fixture("h264.h264"), "--frames", "3", "--out", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const CommandResult listed =
        RunQdecode({Fixture("h264.h264"), "--frames", "3", "--format", "framemd5"});
    EXPECT_EQ(Quorlen::Tests::FileText(out), listed.out);
    EXPECT_THAT(listed.out, testing::StartsWith("#format: frame checksums\n"));
}

}  // namespace
