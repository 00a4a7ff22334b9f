// A transform that reports MFT_INPUT_STREAM_DOES_NOT_ADDREF lets its client refill an input
// sample as soon as ProcessInput returns: the transform must hold no reference to it then, for
// audio and video, whatever the packet gave (output, a need for more, a refusal).
#include <gtest/gtest.h>

#include <string>

#include "TransformHarness.h"

using Microsoft::WRL::ComPtr;
using namespace TransformTests;

namespace {

class InputNotKept : public MediaFoundationTest {};

// The references to the sample besides the caller's one.
ULONG OtherReferences(IMFSample* sample) {
    sample->AddRef();
    return sample->Release() - 1;
}

TEST_F(InputNotKept, NoInputSampleIsHeldOnceProcessInputReturns) {
    struct Case {
        const char* fixture;
        AVMediaType type;
        // FLAC's frame threads hold packets of their own; the video pictures are read on one
        // thread (what the thread sanitizer cannot follow of libavcodec's hand-off of a picture
        // from its frame threads is no part of this).
        int threads;
    };
    const Case cases[] = {
        {"aac_stereo.aac", AVMEDIA_TYPE_AUDIO, 1}, {"vorbis.ogg", AVMEDIA_TYPE_AUDIO, 1},
        {"flac.flac", AVMEDIA_TYPE_AUDIO, 3},      {"h264_aac.mp4", AVMEDIA_TYPE_VIDEO, 1},
        {"hevc.mkv", AVMEDIA_TYPE_VIDEO, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Stream stream = Demux(c.fixture, c.type, c.type == AVMEDIA_TYPE_VIDEO);
        ASSERT_GT(stream.packets.size(), 4u);
        const StartedTransform started =
            StartTransform(stream, ClientOptions{.threads = c.threads});
        ASSERT_TRUE(started.client);
        Client& client = *started.client;
        IMFTransform* const transform = client.transform();

        MFT_INPUT_STREAM_INFO info{};
        ASSERT_EQ(transform->GetInputStreamInfo(0, &info), S_OK);
        EXPECT_NE(info.dwFlags & MFT_INPUT_STREAM_DOES_NOT_ADDREF, 0u);

        size_t fed = 0;
        for (const Packet& packet : stream.packets) {
            const ComPtr<IMFSample> sample = client.InputSample(packet);
            HRESULT hr = transform->ProcessInput(0, sample.Get(), 0);
            EXPECT_EQ(OtherReferences(sample.Get()), 0u) << "packet " << fed;
            if (hr == MF_E_NOTACCEPTING) {
                client.PullOutputs();
                hr = transform->ProcessInput(0, sample.Get(), 0);
                EXPECT_EQ(OtherReferences(sample.Get()), 0u) << "packet " << fed << " again";
            }
            EXPECT_TRUE(SUCCEEDED(hr) || hr == MF_E_INVALID_STREAM_DATA)
                << "ProcessInput: 0x" << std::hex << uint32_t(hr);
            client.PullOutputs();
            ++fed;
        }
        client.Drain();
        EXPECT_FALSE(client.outputs().empty());
        client.Stop();
        EXPECT_EQ(started.activate->ShutdownObject(), S_OK);
    }
}

}  // namespace
