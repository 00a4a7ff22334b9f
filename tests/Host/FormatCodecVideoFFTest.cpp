/*
 * Checks the FFmpeg-backed video format description, from reading AVCodecParameters to cloning and
 * comparing. A filled H.264 parameter set is the common starting point, and single fields are
 * replaced to reach the edge cases. The frame rate is not read from the parameters but handed to
 * Create as a separate argument. Much of the attention goes to input that carries no usable value:
 * zero denominators must turn into a zero ratio, and numbers outside FFmpeg's enumerations into
 * the unspecified or unknown member.
 */
#include "Quorlen/Conf/FormatCodecVideoFF.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Quorlen/Proc/BlobFF.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using Quorlen::Conf::ColorSpace;
using Quorlen::Conf::FormatCodecVideoFF;
using Quorlen::Conf::IFormatCodecVideo;
using Quorlen::Proc::BlobFF;
using Rational = boost::rational<int64_t>;

// The unnamed namespace keeps this type apart from the one of the same name in the audio tests, so
// both can be linked into one program.
struct ParametersDeleter {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

// The fields are set to values that differ from those of an empty description, so one that Create
// failed to copy would show up in the checks.
ParametersPtr H264Parameters() {
    ParametersPtr parameters(avcodec_parameters_alloc());
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = 1920;
    parameters->height = 1080;
    parameters->format = AV_PIX_FMT_YUV420P10LE;
    parameters->sample_aspect_ratio = AVRational{1, 1};
    parameters->field_order = AV_FIELD_TT;
    parameters->color_space = AVCOL_SPC_BT709;
    parameters->color_range = AVCOL_RANGE_MPEG;
    parameters->color_primaries = AVCOL_PRI_BT709;
    parameters->color_trc = AVCOL_TRC_BT709;
    // MKTAG puts the first character in the lowest byte, so the number does not depend on the
    // machine's byte order.
    parameters->codec_tag = MKTAG('a', 'v', 'c', '1');
    // Allocated with FFmpeg's allocator because avcodec_parameters_free releases it. Only two
    // bytes are written below; the other two of the four counted in extradata_size, and the
    // padding, are zero from av_mallocz.
    parameters->extradata = static_cast<uint8_t*>(av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE));
    parameters->extradata[0] = 1;
    parameters->extradata[1] = 0x64;
    parameters->extradata_size = 4;
    return parameters;
}

TEST(FormatCodecVideoFF, EmptyDescriptionHasNoValues) {
    auto format = FormatCodecVideoFF::Create();
    EXPECT_FALSE(format->ExistsCodecID());
    // No pixel format is -1, AV_PIX_FMT_NONE, since 0 is a real one, AV_PIX_FMT_YUV420P.
    EXPECT_EQ(format->GetPixelFormat(), -1);
    // A boost::rational cannot have a zero denominator, so an unknown rate is held as 0/1.
    EXPECT_EQ(format->GetFrameRate(), Rational(0, 1));
    EXPECT_EQ(format->GetWidth(), 0);
    EXPECT_EQ(format->GetExtraData(), nullptr);
    EXPECT_EQ(format->GetMediaType(), Quorlen::Proc::MediaType::Video);
}

TEST(FormatCodecVideoFF, CreateFromParametersCopiesEveryField) {
    auto parameters = H264Parameters();
    // The rate is deliberately not in lowest terms: boost::rational reduces 50/2 to 25/1, which is
    // what the getter must return.
    auto format = FormatCodecVideoFF::Create(parameters.get(), "mpegts", AVRational{50, 2});
    EXPECT_EQ(format->GetCodecID(), IFormatCodecVideo::CODEC_ID_H264);
    EXPECT_EQ(format->GetContainerName(), "mpegts");
    EXPECT_EQ(format->GetFrameRate(), Rational(25, 1));
    EXPECT_EQ(format->GetPixelFormat(), AV_PIX_FMT_YUV420P10LE);
    EXPECT_EQ(format->GetWidth(), 1920);
    EXPECT_EQ(format->GetHeight(), 1080);
    EXPECT_EQ(format->GetSampleAspectRatio(), Rational(1, 1));
    EXPECT_EQ(format->GetFieldOrder(), Quorlen::Conf::FIELD_ORDER_TT);
    // The members are listed as matrix, range, primaries and transfer; the first, third and fourth
    // share the BT.709 name but come from different enumerations.
    EXPECT_EQ(format->GetColorSpace(),
              (ColorSpace{AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AVCOL_PRI_BT709, AVCOL_TRC_BT709}));
    EXPECT_EQ(format->GetCodecTag(), MKTAG('a', 'v', 'c', '1'));
    ASSERT_NE(format->GetExtraData(), nullptr);
    EXPECT_EQ(format->GetExtraData()->GetSize(), 4u);
    EXPECT_EQ(format->GetExtraData()->GetData()[1], 0x64);
    EXPECT_NE(format->ToString().find("1920x1080"), std::string::npos) << format->ToString();
}

TEST(FormatCodecVideoFF, UnknownRatesBecomeZero) {
    auto parameters = H264Parameters();
    parameters->sample_aspect_ratio = AVRational{0, 0};
    // Passing 0/0 or 25/0 straight to boost::rational would throw bad_rational, so Create has to
    // catch a zero denominator first. 0/1 is a legal ratio and simply stays zero.
    for (AVRational rate : {AVRational{0, 0}, AVRational{0, 1}, AVRational{25, 0}}) {
        auto format = FormatCodecVideoFF::Create(parameters.get(), "", rate);
        EXPECT_EQ(format->GetFrameRate(), Rational(0, 1)) << rate.num << "/" << rate.den;
        EXPECT_EQ(format->GetSampleAspectRatio(), Rational(0, 1));
    }
}

TEST(FormatCodecVideoFF, CreateRejectsMissingOrAudioParameters) {
    EXPECT_THROW(FormatCodecVideoFF::Create(nullptr, "", AVRational{25, 1}), std::invalid_argument);
    auto parameters = H264Parameters();
    // Only the media type is wrong here; the size, pixel format and frame rate are still usable,
    // so the type alone must cause the throw.
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    EXPECT_THROW(FormatCodecVideoFF::Create(parameters.get(), "", AVRational{25, 1}),
                 std::invalid_argument);
}

TEST(FormatCodecVideoFF, CloneIsIndependentAndCompareSeesEveryField) {
    auto parameters = H264Parameters();
    auto original = FormatCodecVideoFF::Create(parameters.get(), "mpegts", AVRational{25, 1});
    auto clone = original->Clone();
    EXPECT_TRUE(clone->Compare(*original));
    // Changes one byte from 0x64 to 0x4D in the clone. The original must keep 0x64, and the
    // comparison must then fail on content, as both blobs still hold four bytes.
    clone->GetExtraData()->GetWritableData()[1] = 0x4D;
    EXPECT_EQ(original->GetExtraData()->GetData()[1], 0x64);
    EXPECT_FALSE(clone->Compare(*original)) << "extradata bytes differ";

    struct Case {
        const char* name;
        std::function<void(IFormatCodecVideo&)> change;
    } cases[] = {
        {"codec id", [](auto& f) { f.SetCodecID(IFormatCodecVideo::CODEC_ID_H265); }},
        {"lossless", [](auto& f) { f.SetLossless(true); }},
        {"frame rate", [](auto& f) { f.SetFrameRate(Rational(30000, 1001)); }},
        {"pixel format", [](auto& f) { f.SetPixelFormat(AV_PIX_FMT_YUV420P); }},
        {"width", [](auto& f) { f.SetWidth(1280); }},
        {"height", [](auto& f) { f.SetHeight(720); }},
        {"sample aspect ratio", [](auto& f) { f.SetSampleAspectRatio(Rational(4, 3)); }},
        {"field order", [](auto& f) { f.SetFieldOrder(Quorlen::Conf::FIELD_ORDER_PROGRESSIVE); }},
        {"colour range",
         [](auto& f) {
             // The colour space is read and written as one value, so it is fetched first to keep
             // matrix, primaries and transfer equal and let the range alone differ.
             auto colorSpace = f.GetColorSpace();
             colorSpace.range = AVCOL_RANGE_JPEG;
             f.SetColorSpace(colorSpace);
         }},
        {"extradata", [](auto& f) { f.SetExtraData(nullptr); }},
    };
    for (const Case& c : cases) {
        // Cloned from the original rather than from the clone above, whose extradata already
        // differs and would make any comparison fail.
        auto changed = original->Clone();
        c.change(*changed);
        // Both directions are checked, so a comparison that looks at a field only from one side is
        // caught. The last case also puts the null extradata on each side in turn.
        EXPECT_FALSE(changed->Compare(*original)) << c.name;
        EXPECT_FALSE(original->Compare(*changed)) << c.name;
    }
}

// A file can put any number into these fields (a Matroska colour matrix of 34, say); they are
// stored as ints, the way FFmpeg's C code left them, so none is read as the C++ enum here.
TEST(FormatCodecVideoFF, NumbersOutsideFFmpegsEnumerationsBecomeUnspecified) {
    // A case names the field by its byte offset, so one loop can damage fields of different
    // enumeration types.
    struct Case {
        const char* name;
        size_t offset;
        int value;
    };
    // The _NB members are one past the last value FFmpeg defines, which makes them the smallest
    // numbers that must be refused; the negative cases test the lower end.
    const Case cases[] = {
        {"colour matrix 34", offsetof(AVCodecParameters, color_space), 34},
        {"colour matrix AVCOL_SPC_NB", offsetof(AVCodecParameters, color_space), AVCOL_SPC_NB},
        {"colour range -1", offsetof(AVCodecParameters, color_range), -1},
        {"colour range AVCOL_RANGE_NB", offsetof(AVCodecParameters, color_range), AVCOL_RANGE_NB},
        {"primaries 1000", offsetof(AVCodecParameters, color_primaries), 1000},
        {"transfer AVCOL_TRC_NB", offsetof(AVCodecParameters, color_trc), AVCOL_TRC_NB},
        {"field order 6", offsetof(AVCodecParameters, field_order), AV_FIELD_BT + 1},
        {"field order -7", offsetof(AVCodecParameters, field_order), -7},
    };
    for (const Case& c : cases) {
        auto parameters = H264Parameters();
        // Copies the raw bytes because converting such a number to the enumeration type first is
        // not well defined in C++. The field must be as wide as an int, or the copy would spill
        // into its neighbour.
        std::memcpy(reinterpret_cast<char*>(parameters.get()) + c.offset, &c.value, sizeof c.value);
        auto format = FormatCodecVideoFF::Create(parameters.get(), "matroska", AVRational{25, 1});
        const ColorSpace colour = format->GetColorSpace();
        // Only the damaged field may fall back; the others keep the values of the parameter set.
        // With colour range -1 the expected result is BT.709 matrix, unspecified range, BT.709
        // primaries and BT.709 transfer.
        const ColorSpace expected{
            c.offset == offsetof(AVCodecParameters, color_space) ? AVCOL_SPC_UNSPECIFIED
                                                                 : AVCOL_SPC_BT709,
            c.offset == offsetof(AVCodecParameters, color_range) ? AVCOL_RANGE_UNSPECIFIED
                                                                 : AVCOL_RANGE_MPEG,
            c.offset == offsetof(AVCodecParameters, color_primaries) ? AVCOL_PRI_UNSPECIFIED
                                                                     : AVCOL_PRI_BT709,
            c.offset == offsetof(AVCodecParameters, color_trc) ? AVCOL_TRC_UNSPECIFIED
                                                               : AVCOL_TRC_BT709};
        EXPECT_EQ(colour, expected) << c.name;
        // For the values 6 and -7 the order becomes unknown while the colour stays intact; in the
        // colour cases it must still be top field first.
        EXPECT_EQ(format->GetFieldOrder(), c.offset == offsetof(AVCodecParameters, field_order)
                                               ? Quorlen::Conf::FIELD_ORDER_UNKNOWN
                                               : Quorlen::Conf::FIELD_ORDER_TT)
            << c.name;
    }
}

}  // namespace
