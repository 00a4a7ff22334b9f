// Real media through the built plug-in, compared with libavcodec decoding the same streams
// directly: every picture's pixels and every sample, and the time line of what comes out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "PluginDecoding.h"
#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Proc/IData.h"
#include "Quorlen/Proc/StreamRawFile.h"
#include "ReferenceDecoder.h"
#include "qdecode/MediaBytes.h"

namespace {

using namespace Quorlen::Tests;
using Quorlen::Proc::MediaType;

// libavcodec here may lack a decoder that the fixtures need (the platform then offers none).
bool HaveDecoder(const std::string& path, MediaType type) {
    const auto raw = Quorlen::Proc::StreamRawFile::Create(path, type, 0);
    const std::string codec = raw->GetFormatCodec()->GetCodecID();
    return avcodec_find_decoder(Quorlen::FFmpeg::ToAVCodecID(codec)) != nullptr;
}

// The full-range "J" formats are the plain ones with the range said elsewhere; the samples are laid
// out the same.
AVPixelFormat SampleLayout(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            return AV_PIX_FMT_YUV440P;
        default:
            return format;
    }
}

struct VideoCase {
    const char* file;
    bool continuous;  // whether the decoded pictures follow one another without holes

    friend void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.file; }
};

class VideoDecodeTest : public testing::TestWithParam<VideoCase> {};

TEST_P(VideoDecodeTest, EveryPictureMatchesLibavcodec) {
    const std::string path = Fixture(GetParam().file);
    if (!HaveDecoder(path, MediaType::Video)) {
        GTEST_SKIP() << "libavcodec here cannot decode " << path;
    }
    const std::vector<ReferencePicture> reference = DecodeReferenceVideo(path);
    const Decoded decoded = ReadAll(OpenDecodingStream(path, MediaType::Video));

    ASSERT_FALSE(reference.empty());
    // The stream's time line starts at the file's start: a stream whose first picture comes later
    // than the file's start (its own offset) begins with copies of that picture before it.
    size_t lead = 0;
    while (lead < decoded.items.size() && decoded.items[lead].time < reference[0].time) {
        EXPECT_EQ(decoded.items[lead].md5, reference[0].md5) << "filler " << lead;
        ++lead;
    }
    ASSERT_EQ(decoded.items.size() - lead, reference.size()) << decoded.timeline.Summary();
    for (size_t i = 0; i < reference.size(); ++i) {
        const DecodedItem& item = decoded.items[lead + i];
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(item.width, reference[i].width);
        EXPECT_EQ(item.height, reference[i].height);
        EXPECT_EQ(SampleLayout(Quorlen::Tools::PlanarFormatOf(
                      static_cast<Quorlen::PixFmt>(item.pixelFormat))),
                  SampleLayout(static_cast<AVPixelFormat>(reference[i].pixelFormat)))
            << av_get_pix_fmt_name(static_cast<AVPixelFormat>(item.pixelFormat));
        EXPECT_EQ(item.md5, reference[i].md5);
        if (reference[i].time != Quorlen::Proc::NO_TIME) {
            EXPECT_EQ(item.time, reference[i].time);
        } else if (i > 0) {
            // A raw elementary stream has no time stamps: the file source times its packets from
            // their durations, so the pictures follow each other at the frame rate.
            EXPECT_EQ(item.time,
                      decoded.items[lead + i - 1].time + decoded.items[lead + i - 1].duration);
        }
        EXPECT_GT(item.duration, 0);
    }
    EXPECT_EQ(decoded.timeline.GetNonMonotonic(), 0u) << decoded.timeline.Summary();
    EXPECT_EQ(decoded.timeline.GetWithoutTime(), 0u) << decoded.timeline.Summary();
    if (GetParam().continuous) {
        EXPECT_TRUE(decoded.timeline.IsContinuous()) << decoded.timeline.Summary();
    }
}

// The pictures' own field order reaches every frame: the interlaced fixture's pictures are coded
// bottom field first (libx264 took the order of FFmpeg's progressive input frames), whatever the
// stream's field order ("tt") says; the others are progressive.
TEST(FieldMode, InterlacedPicturesKeepTheirOwnFieldOrderAndProgressiveOnesStayProgressive) {
    const struct {
        const char* file;
        int fieldMode;
    } cases[] = {{"h264_interlaced.ts", 2}, {"h264_aac.mp4", 0}, {"mpeg2_mp2.ts", 0}};
    for (const auto& c : cases) {
        const Decoded decoded = ReadAll(OpenDecodingStream(Fixture(c.file), MediaType::Video));
        ASSERT_FALSE(decoded.items.empty()) << c.file;
        for (size_t i = 0; i < decoded.items.size(); ++i) {
            ASSERT_EQ(decoded.items[i].fieldMode, c.fieldMode) << c.file << " picture " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, VideoDecodeTest,
    testing::Values(VideoCase{"h264_aac.mp4", true}, VideoCase{"h264.h264", true},
                    VideoCase{"h264_resize.h264", true}, VideoCase{"h264_interlaced.ts", true},
                    VideoCase{"hevc.mkv", true}, VideoCase{"hevc_10bit.mkv", true},
                    VideoCase{"mpeg2_mp2.ts", true}, VideoCase{"mpeg4.mp4", true},
                    VideoCase{"mjpeg.mkv", true}, VideoCase{"vp8.webm", true},
                    VideoCase{"vp9.webm", true}, VideoCase{"av1.mkv", true}),
    [](const auto& info) {
        std::string name = info.param.file;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// 4:2:2 and 4:4:4 of 8 and 10 bits from several encoders and containers, and a stream whose chroma
// changes mid-way: the pictures keep their chroma and depth.
INSTANTIATE_TEST_SUITE_P(
    FullChroma, VideoDecodeTest,
    testing::Values(VideoCase{"h264_422.mkv", true}, VideoCase{"h264_444.mp4", true},
                    VideoCase{"h264_422_10bit.mp4", true}, VideoCase{"h264_444_10bit.h264", true},
                    VideoCase{"hevc_422_10bit.hevc", true}, VideoCase{"hevc_444.mkv", true},
                    VideoCase{"mpeg2_422.mkv", true}, VideoCase{"h264_420to422.h264", true}),
    [](const auto& info) {
        std::string name = info.param.file;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

struct AudioCase {
    const char* file;
    // The container tells libavformat to drop encoder priming and padding samples (gapless
    // playback). A decoder transform sees no such side data and hands them out, so there the
    // stream holds more samples than libavcodec gives: before its first sample on the same time
    // line, and after its last.
    bool trimmedByContainer;

    friend void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.file; }
};

class AudioDecodeTest : public testing::TestWithParam<AudioCase> {};

TEST_P(AudioDecodeTest, EverySampleMatchesLibavcodec) {
    const AudioCase c = GetParam();
    const std::string path = Fixture(c.file);
    if (!HaveDecoder(path, MediaType::Audio)) {
        GTEST_SKIP() << "libavcodec here cannot decode " << path;
    }
    const Decoded decoded = ReadAll(OpenDecodingStream(path, MediaType::Audio));
    ASSERT_FALSE(decoded.items.empty());
    const DecodedItem& first = decoded.items.front();
    // The transform converts to its output format once; compare in that format.
    const ReferenceAudio reference = DecodeReferenceAudio(path, 0, first.sampleFormat);
    ASSERT_FALSE(reference.pcm.empty());

    EXPECT_EQ(first.sampleRate, reference.sampleRate);
    EXPECT_EQ(first.channels, reference.channels);
    for (const DecodedItem& item : decoded.items) {
        ASSERT_EQ(item.sampleFormat, first.sampleFormat);
        ASSERT_EQ(item.sampleRate, first.sampleRate);
    }
    EXPECT_TRUE(decoded.timeline.IsContinuous()) << decoded.timeline.Summary();

    // Both time lines put each sample at the same time, so the reference's first sample is found
    // in the stream by its time.
    const size_t frameBytes =
        static_cast<size_t>(reference.channels) *
        av_get_bytes_per_sample(static_cast<AVSampleFormat>(reference.sampleFormat));
    const int64_t lead = reference.blockTimes[0] - first.time;
    ASSERT_GE(lead, 0) << "the stream starts after libavcodec's first sample";
    const size_t leadBytes =
        static_cast<size_t>(av_rescale(lead, reference.sampleRate, 1000000)) * frameBytes;
    ASSERT_GE(decoded.pcm.size(), leadBytes + reference.pcm.size()) << decoded.timeline.Summary();
    const size_t tailBytes = decoded.pcm.size() - leadBytes - reference.pcm.size();
    if (c.trimmedByContainer) {
        // At most a couple of codec frames of priming and padding.
        EXPECT_LE(lead, 100000);
        EXPECT_LE(tailBytes / frameBytes, static_cast<size_t>(reference.sampleRate / 10));
    } else {
        // Only silence before a first block that starts after the file's start (a stream's own
        // offset), nothing after.
        EXPECT_TRUE(std::all_of(decoded.pcm.begin(), decoded.pcm.begin() + leadBytes,
                                [](uint8_t b) { return b == 0; }))
            << "the lead-in is not silent";
        EXPECT_EQ(tailBytes, 0u);
    }
    // Compare in pieces of 100 ms so that a mismatch says where it is.
    const size_t piece =
        std::max<size_t>(1, frameBytes * static_cast<size_t>(reference.sampleRate) / 10);
    for (size_t at = 0; at < reference.pcm.size(); at += piece) {
        const size_t n = std::min(piece, reference.pcm.size() - at);
        ASSERT_TRUE(std::equal(reference.pcm.begin() + at, reference.pcm.begin() + at + n,
                               decoded.pcm.begin() + leadBytes + at))
            << "PCM differs in the 100 ms from byte " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, AudioDecodeTest,
    testing::Values(AudioCase{"aac_stereo.aac", false}, AudioCase{"aac_51.m4a", false},
                    AudioCase{"aac_mono_7350.aac", false}, AudioCase{"aac_latm.latm", false},
                    AudioCase{"h264_aac.mp4", false}, AudioCase{"mp3_stereo.mp3", true},
                    AudioCase{"mpeg2_mp2.ts", false}, AudioCase{"ac3.ac3", false},
                    AudioCase{"eac3.eac3", false}, AudioCase{"flac.flac", false},
                    AudioCase{"alac.m4a", false}, AudioCase{"opus.ogg", true},
                    AudioCase{"vorbis.ogg", true}, AudioCase{"pcm_s16le.wav", false}),
    [](const auto& info) {
        std::string name = info.param.file;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

}  // namespace
