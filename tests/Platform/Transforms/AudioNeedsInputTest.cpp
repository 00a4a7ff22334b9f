// Once an audio transform has said that it needs input, it says so again until a call changes
// that: every such call (no input type, a new one, packets, a drain) is seen by the next
// ProcessOutput, and the outputs stay libavcodec's. With frame threads (FLAC, ALAC) only the
// drain gives the frames the threads still hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransformHarness.h"

using Microsoft::WRL::ComPtr;
using namespace TransformTests;

namespace {

class AudioNeedsInput : public MediaFoundationTest {};

HRESULT PullWithoutSample(IMFTransform* transform) {
    MFT_OUTPUT_DATA_BUFFER buffer = {};
    DWORD status = 0;
    return transform->ProcessOutput(0, 1, &buffer, &status);
}

struct Case {
    const char* fixture;
    int threads;  // FLAC's and ALAC's frame threads hold frames back until the drain
};

const Case kCases[] = {
    {"aac_stereo.aac", 1}, {"mp3_stereo.mp3", 1}, {"vorbis.ogg", 1}, {"opus.ogg", 1},
    {"ac3.ac3", 1},        {"flac.flac", 3},      {"alac.m4a", 3},
};

TEST_F(AudioNeedsInput, EveryCallThatChangesTheAnswerIsSeenByTheNextOutput) {
    for (const Case& c : kCases) {
        const std::string what =
            std::string(c.fixture) + " with " + std::to_string(c.threads) + " thread(s)";
        SCOPED_TRACE(what);
        const Stream stream = Demux(c.fixture, AVMEDIA_TYPE_AUDIO);
        ASSERT_GT(stream.packets.size(), 8u);
        const StartedTransform started =
            StartTransform(stream, ClientOptions{.threads = c.threads});
        ASSERT_TRUE(started.client);
        Client& client = *started.client;
        IMFTransform* const transform = client.transform();

        // Feed pulls until the transform needs input; asking again changes nothing.
        const size_t half = stream.packets.size() / 2;
        for (size_t i = 0; i < half; ++i) {
            client.Feed(stream.packets[i]);
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(PullWithoutSample(transform), MF_E_TRANSFORM_NEED_MORE_INPUT);
        }

        // Without an input type there is nothing to ask for.
        ASSERT_EQ(transform->SetInputType(0, nullptr, 0), S_OK);
        EXPECT_EQ(PullWithoutSample(transform), MF_E_TRANSFORM_TYPE_NOT_SET);

        // Set up again, the transform decodes the rest as a new decoder, up to the frames a
        // drain gives (those the worker threads still hold).
        client.TakeOutputs();
        client.Start(MakeInputType(stream).Get());
        for (size_t i = half; i < stream.packets.size(); ++i) {
            client.Feed(stream.packets[i]);
        }
        client.Drain();
        ExpectSameOutputs(client.outputs(), ReferenceDecode(stream, c.threads, false, half), what,
                          false);
        EXPECT_EQ(PullWithoutSample(transform), MF_E_TRANSFORM_NEED_MORE_INPUT);
        client.Stop();
        EXPECT_EQ(started.activate->ShutdownObject(), S_OK);
    }
}

}  // namespace
