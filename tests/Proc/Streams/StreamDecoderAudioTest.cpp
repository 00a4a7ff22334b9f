// The audio decoding stream over a scripted parent and a scripted decoder: construction through
// Create, silence for holes, dropping of blocks before the seek target, and the MP3 preroll.
// The scripted decoder's blocks are 48000 Hz (SCRIPTED_SAMPLE_RATE), and it writes that rate into
// the stream's format, whatever the parent says.
#include "Proc/Codecs/CodecBase/StreamDecoderAudio.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>

#include "Proc/Errors/Errors.h"
#include "Quorlen/Conf/FormatCodecAudioFF.h"
#include "Quorlen/Proc/IDataAudio.h"
#include "Quorlen/Proc/Visitors.h"
#include "TestStreams.h"

namespace {

using namespace Quorlen;
using namespace Quorlen::Proc;
using namespace Quorlen::Test;
using Codec::StreamDecoderAudio;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using AudioDecoderPtr = std::unique_ptr<Codec::DecoderInternal<IStreamAudio>>;

// In microseconds, so 100 seconds: far beyond the positions used here, so that clamping to the
// duration shows only in the case made for it.
constexpr int64_t LONG_DURATION = 100000000;

// The rate of 44100 differs from the decoder's 48000 on purpose. A frame of 1152 samples lasts
// 24000 microseconds at 48000 Hz but about 26122 at 44100, so a preroll computed from the parent's
// rate would miss the expected positions.
boost::intrusive_ptr<Conf::IFormatCodecAudio> Mp3Format(int frameSize) {
    auto format = Conf::FormatCodecAudioFF::Create();
    format->SetCodecID(Conf::IFormatCodecAudio::CODEC_ID_MP3);
    format->SetSampleRate(44100);
    format->SetFrameSize(frameSize);
    return format;
}

struct Chain {
    // Shared with the decoder, so a test can still steer it and read its records after the stream
    // has taken the decoder, and even after the decoder is destroyed.
    std::shared_ptr<DecoderScript> script = std::make_shared<DecoderScript>();
    boost::intrusive_ptr<ScriptedRawStream> parent;
    boost::intrusive_ptr<IStreamAudio> stream;
};

Chain MakeChain(std::vector<ScriptedPacket> packets,
                const boost::intrusive_ptr<Conf::IFormatCodec>& format = AacFormat(),
                int64_t duration = LONG_DURATION) {
    Chain chain;
    chain.parent =
        ScriptedRawStream::Create(MediaType::Audio, format, std::move(packets), duration);
    AudioDecoderPtr decoder = std::make_unique<ScriptedDecoderAudio>(chain.script);
    chain.stream = StreamDecoderAudio::Create(chain.parent, decoder);
    // Create takes the pointer by reference and empties it, which makes the takeover visible to
    // the caller.
    EXPECT_FALSE(decoder) << "Create took the decoder over";
    return chain;
}

// The defaulted comparison covers all the fields, so one EXPECT_EQ on a vector checks times,
// lengths and silence together. The output operator below makes GoogleTest print a mismatch
// legibly.
struct Block {
    int64_t time;
    int64_t duration;
    int samples;
    bool silent;
    friend bool operator==(const Block&, const Block&) = default;
};

std::ostream& operator<<(std::ostream& out, const Block& b) {
    return out << "{" << b.time << ", " << b.duration << ", " << b.samples << " samples"
               << (b.silent ? ", silent" : "") << "}";
}

// Looks at every byte of every plane; a single nonzero byte makes the block count as sound.
bool IsSilent(const IDataAudio& block) {
    for (int plane = 0; plane < block.GetPlaneCount(); ++plane) {
        const uint8_t* data = block.GetData(plane);
        for (int i = 0; i < block.GetLineSize(); ++i) {
            if (data[i] != 0) {
                return false;
            }
        }
    }
    return true;
}

// Reads up to `count` blocks; silence is only reported for blocks the stream made (not 16
// samples long, the scripted decoder's size).
std::vector<Block> ReadBlocks(const boost::intrusive_ptr<IStreamAudio>& stream, size_t count) {
    std::vector<Block> blocks;
    // Ends at the count or at the end of the data, whichever comes first. Callers that ask for
    // more blocks than they expect therefore notice surplus ones too.
    while (blocks.size() < count) {
        const auto block = stream->Read();
        if (!block) {
            break;
        }
        // Holds for the inserted silence as well, which must have the decoder's rate and not the
        // one the parent states.
        EXPECT_EQ(block->GetSampleRate(), SCRIPTED_SAMPLE_RATE);
        // The length decides whether silence is looked at, so an expected silent block must never
        // be 16 samples long.
        blocks.push_back({block->GetTime(), block->GetDuration(), block->GetSampleCount(),
                          block->GetSampleCount() != 16 && IsSilent(*block)});
    }
    return blocks;
}

std::string DescriptionOf(const boost::exception& e) {
    const std::string* description = boost::get_error_info<TagDescription>(e);
    // The lookup gives null when the exception carries no description; the placeholder then shows
    // up in the failed comparison instead of a crash.
    return description ? *description : "<none>";
}

// ---- Create ----

TEST(StreamDecoderAudio, CreateRefusesAMissingOrNonAudioParentAndLeavesTheDecoderToTheCaller) {
    auto script = std::make_shared<DecoderScript>();
    AudioDecoderPtr decoder = std::make_unique<ScriptedDecoderAudio>(script);

    try {
        StreamDecoderAudio::Create(nullptr, decoder);
        ADD_FAILURE() << "an empty parent was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_THAT(e.what(), StartsWith("parentStream is NULL.\n"));
    }
    // The parent is checked before the decoder is taken over, so after a refusal the caller still
    // owns the decoder and can use it for another attempt, as the next call does.
    EXPECT_TRUE(decoder);

    auto video = ScriptedRawStream::Create(MediaType::Video, H264Format(), {}, LONG_DURATION);
    try {
        StreamDecoderAudio::Create(video, decoder);
        ADD_FAILURE() << "a video parent was accepted";
    } catch (const DecoderException& e) {
        EXPECT_EQ(DescriptionOf(e),
                  "Media type of input stream is incompatible with audio decoder.");
        // The pointer refers to data inside the exception and is valid only within this handler.
        const MediaType* type = boost::get_error_info<TagMediaType>(e);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(*type, MediaType::Video);
        EXPECT_NE(boost::get_error_info<TagCallStack>(e), nullptr);
    }
    EXPECT_TRUE(decoder);
    EXPECT_FALSE(script->destroyed);
    EXPECT_THAT(script->calls, IsEmpty()) << "the decoder was not opened";
    // The one reference left is the test's own.
    EXPECT_EQ(video->GetRefCount(), 1u) << "the refused parent is not kept";
}

TEST(StreamDecoderAudio, CreateOpensTheDecoderAndHandsOutOneReference) {
    auto script = std::make_shared<DecoderScript>();
    auto parent = ScriptedRawStream::Create(MediaType::Audio, AacFormat(), {}, 5000);
    AudioDecoderPtr decoder = std::make_unique<ScriptedDecoderAudio>(script);
    boost::intrusive_ptr<IStreamAudio> stream = StreamDecoderAudio::Create(parent, decoder);
    ASSERT_TRUE(stream);
    EXPECT_FALSE(decoder);
    // Exactly one reference, the caller's. One too many would keep the stream alive after the
    // reset below, and neither the decoder nor the parent would be released.
    EXPECT_EQ(stream->GetRefCount(), 1u);
    EXPECT_THAT(script->calls, ElementsAre("Open"));
    // The parent's duration is already available to the decoder while it is being opened.
    EXPECT_EQ(script->streamDurationAtOpen, 5000);
    EXPECT_EQ(parent->GetRefCount(), 2u);

    stream.reset();
    EXPECT_TRUE(script->destroyed);
    EXPECT_EQ(parent->GetRefCount(), 1u) << "the stream released its parent";
}

TEST(StreamDecoderAudio, CreateDestroysTheDecoderWhenOpeningFails) {
    auto script = std::make_shared<DecoderScript>();
    // Unlike a refused parent, this failure comes after the takeover: the decoder is gone for the
    // caller and destroyed, and the half-built stream gives its parent reference back.
    script->openResult = false;
    auto parent = ScriptedRawStream::Create(MediaType::Audio, AacFormat(), {});
    AudioDecoderPtr decoder = std::make_unique<ScriptedDecoderAudio>(script);
    try {
        StreamDecoderAudio::Create(parent, decoder);
        ADD_FAILURE() << "no throw";
    } catch (const DecoderException& e) {
        EXPECT_EQ(DescriptionOf(e), "Can't open decoder for stream specified.");
    }
    EXPECT_FALSE(decoder);
    EXPECT_TRUE(script->destroyed);
    EXPECT_EQ(parent->GetRefCount(), 1u);
}

// ---- silence for holes ----

TEST(StreamDecoderAudio, HolesBeforeTheFirstBlockAreFilledWithSilence) {
    // The position asked for in the seek cases. It lies well above 0, so that a hole counted from
    // the start of the stream would look different.
    const int64_t P = 1000000;
    struct Case {
        const char* name;
        std::optional<int64_t> seek;
        int64_t first;  // time of the first decoded block
        std::vector<Block> expected;
    };
    const int64_t D = 10000;  // duration of the decoded blocks
    // At 48000 Hz, 100000 microseconds are 4800 samples and 150000 are 7200. A hole of 350000 is
    // cut to 250000, then to 150000, which is below 200000 and goes out whole. One sample lasts
    // about 20.8 microseconds, so 10 rounds to no sample (0.48) and 11 to one (0.53).
    const Case cases[] = {
        {"short hole after a seek: one block for the whole hole",
         P,
         P + 150000,
         {{P, 150000, 7200, true}, {P + 150000, D, 16, false}}},
        {"long hole: pieces of 100000 until less than 200000 is left",
         P,
         P + 350000,
         {{P, 100000, 4800, true},
          {P + 100000, 100000, 4800, true},
          {P + 200000, 150000, 7200, true},
          {P + 350000, D, 16, false}}},
        {"a hole of exactly 200000 is still cut",
         P,
         P + 200000,
         {{P, 100000, 4800, true}, {P + 100000, 100000, 4800, true}, {P + 200000, D, 16, false}}},
        {"a hole shorter than half a sample gives no silence", P, P + 10, {{P + 10, D, 16, false}}},
        {"a hole just over half a sample gives one sample",
         P,
         P + 11,
         {{P, 11, 1, true}, {P + 11, D, 16, false}}},
        {"without a seek the hole starts at 0",
         std::nullopt,
         300000,
         {{0, 100000, 4800, true},
          {100000, 100000, 4800, true},
          {200000, 100000, 4800, true},
          {300000, D, 16, false}}},
    };
    for (const Case& c : cases) {
        // The second packet follows the first without a gap, so the list also shows that no
        // silence slips in between adjoining blocks.
        Chain chain = MakeChain(PacketsAt({c.first, c.first + D}, D));
        if (c.seek) {
            chain.stream->Seek(*c.seek, nullptr);
            // The expected answer depends on how far the first packet lies behind the position: P
            // + 10 and P + 11 are within 100 and count as reached, P + 150000 does not. The
            // silence is made in either case.
            EXPECT_EQ(chain.stream->CheckSeek(), c.first - 100 <= *c.seek) << c.name;
        }
        std::vector<Block> expected = c.expected;
        expected.push_back({c.first + D, D, 16, false});
        // Ten is more than any case yields, so the read runs to the end of the data.
        EXPECT_EQ(ReadBlocks(chain.stream, 10), expected) << c.name;
    }
}

TEST(StreamDecoderAudio, AHoleBetweenBlocksIsFilledToo) {
    // The second block ends at 20000 and the third starts at 130000. The hole of 110000 is below
    // 200000, so it becomes one block of 110000 * 48000 / 1000000 = 5280 samples.
    Chain chain = MakeChain(PacketsAt({0, 10000, 130000}, 10000));
    EXPECT_EQ(ReadBlocks(chain.stream, 10), (std::vector<Block>{{0, 10000, 16, false},
                                                                {10000, 10000, 16, false},
                                                                {20000, 110000, 5280, true},
                                                                {130000, 10000, 16, false}}));
}

// ---- dropping before the target ----

TEST(StreamDecoderAudio, BlocksStartingBeforeTheTargetAreDropped) {
    const int64_t D = 100000;
    struct Case {
        const char* name;
        std::optional<int64_t> seek;
        std::vector<int64_t> packets;
        std::vector<int64_t> expectedTimes;
    };
    // Only the start of a block counts. With the target 950000 the block from 900000 to 1000000
    // goes although half of it is wanted, and silence from 950000 takes its place. With 900001 a
    // single microsecond decides. Without a seek the target is 0. When the data ends while blocks
    // are still being dropped, no silence is made, because no later block marks the end of a hole.
    const Case cases[] = {
        {"without a seek, negative times at the start",
         std::nullopt,
         {-200000, -100000, 0, 100000},
         {0, 100000}},
        // The dropped block leaves a hole from the target, filled with silence.
        {"a block that straddles the target goes entirely",
         950000,
         {700000, 800000, 900000, 1000000, 1100000},
         {950000, 1000000, 1100000}},
        {"a block one microsecond before the target goes",
         900001,
         {700000, 800000, 900000, 1000000},
         {900001, 1000000}},
        {"a block at the target stays",
         900000,
         {700000, 800000, 900000, 1000000},
         {900000, 1000000}},
        {"the end of the data inside the dropping", 950000, {700000, 800000, 900000}, {}},
    };
    for (const Case& c : cases) {
        Chain chain = MakeChain(PacketsAt(c.packets, D));
        if (c.seek) {
            chain.stream->Seek(*c.seek, nullptr);
            chain.stream->CheckSeek();
        }
        std::vector<int64_t> times;
        for (const Block& block : ReadBlocks(chain.stream, 10)) {
            times.push_back(block.time);
        }
        EXPECT_EQ(times, c.expectedTimes) << c.name;
        // Reading past the end stays empty and does not start to give silence.
        EXPECT_FALSE(chain.stream->Read()) << c.name << ": still at the end";
    }
}

TEST(StreamDecoderAudio, BlocksWithoutATimeAreHandedOutNotDropped) {
    auto script = std::make_shared<DecoderScript>();
    // Replaces the decoder's usual blocks: the first packet yields a block at -50000, before the
    // start, and the second one without a time. The packets' own times, both 0, play no part.
    script->produce = [](const IDataPacket& packet) {
        return std::vector<ItemSpec>{
            {ScriptedRawStream::IndexOf(packet) == 0 ? -50000 : NO_TIME, 10000}};
    };
    auto parent = ScriptedRawStream::Create(MediaType::Audio, AacFormat(), PacketsAt({0, 0}, 0),
                                            LONG_DURATION);
    AudioDecoderPtr decoder = std::make_unique<ScriptedDecoderAudio>(script);
    auto stream = StreamDecoderAudio::Create(parent, decoder);
    const auto first = stream->Read();
    ASSERT_TRUE(first);
    // The other tests treat NO_TIME + 1 as the smallest time, so a plain comparison with the
    // target would drop this block as being too early. It must be recognised as having no time
    // first.
    EXPECT_EQ(first->GetTime(), NO_TIME) << "the block at -50000 is dropped, the timeless one not";
    EXPECT_FALSE(stream->Read());
}

// ---- MP3 preroll ----

TEST(StreamDecoderAudio, Mp3SeeksFourFramesBeforeThePosition) {
    // The decoder reports 48000 Hz: a 1152-sample frame lasts 24000 microseconds.
    const int64_t FRAME = 24000;
    struct Case {
        const char* name;
        boost::intrusive_ptr<Conf::IFormatCodecAudio> format;
        int64_t position;
        int64_t expected;
    };
    // Four frames are 96000 microseconds, so 1000000 becomes 904000 and 96001 becomes 1; anything
    // that would fall to 0 or below starts at 0. The last case fixes the order: the move comes
    // first, then the clamp. LONG_DURATION + 904000 is still too far and gives LONG_DURATION,
    // while clamping first would give 96000 less.
    const Case cases[] = {
        {"four frames back", Mp3Format(1152), 1000000, 1000000 - 4 * FRAME},
        {"one past four frames", Mp3Format(1152), 4 * FRAME + 1, 1},
        {"exactly four frames: not positive", Mp3Format(1152), 4 * FRAME, 0},
        {"less than four frames", Mp3Format(1152), 50000, 0},
        {"a negative position", Mp3Format(1152), -5, 0},
        {"MP3 without a frame size", Mp3Format(0), 1000000, 1000000},
        {"AAC is not moved", AacFormat(), 1000000, 1000000},
        {"clamped to the duration after the move", Mp3Format(1152), LONG_DURATION + 1000000,
         LONG_DURATION},
    };
    for (const Case& c : cases) {
        // No packets are needed, since only the seek that arrives at the parent is looked at.
        Chain chain = MakeChain({}, c.format);
        chain.stream->Seek(c.position, nullptr);
        ASSERT_EQ(chain.parent->Seeks().size(), 1u) << c.name;
        EXPECT_EQ(chain.parent->Seeks()[0].position, c.expected) << c.name;
        // The test passes no origin, yet the parent sees one: the decoding stream names itself.
        // The cast brings both sides to the same base pointer for the comparison.
        EXPECT_EQ(chain.parent->Seeks()[0].origin, static_cast<const IStream*>(chain.stream.get()))
            << c.name;
    }
}

TEST(StreamDecoderAudio, Mp3DropsThePrerollAfterASeek) {
    const int64_t FRAME = 24000;
    std::vector<int64_t> times;
    // Frames from 0 to 59 * 24000 = 1416000, without gaps, so there is enough data behind the
    // farthest seek.
    for (int i = 0; i < 60; ++i) {
        times.push_back(i * FRAME);
    }
    struct Case {
        const char* name;
        std::optional<int64_t> seek;
        int64_t first;   // the first block's time
        int64_t second;  // the second block's time
    };
    // Neither position is a multiple of 24000, so each falls inside a frame. For 100000 that is
    // the frame from 96000 to 120000: it is dropped, silence covers 100000 to 120000, and the
    // frame at 120000 is the second block.
    const Case cases[] = {
        // Target 904000; the parent lands on 888000; blocks before the asked 1000000 are
        // dropped, and the hole from 1000000 to the block at 1008000 is silence.
        {"far enough from the start", 1000000, 1000000, 1008000},
        // Target 100000 - 4 frames = 4000: the preroll still ends at the asked 100000.
        {"near the start", 100000, 100000, 120000},
        {"without a seek nothing is dropped", std::nullopt, 0, 24000},
    };
    for (const Case& c : cases) {
        Chain chain = MakeChain(PacketsAt(times, FRAME), Mp3Format(1152));
        if (c.seek) {
            chain.stream->Seek(*c.seek, nullptr);
            chain.stream->CheckSeek();
        }
        const std::vector<Block> blocks = ReadBlocks(chain.stream, 3);
        // Stops the test here if there are fewer blocks, because the checks below index into the
        // vector.
        ASSERT_EQ(blocks.size(), 3u) << c.name;
        EXPECT_EQ(blocks[0].time, c.first) << c.name;
        EXPECT_EQ(blocks[1].time, c.second) << c.name;
        EXPECT_EQ(blocks[2].time, c.second + FRAME) << c.name << ": nothing more dropped";
    }
}

// ---- visitors ----

TEST(StreamDecoderAudio, VisitorsSeeTheCoreEntryAndNoDecoderStream) {
    Chain chain = MakeChain({});
    // A value set only in the script, so finding it in the collected list shows that the stream
    // passes the visitor on to its decoder.
    chain.script->visitFrameTypes = {7};

    Visitors::InfoCollector info;
    chain.stream->Accept(info);
    // The stream's entry names the decoder and comes before the parent's, in the order in which
    // the chain is walked.
    EXPECT_THAT(info.m_list, ElementsAre("StreamDecoderImpl: Scripted", ScriptedRawStream::INFO));

    Visitors::FrameTypeCollector frameTypes;
    chain.stream->Accept(frameTypes);
    EXPECT_THAT(frameTypes.m_list, ElementsAre(7u, 0u));

    Visitors::DecoderCollector decoders;
    chain.stream->Accept(decoders);
    // The decoder collector comes back empty: this stream does not enter itself there, so code
    // that looks for decoders through a visitor will not find it.
    EXPECT_THAT(decoders.m_list, IsEmpty());
}

}  // namespace
