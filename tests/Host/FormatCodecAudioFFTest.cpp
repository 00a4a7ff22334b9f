/*
 * Checks the FFmpeg-backed audio format description: how it is filled from AVCodecParameters, how
 * it is copied and how two descriptions are compared. The tests that need filled parameters start
 * from one AAC stereo set and alter a field where a case calls for it. The format takes its own
 * copy of the parameters, and the clone and compare tests build on that by changing one object and
 * looking at the other. The first test instead pins the vtable positions of three interface
 * methods, and the last follows the channel count and layout setters as they adjust each other.
 */
#include "Quorlen/Conf/FormatCodecAudioFF.h"

#include <cstring>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Quorlen/Conf/FormatCodecVideoFF.h"
#include "Quorlen/Proc/BlobFF.h"
#include "VtableSlot.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

using Quorlen::Conf::FormatCodecAudioFF;
using Quorlen::Conf::IFormat;
using Quorlen::Conf::IFormatCodec;
using Quorlen::Conf::IFormatCodecAudio;
using Quorlen::Conf::SampleInfo;
using Quorlen::Proc::BlobFF;
using Quorlen::Test::VtableSlot;

TEST(FormatCodec, SlotsAreTheBinaryContract) {
    // Adding or reordering virtual methods ahead of these shifts their slots, and a caller built
    // against the old layout would then reach a different method.
    EXPECT_EQ(VtableSlot(&IFormat::Compare), 4);
    EXPECT_EQ(VtableSlot(&IFormatCodec::SetExtraData), 9);
    EXPECT_EQ(VtableSlot(&IFormatCodec::GetExtraData), 10);
}

// avcodec_parameters_free takes the address of a pointer and clears it, so the by-value copy p is
// enough. It also releases the extradata and the channel layout.
struct ParametersDeleter {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

// The caller owns the result and may change fields before passing it to Create.
ParametersPtr AacParameters() {
    ParametersPtr parameters(avcodec_parameters_alloc());
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_AAC;
    parameters->sample_rate = 44100;
    parameters->format = AV_SAMPLE_FMT_FLTP;
    // Fills the whole layout structure from the mask, including the channel count of 2 that the
    // tests read back.
    av_channel_layout_from_mask(&parameters->ch_layout, AV_CH_LAYOUT_STEREO);
    parameters->frame_size = 1024;
    parameters->bit_rate = 128000;
    parameters->profile = FF_PROFILE_AAC_LOW;
    // The extradata must come from FFmpeg's allocator, because freeing the parameters releases it
    // with av_free. The zeroed padding lets FFmpeg's readers run past the end and is not counted
    // in extradata_size, which stays 2.
    parameters->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    parameters->extradata[0] = 0x12;
    parameters->extradata[1] = 0x10;
    parameters->extradata_size = 2;
    return parameters;
}

TEST(FormatCodecAudioFF, EmptyDescriptionHasNoValues) {
    auto format = FormatCodecAudioFF::Create();
    EXPECT_EQ(format->GetCodecID(), IFormatCodec::CODEC_ID_NONE);
    EXPECT_FALSE(format->ExistsCodecID());
    EXPECT_EQ(format->GetExtraData(), nullptr);
    // The sample format is -1, AV_SAMPLE_FMT_NONE, because 0 already means unsigned 8-bit samples.
    EXPECT_EQ(format->GetSampleInfo(), (SampleInfo{0, -1, 0, 0}));
    EXPECT_EQ(format->GetMediaType(), Quorlen::Proc::MediaType::Audio);
    EXPECT_FALSE(format->IsLossless());
}

TEST(FormatCodecAudioFF, CreateFromParametersCopiesEveryField) {
    auto parameters = AacParameters();
    auto format = FormatCodecAudioFF::Create(parameters.get(), "adts");
    EXPECT_EQ(format->GetCodecID(), IFormatCodecAudio::CODEC_ID_AAC);
    EXPECT_TRUE(format->ExistsCodecID());
    EXPECT_EQ(format->GetContainerName(), "adts");
    EXPECT_EQ(format->GetSampleRate(), 44100);
    EXPECT_EQ(format->GetSampleFormat(), AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(format->GetChannelLayout(), AV_CH_LAYOUT_STEREO);
    EXPECT_EQ(format->GetChannelCount(), 2);
    EXPECT_EQ(format->GetFrameSize(), 1024);
    EXPECT_EQ(format->GetBitRate(), 128000);
    EXPECT_EQ(format->GetProfile(), FF_PROFILE_AAC_LOW);
    EXPECT_FALSE(format->IsLossless());
    EXPECT_EQ(format->GetSampleInfo(),
              (SampleInfo{44100, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 2}));
    auto extraData = format->GetExtraData();
    // The lines below dereference the blob, so a null has to end the test here.
    ASSERT_NE(extraData, nullptr);
    ASSERT_EQ(extraData->GetSize(), 2u);
    // A different address proves the bytes were copied, so the format does not depend on the
    // lifetime of the parameters.
    EXPECT_NE(extraData->GetData(), parameters->extradata);
    EXPECT_EQ(extraData->GetData()[0], 0x12);
    EXPECT_EQ(extraData->GetData()[1], 0x10);
    EXPECT_NE(format->ToString().find("aac"), std::string::npos) << format->ToString();
}

TEST(FormatCodecAudioFF, LosslessComesFromTheCodec) {
    auto parameters = AacParameters();
    // The remaining fields keep their AAC values, with which IsLossless is false, so the change of
    // result does not come from sample rate, format or bit rate.
    parameters->codec_id = AV_CODEC_ID_FLAC;
    auto format = FormatCodecAudioFF::Create(parameters.get(), "flac");
    EXPECT_EQ(format->GetCodecID(), IFormatCodecAudio::CODEC_ID_FLAC);
    EXPECT_TRUE(format->IsLossless());
}

TEST(FormatCodecAudioFF, CreateRejectsMissingOrVideoParameters) {
    EXPECT_THROW(FormatCodecAudioFF::Create(nullptr, ""), std::invalid_argument);
    auto parameters = AacParameters();
    // Everything else stays valid, so the exception can only be due to the media type.
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    EXPECT_THROW(FormatCodecAudioFF::Create(parameters.get(), ""), std::invalid_argument);
}

TEST(FormatCodecAudioFF, CloneIsIndependent) {
    auto parameters = AacParameters();
    auto format = FormatCodecAudioFF::Create(parameters.get(), "adts");
    auto clone = format->Clone();
    EXPECT_NE(clone.get(), format.get());
    EXPECT_TRUE(clone->Compare(*format));
    EXPECT_TRUE(format->Compare(*clone));
    ASSERT_NE(clone->GetExtraData(), nullptr);
    EXPECT_NE(clone->GetExtraData().get(), format->GetExtraData().get());

    // Written through the clone's blob: if the two formats shared it, the original would read 0xFF
    // here instead of 0x12.
    clone->GetExtraData()->GetWritableData()[0] = 0xFF;
    clone->SetSampleRate(48000);
    clone->SetLossless(true);
    EXPECT_EQ(format->GetExtraData()->GetData()[0], 0x12);
    EXPECT_EQ(format->GetSampleRate(), 44100);
    EXPECT_FALSE(format->IsLossless());
}

TEST(FormatCodecAudioFF, CompareSeesEveryField) {
    auto parameters = AacParameters();
    auto original = FormatCodecAudioFF::Create(parameters.get(), "adts");
    // Same length as the original extradata and different only in the second byte, 0x11 against
    // 0x10, so comparing sizes alone would not notice it.
    const uint8_t otherBytes[] = {0x12, 0x11};
    struct Case {
        const char* name;
        // Each change works through the interface, so the table exercises the public setters.
        std::function<void(IFormatCodecAudio&)> change;
    } cases[] = {
        {"codec id", [](auto& f) { f.SetCodecID(IFormatCodecAudio::CODEC_ID_MP3); }},
        {"container", [](auto& f) { f.SetContainerName("mov,mp4,m4a,3gp,3g2,mj2"); }},
        {"lossless", [](auto& f) { f.SetLossless(true); }},
        {"bit rate", [](auto& f) { f.SetBitRate(64000); }},
        {"profile", [](auto& f) { f.SetProfile(FF_PROFILE_AAC_HE); }},
        {"level", [](auto& f) { f.SetLevel(2); }},
        {"codec tag", [](auto& f) { f.SetCodecTag(0xFF); }},
        {"extradata bytes", [&](auto& f) { f.SetExtraData(BlobFF::Create(otherBytes, 2)); }},
        {"extradata removed", [](auto& f) { f.SetExtraData(nullptr); }},
        {"sample rate", [](auto& f) { f.SetSampleRate(48000); }},
        {"sample format", [](auto& f) { f.SetSampleFormat(AV_SAMPLE_FMT_S16); }},
        {"channel layout", [](auto& f) { f.SetChannelLayout(AV_CH_LAYOUT_5POINT1); }},
        {"channel count", [](auto& f) { f.SetChannelCount(1); }},
        {"frame size", [](auto& f) { f.SetFrameSize(960); }},
        {"block align", [](auto& f) { f.SetBlockAlign(4); }},
        {"bits per sample", [](auto& f) { f.SetBitsPerSample(16); }},
    };
    for (const Case& c : cases) {
        // A fresh clone for each case keeps one change from hiding another.
        auto changed = original->Clone();
        c.change(*changed);
        // Compare is asked in both directions because each object runs its own side of the check.
        // With the extradata removed, this puts the null once on the left and once on the right.
        EXPECT_FALSE(changed->Compare(*original)) << c.name;
        EXPECT_FALSE(original->Compare(*changed)) << c.name;
    }
    auto sameBytes = original->Clone();
    // A separate blob with equal contents, so equality cannot come from matching pointers.
    sameBytes->SetExtraData(BlobFF::Create(parameters->extradata, 2));
    EXPECT_TRUE(sameBytes->Compare(*original)) << "extradata compares by bytes";
    // Compare accepts any format, so it has to answer false for another kind rather than assume
    // audio fields are there.
    EXPECT_FALSE(original->Compare(*Quorlen::Conf::FormatCodecVideoFF::Create()));
}

TEST(FormatCodecAudioFF, ChannelCountAndLayoutStayConsistent) {
    auto format = FormatCodecAudioFF::Create();
    // Setting a known layout also sets the count, from 0 to 6.
    format->SetChannelLayout(AV_CH_LAYOUT_5POINT1);
    EXPECT_EQ(format->GetChannelCount(), 6);
    // A count that agrees with the layout leaves the mask alone.
    format->SetChannelCount(6);
    EXPECT_EQ(format->GetChannelLayout(), AV_CH_LAYOUT_5POINT1);
    // A count that contradicts the layout wins, and the mask is cleared to 0, meaning unknown.
    format->SetChannelCount(2);
    EXPECT_EQ(format->GetChannelLayout(), 0u) << "a layout of 6 channels cannot describe 2";
    // An unknown layout says nothing about the count, so the 2 set before must survive.
    format->SetChannelLayout(0);
    EXPECT_EQ(format->GetChannelCount(), 2);
}

}  // namespace
