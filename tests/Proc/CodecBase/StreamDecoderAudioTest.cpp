// The audio decoding stream over a scripted parent and a scripted decoder: construction through
// Create, silence for holes, the start at the seek target (blocks before it dropped, the one
// across it trimmed), and the pre-roll of codecs that need one.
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

// Drives the audio stream with packets at chosen times and compares the blocks that come out, or
// the seeks that reach the parent. A test builds a parent and a scripted decoder, hands both to
// Create, may seek and call CheckSeek, and then reads until Read gives null. The script object is
// shared between test and decoder, so a test can change the decoder's output after the stream
// exists and look at its calls afterwards. Times are in microseconds, and this duration lies
// beyond the positions used, except where clamping to the end is tested.
constexpr int64_t LONG_DURATION = 100000000;

// The 44100 set here differs from the decoder's 48000 on purpose for the pre-roll checks: 1152
// samples last 24000 microseconds at 48000 Hz but about 26122 at 44100 Hz, so a pre-roll computed
// from the wrong rate gives another seek position.
boost::intrusive_ptr<Conf::IFormatCodecAudio> Mp3Format(int frameSize) {
    auto format = Conf::FormatCodecAudioFF::Create();
    format->SetCodecID(Conf::IFormatCodecAudio::CODEC_ID_MP3);
    format->SetSampleRate(44100);
    format->SetFrameSize(frameSize);
    return format;
}

// Leaves the frame size unset, so the tests using it for codecs with a pre-roll check a bound and
// not an exact distance.
boost::intrusive_ptr<Conf::IFormatCodecAudio> FormatOf(const std::string& codec) {
    auto format = Conf::FormatCodecAudioFF::Create();
    format->SetCodecID(codec);
    format->SetSampleRate(44100);
    return format;
}

// FLAC needs no pre-roll: a seek goes to the position itself.
boost::intrusive_ptr<Conf::IFormatCodecAudio> FlacFormat() {
    return FormatOf(Conf::IFormatCodecAudio::CODEC_ID_FLAC);
}

// Each packet decodes to one block with as many samples as its duration holds.
void BlocksAsLongAsTheirPackets(DecoderScript& script) {
    script.produce = [](const IDataPacket& packet) {
        const int64_t duration = packet.GetDuration();
        return std::vector<ItemSpec>{{packet.GetTime(), duration,
                                      static_cast<int>(duration * SCRIPTED_SAMPLE_RATE / 1000000)}};
    };
}

// The scripted decoder numbers its samples from 1, so this value shows how much was trimmed: 2401
// means that 2400 samples were cut from the front. Silence gives 0. The block must hold at least
// one 16-bit sample.
int16_t FirstSample(const IDataAudio& block) {
    return *reinterpret_cast<const int16_t*>(block.GetData(0));
}

// The script is held by both the chain and the decoder, so it stays readable after the stream has
// destroyed the decoder.
struct Chain {
    std::shared_ptr<DecoderScript> script = std::make_shared<DecoderScript>();
    boost::intrusive_ptr<ScriptedRawStream> parent;
    boost::intrusive_ptr<IStreamAudio> stream;
};

// The default format is FLAC, whose seeks reach the parent unmoved; a test that needs a pre-roll
// passes another format.
Chain MakeChain(std::vector<ScriptedPacket> packets,
                const boost::intrusive_ptr<Conf::IFormatCodec>& format = FlacFormat(),
                int64_t duration = LONG_DURATION) {
    Chain chain;
    chain.parent =
        ScriptedRawStream::Create(MediaType::Audio, format, std::move(packets), duration);
    AudioDecoderPtr decoder = std::make_unique<ScriptedDecoderAudio>(chain.script);
    // Create takes the pointer by reference and empties it, which is why the decoder is a named
    // variable and not a temporary.
    chain.stream = StreamDecoderAudio::Create(chain.parent, decoder);
    EXPECT_FALSE(decoder) << "Create took the decoder over";
    return chain;
}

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

// Looks at each byte of each plane, so a single nonzero sample anywhere makes the block not
// silent. A block with no planes or an empty line counts as silent.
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

// Reads up to `count` blocks; silence is only reported for blocks the stream made, which carry
// the filler mark (the scripted decoder's own blocks never do).
std::vector<Block> ReadBlocks(const boost::intrusive_ptr<IStreamAudio>& stream, size_t count) {
    std::vector<Block> blocks;
    // Stops early when Read gives null. A caller that asks for 10 blocks and expects fewer
    // therefore also checks that nothing follows them.
    while (blocks.size() < count) {
        const auto block = stream->Read();
        if (!block) {
            break;
        }
        // The formats in these tests say 44100, so this also shows that blocks, silence included,
        // carry the decoder's rate.
        EXPECT_EQ(block->GetSampleRate(), SCRIPTED_SAMPLE_RATE);
        blocks.push_back({block->GetTime(), block->GetDuration(), block->GetSampleCount(),
                          block->IsFiller() && IsSilent(*block)});
    }
    return blocks;
}

std::string DescriptionOf(const boost::exception& e) {
    // get_error_info gives null when the exception carries no such tag; the placeholder then makes
    // the comparison fail with a readable text.
    const std::string* description = boost::get_error_info<TagDescription>(e);
    return description ? *description : "<none>";
}

// ---- Create ----

TEST(StreamDecoderAudio, CreateRefusesAMissingOrNonAudioParentAndLeavesTheDecoderToTheCaller) {
    auto script = std::make_shared<DecoderScript>();
    AudioDecoderPtr decoder = std::make_unique<ScriptedDecoderAudio>(script);

    try {
        StreamDecoderAudio::Create(nullptr, decoder);
        // A non-fatal failure, so the checks on who owns the decoder still run.
        ADD_FAILURE() << "an empty parent was accepted";
    } catch (const std::invalid_argument& e) {
        // Only the start is compared, since the message goes on after the line break.
        EXPECT_THAT(e.what(), StartsWith("parentStream is NULL.\n"));
    }
    EXPECT_TRUE(decoder);

    auto video = ScriptedRawStream::Create(MediaType::Video, H264Format(), {}, LONG_DURATION);
    try {
        // The same decoder is offered again: the first refusal left it with the caller, and so
        // must this one.
        StreamDecoderAudio::Create(video, decoder);
        ADD_FAILURE() << "a video parent was accepted";
    } catch (const DecoderException& e) {
        EXPECT_EQ(DescriptionOf(e),
                  "Media type of input stream is incompatible with audio decoder.");
        const MediaType* type = boost::get_error_info<TagMediaType>(e);
        // Fatal, because the next line dereferences the pointer, which is null when the tag is
        // missing.
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(*type, MediaType::Video);
        EXPECT_NE(boost::get_error_info<TagCallStack>(e), nullptr);
    }
    EXPECT_TRUE(decoder);
    EXPECT_FALSE(script->destroyed);
    EXPECT_THAT(script->calls, IsEmpty()) << "the decoder was not opened";
    EXPECT_EQ(video->GetRefCount(), 1u) << "the refused parent is not kept";
}

TEST(StreamDecoderAudio, CreateOpensTheDecoderAndHandsOutOneReference) {
    auto script = std::make_shared<DecoderScript>();
    auto parent = ScriptedRawStream::Create(MediaType::Audio, AacFormat(), {}, 5000);
    AudioDecoderPtr decoder = std::make_unique<ScriptedDecoderAudio>(script);
    boost::intrusive_ptr<IStreamAudio> stream = StreamDecoderAudio::Create(parent, decoder);
    ASSERT_TRUE(stream);
    EXPECT_FALSE(decoder);
    EXPECT_EQ(stream->GetRefCount(), 1u);
    EXPECT_THAT(script->calls, ElementsAre("Open"));
    EXPECT_EQ(script->streamDurationAtOpen, 5000);
    // One reference belongs to this test and one to the stream.
    EXPECT_EQ(parent->GetRefCount(), 2u);

    // This was the only reference to the stream, so the stream goes here and takes its decoder
    // with it. The script outlives both, which allows the check of its destroyed flag.
    stream.reset();
    EXPECT_TRUE(script->destroyed);
    EXPECT_EQ(parent->GetRefCount(), 1u) << "the stream released its parent";
}

TEST(StreamDecoderAudio, CreateDestroysTheDecoderWhenOpeningFails) {
    auto script = std::make_shared<DecoderScript>();
    script->openResult = false;
    auto parent = ScriptedRawStream::Create(MediaType::Audio, AacFormat(), {});
    AudioDecoderPtr decoder = std::make_unique<ScriptedDecoderAudio>(script);
    try {
        StreamDecoderAudio::Create(parent, decoder);
        ADD_FAILURE() << "no throw";
    } catch (const DecoderException& e) {
        EXPECT_EQ(DescriptionOf(e), "Can't open decoder for stream specified.");
    }
    // Unlike a refused parent, a failed Open comes after ownership has passed: the caller's
    // pointer is empty and the decoder is already destroyed, so the caller can't try again with
    // it.
    EXPECT_FALSE(decoder);
    EXPECT_TRUE(script->destroyed);
    EXPECT_EQ(parent->GetRefCount(), 1u);
}

// ---- silence for holes ----

TEST(StreamDecoderAudio, HolesBeforeTheFirstBlockAreFilledWithSilence) {
    const int64_t P = 1000000;
    struct Case {
        const char* name;
        std::optional<int64_t> seek;
        int64_t first;  // time of the first decoded block
        std::vector<Block> expected;
    };
    // The decoder's blocks here have 16 samples whatever their duration, which tells them apart
    // from silence, whose sample count follows from the time: 150000 microseconds at 48000 Hz are
    // 7200 samples.
    const int64_t D = 10000;  // duration of the decoded blocks
    // A hole of 350000 gives up 100000 twice, leaving 250000 and then 150000; that is less than
    // 200000, so it becomes the last piece whole. One sample lasts about 20.83 microseconds, half
    // of it about 10.42: a hole of 10 is absorbed by the next block, which starts 10 earlier and
    // lasts 10 longer, while a hole of 11 gives one sample of silence.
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
        // The block's first sample is the one nearest P: it starts there.
        {"a hole shorter than half a sample gives no silence", P, P + 10, {{P, D + 10, 16, false}}},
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
        Chain chain = MakeChain(PacketsAt({c.first, c.first + D}, D));
        if (c.seek) {
            chain.stream->Seek(*c.seek, nullptr);
            // A first packet up to 100 microseconds after the target still counts as reached: P +
            // 10 and P + 11 answer true, P + 150000 false.
            EXPECT_EQ(chain.stream->CheckSeek(), c.first - 100 <= *c.seek) << c.name;
        }
        std::vector<Block> expected = c.expected;
        // The second packet adjoins the first, so it must come out unchanged, with no silence
        // between the two.
        expected.push_back({c.first + D, D, 16, false});
        EXPECT_EQ(ReadBlocks(chain.stream, 10), expected) << c.name;
    }
}

TEST(StreamDecoderAudio, AHoleBetweenBlocksIsFilledToo) {
    // The second block ends at 20000 and the next starts at 130000. The hole of 110000 is below
    // 200000, so it is one piece of 110000 * 48000 / 1000000 = 5280 samples.
    Chain chain = MakeChain(PacketsAt({0, 10000, 130000}, 10000));
    EXPECT_EQ(ReadBlocks(chain.stream, 10), (std::vector<Block>{{0, 10000, 16, false},
                                                                {10000, 10000, 16, false},
                                                                {20000, 110000, 5280, true},
                                                                {130000, 10000, 16, false}}));
}

// ---- the start at the target ----

struct Out {
    int64_t time;
    int64_t duration;
    int samples;
    int16_t first;  // number of the block's first sample, 0 for silence
    friend bool operator==(const Out&, const Out&) = default;
};

std::ostream& operator<<(std::ostream& out, const Out& o) {
    return out << "{" << o.time << ", " << o.duration << ", " << o.samples << " samples from "
               << o.first << "}";
}

// Blocks of 100000 microseconds at 48000 Hz (4800 samples, numbered from 1).
TEST(StreamDecoderAudio, OutputStartsAtTheTargetWithTheBlockAcrossItTrimmed) {
    const int64_t D = 100000;
    struct Case {
        const char* name;
        std::optional<int64_t> seek;
        std::vector<int64_t> packets;
        std::vector<Out> expected;
    };
    // Trimming works in whole samples while the times follow the target exactly. With the target
    // at 950000, the block at 900000 loses 50000 microseconds, or 2400 samples, and goes on from
    // sample 2401. With 900001 the 1 microsecond is under half a sample: all 4800 samples stay,
    // and only the start and the duration move, so the end remains 1000000. With 999990 the block
    // at 900000 has just 10 microseconds left and is dropped, and the next one is stretched back
    // by 10.
    const Case cases[] = {
        {"without a seek, a block across 0 starts at 0",
         std::nullopt,
         {-150000, -50000, 50000},
         {{0, 50000, 2400, 2401}, {50000, D, 4800, 1}}},
        {"a block across the target starts there with its later samples",
         950000,
         {700000, 800000, 900000, 1000000},
         {{950000, 50000, 2400, 2401}, {1000000, D, 4800, 1}}},
        {"a block less than half a sample before the target keeps its samples",
         900001,
         {800000, 900000, 1000000},
         {{900001, 99999, 4800, 1}, {1000000, D, 4800, 1}}},
        {"a block at the target stays as it is",
         900000,
         {700000, 800000, 900000, 1000000},
         {{900000, D, 4800, 1}, {1000000, D, 4800, 1}}},
        {"a block ending at the target goes; the hole after it is silence",
         1000000,
         {800000, 900000, 1100000},
         {{1000000, D, 4800, 0}, {1100000, D, 4800, 1}}},
        {"a block with less than half a sample after the target goes",
         999990,
         {800000, 900000, 1000000},
         {{999990, D + 10, 4800, 1}}},
        {"a block less than half a sample after the target starts there",
         899990,
         {700000, 800000, 900000, 1000000},
         {{899990, D + 10, 4800, 1}, {1000000, D, 4800, 1}}},
        {"the end of the data inside the dropping", 1150000, {800000, 900000, 1000000}, {}},
    };
    for (const Case& c : cases) {
        Chain chain = MakeChain(PacketsAt(c.packets, D));
        // Sample counts must match the durations here, or cutting 50000 microseconds would not
        // correspond to 2400 samples. The script is changed after the stream was built, which
        // works because it is shared.
        BlocksAsLongAsTheirPackets(*chain.script);
        if (c.seek) {
            chain.stream->Seek(*c.seek, nullptr);
            chain.stream->CheckSeek();
        }
        std::vector<Out> got;
        while (const auto block = chain.stream->Read()) {
            got.push_back({block->GetTime(), block->GetDuration(), block->GetSampleCount(),
                           FirstSample(*block)});
        }
        EXPECT_EQ(got, c.expected) << c.name;
        // Reading past the end must keep giving null and not restart or throw.
        EXPECT_FALSE(chain.stream->Read()) << c.name << ": still at the end";
    }
}

TEST(StreamDecoderAudio, BlocksWithoutATimeAreHandedOutNotDropped) {
    auto script = std::make_shared<DecoderScript>();
    script->produce = [](const IDataPacket& packet) {
        // Both packets carry the time 0, so they are told apart by index. The first block runs
        // from -50000 to -40000, wholly before the start at 0; the second has no time to compare
        // with the target.
        return std::vector<ItemSpec>{
            {ScriptedRawStream::IndexOf(packet) == 0 ? -50000 : NO_TIME, 10000}};
    };
    auto parent = ScriptedRawStream::Create(MediaType::Audio, AacFormat(), PacketsAt({0, 0}, 0),
                                            LONG_DURATION);
    AudioDecoderPtr decoder = std::make_unique<ScriptedDecoderAudio>(script);
    auto stream = StreamDecoderAudio::Create(parent, decoder);
    const auto first = stream->Read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetTime(), NO_TIME) << "the block at -50000 is dropped, the timeless one not";
    EXPECT_FALSE(stream->Read());
}

// After a pre-rolled seek, untimed blocks before the first timed one are the decoder's warm-up:
// they go. Once reading has reached the position, an untimed block is handed out again.
TEST(StreamDecoderAudio, UntimedBlocksOfAPrerollAreDropped) {
    const int64_t FRAME = 24000;
    auto script = std::make_shared<DecoderScript>();
    script->produce = [](const IDataPacket& packet) {
        const int index = ScriptedRawStream::IndexOf(packet);
        // Blocks 0 and 2 fall into the warm-up and block 6 comes after the position was reached,
        // so the missing time is tried on both sides of the target.
        const bool timed = index != 0 && index != 2 && index != 6;
        return std::vector<ItemSpec>{{timed ? packet.GetTime() : NO_TIME, FRAME, 1152}};
    };
    std::vector<int64_t> times;
    // The packets run from 880000 to 1048000; number 5 lies at 880000 + 5 * 24000 = 1000000,
    // exactly the position asked for.
    for (int i = 0; i < 8; ++i) {
        times.push_back(880000 + i * FRAME);
    }
    auto parent = ScriptedRawStream::Create(MediaType::Audio, Mp3Format(1152),
                                            PacketsAt(times, FRAME), LONG_DURATION);
    AudioDecoderPtr decoder = std::make_unique<ScriptedDecoderAudio>(script);
    auto stream = StreamDecoderAudio::Create(parent, decoder);
    stream->Seek(1000000, nullptr);
    stream->CheckSeek();
    std::vector<int64_t> got;
    while (const auto block = stream->Read()) {
        got.push_back(block->GetTime());
    }
    // The parent lands on the first packet (856000 is before it). Blocks 0 and 2 (untimed) and
    // 1, 3 and 4 (ending by 1000000) go; 5 starts at 1000000; 6 is untimed but handed out (and
    // the core fills its stretch with silence before 7).
    EXPECT_EQ(got, (std::vector<int64_t>{1000000, NO_TIME, 1024000, 1048000}));
}

// ---- pre-roll ----

TEST(StreamDecoderAudio, CodecsThatNeedEarlierFramesSeekBeforeThePosition) {
    // The decoder reports 48000 Hz: a 1152-sample MP3 frame lasts 24000 microseconds; MP3 is
    // decoded from six frames before the position.
    const int64_t FRAME = 24000;
    struct Case {
        const char* name;
        boost::intrusive_ptr<Conf::IFormatCodecAudio> format;
        int64_t position;
        int64_t expected;  // -1: somewhere before the position
    };
    // The position is clamped first and the pre-roll taken off afterwards: -5 becomes 0 and then
    // -144000, and 50000 becomes -94000. A position beyond the duration becomes the duration and
    // is not moved back. INT64_MIN + 1 checks that an extreme negative value ends at 0 without
    // wrapping round.
    const Case cases[] = {
        {"MP3: six frames back", Mp3Format(1152), 1000000, 1000000 - 6 * FRAME},
        {"MP3: one past six frames", Mp3Format(1152), 6 * FRAME + 1, 1},
        {"MP3: exactly six frames", Mp3Format(1152), 6 * FRAME, 0},
        // Streams may begin before 0: the pre-roll is not held at 0.
        {"MP3: less than six frames", Mp3Format(1152), 50000, 50000 - 6 * FRAME},
        {"MP3: at 0", Mp3Format(1152), 0, -6 * FRAME},
        {"MP3: a negative position is 0", Mp3Format(1152), -5, -6 * FRAME},
        {"MP3: clamped to the duration, no pre-roll at the end", Mp3Format(1152),
         LONG_DURATION + 1000000, LONG_DURATION},
        {"AAC", AacFormat(), 1000000, -1},
        {"AAC-LATM", FormatOf(Conf::IFormatCodecAudio::CODEC_ID_AAC_LATM), 1000000, -1},
        {"MP2", FormatOf(Conf::IFormatCodecAudio::CODEC_ID_MP2), 1000000, -1},
        {"AC-3", FormatOf(Conf::IFormatCodecAudio::CODEC_ID_AC3), 1000000, -1},
        {"E-AC-3", FormatOf(Conf::IFormatCodecAudio::CODEC_ID_EAC3), 1000000, -1},
        {"Vorbis", FormatOf(Conf::IFormatCodecAudio::CODEC_ID_VORBIS), 1000000, -1},
        {"Opus: at least 80 ms", FormatOf(Conf::IFormatCodecAudio::CODEC_ID_OPUS), 1000000, -1},
        {"FLAC is not moved", FlacFormat(), 1000000, 1000000},
        {"FLAC: a negative position is 0", FlacFormat(), INT64_MIN + 1, 0},
        {"ALAC is not moved", FormatOf(Conf::IFormatCodecAudio::CODEC_ID_ALAC), 1000000, 1000000},
        {"PCM is not moved", FormatOf(Conf::IFormatCodecAudio::CODEC_ID_PCM_S16LE), 1000000,
         1000000},
    };
    for (const Case& c : cases) {
        // No packets are needed, since only the seek recorded by the parent is looked at.
        Chain chain = MakeChain({}, c.format);
        chain.stream->Seek(c.position, nullptr);
        // Exactly one seek must reach the parent; the check is fatal because the first entry is
        // read next.
        ASSERT_EQ(chain.parent->Seeks().size(), 1u) << c.name;
        const int64_t position = chain.parent->Seeks()[0].position;
        // Real expected positions can be negative too, such as -94000; -1 works as a marker
        // because no case expects that exact value.
        if (c.expected == -1) {
            EXPECT_LT(position, c.position) << c.name;
        } else {
            EXPECT_EQ(position, c.expected) << c.name;
        }
        if (c.format->GetCodecID() == Conf::IFormatCodecAudio::CODEC_ID_OPUS) {
            // For Opus the distance is bounded on one side only: a seek to 1000000 must reach the
            // parent as 920000 or earlier.
            EXPECT_LE(position, c.position - 80000) << c.name;
        }
        // The caller passed null as the origin, and the stream must put itself there. The cast
        // gives the address of its IStream part, so that the same kind of pointer is compared.
        EXPECT_EQ(chain.parent->Seeks()[0].origin, static_cast<const IStream*>(chain.stream.get()))
            << c.name;
    }
}

TEST(StreamDecoderAudio, Mp3DropsThePrerollAfterASeek) {
    const int64_t FRAME = 24000;
    std::vector<int64_t> times;
    // Sixty frames cover 0 to 1440000, so at least three blocks remain after the furthest position
    // asked for.
    for (int i = 0; i < 60; ++i) {
        times.push_back(i * FRAME);
    }
    struct Case {
        const char* name;
        std::optional<int64_t> seek;
        int64_t first;   // the first block's time
        int64_t second;  // the second block's time
    };
    // For 1000000 the block across the position is number 41, from 984000 to 1008000, hence the
    // second block at 1008000. For 50000 it is number 2, from 48000 to 72000.
    const Case cases[] = {
        // Target 856000, where the parent lands; blocks before the asked 1000000 are dropped,
        // and the block at 984000 is trimmed to start there.
        {"far enough from the start", 1000000, 1000000, 1008000},
        // Target 50000 - 6 frames, before 0: the parent lands on the first packet, and the
        // pre-roll still ends at the asked 50000.
        {"near the start", 50000, 50000, 72000},
        {"without a seek nothing is dropped", std::nullopt, 0, 24000},
    };
    for (const Case& c : cases) {
        Chain chain = MakeChain(PacketsAt(times, FRAME), Mp3Format(1152));
        BlocksAsLongAsTheirPackets(*chain.script);
        if (c.seek) {
            chain.stream->Seek(*c.seek, nullptr);
            chain.stream->CheckSeek();
        }
        const std::vector<Block> blocks = ReadBlocks(chain.stream, 3);
        ASSERT_EQ(blocks.size(), 3u) << c.name;
        EXPECT_EQ(blocks[0].time, c.first) << c.name;
        EXPECT_FALSE(blocks[0].silent) << c.name << ": decoded samples, not filler";
        // The trimmed block must still end where the whole one did; a cut that moved the start but
        // kept the full duration would overlap the next block.
        EXPECT_EQ(blocks[0].time + blocks[0].duration, c.second) << c.name;
        EXPECT_EQ(blocks[1].time, c.second) << c.name;
        EXPECT_EQ(blocks[2].time, c.second + FRAME) << c.name << ": nothing more dropped";
    }
}

// ---- visitors ----

TEST(StreamDecoderAudio, VisitorsSeeTheCoreEntryAndNoDecoderStream) {
    Chain chain = MakeChain({});
    // The 7 comes from the decoder and the 0 after it from the stream. The decoder collector at
    // the end stays empty, so the audio class does not announce itself as a decoder stream.
    chain.script->visitFrameTypes = {7};

    Visitors::InfoCollector info;
    chain.stream->Accept(info);
    EXPECT_THAT(info.m_list, ElementsAre("StreamDecoderImpl: Scripted", ScriptedRawStream::INFO));

    Visitors::FrameTypeCollector frameTypes;
    chain.stream->Accept(frameTypes);
    EXPECT_THAT(frameTypes.m_list, ElementsAre(7u, 0u));

    Visitors::DecoderCollector decoders;
    chain.stream->Accept(decoders);
    EXPECT_THAT(decoders.m_list, IsEmpty());
}

}  // namespace
