// The audio decoding stream's view of the times of the blocks it hands out: holes at the edge of
// one sample (filled from the first that rounds to a sample, at the block's rate), and the
// position after each Read, also for a block read early by GetPosition, a filler block and a
// block trimmed at a seek target.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Proc/Codecs/CodecBase/StreamDecoderAudio.h"
#include "Quorlen/Conf/FormatCodecAudioFF.h"
#include "Quorlen/Proc/IDataAudio.h"
#include "TestStreams.h"

namespace {

using namespace Quorlen;
using namespace Quorlen::Proc;
using namespace Quorlen::Test;
using Codec::StreamDecoderAudio;

constexpr int64_t kBlock = 10000;  // microseconds: 480 samples at 48000 Hz

struct Chain {
    std::shared_ptr<DecoderScript> script = std::make_shared<DecoderScript>();
    boost::intrusive_ptr<ScriptedRawStream> parent;
    boost::intrusive_ptr<IStreamAudio> stream;
};

// A FLAC stream (no pre-roll) whose packets decode to one block each, at the given times, each
// kBlock long.
Chain MakeChain(const std::vector<int64_t>& times) {
    Chain chain;
    auto format = Conf::FormatCodecAudioFF::Create();
    format->SetCodecID(Conf::IFormatCodecAudio::CODEC_ID_FLAC);
    format->SetSampleRate(SCRIPTED_SAMPLE_RATE);
    chain.parent =
        ScriptedRawStream::Create(MediaType::Audio, format, PacketsAt(times, kBlock), 100000000);
    chain.script->produce = [](const IDataPacket& packet) {
        return std::vector<ItemSpec>{
            {packet.GetTime(), kBlock, static_cast<int>(kBlock * SCRIPTED_SAMPLE_RATE / 1000000)}};
    };
    std::unique_ptr<Codec::DecoderInternal<IStreamAudio>> decoder =
        std::make_unique<ScriptedDecoderAudio>(chain.script);
    chain.stream = StreamDecoderAudio::Create(chain.parent, decoder);
    return chain;
}

TEST(StreamDecoderAudioTimes, AHoleIsFilledFromTheLengthThatRoundsToOneSample) {
    // At 48000 Hz a sample lasts 20.83 microseconds: a hole of 10 is 0.48 of one (no filler), 11
    // is 0.53 (one sample, rounded to the nearest), 999 is 47.95 (48).
    struct Case {
        int64_t hole;
        int fillerSamples;  // 0: no filler
    };
    const Case cases[] = {{1, 0}, {10, 0}, {11, 1}, {31, 1}, {32, 2}, {999, 48}, {1000, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hole);
        Chain chain = MakeChain({0, kBlock + c.hole});
        std::vector<boost::intrusive_ptr<IDataAudio>> blocks;
        while (const auto block = chain.stream->Read()) {
            blocks.push_back(block);
        }
        ASSERT_EQ(blocks.size(), c.fillerSamples > 0 ? 3u : 2u);
        EXPECT_EQ(blocks.front()->GetTime(), 0);
        EXPECT_EQ(blocks.back()->GetTime(), kBlock + c.hole);
        if (c.fillerSamples > 0) {
            const auto& filler = blocks[1];
            EXPECT_TRUE(filler->IsFiller());
            EXPECT_EQ(filler->GetTime(), kBlock);
            EXPECT_EQ(filler->GetDuration(), c.hole);
            EXPECT_EQ(filler->GetSampleCount(), c.fillerSamples);
        }
    }
}

TEST(StreamDecoderAudioTimes, ThePositionIsTheEndOfTheBlockLastHandedOut) {
    // A block read early by GetPosition, a filled hole, a hole of less than half a sample, the
    // end of the data.
    Chain chain = MakeChain({0, kBlock, 3 * kBlock, 4 * kBlock + 5});
    EXPECT_EQ(chain.stream->GetPosition(), 0) << "read early: its start";
    int handedOut = 0;
    while (const auto block = chain.stream->Read()) {
        ++handedOut;
        EXPECT_EQ(chain.stream->GetPosition(), block->GetTime() + block->GetDuration())
            << "after the block at " << block->GetTime();
    }
    EXPECT_EQ(handedOut, 5) << "four blocks and the filler between the second and the third";
    EXPECT_EQ(chain.stream->GetPosition(), 5 * kBlock + 5);

    // After a seek into a block: the block is cut at the target, its end unchanged.
    chain.stream->Seek(kBlock + 2500, nullptr);
    ASSERT_TRUE(chain.stream->CheckSeek());
    const auto trimmed = chain.stream->Read();
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->GetTime(), kBlock + 2500);
    EXPECT_EQ(chain.stream->GetPosition(), 2 * kBlock);
}

}  // namespace
