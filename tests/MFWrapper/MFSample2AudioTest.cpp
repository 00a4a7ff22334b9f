// The audio converter on made-up samples.
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "MFWrapper/MFAttributes.h"
#include "MFWrapper/MFException.h"
#include "MFWrapper/MFSample2Audio.h"
#include "MFWrapper/MediaBufferWriter.h"
#include "Quorlen/Conf/FormatCodecAudioFF.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace {

using boost::intrusive_ptr;
using Microsoft::WRL::ComPtr;
using Quorlen::Conf::FormatCodecAudioFF;
using Quorlen::Proc::NO_TIME;
using Quorlen::Proc::MediaFoundation::MediaBufferWriter;
using Quorlen::Proc::MediaFoundation::MFException;
using Quorlen::Proc::MediaFoundation::MFMediaType;
using Quorlen::Proc::MediaFoundation::MF2FF::MFSample2Audio;

// Builds an audio type for the converter. A rate or channel count of 0, or no mask, leaves that
// attribute out altogether, which lets the tests tell a missing value from a stored one.
MFMediaType AudioType(const GUID& subtype, UINT32 bits, UINT32 rate, UINT32 channels,
                      std::optional<UINT32> mask = std::nullopt) {
    MFMediaType type = MFMediaType::Create();
    type.SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type.SetGUID(MF_MT_SUBTYPE, subtype);
    type.SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
    if (rate != 0) {
        type.SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    }
    if (channels != 0) {
        type.SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    }
    if (mask) {
        type.SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, *mask);
    }
    return type;
}

// Builds a sample with one buffer holding the bytes. A time or duration that is not given stays
// unset, which differs from a stored 0.
ComPtr<IMFSample> Sample(const std::vector<uint8_t>& bytes, std::optional<LONGLONG> time,
                         std::optional<LONGLONG> duration) {
    ComPtr<IMFSample> sample;
    // The non-fatal check is needed because the fatal ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    MediaBufferWriter(sample.Get()).Write(bytes.data(), bytes.size());
    if (time) {
        sample->SetSampleTime(*time);
    }
    if (duration) {
        sample->SetSampleDuration(*duration);
    }
    return sample;
}

// Copies the values in the machine's own byte order, the form in which the converter's input
// buffer holds them.
template <class T>
std::vector<uint8_t> BytesOf(const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

TEST(MFSample2Audio, FloatStereoBlockHasCountRateFormatLayoutAndTime) {
    const auto converter =
        MFSample2Audio::Create(nullptr, AudioType(MFAudioFormat_Float, 32, 48000, 2, 3));
    // 480 sample frames of two interleaved channels, which is 10 ms at 48000 Hz.
    std::vector<float> samples(480 * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(i) / 1000.0f;
    }
    // One second in, ten milliseconds long, in 100-nanosecond units.
    const auto block = converter->Convert(Sample(BytesOf(samples), 10000000, 100000).Get());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->GetSampleCount(), 480);
    EXPECT_EQ(block->GetSampleRate(), 48000);
    EXPECT_EQ(block->GetSampleFormat(), AV_SAMPLE_FMT_FLT);
    EXPECT_EQ(block->GetChannelCount(), 2);
    EXPECT_EQ(block->GetChannelLayout(), AV_CH_LAYOUT_STEREO);
    // Times are divided by 10 to go from 100-nanosecond units to microseconds: 10000000 becomes
    // 1000000 and the duration 100000 becomes 10000.
    EXPECT_EQ(block->GetTime(), 1000000);
    EXPECT_EQ(block->GetDuration(), 10000);
    // Interleaved samples share a single plane, so the whole input can be compared in one go.
    ASSERT_EQ(block->GetPlaneCount(), 1);
    EXPECT_EQ(std::memcmp(block->GetData(0), samples.data(), samples.size() * sizeof(float)), 0);
}

TEST(MFSample2Audio, SampleWithoutTimesGetsNoTimeAndADurationFromItsCount) {
    const auto converter =
        MFSample2Audio::Create(nullptr, AudioType(MFAudioFormat_PCM, 16, 44100, 1));
    const std::vector<int16_t> samples(441, 7);
    const auto block =
        converter->Convert(Sample(BytesOf(samples), std::nullopt, std::nullopt).Get());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->GetSampleFormat(), AV_SAMPLE_FMT_S16);
    EXPECT_EQ(block->GetChannelLayout(), AV_CH_LAYOUT_MONO) << "the default layout for one channel";
    EXPECT_EQ(block->GetSampleCount(), 441);
    EXPECT_EQ(block->GetTime(), NO_TIME);
    // With no duration on the sample it is derived from the count: 441 / 44100 s is 10 ms, or
    // 10000 microseconds. The time has no such source and stays NO_TIME.
    EXPECT_EQ(block->GetDuration(), 10000);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(block->GetData(0))[440], 7);
}

TEST(MFSample2Audio, ChannelMaskOrTheDefaultLayoutGivesTheLayout) {
    struct Case {
        UINT32 channels;
        std::optional<UINT32> mask;
        uint64_t layout;
    };
    // A mask is used only if its number of set bits equals the channel count. 0x3F and 0x60F both
    // have six bits and differ in back or side speakers; 0x103 has three bits. For two channels,
    // 0x3F has too many and 0x80000000 too few, so the default stereo layout is taken.
    const Case cases[] = {
        {6, 0x3F, AV_CH_LAYOUT_5POINT1_BACK},
        {6, 0x60F, AV_CH_LAYOUT_5POINT1},
        {6, std::nullopt, AV_CH_LAYOUT_5POINT1_BACK},  // FFmpeg's default for six
        {2, 0x3F, AV_CH_LAYOUT_STEREO},                // a mask of another count is not believed
        {2, 0x80000000u, AV_CH_LAYOUT_STEREO},
        {3, 0x103, AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT | AV_CH_BACK_CENTER},
    };
    for (const Case& c : cases) {
        const auto converter = MFSample2Audio::Create(
            nullptr, AudioType(MFAudioFormat_Float, 32, 48000, c.channels, c.mask));
        EXPECT_EQ(converter->GetSampleInfo().channelLayout, c.layout)
            << c.channels << " channels, mask " << c.mask.value_or(0);
        // One sample frame takes 4 bytes per channel for 32-bit float, so six channels need 24.
        EXPECT_EQ(converter->GetBlockAlign(), static_cast<int>(4 * c.channels));
    }
}

TEST(MFSample2Audio, DescriptionFillsWhatTheTypeLacks) {
    auto format = FormatCodecAudioFF::Create();
    format->SetSampleRate(22050);
    format->SetChannelCount(2);
    // The zeros leave rate and channel count out of the type, so both must come from the
    // description.
    const auto converter = MFSample2Audio::Create(format, AudioType(MFAudioFormat_PCM, 16, 0, 0));
    EXPECT_EQ(converter->GetSampleInfo().sampleRate, 22050);
    EXPECT_EQ(converter->GetSampleInfo().channelCount, 2);
}

TEST(MFSample2Audio, TypesItCannotConvertAreRefused) {
    // The first three are sample formats the converter does not take: 24-bit PCM, 64-bit float and
    // a compressed subtype.
    EXPECT_THROW(MFSample2Audio::Create(nullptr, AudioType(MFAudioFormat_PCM, 24, 48000, 2)),
                 MFException);
    EXPECT_THROW(MFSample2Audio::Create(nullptr, AudioType(MFAudioFormat_Float, 64, 48000, 2)),
                 MFException);
    EXPECT_THROW(MFSample2Audio::Create(nullptr, AudioType(MFAudioFormat_AAC, 16, 48000, 2)),
                 MFException);
    // With no description to fall back on, a missing rate or channel count is an error instead of
    // a guess.
    EXPECT_THROW(MFSample2Audio::Create(nullptr, AudioType(MFAudioFormat_PCM, 16, 0, 2)),
                 MFException);
    EXPECT_THROW(MFSample2Audio::Create(nullptr, AudioType(MFAudioFormat_PCM, 16, 48000, 0)),
                 MFException);
    // 65 channels are refused, whereas 40 are accepted further down even though no layout is known
    // for them.
    EXPECT_THROW(MFSample2Audio::Create(nullptr, AudioType(MFAudioFormat_PCM, 16, 48000, 65)),
                 MFException);
    // A missing type is a caller's mistake and raises a different exception from a type that is
    // merely unsupported.
    EXPECT_THROW(MFSample2Audio::Create(nullptr, nullptr), std::invalid_argument);
}

TEST(MFSample2Audio, EmptyOrBrokenSamples) {
    const auto converter =
        MFSample2Audio::Create(nullptr, AudioType(MFAudioFormat_Float, 32, 48000, 2));
    ComPtr<IMFSample> noBuffer;
    ASSERT_EQ(MFCreateSample(noBuffer.GetAddressOf()), S_OK);
    EXPECT_FALSE(converter->Convert(noBuffer.Get())) << "a sample without buffer gives nothing";
    EXPECT_FALSE(converter->Convert(Sample({}, 0, 0).Get())) << "an empty buffer gives nothing";
    // A stereo float frame has 8 bytes, so 12 bytes are 1.5 frames. Such a sample throws, unlike
    // the empty ones above, which return no block.
    EXPECT_THROW(converter->Convert(Sample(std::vector<uint8_t>(12), 0, 0).Get()), MFException)
        << "one and a half sample frames";
    EXPECT_THROW(converter->Convert(nullptr), std::invalid_argument);
}

TEST(MFSample2Audio, SeveralBuffersAreReadAsOne) {
    const auto converter =
        MFSample2Audio::Create(nullptr, AudioType(MFAudioFormat_PCM, 16, 8000, 1));
    // Two 16-bit values, 1 and 2, low byte first. The second write below adds a further buffer
    // with the value 3, so the converter has to join 4 and 2 bytes into three mono samples.
    ComPtr<IMFSample> sample = Sample({1, 0, 2, 0}, 0, std::nullopt);
    const uint8_t more[] = {3, 0};
    MediaBufferWriter(sample.Get()).Write(more, sizeof(more));
    const auto block = converter->Convert(sample.Get());
    ASSERT_TRUE(block);
    ASSERT_EQ(block->GetSampleCount(), 3);
    const auto* values = reinterpret_cast<const int16_t*>(block->GetData(0));
    EXPECT_EQ(values[0], 1);
    // The last value comes from the second buffer, which shows that reading does not stop after
    // the first.
    EXPECT_EQ(values[2], 3);
}

TEST(MFSample2Audio, UpdateFormatCodecWritesTheOutputParameters) {
    const auto converter =
        MFSample2Audio::Create(nullptr, AudioType(MFAudioFormat_Float, 32, 48000, 6, 0x60F));
    auto format = FormatCodecAudioFF::Create();
    // The description starts with a different rate, sample format and layout, so each check below
    // proves an overwrite. The planar format must give way to the interleaved one the converter
    // delivers.
    format->SetSampleRate(44100);
    format->SetSampleFormat(AV_SAMPLE_FMT_FLTP);
    format->SetChannelLayout(AV_CH_LAYOUT_STEREO);
    converter->UpdateFormatCodec(format);
    EXPECT_EQ(format->GetSampleRate(), 48000);
    EXPECT_EQ(format->GetSampleFormat(), AV_SAMPLE_FMT_FLT);
    EXPECT_EQ(format->GetChannelLayout(), AV_CH_LAYOUT_5POINT1);
    EXPECT_EQ(format->GetChannelCount(), 6);

    // There is no mask and no default layout for 40 channels, so the layout becomes 0 while the
    // count is kept. The same description is reused on purpose: its earlier 5.1 layout has to be
    // cleared, not left standing.
    const auto unknownLayout =
        MFSample2Audio::Create(nullptr, AudioType(MFAudioFormat_PCM, 16, 8000, 40));
    unknownLayout->UpdateFormatCodec(format);
    EXPECT_EQ(format->GetChannelLayout(), 0u);
    EXPECT_EQ(format->GetChannelCount(), 40);
    EXPECT_THROW(converter->UpdateFormatCodec(nullptr), std::invalid_argument);
}

}  // namespace
