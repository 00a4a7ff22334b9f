// Interlaced video through the built plug-in: every picture's field order, repeat count and time
// against libavcodec decoding the same stream directly, for top- and bottom-field-first H.264
// and MPEG-2 made by the x264 program and by FFmpeg, and field-coded MPEG-2 (whose two fields the
// file source hands out as one packet) and H.265 coded field by field (a picture per field), in
// containers with presentation times and in ones with decoding times only (AVI, raw streams);
// and the Y4M header qdecode writes for them.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "CommandRun.h"
#include "PluginDecoding.h"
#include "Quorlen/Proc/IData.h"
#include "ReferenceDecoder.h"

namespace {

using namespace Quorlen::Tests;
using Quorlen::Proc::MediaType;
using Quorlen::Proc::NO_TIME;

struct InterlacedCase {
    const char* file;
    int fieldMode;  // what the encoder was told: 0 progressive (pull-down), 1 top, 2 bottom first
    char y4mInterlace;
    // AVI and raw streams: the packets carry decoding times only (or none at all).
    bool decodeTimesOnly = false;
    // Soft pull-down: libavcodec's frame threads guess the progressive flag from the last
    // picture the same thread decoded, so only its single-threaded answer is libavcodec's own.
    bool perPictureFieldMode = true;

    friend void PrintTo(const InterlacedCase& c, std::ostream* os) { *os << c.file; }
};

class InterlacedTest : public testing::TestWithParam<InterlacedCase> {};

TEST_P(InterlacedTest, FieldOrderRepeatsAndTimesMatchLibavcodec) {
    const std::string path = Fixture(GetParam().file);
    const std::vector<ReferencePicture> reference = DecodeReferenceVideo(path);
    const Decoded decoded = ReadAll(OpenDecodingStream(path, MediaType::Video));
    ASSERT_FALSE(reference.empty());
    // The fixture is what it claims to be: libavcodec sees the encoder's field order.
    EXPECT_EQ(reference[0].fieldMode, GetParam().fieldMode);

    size_t lead = 0;  // filler before a late first picture (MPEG-TS, MPEG-PS)
    while (!GetParam().decodeTimesOnly && lead < decoded.items.size() &&
           decoded.items[lead].time < reference[0].time) {
        ++lead;
    }
    ASSERT_EQ(decoded.items.size() - lead, reference.size()) << decoded.timeline.Summary();
    for (size_t i = 0; i < reference.size(); ++i) {
        const DecodedItem& item = decoded.items[lead + i];
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(item.md5, reference[i].md5);
        if (GetParam().perPictureFieldMode) {
            EXPECT_EQ(item.fieldMode, reference[i].fieldMode);
        }
        EXPECT_EQ(item.repeatCount, reference[i].repeatCount);
        if (GetParam().decodeTimesOnly) {
            // One frame period (25 frames a second) per picture coded whole, from the first
            // packet's decoding time 0. libavcodec's best-effort times of such streams lag by
            // its output delay (one picture for MPEG-2) and leave the last pictures untimed.
            EXPECT_EQ(item.time, static_cast<int64_t>(i) * 40000);
        } else if (reference[i].time == NO_TIME && i > 0) {
            // libavcodec leaves the last picture of the MPEG-PS untimed (its packet has no
            // presentation time); one frame period after the one before.
            EXPECT_EQ(item.time, decoded.items[lead + i - 1].time + 40000);
        } else {
            EXPECT_EQ(item.time, reference[i].time);
        }
    }
    EXPECT_TRUE(decoded.timeline.IsContinuous()) << decoded.timeline.Summary();
}

TEST_P(InterlacedTest, QdecodeWritesTheFieldOrderIntoTheY4mHeader) {
    const std::string out = ScratchPath(std::string(GetParam().file) + ".y4m");
    const CommandResult run =
        RunQdecode({Fixture(GetParam().file), "--format", "y4m", "--frames", "2", "--out", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string text = FileText(out);
    const std::string header = text.substr(0, text.find('\n'));
    ASSERT_FALSE(header.empty()) << out;
    EXPECT_NE(header.find(std::string(" I") + GetParam().y4mInterlace + " "), std::string::npos)
        << header;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InterlacedTest,
                         testing::Values(InterlacedCase{"h264_tff_x264.mkv", 1, 't'},
                                         InterlacedCase{"h264_bff_x264.264", 2, 'b', true},
                                         InterlacedCase{"h264_tff.ts", 1, 't'},
                                         InterlacedCase{"h264_bff.avi", 2, 'b', true},
                                         InterlacedCase{"h264_pulldown_x264.mkv", 0, 'p', false,
                                                        false},
                                         InterlacedCase{"mpeg2_tff.mpg", 1, 't'},
                                         InterlacedCase{"mpeg2_tff.avi", 1, 't', true},
                                         InterlacedCase{"mpeg2_bff.m2v", 2, 'b', true},
                                         InterlacedCase{"mpeg2_fields_tff.m2v", 1, 't', true},
                                         InterlacedCase{"mpeg2_fields_tff.ts", 1, 't'},
                                         InterlacedCase{"mpeg2_fields_bff.avi", 2, 'b', true},
                                         InterlacedCase{"mpeg2_fields_bff.mpg", 2, 'b'},
                                         InterlacedCase{"hevc_fields_x265.hevc", 1, 't', true}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
