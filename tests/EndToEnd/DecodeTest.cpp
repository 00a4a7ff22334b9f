// Real media through the built plug-in, compared with libavcodec decoding the same streams
// directly: every picture's pixels and every sample, and the time line of what comes out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "PluginDecoding.h"
#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/FFmpeg/Helpers.h"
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
    // The stream's time line starts at 0: a file whose first picture comes later (MPEG-TS) begins
    // with copies of that picture filling the stretch before it.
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
        EXPECT_EQ(Quorlen::Tools::PlanarFormatOf(static_cast<Quorlen::PixFmt>(item.pixelFormat)),
                  reference[i].pixelFormat)
            << av_get_pix_fmt_name(static_cast<AVPixelFormat>(item.pixelFormat));
        EXPECT_EQ(item.md5, reference[i].md5);
        EXPECT_EQ(item.time, reference[i].time);
        EXPECT_GT(item.duration, 0);
    }
    EXPECT_EQ(decoded.timeline.GetNonMonotonic(), 0u) << decoded.timeline.Summary();
    EXPECT_EQ(decoded.timeline.GetWithoutTime(), 0u) << decoded.timeline.Summary();
    if (GetParam().continuous) {
        EXPECT_TRUE(decoded.timeline.IsContinuous()) << decoded.timeline.Summary();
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

class AudioDecodeTest : public testing::TestWithParam<const char*> {};

TEST_P(AudioDecodeTest, EverySampleMatchesLibavcodec) {
    const std::string path = Fixture(GetParam());
    if (!HaveDecoder(path, MediaType::Audio)) {
        GTEST_SKIP() << "libavcodec here cannot decode " << path;
    }
    const Decoded decoded = ReadAll(OpenDecodingStream(path, MediaType::Audio));
    ASSERT_FALSE(decoded.items.empty());
    const DecodedItem& first = decoded.items.front();
    // The transform converts to its output format once; compare in that format.
    const ReferenceAudio reference = DecodeReferenceAudio(path, 0, first.sampleFormat);

    EXPECT_EQ(first.sampleRate, reference.sampleRate);
    EXPECT_EQ(first.channels, reference.channels);
    for (const DecodedItem& item : decoded.items) {
        ASSERT_EQ(item.sampleFormat, first.sampleFormat);
        ASSERT_EQ(item.sampleRate, first.sampleRate);
    }
    const size_t frameBytes =
        static_cast<size_t>(reference.channels) *
        av_get_bytes_per_sample(static_cast<AVSampleFormat>(reference.sampleFormat));
    // The stream's time line starts at 0: a file whose audio starts later (MPEG-TS) begins with
    // silence up to its first block.
    size_t lead = 0;
    size_t leadBytes = 0;
    while (lead < decoded.items.size() && decoded.items[lead].time < reference.blockTimes[0]) {
        leadBytes += static_cast<size_t>(decoded.items[lead].samples) * frameBytes;
        ++lead;
    }
    ASSERT_LE(leadBytes, decoded.pcm.size());
    EXPECT_TRUE(std::all_of(decoded.pcm.begin(), decoded.pcm.begin() + leadBytes, [](uint8_t b) {
        return b == 0;
    })) << "the lead-in is not silent";
    if (lead < decoded.items.size()) {
        EXPECT_EQ(decoded.items[lead].time, reference.blockTimes[0]);
    }
    ASSERT_EQ(decoded.pcm.size() - leadBytes, reference.pcm.size()) << decoded.timeline.Summary();
    // Compare in pieces of 100 ms so that a mismatch says where it is.
    const size_t piece =
        std::max<size_t>(1, frameBytes * static_cast<size_t>(reference.sampleRate) / 10);
    for (size_t at = 0; at < reference.pcm.size(); at += piece) {
        const size_t n = std::min(piece, reference.pcm.size() - at);
        ASSERT_TRUE(std::equal(reference.pcm.begin() + at, reference.pcm.begin() + at + n,
                               decoded.pcm.begin() + leadBytes + at))
            << "PCM differs in the 100 ms from byte " << at;
    }
    EXPECT_TRUE(decoded.timeline.IsContinuous()) << decoded.timeline.Summary();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioDecodeTest,
                         testing::Values("aac_stereo.aac", "aac_51.m4a", "aac_mono_7350.aac",
                                         "aac_latm.latm", "h264_aac.mp4", "mp3_stereo.mp3",
                                         "mpeg2_mp2.ts", "ac3.ac3", "eac3.eac3", "flac.flac",
                                         "alac.m4a", "opus.ogg", "vorbis.ogg", "pcm_s16le.wav"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

}  // namespace
