// The qdecode program run as a user runs it: its exit code, what it prints, and the one-line
// message on a bad file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "CommandRun.h"
#include "PluginDecoding.h"
#include "ReferenceDecoder.h"
#include "qdecode/Writers.h"

namespace {

using Quorlen::Tests::CommandResult;
using Quorlen::Tests::FileText;
using Quorlen::Tests::Fixture;
using Quorlen::Tests::RunQdecode;
using Quorlen::Tests::SplitLines;
using testing::HasSubstr;
using testing::Not;

// Decodes the same file twice, once through the program and once in the test process through the
// reference decoder, and pairs the results by position. A dropped, repeated or reordered picture
// therefore shows up as a digest mismatch or a wrong count.
TEST(QdecodeProgramTest, Md5LinesOfABundledSampleMatchLibavcodec) {
    const std::string path = Fixture("h264_aac.mp4");
    const CommandResult run = RunQdecode({path, "--format", "md5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Quorlen::Tests::ReferencePicture> reference =
        Quorlen::Tests::DecodeReferenceVideo(path);
    const std::vector<std::string> lines = SplitLines(run.out);
    // Must stop the test on a mismatch, because the loop below indexes the reference pictures with
    // the line numbers of the output.
    ASSERT_EQ(lines.size(), reference.size()) << run.out;
    // The whole line has to match, so trailing text fails too. Groups 1 and 4, the index and the
    // digest, are compared below; the time, which may be negative, and the duration are checked
    // for their form only.
    const std::regex form("frame ([0-9]+) pts=(-?[0-9]+) dur=([0-9]+) md5=([0-9a-f]{32})");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, form)) << lines[i];
        EXPECT_EQ(match[1].str(), std::to_string(i));
        EXPECT_EQ(match[4].str(), reference[i].md5) << lines[i];
    }
}

// Full-chroma pictures in Y4M: the colour space tag of their format, and every frame's planes
// (planar, no padding) equal to libavcodec's picture.
TEST(QdecodeProgramTest, Y4mKeepsTheChromaAndDepthOfThePictures) {
    const struct {
        const char* file;
        const char* tag;
    } cases[] = {{"h264_422.mkv", " C422"},
                 {"hevc_444.mkv", " C444"},
                 {"h264_422_10bit.mp4", " C422p10"},
                 {"h264_444_10bit.h264", " C444p10"}};
    // Each output is walked as a byte stream: one header line, then for every reference picture a
    // FRAME line and exactly one picture's bytes, with `at` as the read position.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Fixture(c.file);
        const CommandResult run = RunQdecode({path, "--format", "y4m"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<Quorlen::Tests::ReferencePicture> reference =
            Quorlen::Tests::DecodeReferenceVideo(path);
        ASSERT_FALSE(reference.empty());
        const size_t headerEnd = run.out.find('\n');
        ASSERT_NE(headerEnd, std::string::npos);
        const std::string header = run.out.substr(0, headerEnd);
        EXPECT_THAT(header, testing::StartsWith("YUV4MPEG2 W176 H144 "));
        // The space added to the header lets a tag at its very end match, and the one added to the
        // tag makes it match as a whole word: without it " C422" would also be found in "
        // C422p10".
        EXPECT_THAT(header + " ", HasSubstr(std::string(c.tag) + " "));
        const auto format = static_cast<AVPixelFormat>(reference[0].pixelFormat);
        // Alignment 1 means rows without padding. For 176x144 in 8-bit 4:2:2 that is 176 * 144 * 2
        // = 50688 bytes, and twice that at 10 bits. The size comes from the first picture and is
        // used for all of them.
        const size_t frameBytes = static_cast<size_t>(
            av_image_get_buffer_size(format, reference[0].width, reference[0].height, 1));
        size_t at = headerEnd + 1;
        for (size_t i = 0; i < reference.size(); ++i) {
            // At the end of the output this compares an empty string and fails, so a missing frame
            // is reported here. `at` cannot lie beyond the end, since the check below bounds it
            // before it advances.
            ASSERT_EQ(run.out.compare(at, 6, "FRAME\n"), 0) << "frame " << i;
            at += 6;
            ASSERT_LE(at + frameBytes, run.out.size()) << "frame " << i;
            const std::vector<uint8_t> planes(
                run.out.begin() + static_cast<ptrdiff_t>(at),
                run.out.begin() + static_cast<ptrdiff_t>(at + frameBytes));
            EXPECT_EQ(Quorlen::Tools::Md5Hex(planes), reference[i].md5) << "frame " << i;
            at += frameBytes;
        }
        // Nothing may follow the last reference picture, neither an extra frame nor stray bytes.
        EXPECT_EQ(at, run.out.size());
    }
}

// The stream switching from 8 to 12 bits: md5 lines for the 8-bit pictures, then the one-line
// refusal naming the 12-bit format.
TEST(QdecodeProgramTest, A12BitSwitchEndsWithTheRefusalAfterThe8BitPictures) {
    const std::string path = Fixture("hevc_8to12bit.hevc");
    const CommandResult run = RunQdecode({path, "--format", "md5"});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> errors = SplitLines(run.err);
    // The refusal has to be the only line on standard error, so messages from the libraries
    // underneath would fail the test as well.
    ASSERT_EQ(errors.size(), 1u) << run.err;
    EXPECT_THAT(errors[0],
                testing::StartsWith("qdecode: Unsupported pixel format:yuv420p12le in the "
                                    "decoded pictures"));
    const std::vector<Quorlen::Tests::ReferencePicture> reference =
        Quorlen::Tests::DecodeReferenceVideo(path);
    std::vector<std::string> eightBit;
    // The reference decoder goes through the whole stream, both depths included, so its 8-bit
    // pictures are picked out to give the digests expected before the refusal.
    for (const auto& picture : reference) {
        if (picture.pixelFormat == AV_PIX_FMT_YUV420P) {
            eightBit.push_back(picture.md5);
        }
    }
    const std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_EQ(lines.size(), eightBit.size()) << run.out;
    // Makes sure the reference really holds pictures in another format; otherwise the switch would
    // not have been exercised.
    ASSERT_LT(eightBit.size(), reference.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_THAT(lines[i], testing::EndsWith(" md5=" + eightBit[i]));
    }
}

TEST(QdecodeProgramTest, WavOfTheAudioStreamHoldsEverySample) {
    const std::string path = Fixture("aac_stereo.aac");
    const std::string wav = Quorlen::Tests::ScratchPath("out.wav");
    const CommandResult run = RunQdecode({path, "--audio", "0", "--out", wav});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string bytes = FileText(wav);
    // 44 bytes is the RIFF header (12), a 16-byte format chunk with its 8-byte head (24) and the
    // data chunk's head (8). The fixed offsets below rely on this layout.
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    // The format tag is stored low byte first at offset 20. The casts keep a byte above 127 from
    // being sign-extended. Tag 3 is floating point, 1 is integer PCM.
    const uint16_t formatTag = static_cast<uint8_t>(bytes[20]) | static_cast<uint8_t>(bytes[21])
                                                                     << 8;
    // The reference is decoded to the sample format the file claims to hold, so the samples can be
    // compared byte for byte without conversion.
    const int format = formatTag == 3 ? 3 /* AV_SAMPLE_FMT_FLT */ : 1 /* AV_SAMPLE_FMT_S16 */;
    const Quorlen::Tests::ReferenceAudio reference =
        Quorlen::Tests::DecodeReferenceAudio(path, 0, format);
    // RIFF chunks are padded to an even length: 1001 bytes of samples would give a file of 44 +
    // 1001 + 1 = 1046. This also has to hold before the memcmp, which reads that many bytes from
    // the file.
    ASSERT_EQ(bytes.size(), 44 + reference.pcm.size() + reference.pcm.size() % 2);
    EXPECT_EQ(std::memcmp(reference.pcm.data(), bytes.data() + 44, reference.pcm.size()), 0);
}

TEST(QdecodeProgramTest, SeekTimelineAndStatistics) {
    const CommandResult run = RunQdecode({Fixture("h264_aac.mp4"), "--seek", "1", "--frames", "5",
                                          "--format", "null", "--timeline", "--stats"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = SplitLines(run.out);
    // One seek line, five items and the timeline summary make seven; the statistics add further
    // lines, hence no exact count.
    ASSERT_GE(lines.size(), 7u) << run.out;
    EXPECT_THAT(lines[0], testing::StartsWith("seek: target=1000000 check=true"));
    EXPECT_EQ(lines[1], "0 time=1000000 dur=40000");
    // At 25 pictures a second each lasts 40000 microseconds, so item 4 starts at 1000000 + 4 *
    // 40000 = 1160000 and the timeline ends at 1200000.
    EXPECT_EQ(lines[5], "4 time=1160000 dur=40000");
    EXPECT_EQ(lines[6],
              "timeline: 5 items, start=1000000 end=1200000, 0 gaps, 0 overlaps, 0 "
              "non-monotonic, 0 without time, 0 filler");
    // The decoding stream's own statistics, under its statistics name.
    EXPECT_THAT(run.out, HasSubstr("StreamDecoderImpl"));
}

TEST(QdecodeProgramTest, ListShowsTheRegisteredCreatorsAndFollowsTheLists) {
    const CommandResult all = RunQdecode({"--list"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_THAT(all.out, HasSubstr("  h264  MediaFoundation\n"));
    EXPECT_THAT(all.out, HasSubstr("  aac  MediaFoundation\n"));
    EXPECT_THAT(all.out, HasSubstr("  video  MediaFoundation  h264\n"));

    const CommandResult black = RunQdecode({"--list", "--blacklist", "h264"});
    ASSERT_EQ(black.exitCode, 0) << black.err;
    // The leading spaces and the line end make this match a creator's line only; the possible
    // decoder's line has the same words in another order and stays in the output.
    EXPECT_THAT(black.out, Not(HasSubstr("  h264  MediaFoundation\n")));
    EXPECT_THAT(black.out, HasSubstr("  aac  MediaFoundation\n"));
    // Possible decoders are what a user may list, whatever the lists say.
    EXPECT_THAT(black.out, HasSubstr("  video  MediaFoundation  h264\n"));

    const CommandResult white = RunQdecode({"--list", "--whitelist", "aac"});
    ASSERT_EQ(white.exitCode, 0) << white.err;
    // The count and the entry right after it are matched together, so a second creator surviving
    // the white list would fail here.
    EXPECT_THAT(white.out, HasSubstr("creators (1):\n  aac  MediaFoundation\n"));

    // A black-listed codec has no decoder, and qdecode says so.
    const CommandResult refused = RunQdecode({Fixture("h264_aac.mp4"), "--blacklist", "h264"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "qdecode: no decoder registered for codec 'h264'\n");
}

TEST(QdecodeProgramTest, InfoListsTheStreams) {
    const CommandResult run = RunQdecode({"--info", Fixture("h264_aac.mp4")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_THAT(lines[0], HasSubstr("h264_aac.mp4: 2 streams; container mov,mp4,"));
    // The number after # counts all streams, the one after the type counts within that type: the
    // audio stream is #1 but audio 0.
    EXPECT_THAT(lines[1], testing::StartsWith("  #0 video 0: h264 176x144 yuv420p 25/1 fps"));
    EXPECT_THAT(lines[1], testing::EndsWith(", duration 2.000000 s"));
    EXPECT_THAT(lines[2], testing::StartsWith("  #1 audio 0: aac 48000 Hz 2 ch"));
}

TEST(QdecodeProgramTest, BadInputGivesOneLineAndAnExitCode) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string messageStart;
    };
    // Code 2 is expected where the command line itself is malformed, code 1 where the arguments
    // parse but the file, stream, format or plug-in cannot be used.
    const Case cases[] = {
        {{Fixture("not_media.bin")}, 1, "qdecode: Can't open media file '"},
        {{Fixture("truncated.mp4")}, 1, "qdecode: Can't open media file '"},
        {{"--info", Fixture("not_media.bin")}, 1, "qdecode: Can't open media file '"},
        {{Fixture("no_such_file.mp4")}, 1, "qdecode: Can't open media file '"},
        {{Fixture("aac_stereo.aac"), "--video", "0"}, 1, "qdecode: "},
        {{Fixture("h264_aac.mp4"), "--audio", "0", "--format", "y4m"},
         1,
         "qdecode: the y4m format cannot hold audio"},
        {{Fixture("h264_aac.mp4"), "--plugin", "/no/such/plugin.so"},
         1,
         "qdecode: Cannot load plug-in '/no/such/plugin.so'"},
        {{Fixture("h264_aac.mp4"), "--frames", "x"}, 2, "qdecode: --frames needs a whole number"},
        {{"--nonsense"}, 2, "qdecode: unknown option '--nonsense'"},
    };
    for (const Case& c : cases) {
        const CommandResult run = RunQdecode(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(run.exitCode, c.exitCode);
        const std::vector<std::string> lines = SplitLines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_THAT(lines[0], testing::StartsWith(c.messageStart));
    }
}

// Damaged media that still opens: decoding may stop with an error, but must end with an exit
// code and at most the one-line message, never with a signal.
TEST(QdecodeProgramTest, DamagedMediaEndsCleanly) {
    struct Case {
        const char* source;
        size_t keep;         // bytes kept from the start (0: all)
        size_t corruptFrom;  // first byte overwritten with noise (0: none)
        const char* args;
    };
    const Case cases[] = {
        {"h264_aac.mp4", 0, 20000, "--video"},      {"h264_aac.mp4", 0, 20000, "--audio"},
        {"h264.h264", 30000, 0, "--video"},         {"h264.h264", 0, 5000, "--video"},
        {"hevc.mkv", 0, 9000, "--video"},           {"aac_stereo.aac", 0, 4000, "--audio"},
        {"mp3_stereo.mp3", 20000, 3000, "--audio"},
    };
    for (const Case& c : cases) {
        std::string bytes = FileText(Fixture(c.source));
        // Only ever shortens: without the min, a fixture smaller than `keep` would be filled up
        // with zero bytes.
        if (c.keep != 0) {
            bytes.resize(std::min(bytes.size(), c.keep));
        }
        // Restarted from a fixed value for each case, so the damage is the same on every run and a
        // failure can be repeated.
        uint32_t noise = 12345;
        // Overwrites at most 3000 bytes and stops at the end of the shortened data. The MP3 case
        // keeps 20000 bytes and damages 3000 to 5999.
        for (size_t i = c.corruptFrom;
             c.corruptFrom != 0 && i < std::min(bytes.size(), c.corruptFrom + 3000); ++i) {
            noise = noise * 1103515245u + 12345u;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods.
            bytes[i] = static_cast<char>(noise >> 24);
        }
        const std::string name = std::string(c.source);
        // Keeps the source name last, and with it the extension, as in
        // damaged_0_20000_h264_aac.mp4. Cases that differ only in the stream share a path and
        // write the same bytes to it.
        const std::string path = Quorlen::Tests::ScratchPath("damaged_") + std::to_string(c.keep) +
                                 "_" + std::to_string(c.corruptFrom) + "_" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before qdecode opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        const CommandResult run = RunQdecode({path, c.args, "0", "--format", "md5"});
        SCOPED_TRACE(path);
        ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << "exit " << run.exitCode << "\n"
                                                            << run.err;
        // A run that ends with 0 may have written anything to standard error; only a failing one
        // is held to the single message.
        if (run.exitCode == 1) {
            const std::vector<std::string> lines = SplitLines(run.err);
            ASSERT_EQ(lines.size(), 1u) << run.err;
            EXPECT_THAT(lines[0], testing::StartsWith("qdecode: "));
        }
    }
}

}  // namespace
