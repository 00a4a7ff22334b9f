// What a format lacks that its decoder needs, and how the driver's Open says it when the
// transform refuses: the stream, what is missing, then the transform's own words. AAC records are
// byte vectors with the fields they hold (audioObjectType 5 bits, samplingFrequencyIndex 4,
// [samplingFrequency 24], channelConfiguration 4, three GASpecificConfig flags).
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverTestSupport.h"
#include "Proc/Codecs/MediaFoundation/DecoderNeeds.h"
#include "Proc/Errors/Errors.h"
#include "Quorlen/Conf/FormatCodecAudioFF.h"

namespace DriverTest {
namespace {

using Quorlen::Proc::DecoderException;
using Quorlen::Proc::Codec::MediaFoundation::MissingForDecoding;
using Quorlen::Proc::MediaFoundation::GetHResultMessage;

// Checks which missing values MissingForDecoding names for a format, and then how that text
// reaches the caller. The function returns an empty string when nothing is missing. For AAC, a
// broken configuration record is reported even if the format holds a rate and channels; without a
// record those two values decide. The last two tests go through Open: the text is put before the
// transform's error when it refuses the input type, and has no effect when it accepts.
TEST(DecoderNeeds, AnAacStreamNeedsAValidAudioSpecificConfigOrARateAndChannels) {
    struct Case {
        const char* name;
        std::vector<uint8_t> extraData;
        int rate;
        int channels;
        std::string missing;
    };
    const Case cases[] = {
        // 2 (LC), 3 (48000 Hz), 2 (stereo): gives rate and channels itself.
        {"valid record", {0x11, 0x90}, 0, 0, ""},
        {"reserved index",
         {0x16, 0x88},
         48000,
         1,  // 2, 13, 1
         "no valid AudioSpecificConfig (reserved sampling frequency index 13)"},
        {"explicit rate 0",
         {0x17, 0x80, 0x00, 0x00, 0x10},
         48000,
         2,  // 2, 15, 0, 2
         "no valid AudioSpecificConfig (sampling frequency 0)"},
        {"object type 0",
         {0x01, 0x90},
         48000,
         2,  // 0, 3, 2
         "no valid AudioSpecificConfig (audio object type 0, which is no audio)"},
        // An ADTS header (syncword 0xFFF, ...) is no configuration: the container's values count.
        {"ADTS header", {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x1F, 0xFC}, 0, 2, "no sample rate"},
        {"no record", {}, 0, 0, "no sample rate and no channel count"},
        {"no record, values given", {}, 48000, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto format = AacFormat(c.extraData);
        // Set after AacFormat, so that the case's values replace whatever the helper put in; 0
        // counts as missing. The ADTS case has 2 channels and rate 0, so only the rate is
        // reported.
        format->SetSampleRate(c.rate);
        format->SetChannelCount(c.channels);
        EXPECT_EQ(MissingForDecoding(*format), c.missing);
    }
    // A record cut short does not parse; the parser's words say why.
    EXPECT_THAT(MissingForDecoding(*AacFormat({0x11})),
                testing::MatchesRegex("no valid AudioSpecificConfig \\(.+\\)"));
}

TEST(DecoderNeeds, OtherAudioNeedsARateAndChannelsAndVideoAPictureSize) {
    auto pcm = Quorlen::Conf::FormatCodecAudioFF::Create();
    pcm->SetCodecID("pcm_s16le");
    pcm->SetChannelCount(2);
    // The channels are set and the rate is not, so just the rate is named.
    EXPECT_EQ(MissingForDecoding(*pcm), "no sample rate");
    pcm->SetSampleRate(44100);
    EXPECT_EQ(MissingForDecoding(*pcm), "");

    struct Size {
        int width;
        int height;
        std::string missing;
    };
    // One bad side is enough, as in 64x0, and a negative one counts as missing too, as in -1x48.
    // The sizes are printed as they were set.
    for (const Size& size :
         {Size{16, 16, ""}, Size{0, 0, "no picture size (0x0)"},
          Size{64, 0, "no picture size (64x0)"}, Size{-1, 48, "no picture size (-1x48)"}}) {
        const auto format = VideoFormat("h264");
        format->SetWidth(size.width);
        format->SetHeight(size.height);
        EXPECT_EQ(MissingForDecoding(*format), size.missing) << size.width << "x" << size.height;
    }
}

TEST(DecoderNeeds, ARefusedOpenSaysWhatIsMissingBeforeTheTransformsWords) {
    // Built with the driver's own helper, so the test does not depend on how the system words the
    // error.
    const std::string refusal =
        "Cannot set input media type: " + GetHResultMessage(MF_E_INVALIDMEDIATYPE);
    struct Case {
        const char* streamName;  // what the decoding stream stored
        std::string expected;
    };
    // Without a stored name the text is made from the media kind and the codec id. A stored name
    // is used as it is, with nothing added to it.
    const Case cases[] = {
        {"", "video stream (h264) has no picture size (0x0), which its decoder needs: " + refusal},
        {"clip.mkv: video stream #3 (h264)",
         "clip.mkv: video stream #3 (h264) has no picture size (0x0), which its decoder needs: " +
             refusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streamName);
        ExclusiveFake fake(ExclusiveFake::Codec::H264);
        // Runs when Open creates the transform, so the refusal is already queued when the driver
        // sets the input type.
        fake.SetConfigure([](FakeTransform& t) {
            t.QueueResult(FakeTransform::Method::SetInputType, MF_E_INVALIDMEDIATYPE);
        });
        TestVideoDecoder decoder;
        decoder.m_streamName = c.streamName;
        const auto format = VideoFormat("h264");
        format->SetWidth(0);
        format->SetHeight(0);
        try {
            decoder.Open(format);
            // ADD_FAILURE lets the next case run; FAIL would leave the test.
            ADD_FAILURE() << "opened";
        } catch (const DecoderException& e) {
            EXPECT_EQ(Description(e), c.expected);
        }
    }
}

TEST(DecoderNeeds, WhatIsMissingIsNotSaidWhenTheTransformOpensAnyway) {
    ExclusiveFake fake(ExclusiveFake::Codec::H264);
    TestVideoDecoder decoder;
    const auto format = VideoFormat("h264");
    // The same zero size as in the refused case, but here the fake accepts the input type. Open
    // must not refuse by itself because of the size: the missing value only explains a refusal
    // that the transform made.
    format->SetWidth(0);
    format->SetHeight(0);
    EXPECT_TRUE(decoder.Open(format));
}

}  // namespace
}  // namespace DriverTest
