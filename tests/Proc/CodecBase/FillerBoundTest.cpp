// The one bound on filler (Quorlen/Proc/TimeLine.h) in both decoding streams, over a scripted
// parent and scripted decoders: a hole up to MAX_GAP_US is filled (silence, repeated pictures), a
// longer one is a discontinuity with no filler at all, the same in audio and in video, and filler
// never outgrows the real media by more than the bound.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Proc/Codecs/CodecBase/StreamDecoderAudio.h"
#include "Proc/Codecs/CodecBase/StreamDecoderVideo.h"
#include "Quorlen/Proc/TimeLine.h"
#include "TestStreams.h"

namespace {

using namespace Quorlen;
using namespace Quorlen::Proc;
using namespace Quorlen::Test;

constexpr int64_t HOURS_3 = int64_t{3} * 3600 * 1000000;
constexpr int64_t FOREVER = 4 * HOURS_3;  // the parent's duration
constexpr int64_t FRAME = 40000;

boost::intrusive_ptr<IStream> AudioStream(std::vector<ScriptedPacket> packets) {
    // FLAC needs no pre-roll before a seek target, so a hole measured from the target is the
    // hole the stream fills.
    auto format = AacFormat();
    format->SetCodecID(Conf::IFormatCodecAudio::CODEC_ID_FLAC);
    auto parent = ScriptedRawStream::Create(MediaType::Audio, format, std::move(packets), FOREVER);
    std::unique_ptr<Codec::DecoderInternal<IStreamAudio>> decoder =
        std::make_unique<ScriptedDecoderAudio>(std::make_shared<DecoderScript>());
    return Codec::StreamDecoderAudio::Create(parent, decoder);
}

boost::intrusive_ptr<IStream> VideoStream(std::vector<ScriptedPacket> packets) {
    auto parent =
        ScriptedRawStream::Create(MediaType::Video, H264Format(), std::move(packets), FOREVER);
    std::unique_ptr<Codec::DecoderInternalVideo> decoder =
        std::make_unique<ScriptedDecoderVideo>(std::make_shared<DecoderScript>());
    return Codec::StreamDecoderVideo::Create(parent, decoder);
}

std::vector<Piece> ReadAudio(const boost::intrusive_ptr<IStream>& stream, size_t limit) {
    return ReadAll(boost::dynamic_pointer_cast<IStreamAudio>(stream), limit);
}

std::vector<Piece> ReadVideo(const boost::intrusive_ptr<IStream>& stream, size_t limit) {
    return ReadAll(boost::dynamic_pointer_cast<IStreamVideo>(stream), limit);
}

struct Kind {
    const char* name;
    boost::intrusive_ptr<IStream> (*make)(std::vector<ScriptedPacket>);
    std::vector<Piece> (*read)(const boost::intrusive_ptr<IStream>&, size_t);
    int64_t piece;  // the longest piece of filler one Read gives for a long hole
};

const Kind KINDS[] = {{"audio", AudioStream, ReadAudio, 100000},
                      {"video", VideoStream, ReadVideo, FRAME}};

struct Outcome {
    std::vector<Piece> items;
    int64_t filler = 0;  // duration of the items that no packet made
    size_t fillerItems = 0;
    int64_t longestFiller = 0;
};

// Reads everything; an item is real when a packet starts at its time, filler otherwise.
Outcome Read(const Kind& kind, const boost::intrusive_ptr<IStream>& stream,
             const std::vector<int64_t>& packets, size_t limit) {
    Outcome outcome;
    outcome.items = kind.read(stream, limit);
    for (const Piece& item : outcome.items) {
        if (std::find(packets.begin(), packets.end(), item.first) == packets.end()) {
            outcome.filler += item.second;
            ++outcome.fillerItems;
            outcome.longestFiller = std::max(outcome.longestFiller, item.second);
        }
    }
    return outcome;
}

struct HoleCase {
    const char* name;
    int64_t hole;
    bool filled;
};

const HoleCase HOLES[] = {
    {"1 s", 1000000, true},
    {"the bound", MAX_GAP_US, true},
    {"just past the bound", MAX_GAP_US + 1, false},
    {"20 s", 20000000, false},
    {"3 h", HOURS_3, false},
};

// A seek into a hole of the file: the first packet after the target lies `hole` after it.
TEST(FillerBound, AHoleAfterASeekIsFilledUpToTheBoundAndSkippedBeyondIt) {
    const int64_t target = 1000000;
    for (const Kind& kind : KINDS) {
        for (const HoleCase& c : HOLES) {
            SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
            const std::vector<int64_t> times = {target + c.hole, target + c.hole + FRAME};
            const auto stream = kind.make(PacketsAt(times, FRAME));
            stream->Seek(target, nullptr);
            stream->CheckSeek();
            const Outcome outcome = Read(kind, stream, times, 1000);
            ASSERT_FALSE(outcome.items.empty());
            EXPECT_LE(outcome.longestFiller, kind.piece) << "one Read, one bounded piece";
            if (c.filled) {
                EXPECT_EQ(outcome.items.front().first, target);
                EXPECT_EQ(outcome.filler, c.hole);
            } else {
                EXPECT_EQ(outcome.items.front().first, target + c.hole) << "the time line moves on";
                EXPECT_EQ(outcome.fillerItems, 0u);
            }
        }
    }
}

// A jump between two items. The video frame holding shows the frame before a hole up to the
// bound through it; beyond the bound that frame keeps one frame period, as the audio block
// before the jump keeps its own length, and nothing fills the hole.
TEST(FillerBound, AJumpBetweenItemsBeyondTheBoundIsADiscontinuityInBothStreams) {
    for (const Kind& kind : KINDS) {
        for (const HoleCase& c : HOLES) {
            SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
            const std::vector<int64_t> times = {0, FRAME, 2 * FRAME + c.hole, 3 * FRAME + c.hole};
            const Outcome outcome = Read(kind, kind.make(PacketsAt(times, FRAME)), times, 1000);
            ASSERT_GE(outcome.items.size(), times.size());
            // End of the item before the jump plus the filler: where the item after it starts.
            const Piece& before = outcome.items[1];
            EXPECT_EQ(before.first, FRAME);
            if (c.filled) {
                EXPECT_EQ(before.second + outcome.filler, FRAME + c.hole) << "no hole is left";
            } else {
                EXPECT_EQ(before.second, FRAME) << "not the length of the hole";
                EXPECT_EQ(outcome.fillerItems, 0u);
                EXPECT_EQ(outcome.items[2].first, 2 * FRAME + c.hole);
            }
            EXPECT_LE(outcome.longestFiller, kind.piece);
        }
    }
}

// A hostile file whose every item is followed by a hole of 9 s: each hole alone is within the
// bound, but filler may not outgrow the real media by more than the bound.
TEST(FillerBound, FillerNeverOutgrowsTheRealMediaByMoreThanTheBound) {
    std::vector<int64_t> times;
    for (int64_t i = 0; i < 200; ++i) {
        times.push_back(i * (FRAME + 9000000));
    }
    const Outcome outcome = Read(KINDS[0], AudioStream(PacketsAt(times, FRAME)), times, 100000);
    const int64_t media = static_cast<int64_t>(times.size()) * FRAME;
    EXPECT_GT(outcome.filler, 0) << "the first hole is filled";
    EXPECT_LE(outcome.filler, media + MAX_GAP_US);
    EXPECT_EQ(outcome.items.size() - outcome.fillerItems, times.size()) << "every block came";
}

}  // namespace
