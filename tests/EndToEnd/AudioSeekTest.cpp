// Sample-exact audio seeks through the built plug-in: after Seek(T) and CheckSeek the first block
// starts at T, and the samples from there on are those that a decode of the whole stream through
// the plug-in holds from T on (trimmed, not silenced; pre-rolled, so the decoder's overlap and
// bit reservoir are rebuilt), whether the stream was read before the seek or freshly opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include "PluginDecoding.h"
#include "Quorlen/Proc/IData.h"
#include "ReferenceDecoder.h"

namespace {

using namespace Quorlen::Tests;
using Quorlen::Proc::MediaType;

struct CodecCase {
    const char* file;
    // Largest difference from the whole decode (full scale 1). Decoders that draw random numbers
    // (AAC's noise substitution, AC-3's dither) differ after a restart: by a few 1e-5, and by up
    // to 8.3e-4 (AAC) and 1.7e-4 (AC-3) in the last frame, where these fixtures' tone stops and
    // the encoders code the fade as noise; libavcodec alone restarted at 1.5 s differs there too.
    double tolerance;
    double tailTolerance;  // over the last TAIL samples of the stream
    // Opus converges to the signal rather than restarting exactly: judged by signal-to-error.
    double minSnrDb;
    // False where libavformat's demuxer, once it has read past the target, seeks by the index it
    // built and times the packets after the seek off their content: in vorbis.ogg five packets
    // (116 ms) late, packet sizes show. That is the file source's to mend; here a stream read
    // before the seek is then not compared.
    bool demuxerSeeksAlike = true;

    friend void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.file; }
};

constexpr size_t TAIL = 2048;

// The interleaved samples at full scale 1, from the packed formats the road hands out.
std::vector<double> Samples(const Decoded& decoded, int format) {
    std::vector<double> samples;
    auto read = [&](auto sample, double scale) {
        const size_t count = decoded.pcm.size() / sizeof(sample);
        samples.resize(count);
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(&sample, decoded.pcm.data() + i * sizeof(sample), sizeof(sample));
            samples[i] = sample / scale;
        }
    };
    switch (format) {
        case AV_SAMPLE_FMT_FLT:
            read(float{}, 1.0);
            break;
        case AV_SAMPLE_FMT_S16:
            read(int16_t{}, 32768.0);
            break;
        case AV_SAMPLE_FMT_S32:
            read(int32_t{}, 2147483648.0);
            break;
        default:
            ADD_FAILURE() << "no comparison for sample format " << format;
    }
    return samples;
}

// Seek targets of one file, from its whole decode: inside the first frames, exactly on block
// boundaries, inside blocks, odd microseconds, and near the end (of the stream's duration, past
// which a seek gives nothing, when the decoded audio runs longer).
std::vector<int64_t> TargetsOf(const Decoded& whole, int64_t duration) {
    const auto& items = whole.items;
    const size_t n = items.size();
    int64_t end = items.back().time + items.back().duration;
    if (duration != Quorlen::Proc::NO_TIME) {
        end = std::min(end, duration);
    }
    return {1,
            1000,
            items[1].time,
            items[2].time + items[2].duration / 2,
            items[3].time - 1,
            items[4].time + 3000,  // inside the part a decoder's overlap makes of the frame before
            items[5].time + 300,
            items[n / 2].time,
            items[n / 2].time + 1,
            end / 2 + 7,
            1234567,
            std::min(items[n - 2].time, end - 20000),
            end - 30000,
            end - 1000};
}

class SampleExactSeekTest : public testing::TestWithParam<CodecCase> {};

TEST_P(SampleExactSeekTest, GivesTheWholeDecodesSamplesFromTheTarget) {
    const CodecCase c = GetParam();
    const std::string path = Fixture(c.file);
    const Decoded whole = ReadAll(OpenDecodingStream(path, MediaType::Audio));
    ASSERT_GT(whole.items.size(), 8u);
    const DecodedItem& format = whole.items.front();
    EXPECT_EQ(format.time, 0) << "the stream starts at 0";
    EXPECT_TRUE(whole.timeline.IsContinuous()) << whole.timeline.Summary();
    const std::vector<double> reference = Samples(whole, format.sampleFormat);
    const size_t channels = static_cast<size_t>(format.channels);
    const size_t wholeFrames = reference.size() / channels;

    // One stream reused for every target: it was read (and seeked) before each seek.
    const auto reused = OpenDecodingStream(path, MediaType::Audio);
    ReadAll(reused, std::nullopt, 5);
    constexpr size_t REUSED_ITEMS = 12;

    for (const int64_t target : TargetsOf(whole, reused->GetDuration())) {
        SCOPED_TRACE("target " + std::to_string(target));
        const Decoded fresh = ReadAll(OpenDecodingStream(path, MediaType::Audio), target);
        const Decoded again = ReadAll(reused, target, REUSED_ITEMS);
        ReadAll(reused, target / 3, 7);  // leaves decoder state from elsewhere behind

        EXPECT_TRUE(fresh.checkSeek);
        ASSERT_FALSE(fresh.items.empty());
        EXPECT_EQ(fresh.items.front().time, target);
        EXPECT_TRUE(fresh.timeline.IsContinuous()) << fresh.timeline.Summary();
        if (c.demuxerSeeksAlike) {
            ASSERT_LE(again.pcm.size(), fresh.pcm.size());
            EXPECT_TRUE(std::equal(again.pcm.begin(), again.pcm.end(), fresh.pcm.begin()))
                << "a stream read before the seek gives other samples than a fresh one";
        }

        const std::vector<double> got = Samples(fresh, format.sampleFormat);
        const size_t first = static_cast<size_t>(av_rescale(target, format.sampleRate, 1000000));
        ASSERT_LT(first, wholeFrames);
        const size_t frames = got.size() / channels;
        EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(wholeFrames - first), 1.0)
            << "the seek's output ends where the whole decode ends";
        const size_t count = std::min(frames, wholeFrames - first) * channels;
        const size_t tailStart = (wholeFrames - std::min(wholeFrames, TAIL)) * channels;
        double maxError = 0;
        double maxTailError = 0;
        double signal = 0;
        double error = 0;
        size_t worst = 0;
        for (size_t i = 0; i < count; ++i) {
            const double expected = reference[first * channels + i];
            const double difference = std::fabs(got[i] - expected);
            if (first * channels + i >= tailStart) {
                maxTailError = std::max(maxTailError, difference);
            } else if (difference > maxError) {
                maxError = difference;
                worst = i;
            }
            signal += expected * expected;
            error += difference * difference;
        }
        if (c.minSnrDb > 0) {
            const double snr = error == 0 ? INFINITY : 10 * std::log10(signal / error);
            EXPECT_GE(snr, c.minSnrDb);
        } else {
            EXPECT_LE(maxError, c.tolerance)
                << "at sample " << worst / channels << " of " << count / channels << " after "
                << "the target";
            EXPECT_LE(maxTailError, c.tailTolerance) << "in the stream's last samples";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SampleExactSeekTest,
    testing::Values(CodecCase{"aac_stereo.aac", 1e-4, 1e-3, 0},
                    CodecCase{"h264_aac.mp4", 1e-4, 1e-3, 0},
                    CodecCase{"aac_51.m4a", 1e-4, 1e-3, 0},
                    CodecCase{"aac_latm.latm", 1e-4, 1e-3, 0},
                    CodecCase{"mp3_stereo.mp3", 1e-4, 1e-4, 0},
                    CodecCase{"mp2_stereo.mp2", 1e-4, 1e-4, 0}, CodecCase{"flac.flac", 0, 0, 0},
                    CodecCase{"alac.m4a", 0, 0, 0}, CodecCase{"pcm_s16le.wav", 0, 0, 0},
                    CodecCase{"opus.ogg", 0, 0, 50}, CodecCase{"vorbis.ogg", 1e-4, 1e-4, 0, false},
                    CodecCase{"ac3.ac3", 1e-4, 5e-4, 0}, CodecCase{"eac3.eac3", 1e-4, 5e-4, 0}));

// A stream whose first block begins before 0 (Opus's codec delay as a negative first time in
// Matroska, an MP4 edit list's priming) starts at 0 with the samples libavcodec puts there, not
// with silence up to the next block.
TEST(StreamStartTest, AFirstBlockBeforeZeroIsTrimmedAtZero) {
    struct Case {
        const char* file;
        // Matroska times are whole milliseconds: the first packet of opus.mkv says -7 ms for
        // -6.5 ms, so the road puts the first sample half a millisecond early (and trims it),
        // where libavcodec, rounding the codec delay to the millisecond as well, has it at 0.
        int64_t rounding;  // microseconds
    };
    for (const Case& c : {Case{"opus.mkv", 1000}, Case{"opus.ogg", 0}, Case{"vorbis.ogg", 0},
                          Case{"h264_aac.mp4", 0}}) {
        SCOPED_TRACE(c.file);
        const std::string path = Fixture(c.file);
        const Decoded decoded = ReadAll(OpenDecodingStream(path, MediaType::Audio));
        ASSERT_FALSE(decoded.items.empty());
        const DecodedItem& first = decoded.items.front();
        EXPECT_EQ(first.time, 0);
        EXPECT_TRUE(decoded.timeline.IsContinuous()) << decoded.timeline.Summary();
        const ReferenceAudio reference = DecodeReferenceAudio(path, 0, first.sampleFormat);
        ASSERT_FALSE(reference.blockTimes.empty());
        const size_t frameBytes =
            static_cast<size_t>(reference.channels) *
            av_get_bytes_per_sample(static_cast<AVSampleFormat>(reference.sampleFormat));
        // libavcodec's samples before 0, if any, are not handed out; the rest are, from 0 on.
        const int64_t before = std::max<int64_t>(0, -reference.blockTimes[0]);
        const size_t skip = static_cast<size_t>(av_rescale(before, reference.sampleRate, 1000000));
        const size_t slack =
            static_cast<size_t>(av_rescale(c.rounding, reference.sampleRate, 1000000));
        bool found = false;
        for (size_t at = skip; at <= skip + slack && !found; ++at) {
            const size_t bytes = at * frameBytes;
            found = reference.pcm.size() > bytes &&
                    decoded.pcm.size() >= reference.pcm.size() - bytes &&
                    std::equal(reference.pcm.begin() + static_cast<std::ptrdiff_t>(bytes),
                               reference.pcm.end(), decoded.pcm.begin());
        }
        EXPECT_TRUE(found) << "not libavcodec's samples from its first at "
                           << reference.blockTimes[0] << " us on";
        ASSERT_GE(decoded.pcm.size(), frameBytes * 48);
        EXPECT_FALSE(std::all_of(decoded.pcm.begin(), decoded.pcm.begin() + frameBytes * 48,
                                 [](uint8_t b) { return b == 0; }))
            << "the first millisecond is silence";
    }
}

}  // namespace
