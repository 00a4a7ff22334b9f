// A flush leaves an audio transform as a fresh one: after decoding part of a stream, flushing and
// going on from a later packet, the outputs are those of a new libavcodec decoder given the
// packets from there. libavcodec's own flush keeps state (AAC's and AC-3's overlap and noise
// generators, Opus's), which would make a seek's samples depend on what was decoded before it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TransformHarness.h"

using Microsoft::WRL::ComPtr;
using namespace TransformTests;

namespace {

class AudioFlush : public MediaFoundationTest {
  protected:
    // A started client of the platform's transform for the stream; null, with the failure
    // recorded, when there is none or the stream is too short to be cut in quarters.
    static std::unique_ptr<Client> StartClient(const Stream& stream) {
        if (stream.packets.size() <= 8) {
            ADD_FAILURE() << stream.packets.size() << " packets only";
            return nullptr;
        }
        const ComPtr<IMFActivate> activate = FindDecoder(stream);
        ComPtr<IMFTransform> transform;
        if (!activate ||
            activate->ActivateObject(IID_IMFTransform,
                                     reinterpret_cast<void**>(transform.GetAddressOf())) != S_OK) {
            ADD_FAILURE() << "no transform for the stream";
            return nullptr;
        }
        auto client = std::make_unique<Client>(transform, ClientOptions{});
        client->Start(MakeInputType(stream).Get());
        return client;
    }

    // Feeds the packets from `from` on and drains: the outputs must be a new libavcodec
    // decoder's from there.
    static void ExpectFreshFrom(Client& client, const Stream& stream, size_t from,
                                const std::string& what) {
        for (size_t i = from; i < stream.packets.size(); ++i) {
            client.Feed(stream.packets[i]);
        }
        client.Drain();
        ExpectSameOutputs(client.outputs(), ReferenceDecode(stream, 1, false, from), what, false);
    }
};

TEST_F(AudioFlush, DecodesAfterAFlushAsAFreshDecoderDoes) {
    for (const char* fixture : {"aac_stereo.aac", "aac_51.m4a", "ac3.ac3", "eac3.eac3", "opus.ogg",
                                "mp3_stereo.mp3", "vorbis.ogg", "flac.flac"}) {
        SCOPED_TRACE(fixture);
        const Stream stream = Demux(fixture, AVMEDIA_TYPE_AUDIO);
        const std::unique_ptr<Client> client = StartClient(stream);
        ASSERT_TRUE(client);
        const size_t count = stream.packets.size();
        for (size_t i = 0; i < count * 3 / 4; ++i) {
            client->Feed(stream.packets[i]);
        }
        client->Flush();
        client->TakeOutputs();
        // A jump back, as a seek before the position read makes it.
        ExpectFreshFrom(*client, stream, count / 4,
                        std::string(fixture) + " from a quarter in, after a flush");
        client->Stop();
    }
}

TEST_F(AudioFlush, FlushesWithNothingDecodedSinceLeaveItFresh) {
    // A flush before the first input (as every driver makes one before it streams), and a second
    // flush right after one: neither may leave anything of the old stream behind.
    for (const char* fixture : {"aac_stereo.aac", "opus.ogg", "vorbis.ogg"}) {
        SCOPED_TRACE(fixture);
        const Stream stream = Demux(fixture, AVMEDIA_TYPE_AUDIO);
        const std::unique_ptr<Client> client = StartClient(stream);
        ASSERT_TRUE(client);
        const size_t count = stream.packets.size();
        client->Flush();
        for (size_t i = 0; i < count / 2; ++i) {
            client->Feed(stream.packets[i]);
        }
        client->Drain();
        const std::vector<Output> first = client->TakeOutputs();
        const std::vector<Output> reference = ReferenceDecode(stream, 1, false);
        ASSERT_GT(first.size(), 2u);
        ASSERT_LE(first.size(), reference.size());
        ExpectSameOutputs(first,
                          std::vector<Output>(reference.begin(), reference.begin() + first.size()),
                          std::string(fixture) + " after a flush before any input", false);
        client->Flush();
        client->Flush();
        ExpectFreshFrom(*client, stream, count / 4,
                        std::string(fixture) + " from a quarter in, after two flushes");
        client->Stop();
    }
}

}  // namespace
