/*
 * Holds the FFmpeg helpers to FFmpeg's own behaviour: rescaling at the edges of 64 bits, bit
 * depths and descriptors of pixel formats, allocation of padded packets, and the two-way mapping
 * between codec id strings and AVCodecID. Expected values come from tables where av_rescale has no
 * answer or a number is clearer, and from the library call itself where a sweep covers many
 * inputs. The tests share no state, so their order does not matter.
 */
#include "Quorlen/FFmpeg/Helpers.h"

#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using namespace Quorlen::FFmpeg;
using Quorlen::Conf::IFormatCodecAudio;
using Quorlen::Conf::IFormatCodecVideo;

constexpr int64_t MAX = std::numeric_limits<int64_t>::max();

// Literal results are needed here because av_rescale does not take a divisor below 1 or a negative
// b, so it cannot be the reference for those rows. The first row is 1000000 * 1152 / 44100 =
// 26122.4, rounded to 26122. In MAX * 2 / 2 the product passes 64 bits while the quotient fits, so
// the intermediate must be wider; when the quotient itself does not fit, the smallest int64 is the
// answer.
TEST(FFmpegHelpers, AvRescaleRoundsLikeAvRescaleAndDefinesZeroDivisor) {
    struct Case {
        int64_t a, b, c, expected;
    } cases[] = {
        {1000000, 1152, 44100, 26122},  // MP3 frame time
        {44100, 100000, 1000000, 4410},
        {1, 1, 2, 1},  // halves away from zero
        {-1, 1, 2, -1},
        {1, 1, 3, 0},
        {0, 5, 7, 0},
        {5, 0, 7, 0},
        {1000000, 1, 0, 0},  // zero divisor
        {0, 0, 0, 0},
        {10, -3, 2, -15},  // signs of b and c are carried onto the result
        {10, 3, -2, -15},
        {-10, -3, -2, -15},
        {MAX, 2, 2, MAX},
        {MAX, 1000000, 1, std::numeric_limits<int64_t>::min()},  // does not fit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AvRescale(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
    }
}

// Time stamps of fine time bases soon pass 32 bits, where AvRescale takes a shorter way than
// av_rescale: every quotient must still be av_rescale's, on both sides of where a * b stops
// fitting.
TEST(FFmpegHelpers, AvRescaleGivesAvRescalesResultForEveryMagnitude) {
    constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
    constexpr int64_t INT = std::numeric_limits<int32_t>::max();
    const int64_t fitsOnce = MAX / 1000000;  // the largest a for which a * 1000000 fits
    // The values sit on both sides of three edges: the 32-bit range, the point where a * 1000000
    // overflows, and the ends of int64. MIN has no positive counterpart, so code that negates a
    // first has to treat it apart.
    const int64_t as[] = {0,
                          1,
                          -1,
                          2,
                          -3,
                          INT,
                          INT + 1,
                          -INT - 1,
                          3386880000,
                          -3386880000,
                          1LL << 40,
                          -(1LL << 40),
                          fitsOnce - 1,
                          fitsOnce,
                          fitsOnce + 1,
                          -fitsOnce,
                          -fitsOnce - 1,
                          MAX / 2,
                          MAX,
                          MIN + 1,
                          MIN};
    // b starts at 0 and c at 1 because av_rescale takes no negative b and no divisor below 1;
    // outside that range there is nothing to compare with.
    const int64_t bs[] = {0, 1, 2, 1000000, 1001000000, INT, INT + 1, 1LL << 40, MAX};
    const int64_t cs[] = {1, 2, 3, 90000, 28224000, INT, INT + 1, (1LL << 40) + 1, MAX};
    for (const int64_t a : as) {
        for (const int64_t b : bs) {
            for (const int64_t c : cs) {
                EXPECT_EQ(AvRescale(a, b, c), av_rescale(a, b, c)) << a << " * " << b << " / " << c;
            }
        }
    }
}

// The depth is that of the widest component: rgb565le with 5, 6 and 5 bits gives 6 and not 16, and
// p010le gives 10 although its samples are stored in 16-bit words.
TEST(FFmpegHelpers, PixelDepthsAndDescriptions) {
    struct Case {
        Quorlen::PixFmt format;
        int bits;
        const char* name;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, 8, "yuv420p"},          {AV_PIX_FMT_YUV420P10LE, 10, "yuv420p10le"},
        {AV_PIX_FMT_YUV420P12LE, 12, "yuv420p12le"}, {AV_PIX_FMT_NV12, 8, "nv12"},
        {AV_PIX_FMT_P010LE, 10, "p010le"},           {AV_PIX_FMT_YUV444P16LE, 16, "yuv444p16le"},
        {AV_PIX_FMT_RGB565LE, 6, "rgb565le"},  // the largest component, not the sum
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetPixelChannelMaximalBits(c.format), c.bits) << c.name;
        // Fatal, since the next check reads through the pointer.
        ASSERT_NE(GetPixelFormatDescription(c.format), nullptr) << c.name;
        EXPECT_STREQ(GetPixelFormatDescription(c.format)->name, c.name);
    }
    // AV_PIX_FMT_NB is one past the last real format, so these two values lie just outside the
    // valid range at either end.
    for (auto unknown : {AV_PIX_FMT_NONE, AV_PIX_FMT_NB}) {
        EXPECT_EQ(GetPixelChannelMaximalBits(unknown), 0) << unknown;
        EXPECT_EQ(GetPixelFormatDescription(unknown), nullptr) << unknown;
    }
}

TEST(FFmpegHelpers, CreatePacketGivesZeroedPayloadAndPadding) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}}) {
        AVPacket* packet = CreatePacket(size);
        ASSERT_NE(packet, nullptr) << size;
        EXPECT_EQ(packet->size, static_cast<int>(size));
        // FFmpeg's readers may run past the payload, so the buffer must hold payload plus padding,
        // and the padding must be zero too. A size of 0 still gives a buffer, made of padding.
        ASSERT_NE(packet->buf, nullptr);
        EXPECT_GE(packet->buf->size, size + AV_INPUT_BUFFER_PADDING_SIZE);
        for (size_t i = 0; i < size + AV_INPUT_BUFFER_PADDING_SIZE; ++i) {
            ASSERT_EQ(packet->data[i], 0) << size << " byte " << i;
        }
        av_packet_free(&packet);
    }
    // Padding added to the largest size_t would wrap to a small number, and INT_MAX fits the int
    // field AVPacket::size but not with padding on top; both give null.
    EXPECT_EQ(CreatePacket(std::numeric_limits<size_t>::max()), nullptr);
    EXPECT_EQ(CreatePacket(static_cast<size_t>(std::numeric_limits<int>::max())), nullptr);
}

TEST(FFmpegHelpers, CodecIdsAreFFmpegNames) {
    const std::string* ids[] = {
        &IFormatCodecAudio::CODEC_ID_AAC,       &IFormatCodecAudio::CODEC_ID_AAC_LATM,
        &IFormatCodecAudio::CODEC_ID_MP3,       &IFormatCodecAudio::CODEC_ID_MP2,
        &IFormatCodecAudio::CODEC_ID_AC3,       &IFormatCodecAudio::CODEC_ID_EAC3,
        &IFormatCodecAudio::CODEC_ID_FLAC,      &IFormatCodecAudio::CODEC_ID_ALAC,
        &IFormatCodecAudio::CODEC_ID_OPUS,      &IFormatCodecAudio::CODEC_ID_VORBIS,
        &IFormatCodecAudio::CODEC_ID_WMAV2,     &IFormatCodecAudio::CODEC_ID_WMAPRO,
        &IFormatCodecAudio::CODEC_ID_PCM_U8,    &IFormatCodecAudio::CODEC_ID_PCM_S16LE,
        &IFormatCodecAudio::CODEC_ID_PCM_S16BE, &IFormatCodecAudio::CODEC_ID_PCM_S24LE,
        &IFormatCodecAudio::CODEC_ID_PCM_S32LE, &IFormatCodecAudio::CODEC_ID_PCM_F32LE,
        &IFormatCodecVideo::CODEC_ID_H264,      &IFormatCodecVideo::CODEC_ID_H265,
        &IFormatCodecVideo::CODEC_ID_MPEG2,     &IFormatCodecVideo::CODEC_ID_MPEG4,
        &IFormatCodecVideo::CODEC_ID_VC1,       &IFormatCodecVideo::CODEC_ID_WMV3,
        &IFormatCodecVideo::CODEC_ID_MJPEG,     &IFormatCodecVideo::CODEC_ID_VP8,
        &IFormatCodecVideo::CODEC_ID_VP9,       &IFormatCodecVideo::CODEC_ID_AV1,
        &IFormatCodecVideo::CODEC_ID_RAWVIDEO,
    };
    // An id must equal avcodec_get_name's result and survive the trip to AVCodecID and back.
    // CODEC_ID_H265 therefore has to read "hevc", FFmpeg's name for that codec.
    for (const std::string* id : ids) {
        const AVCodecID codec = ToAVCodecID(*id);
        EXPECT_NE(codec, AV_CODEC_ID_NONE) << *id;
        EXPECT_EQ(avcodec_get_name(codec), *id);
        EXPECT_EQ(ToCodecID(codec), *id);
    }
    EXPECT_EQ(ToAVCodecID(IFormatCodecVideo::CODEC_ID_H265), AV_CODEC_ID_HEVC);
    EXPECT_EQ(ToAVCodecID(IFormatCodecAudio::CODEC_ID_AAC_LATM), AV_CODEC_ID_AAC_LATM);
}

TEST(FFmpegHelpers, UnknownCodecsMapToNone) {
    EXPECT_EQ(ToAVCodecID(""), AV_CODEC_ID_NONE);
    EXPECT_EQ(ToAVCodecID("no_such_codec"), AV_CODEC_ID_NONE);
    // CODEC_ID_H264 reads "h264", as the round trip above requires, so a change of case alone
    // makes an id unknown.
    EXPECT_EQ(ToAVCodecID("H264"), AV_CODEC_ID_NONE) << "ids compare exactly";
    EXPECT_EQ(ToCodecID(AV_CODEC_ID_NONE), "");
    EXPECT_EQ(ToCodecID(static_cast<AVCodecID>(0x7FFFFFF)), "");
}

}  // namespace
