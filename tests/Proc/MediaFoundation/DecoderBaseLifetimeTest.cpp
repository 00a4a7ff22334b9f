// The driver's ends of life: its destructor shuts the activation object down, so that the
// transform it created is released with the driver and not kept by an activation object that
// outlives it; and a format change that needs a new output buffer ends the kept input samples
// (those not decoded yet since the last key frame), which belong to the old format.
#include <gtest/gtest.h>

#include "DriverTestSupport.h"

namespace DriverTest {
namespace {

// After the driver is gone, activating its activation object again must create a new transform:
// the old one was shut down with the driver.
template <class Decoder, class Format>
void ExpectShutDownByTheDestructor(ExclusiveFake::Codec codec, const Format& format) {
    ExclusiveFake fake(codec);
    ComPtr<IMFActivate> activate;
    {
        Decoder decoder;
        ASSERT_TRUE(decoder.Open(format));
        activate = Peer::Activate(decoder);
    }
    ASSERT_TRUE(activate);
    const int created = fake.registration().createdCount();
    ComPtr<IMFTransform> again;
    ASSERT_EQ(activate->ActivateObject(IID_PPV_ARGS(again.GetAddressOf())), S_OK);
    EXPECT_EQ(fake.registration().createdCount(), created + 1)
        << "the activation object still held the driver's transform";
    activate->ShutdownObject();
}

TEST(DecoderBaseLifetime, TheDestructorShutsTheActivationObjectDown) {
    {
        SCOPED_TRACE("video");
        ExpectShutDownByTheDestructor<TestVideoDecoder>(ExclusiveFake::Codec::H264,
                                                        VideoFormat("h264"));
    }
    {
        SCOPED_TRACE("audio");
        ExpectShutDownByTheDestructor<TestAudioDecoder>(ExclusiveFake::Codec::Aac, AacFormat());
    }
}

TEST(DecoderBaseLifetime, AFormatChangeThatReallocatesTheOutputBufferDropsTheKeptSamples) {
    OpenedAudio t;
    t.decoder.Decode(Packet(AudioPayload(4), 0, 1000, true));
    t.decoder.Decode(Packet(AudioPayload(4), 1000, 1000, false));
    ASSERT_EQ(Peer::Kept(t.decoder).size(), 2u);
    const auto sample = Peer::OutputSample(t.decoder);
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);

    // The new format's samples do not fit the buffer made for the old one.
    DWORD maximum = 0;
    ASSERT_EQ(buffer->GetMaxLength(&maximum), S_OK);
    t.transform->SetOutputStreamInfo({0, maximum * 2, 0});
    t.transform->QueueOutput(FakeOutput::StreamChange());
    Peer::ProcessOutput(t.decoder);
    ASSERT_NE(Peer::OutputSample(t.decoder), sample) << "the buffer was not made anew";
    EXPECT_TRUE(Peer::Kept(t.decoder).empty());
}

}  // namespace
}  // namespace DriverTest
