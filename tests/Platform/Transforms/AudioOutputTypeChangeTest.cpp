// An audio transform whose output type the caller changes in the middle of a stream (float to
// 16-bit PCM and back, with no stream change in between) converts the very next block to the
// new type: every block equals libavcodec's in the type that was set when it was delivered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransformHarness.h"

using Microsoft::WRL::ComPtr;
using namespace TransformTests;

namespace {

class AudioOutputTypeChange : public MediaFoundationTest {};

// The available output type at `index` (0: float, 1: 16-bit PCM) becomes the current one.
void SetOutputTypeAt(IMFTransform* transform, DWORD index) {
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(transform->GetOutputAvailableType(0, index, type.GetAddressOf()), S_OK);
    ASSERT_EQ(transform->SetOutputType(0, type.Get(), 0), S_OK);
}

// Planar and packed decoder formats, float and integer, so that each switch needs another
// conversion of the same decoded format.
const char* const kFixtures[] = {"vorbis.ogg", "mp3_stereo.mp3", "aac_stereo.aac", "flac.flac",
                                 "ac3.ac3",    "opus.ogg",       "mp2_stereo.mp2"};

TEST_F(AudioOutputTypeChange, TheNextBlockHasTheNewTypeAndTheSamplesOfLibavcodec) {
    for (const char* fixture : kFixtures) {
        SCOPED_TRACE(fixture);
        const Stream stream = Demux(fixture, AVMEDIA_TYPE_AUDIO);
        ASSERT_GT(stream.packets.size(), 9u);
        const StartedTransform started = StartTransform(stream, ClientOptions{});
        ASSERT_TRUE(started.client);
        Client& client = *started.client;
        IMFTransform* const transform = client.transform();

        // Float for the first third, 16-bit PCM for the second, float again for the rest; the
        // reference is the same decode converted to each.
        const std::vector<Output> floats = ReferenceDecode(stream, 1, false);
        const std::vector<Output> shorts = ReferenceDecode(stream, 1, true);
        ASSERT_EQ(floats.size(), shorts.size());
        const size_t third = stream.packets.size() / 3;
        std::vector<Output> expected;
        size_t taken = 0;
        auto feedUpTo = [&](size_t end, const std::vector<Output>& reference) {
            for (size_t i = taken; i < end; ++i) {
                client.Feed(stream.packets[i]);
            }
            taken = end;
            const size_t delivered = client.outputs().size();
            for (size_t i = expected.size(); i < delivered && i < reference.size(); ++i) {
                expected.push_back(reference[i]);
            }
        };
        feedUpTo(third, floats);
        SetOutputTypeAt(transform, 1);
        feedUpTo(2 * third, shorts);
        SetOutputTypeAt(transform, 0);
        feedUpTo(stream.packets.size(), floats);
        client.Drain();
        for (size_t i = expected.size(); i < floats.size(); ++i) {
            expected.push_back(floats[i]);
        }

        // The client records the type it negotiated itself; the transform's is in the bytes.
        std::vector<Output> actual = client.TakeOutputs();
        ASSERT_EQ(actual.size(), expected.size());
        size_t pcmBlocks = 0;
        for (size_t i = 0; i < actual.size(); ++i) {
            actual[i].subtype = expected[i].subtype;
            pcmBlocks += expected[i].subtype == MFAudioFormat_PCM ? 1 : 0;
        }
        EXPECT_GT(pcmBlocks, 0u) << "the switch to 16-bit PCM came after the last block";
        EXPECT_LT(pcmBlocks, actual.size()) << "no float block around the 16-bit ones";
        ExpectSameOutputs(actual, expected, fixture, false);
        client.Stop();
        EXPECT_EQ(started.activate->ShutdownObject(), S_OK);
    }
}

}  // namespace
