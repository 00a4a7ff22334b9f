// Input media types built from host format descriptions and output types picked from what a
// (fake) transform offers.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeTransform.h"
#include "IsolatedDecoders.h"
#include "MFWrapper/DecoderTable.h"
#include "MFWrapper/FormatHelperCodec.h"
#include "MFWrapper/MFException.h"
#include "Platform/Transforms/FrameBuffer.h"
#include "Quorlen/Conf/FormatCodecAudioFF.h"
#include "Quorlen/Conf/FormatCodecVideoFF.h"
#include "Quorlen/Proc/BlobFF.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace {

using boost::intrusive_ptr;
using Microsoft::WRL::ComPtr;
using Quorlen::Conf::FormatCodecAudioFF;
using Quorlen::Conf::FormatCodecVideoFF;
using Quorlen::Conf::IFormatCodecAudio;
using Quorlen::Conf::IFormatCodecVideo;
using Quorlen::Proc::BlobFF;
using Quorlen::Proc::MediaType;
using Quorlen::Proc::MediaFoundation::CodecException;
using Quorlen::Proc::MediaFoundation::FormatHelperCodec;
using Quorlen::Proc::MediaFoundation::MFException;
using Quorlen::Proc::MediaFoundation::MFMediaType;
using Quorlen::Proc::MediaFoundation::TagHResult;
using TestSupport::FakeTransform;
namespace MF2FF = Quorlen::Proc::MediaFoundation::MF2FF;

using Bytes = std::vector<uint8_t>;

// Sets only the codec id and the size; a test adds whatever else it needs. A size of 0 by 0 serves
// as "unknown". The codec id is not checked, so a description may name a codec of another media
// type.
intrusive_ptr<IFormatCodecVideo> Video(const std::string& codec, int width, int height) {
    auto format = FormatCodecVideoFF::Create();
    format->SetCodecID(codec);
    format->SetWidth(width);
    format->SetHeight(height);
    return format;
}

// The layout is an FFmpeg channel mask, and no channel count is set beside it: a count in the
// resulting media type has to come from the mask, as 3 (front left and front right) gives 2
// channels.
intrusive_ptr<IFormatCodecAudio> Audio(const std::string& codec, int rate, uint64_t layout) {
    auto format = FormatCodecAudioFF::Create();
    format->SetCodecID(codec);
    format->SetSampleRate(rate);
    format->SetChannelLayout(layout);
    return format;
}

// A missing attribute is recorded as a failure, but the test goes on. The fallback is a value that
// no test expects; with 0 instead, the comparison for AAC payload type 0 would seem to match.
UINT32 U32(const MFMediaType& type, const GUID& key) {
    const auto value = type.GetUINT32(key);
    EXPECT_TRUE(value.has_value());
    return value.value_or(0xFFFFFFFFu);
}

// With bits at 0 the attribute is left out, as the video types need. Nothing checks that the
// subtype is uncompressed: one test passes AAC to get a type that must be skipped.
MFMediaType UncompressedType(const GUID& major, const GUID& subtype, UINT32 bits = 0) {
    MFMediaType type = MFMediaType::Create();
    type.SetGUID(MF_MT_MAJOR_TYPE, major);
    type.SetGUID(MF_MT_SUBTYPE, subtype);
    if (bits != 0) {
        type.SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
    }
    return type;
}

TEST(FormatHelperCodec, EveryKnownCodecHasAHelperOfItsSubtype) {
    struct Case {
        const char* codec;
        MediaType mediaType;
        GUID subtype;
    };
    // "aac" and "aac_latm" share one subtype, so the subtype does not tell them apart; the helper
    // has to keep the id it was created with, and the input type separates them by payload type.
    const Case cases[] = {
        {"h264", MediaType::Video, MFVideoFormat_H264},
        {"hevc", MediaType::Video, MFVideoFormat_HEVC},
        {"mpeg2video", MediaType::Video, MFVideoFormat_MPEG2},
        {"mpeg4", MediaType::Video, MFVideoFormat_MP4V},
        {"vc1", MediaType::Video, MFVideoFormat_WVC1},
        {"wmv3", MediaType::Video, MFVideoFormat_WMV3},
        {"mjpeg", MediaType::Video, MFVideoFormat_MJPG},
        {"vp8", MediaType::Video, MFVideoFormat_VP80},
        {"vp9", MediaType::Video, MFVideoFormat_VP90},
        {"av1", MediaType::Video, MFVideoFormat_AV1},
        {"aac", MediaType::Audio, MFAudioFormat_AAC},
        {"aac_latm", MediaType::Audio, MFAudioFormat_AAC},
        {"mp3", MediaType::Audio, MFAudioFormat_MP3},
        {"mp2", MediaType::Audio, MFAudioFormat_MPEG},
        {"ac3", MediaType::Audio, MFAudioFormat_Dolby_AC3},
        {"eac3", MediaType::Audio, MFAudioFormat_Dolby_DDPlus},
        {"flac", MediaType::Audio, MFAudioFormat_FLAC},
        {"alac", MediaType::Audio, MFAudioFormat_ALAC},
        {"opus", MediaType::Audio, MFAudioFormat_Opus},
        {"vorbis", MediaType::Audio, MFAudioFormat_Vorbis},
        {"pcm_s16le", MediaType::Audio, MFAudioFormat_PCM},
        {"pcm_f32le", MediaType::Audio, MFAudioFormat_Float},
    };
    for (const Case& c : cases) {
        const auto helper = FormatHelperCodec::Create(c.codec);
        // Stops the test here, since the lines below dereference the helper.
        ASSERT_TRUE(helper) << c.codec;
        EXPECT_EQ(helper->GetCodecID(), c.codec);
        EXPECT_EQ(helper->GetMediaType(), c.mediaType) << c.codec;
        EXPECT_EQ(helper->GetSubtype(), c.subtype) << c.codec;
    }
    // An id without a helper gives an empty pointer and no exception, so a caller must test the
    // result before using it. Matching is by exact case, unlike that of the names in the white and
    // black lists.
    EXPECT_FALSE(FormatHelperCodec::Create("rawvideo"));
    EXPECT_FALSE(FormatHelperCodec::Create(""));
    EXPECT_FALSE(FormatHelperCodec::Create("H264")) << "codec ids compare exactly";
}

TEST(FormatHelperCodec, VideoInputTypeCarriesWhatTheDescriptionKnows) {
    auto format = Video("h264", 1920, 1080);
    format->SetFrameRate({30000, 1001});
    format->SetSampleAspectRatio({4, 3});
    format->SetFieldOrder(Quorlen::Conf::FIELD_ORDER_BB);
    format->SetBitRate(5000000);
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42};
    format->SetExtraData(BlobFF::Create(sps.data(), sps.size()));

    const MFMediaType type = FormatHelperCodec::Create("h264")->GetDecoderInputMediaType(format);
    EXPECT_EQ(type.GetGUID(MF_MT_MAJOR_TYPE), MFMediaType_Video);
    EXPECT_EQ(type.GetGUID(MF_MT_SUBTYPE), MFVideoFormat_H264);
    // Media Foundation packs such a pair into one 64-bit value with the first number in the upper
    // half: 1920 by 1080 becomes (1920 << 32) | 1080. Frame rate and aspect ratio follow the same
    // rule, numerator on top, so 30000/1001 keeps its exact fraction.
    EXPECT_EQ(type.GetUINT64(MF_MT_FRAME_SIZE), (1920ull << 32) | 1080);
    EXPECT_EQ(type.GetUINT64(MF_MT_FRAME_RATE), (30000ull << 32) | 1001);
    EXPECT_EQ(type.GetUINT64(MF_MT_PIXEL_ASPECT_RATIO), (4ull << 32) | 3);
    EXPECT_EQ(U32(type, MF_MT_INTERLACE_MODE), MFVideoInterlace_FieldInterleavedLowerFirst);
    EXPECT_EQ(U32(type, MF_MT_AVG_BITRATE), 5000000u);
    // The bytes must arrive unchanged, start code included, and under this key only; the user data
    // stays unset.
    EXPECT_EQ(type.GetBlob(MF_MT_MPEG_SEQUENCE_HEADER), sps);
    EXPECT_FALSE(type.Has(MF_MT_USER_DATA));

    // Unknown values are left out, except a square pixel aspect ratio.
    const MFMediaType bare =
        FormatHelperCodec::Create("vp9")->GetDecoderInputMediaType(Video("vp9", 0, 0));
    // A size of 0 by 0 has to leave the attribute out. Writing it as 0 would state a size where
    // there is none, and a reader could not tell the two apart.
    EXPECT_FALSE(bare.Has(MF_MT_FRAME_SIZE));
    EXPECT_FALSE(bare.Has(MF_MT_FRAME_RATE));
    EXPECT_FALSE(bare.Has(MF_MT_INTERLACE_MODE));
    EXPECT_FALSE(bare.Has(MF_MT_USER_DATA));
    EXPECT_EQ(bare.GetUINT64(MF_MT_PIXEL_ASPECT_RATIO), (1ull << 32) | 1);
}

TEST(FormatHelperCodec, ExtraDataGoesToTheSequenceHeaderOrTheUserData) {
    const Bytes extra = {0x01, 0x02, 0x03};
    struct Case {
        const char* codec;
        GUID key;
    };
    const Case cases[] = {
        {"h264", MF_MT_MPEG_SEQUENCE_HEADER},
        {"hevc", MF_MT_MPEG_SEQUENCE_HEADER},
        {"mpeg2video", MF_MT_MPEG_SEQUENCE_HEADER},
        {"vc1", MF_MT_MPEG_SEQUENCE_HEADER},
        {"wmv3", MF_MT_MPEG_SEQUENCE_HEADER},
        {"mpeg4", MF_MT_USER_DATA},
        {"vp9", MF_MT_USER_DATA},
        {"av1", MF_MT_USER_DATA},
    };
    for (const Case& c : cases) {
        auto format = Video(c.codec, 64, 48);
        format->SetExtraData(BlobFF::Create(extra.data(), extra.size()));
        const MFMediaType type =
            FormatHelperCodec::Create(c.codec)->GetDecoderInputMediaType(format);
        EXPECT_EQ(type.GetBlob(c.key), extra) << c.codec;
        // Picks the key that this case does not use, so a helper that stored the extradata under
        // both keys would fail.
        const GUID other = c.key == MF_MT_USER_DATA ? MF_MT_MPEG_SEQUENCE_HEADER : MF_MT_USER_DATA;
        EXPECT_FALSE(type.Has(other)) << c.codec;
    }
}

TEST(FormatHelperCodec, FieldOrderBecomesTheInterlaceMode) {
    struct Case {
        int fieldOrder;
        // Empty when the attribute must be absent. GetUINT32 also returns an optional, so one
        // comparison below covers both a wrong mode and a mode written for an unknown field order.
        std::optional<UINT32> mode;
    };
    const Case cases[] = {
        {Quorlen::Conf::FIELD_ORDER_UNKNOWN, std::nullopt},
        {Quorlen::Conf::FIELD_ORDER_PROGRESSIVE, MFVideoInterlace_Progressive},
        {Quorlen::Conf::FIELD_ORDER_TT, MFVideoInterlace_FieldInterleavedUpperFirst},
        {Quorlen::Conf::FIELD_ORDER_BB, MFVideoInterlace_FieldInterleavedLowerFirst},
        // FFmpeg writes TB for top-field-first pictures, BT for bottom-field-first ones.
        {Quorlen::Conf::FIELD_ORDER_TB, MFVideoInterlace_FieldInterleavedUpperFirst},
        {Quorlen::Conf::FIELD_ORDER_BT, MFVideoInterlace_FieldInterleavedLowerFirst},
    };
    for (const Case& c : cases) {
        auto format = Video("mpeg2video", 720, 576);
        format->SetFieldOrder(c.fieldOrder);
        const auto type = FormatHelperCodec::Create("mpeg2video")->GetDecoderInputMediaType(format);
        EXPECT_EQ(type.GetUINT32(MF_MT_INTERLACE_MODE), c.mode) << "field order " << c.fieldOrder;
    }
}

TEST(FormatHelperCodec, AudioInputTypeCarriesWhatTheDescriptionKnows) {
    auto format = Audio("mp3", 44100, AV_CH_LAYOUT_STEREO);
    format->SetBitRate(128000);
    const MFMediaType type = FormatHelperCodec::Create("mp3")->GetDecoderInputMediaType(format);
    EXPECT_EQ(type.GetGUID(MF_MT_MAJOR_TYPE), MFMediaType_Audio);
    EXPECT_EQ(type.GetGUID(MF_MT_SUBTYPE), MFAudioFormat_MP3);
    EXPECT_EQ(U32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND), 44100u);
    EXPECT_EQ(U32(type, MF_MT_AUDIO_NUM_CHANNELS), 2u);
    // The mask for stereo is 3, one bit each for front left and front right; the count of 2 above
    // is the number of bits set in it.
    EXPECT_EQ(U32(type, MF_MT_AUDIO_CHANNEL_MASK), 3u);
    EXPECT_EQ(U32(type, MF_MT_AVG_BITRATE), 128000u);
    // Derived from the bit rate: 128000 bits per second / 8 = 16000 bytes per second.
    EXPECT_EQ(U32(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND), 16000u);
    // The description gave no sample size and no extradata, so neither attribute may be made up.
    EXPECT_FALSE(type.Has(MF_MT_AUDIO_BITS_PER_SAMPLE));
    EXPECT_FALSE(type.Has(MF_MT_USER_DATA));

    // A second codec covers what the MP3 description lacks: more than two channels, a sample size
    // and extradata. The 5.1 mask has six bits set, which gives the 6 channels, and it is passed
    // on with the same bits.
    auto flac = Audio("flac", 48000, AV_CH_LAYOUT_5POINT1);
    flac->SetBitsPerSample(24);
    const Bytes streamInfo(34, 0x11);
    flac->SetExtraData(BlobFF::Create(streamInfo.data(), streamInfo.size()));
    const MFMediaType flacType = FormatHelperCodec::Create("flac")->GetDecoderInputMediaType(flac);
    EXPECT_EQ(U32(flacType, MF_MT_AUDIO_NUM_CHANNELS), 6u);
    EXPECT_EQ(U32(flacType, MF_MT_AUDIO_CHANNEL_MASK), static_cast<UINT32>(AV_CH_LAYOUT_5POINT1));
    EXPECT_EQ(U32(flacType, MF_MT_AUDIO_BITS_PER_SAMPLE), 24u);
    EXPECT_EQ(flacType.GetBlob(MF_MT_USER_DATA), streamInfo);
}

TEST(FormatHelperCodec, PcmInputTypeHasBitsAndBlockAlignment) {
    struct Case {
        const char* codec;
        GUID subtype;
        UINT32 bits;
    };
    const Case cases[] = {
        {"pcm_u8", MFAudioFormat_PCM, 8},       {"pcm_s16le", MFAudioFormat_PCM, 16},
        {"pcm_s24le", MFAudioFormat_PCM, 24},   {"pcm_s32le", MFAudioFormat_PCM, 32},
        {"pcm_f32le", MFAudioFormat_Float, 32},
    };
    for (const Case& c : cases) {
        // The description carries no sample size, so the bits must follow from the codec id alone.
        const auto type = FormatHelperCodec::Create(c.codec)->GetDecoderInputMediaType(
            Audio(c.codec, 8000, AV_CH_LAYOUT_STEREO));
        EXPECT_EQ(type.GetGUID(MF_MT_SUBTYPE), c.subtype) << c.codec;
        EXPECT_EQ(U32(type, MF_MT_AUDIO_BITS_PER_SAMPLE), c.bits) << c.codec;
        // One block is a sample for every channel: for pcm_s24le, 2 channels * 24 bits / 8 = 6
        // bytes. At 8000 Hz that makes 48000 bytes per second, the value checked next.
        EXPECT_EQ(U32(type, MF_MT_AUDIO_BLOCK_ALIGNMENT), 2 * c.bits / 8) << c.codec;
        EXPECT_EQ(U32(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND), 8000 * 2 * c.bits / 8) << c.codec;
    }
    // Without a rate and channels neither figure can be worked out. PCM is refused in that case,
    // whereas the VP9 type above merely leaves out what it does not know.
    EXPECT_THROW(
        FormatHelperCodec::Create("pcm_s16le")->GetDecoderInputMediaType(Audio("pcm_s16le", 0, 0)),
        MFException);
}

// The 12 bytes that follow WAVEFORMATEX in HEAACWAVEINFO, then the AudioSpecificConfig.
Bytes AacUserData(uint8_t payloadType, const Bytes& config) {
    // Little-endian 16-bit fields: the payload type, then 0x00FE as the profile level, which
    // matches the attribute checked in the raw AAC test; the other eight bytes are zero.
    const Bytes info = {payloadType, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Sized once: GCC 12 misreads growing a 12-byte vector by insert as a read past its end.
    Bytes data(info.size() + config.size());
    // The inner copy returns the position after the 12 info bytes, and the outer one continues
    // from there. A two-byte configuration gives 14 bytes in all, an empty one just the 12.
    std::copy(config.begin(), config.end(), std::copy(info.begin(), info.end(), data.begin()));
    return data;
}

// Whether ADTS headers are kept depends on the registered decoders and on the black list. The
// fixture therefore isolates the first and empties the lists after each test, because one test
// here hides the ADTS input.
class AacInputType : public ::testing::Test {
  protected:
    void TearDown() override { MF2FF::RegisterDecoders({}, {}); }

    MFMediaType TypeOf(const std::string& codec, const std::string& container, const Bytes& extra) {
        auto format = Audio(codec, 44100, AV_CH_LAYOUT_STEREO);
        format->SetContainerName(container);
        // Empty bytes mean that no extradata is set at all, rather than a blob of length zero.
        if (!extra.empty()) {
            format->SetExtraData(BlobFF::Create(extra.data(), extra.size()));
        }
        return FormatHelperCodec::Create(codec)->GetDecoderInputMediaType(format);
    }

    MFWrapperTest::IsolatedDecoders m_isolated;
};

TEST_F(AacInputType, RawAacCarriesItsConfigurationAfterTheWaveInfo) {
    // In bits this is 00010 0100 0010 000: object type 2, rate index 4 and channel configuration
    // 2. It agrees with the 44100 Hz stereo description that TypeOf builds.
    const Bytes config = {0x12, 0x10};  // AAC LC, 44100 Hz, 2 channels
    const MFMediaType type = TypeOf("aac", "mov,mp4,m4a,3gp,3g2,mj2", config);
    EXPECT_EQ(type.GetGUID(MF_MT_SUBTYPE), MFAudioFormat_AAC);
    EXPECT_EQ(U32(type, MF_MT_AAC_PAYLOAD_TYPE), 0u);
    EXPECT_EQ(U32(type, MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION), 0xFEu);
    EXPECT_EQ(type.GetBlob(MF_MT_USER_DATA), AacUserData(0, config));
}

TEST_F(AacInputType, PayloadTypeFollowsTheStream) {
    const Bytes config = {0x12, 0x10};
    // Starts with the twelve set bits of the ADTS sync word, so it is a frame header and not a
    // configuration. The case using it expects none in the user data, only the 12 info bytes.
    const Bytes adtsHeader = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};

    // An ADTS container keeps its headers only when the decoder takes them.
    TestSupport::FakeTransformRegistration::Options options;
    options.category = MFT_CATEGORY_AUDIO_DECODER;
    options.input = {MFMediaType_Audio, MFAudioFormat_AAC};
    options.output = {MFMediaType_Audio, MFAudioFormat_Float};
    // Keeps the fake from adding a decoder entry of its own. The registration below makes the only
    // one and lists ADTS as a second input, which the options have no room for.
    options.registerAsDecoder = false;
    TestSupport::FakeTransformRegistration fake(options);
    MFWrapperTest::DecoderRegistration registration(
        options.clsid, MFT_CATEGORY_AUDIO_DECODER, L"Fake AAC",
        {{MFMediaType_Audio, MFAudioFormat_AAC}, {MFMediaType_Audio, MFAudioFormat_ADTS}},
        {options.output});
    // The cases that expect payload type 1 rest on this, so the test stops here if the
    // registration did not take effect.
    ASSERT_TRUE(MF2FF::ADTSDecoderRegistered());

    struct Case {
        const char* name;
        const char* codec;
        const char* container;
        Bytes extra;
        bool hideAdts;
        uint8_t payload;
        Bytes userConfig;
    };
    // LATM gives 3 by its codec id. For plain "aac", missing extradata or an ADTS header gives 1.
    // With a real configuration the container decides: "mpegts" gives 1 while the decoder's ADTS
    // input is offered and 0 once it is hidden, and MP4 gives 0.
    const Case cases[] = {
        {"no configuration: ADTS", "aac", "mpegts", {}, false, 1, {}},
        {"ADTS header as extradata: ADTS", "aac", "aac", adtsHeader, false, 1, {}},
        {"ADTS container with a configuration", "aac", "mpegts", config, false, 1, config},
        {"ADTS container, ADTS input hidden: stripped", "aac", "mpegts", config, true, 0, config},
        {"MP4 with a configuration", "aac", "mov,mp4,m4a,3gp,3g2,mj2", config, false, 0, config},
        {"LATM", "aac_latm", "mpegts", {}, false, 3, {}},
    };
    for (const Case& c : cases) {
        // Set anew in every round, so the case that hides the ADTS input does not affect the ones
        // after it.
        MF2FF::RegisterDecoders(
            {}, c.hideAdts ? std::vector<std::string>{"aac_adts"} : std::vector<std::string>{});
        const MFMediaType type = TypeOf(c.codec, c.container, c.extra);
        EXPECT_EQ(U32(type, MF_MT_AAC_PAYLOAD_TYPE), c.payload) << c.name;
        // The payload type is stored twice, as an attribute and in the first bytes of the user
        // data, and the two must agree.
        EXPECT_EQ(type.GetBlob(MF_MT_USER_DATA), AacUserData(c.payload, c.userConfig)) << c.name;
    }
}

TEST(FormatHelperCodec, DescriptionOfTheWrongMediaTypeIsRefused) {
    const auto videoHelper = FormatHelperCodec::Create("h264");
    const auto audioHelper = FormatHelperCodec::Create("aac");
    // The description names the helper's own codec, so the refusal has to come from its kind,
    // audio against video, and not from a differing id.
    EXPECT_THROW(videoHelper->GetDecoderInputMediaType(Audio("h264", 44100, 3)), MFException);
    EXPECT_THROW(audioHelper->GetDecoderInputMediaType(Video("aac", 64, 64)), MFException);
    // A null description is an error of the caller and is reported by a different exception type
    // than an unsuitable one.
    EXPECT_THROW(videoHelper->GetDecoderInputMediaType(nullptr), std::invalid_argument);
}

class OutputType : public ::testing::Test {
  protected:
    // Built anew for each test and offering no output types at first. Tests add them in the order
    // the transform is to list them, and that order counts as its preference.
    ComPtr<FakeTransform> m_transform = FakeTransform::Create();
};

TEST_F(OutputType, AudioPrefersTheDescriptionsSampleFormatThenTheTransformsOrder) {
    // Offered first but compressed, so it must be passed over: a description without a sample
    // format expects float, the second entry, and not this one.
    m_transform->AddOutputAvailableType(
        UncompressedType(MFMediaType_Audio, MFAudioFormat_AAC, 16).Get());
    m_transform->AddOutputAvailableType(
        UncompressedType(MFMediaType_Audio, MFAudioFormat_Float, 32).Get());
    m_transform->AddOutputAvailableType(
        UncompressedType(MFMediaType_Audio, MFAudioFormat_PCM, 16).Get());
    const auto helper = FormatHelperCodec::Create("aac");

    struct Case {
        int sampleFormat;
        GUID subtype;
    };
    // Planar and interleaved formats lead to the same subtype, S16 and S16P both to PCM. PCM is
    // offered last, so those two cases can succeed only through the description's preference.
    const Case cases[] = {
        {AV_SAMPLE_FMT_FLTP, MFAudioFormat_Float},
        {AV_SAMPLE_FMT_NONE, MFAudioFormat_Float},
        {AV_SAMPLE_FMT_S16, MFAudioFormat_PCM},
        {AV_SAMPLE_FMT_S16P, MFAudioFormat_PCM},
    };
    for (const Case& c : cases) {
        auto format = Audio("aac", 44100, AV_CH_LAYOUT_STEREO);
        format->SetSampleFormat(c.sampleFormat);
        const MFMediaType type = helper->GetDecoderOutputMediaType(format, m_transform.Get());
        EXPECT_EQ(type.GetGUID(MF_MT_SUBTYPE), c.subtype) << "sample format " << c.sampleFormat;
    }
}

TEST_F(OutputType, VideoPrefersTheDescriptionsPixelFormatThenTheTransformsOrder) {
    // Listed first and still never expected below: a subtype the helper cannot use does not count
    // in the transform's order, so the fallback is I420, the next entry.
    m_transform->AddOutputAvailableType(
        UncompressedType(MFMediaType_Video, MFVideoFormat_YUY2).Get());
    m_transform->AddOutputAvailableType(
        UncompressedType(MFMediaType_Video, MFVideoFormat_I420).Get());
    m_transform->AddOutputAvailableType(
        UncompressedType(MFMediaType_Video, MFVideoFormat_NV12).Get());
    m_transform->AddOutputAvailableType(
        UncompressedType(MFMediaType_Video, MFVideoFormat_P010).Get());
    const auto helper = FormatHelperCodec::Create("hevc");

    struct Case {
        AVPixelFormat pixelFormat;
        GUID subtype;
    };
    // The description's format wins where a matching subtype is offered, as P010 does for 10-bit
    // 4:2:0. YUV444P has no counterpart in this list and ends at I420, just like a description
    // without a pixel format.
    const Case cases[] = {
        {AV_PIX_FMT_NONE, MFVideoFormat_I420},    {AV_PIX_FMT_YUV420P, MFVideoFormat_I420},
        {AV_PIX_FMT_NV12, MFVideoFormat_NV12},    {AV_PIX_FMT_YUV420P10LE, MFVideoFormat_P010},
        {AV_PIX_FMT_YUV444P, MFVideoFormat_I420},
    };
    for (const Case& c : cases) {
        auto format = Video("hevc", 64, 64);
        format->SetPixelFormat(c.pixelFormat);
        const MFMediaType type = helper->GetDecoderOutputMediaType(format, m_transform.Get());
        EXPECT_EQ(type.GetGUID(MF_MT_SUBTYPE), c.subtype) << "pixel format " << c.pixelFormat;
    }
}

TEST_F(OutputType, VideoTakesTheFullChromaSubtypeOfTheDescription) {
    // I420 comes first, so a helper that ignored the description would return it every time; the
    // 4:2:2 and 4:4:4 results can only come from a match.
    for (const GUID& subtype : {MFVideoFormat_I420, MFVideoFormat_I422, MFVideoFormat_I444,
                                MFVideoFormat_I210, MFVideoFormat_I410}) {
        m_transform->AddOutputAvailableType(UncompressedType(MFMediaType_Video, subtype).Get());
    }
    const auto helper = FormatHelperCodec::Create("h264");
    const struct {
        AVPixelFormat pixelFormat;
        GUID subtype;
    } cases[] = {
        {AV_PIX_FMT_YUV422P, MFVideoFormat_I422},     {AV_PIX_FMT_YUVJ422P, MFVideoFormat_I422},
        {AV_PIX_FMT_YUV444P, MFVideoFormat_I444},     {AV_PIX_FMT_YUVJ444P, MFVideoFormat_I444},
        {AV_PIX_FMT_YUV422P10LE, MFVideoFormat_I210}, {AV_PIX_FMT_YUV444P10LE, MFVideoFormat_I410},
        {AV_PIX_FMT_YUV420P, MFVideoFormat_I420},
    };
    for (const auto& c : cases) {
        auto format = Video("h264", 64, 64);
        format->SetPixelFormat(c.pixelFormat);
        const MFMediaType type = helper->GetDecoderOutputMediaType(format, m_transform.Get());
        EXPECT_EQ(type.GetGUID(MF_MT_SUBTYPE), c.subtype) << "pixel format " << c.pixelFormat;
    }
}

// A platform transform offers nothing for pictures it would have to reduce, and names their
// format on its attributes; the refusal names it too.
TEST_F(OutputType, NoTypeForTheDecodedPicturesNamesTheirPixelFormat) {
    // No output type is added, and the description below has no pixel format, so the name in the
    // message can come only from this attribute.
    m_transform->attributes()->SetUINT32(PLATFORM_MFT_DECODED_PIXEL_FORMAT, AV_PIX_FMT_YUV420P12LE);
    try {
        FormatHelperCodec::Create("hevc")->GetDecoderOutputMediaType(Video("hevc", 64, 64),
                                                                     m_transform.Get());
        FAIL() << "no exception";
    } catch (const MFException& e) {
        const std::string* description = boost::get_error_info<Quorlen::TagDescription>(e);
        // The lookup gives a null pointer when the exception lacks that detail, so the test has to
        // stop before the dereference. The same holds for the result code below.
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(*description, "Unsupported pixel format:yuv420p12le in the decoded pictures");
        const long* hr = boost::get_error_info<TagHResult>(e);
        ASSERT_NE(hr, nullptr);
        EXPECT_EQ(*hr, MF_E_INVALIDMEDIATYPE);
    }
}

TEST_F(OutputType, NothingConvertibleIsAnError) {
    m_transform->AddOutputAvailableType(
        UncompressedType(MFMediaType_Video, MFVideoFormat_YUY2).Get());
    EXPECT_THROW(FormatHelperCodec::Create("h264")->GetDecoderOutputMediaType(Video("h264", 64, 64),
                                                                              m_transform.Get()),
                 MFException);
    // A new fake is needed, since m_transform already offers YUY2. An empty list and a list with
    // nothing usable must end in the same exception type, while a null transform is an invalid
    // argument.
    ComPtr<FakeTransform> empty = FakeTransform::Create();
    EXPECT_THROW(FormatHelperCodec::Create("aac")->GetDecoderOutputMediaType(Audio("aac", 44100, 3),
                                                                             empty.Get()),
                 MFException);
    EXPECT_THROW(FormatHelperCodec::Create("aac")->GetDecoderOutputMediaType(Audio("aac", 44100, 3),
                                                                             nullptr),
                 std::invalid_argument);
}

TEST_F(OutputType, AFailingListCarriesItsResult) {
    // This is not MF_E_NO_MORE_TYPES, the code that marks the normal end of the list, so it has to
    // be reported as a failure and not taken for a transform that offers nothing.
    m_transform->SetDefaultResult(FakeTransform::Method::GetOutputAvailableType,
                                  MF_E_TRANSFORM_TYPE_NOT_SET);
    try {
        FormatHelperCodec::Create("h264")->GetDecoderOutputMediaType(Video("h264", 64, 64),
                                                                     m_transform.Get());
        FAIL() << "no exception";
    } catch (const CodecException& e) {
        // The transform's own code must reach the caller unchanged; a general code in its place
        // would hide why the listing failed.
        const long* hr = boost::get_error_info<TagHResult>(e);
        ASSERT_NE(hr, nullptr);
        EXPECT_EQ(*hr, MF_E_TRANSFORM_TYPE_NOT_SET);
    }
}

}  // namespace
