// Gapless audio through qdecode --gapless (decoder.MediaFoundation.gapless): the priming and
// padding the container states (MP3's encoder tag, Opus pre-skip in Ogg and Matroska, Vorbis's
// end granule; AAC in MP4 through its edit list) are trimmed so that the decoded samples are
// ffmpeg's, every one of them. Off by default: without the option the padding stays.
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
using Quorlen::Tests::SplitLines;

// All of these decode to float samples: qdecode's raw audio is then interleaved 32-bit float.
std::string FfmpegSamples(const std::string& path) {
    const std::string raw = ScratchPath("ffmpeg-audio.f32");
    const CommandResult run =
        RunTool("ffmpeg", {"-v", "error", "-y", "-i", path, "-vn", "-f", "f32le", raw});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string bytes = FileText(raw);
    std::remove(raw.c_str());
    return bytes;
}

std::string QdecodeSamples(const std::string& path, bool gapless, const std::string& seek = "") {
    const std::string raw = ScratchPath("qdecode-audio.f32");
    std::vector<std::string> args = {path, "--audio", "0", "--format", "raw", "--out", raw};
    if (gapless) {
        args.push_back("--gapless");
    }
    if (!seek.empty()) {
        args.insert(args.end(), {"--seek", seek});
    }
    const CommandResult run = RunQdecode(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string bytes = FileText(raw);
    std::remove(raw.c_str());
    return bytes;
}

// The padding the last packet's side data announces, in samples (ffprobe's discard_padding).
long PaddingSamples(const std::string& path) {
    const CommandResult run =
        RunTool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                            "packet_side_data=discard_padding", "-of", "csv=p=0", path});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    long padding = 0;
    for (const std::string& line : SplitLines(run.out)) {
        if (!line.empty()) {
            padding = std::stol(line);
        }
    }
    return padding;
}

struct GaplessCase {
    const char* file;
    int channels;
    int sampleRate;
    bool exactSeek;
};

TEST(GaplessTest, TrimmedSamplesAreFfmpegsAndTheDefaultKeepsThePadding) {
    const GaplessCase cases[] = {
        {"mp3_stereo.mp3", 2, 44100, true}, {"opus.ogg", 2, 48000, true},
        {"opus.mkv", 2, 48000, false},      {"vorbis.ogg", 2, 44100, true},
        {"aac_51.m4a", 6, 48000, false},    {"h264_aac.mp4", 2, 48000, false},
    };
    for (const GaplessCase& c : cases) {
        const std::string path = Fixture(c.file);
        const std::string expected = FfmpegSamples(path);
        ASSERT_FALSE(expected.empty()) << c.file;
        const std::string gapless = QdecodeSamples(path, true);
        const size_t frameBytes = 4u * static_cast<size_t>(c.channels);
        EXPECT_EQ(gapless.size() / frameBytes, expected.size() / frameBytes)
            << c.file << ": samples";
        EXPECT_EQ(gapless.substr(0, frameBytes), expected.substr(0, frameBytes))
            << c.file << ": first sample";
        EXPECT_TRUE(gapless == expected) << c.file << ": every sample";
        // A seek lands on the same samples: the trim belongs to the stream, not to one decode.
        // Only where a seek's pre-roll gives the whole decode's samples bit for bit (AAC's
        // converge to within float rounding), and not for Matroska Opus, whose start at 0 is
        // learnt from its first block.
        if (c.exactSeek) {
            const std::string fromOne = QdecodeSamples(path, true, "1");
            EXPECT_TRUE(fromOne == expected.substr(static_cast<size_t>(c.sampleRate) * frameBytes))
                << c.file << ": from 1 s";
        }

        // Without the option the end keeps what the container calls padding.
        const long padding = PaddingSamples(path);
        const std::string plain = QdecodeSamples(path, false);
        if (std::string(c.file) != "opus.mkv") {  // there the start differs by rounding too
            EXPECT_EQ(static_cast<long>(plain.size() / frameBytes),
                      static_cast<long>(expected.size() / frameBytes) + padding)
                << c.file;
        }
    }
}

}  // namespace
