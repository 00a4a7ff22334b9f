// The decoding stream core over a scripted parent and a scripted decoder.
#include "Proc/Codecs/CodecBase/StreamDecoderBaseImpl.h"

#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>

#include "Proc/Errors/Errors.h"
#include "Quorlen/Core/PerformanceTimer.h"
#include "TestStreams.h"

namespace {

using namespace Quorlen;
using namespace Quorlen::Proc;
using namespace Quorlen::Test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The largest int64 time. Used as a packet time and as a seek target, it makes any plain addition
// of a positive duration overflow.
constexpr int64_t MAX_TIME = std::numeric_limits<int64_t>::max();

// The caller keeps its own shared_ptr to the script, so the logged calls and the destroyed flag
// can still be read once the decoder is gone.
std::unique_ptr<Codec::DecoderInternal<IStreamAudio>> AudioDecoder(
    const std::shared_ptr<DecoderScript>& script) {
    return std::make_unique<ScriptedDecoderAudio>(script);
}

std::string DescriptionOf(const DecoderException& e) {
    const std::string* description = boost::get_error_info<TagDescription>(e);
    return description ? *description : "<none>";
}

// ---- construction ----

TEST(StreamDecoderCore, ConstructionErrorsInTheirOrderDestroyTheDecoder) {
    struct Case {
        const char* name;
        bool withDecoder;
        boost::intrusive_ptr<Conf::IFormatCodec> format;
        bool openResult;
        const char* description;
        // Whether Open must have been reached, judged by whether the script logged any call.
        bool opened;
    };
    // The first two rows carry more than one fault, so the description shows which check comes
    // first: the missing decoder is reported before the wrong format, and the wrong format before
    // Open is tried. Only the last row gets as far as Open.
    const Case cases[] = {
        {"no decoder, wrong format", false, H264Format(), false, "Decoder is not created.", false},
        {"wrong format, failing open", true, H264Format(), false, "Bad Argument", false},
        {"no format", true, nullptr, true, "Bad Argument", false},
        {"failing open", true, AacFormat(), false, "Can't open decoder for stream specified.",
         true},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<DecoderScript>();
        script->openResult = c.openResult;
        auto parent = ScriptedRawStream::Create(MediaType::Audio, c.format, {}, 1000);
        auto decoder = c.withDecoder ? AudioDecoder(script) : nullptr;
        try {
            // When the constructor throws, the language frees the memory of the new expression and
            // the intrusive_ptr never receives a pointer, so only the members built so far are
            // unwound.
            boost::intrusive_ptr<TestAudioStream> stream(
                new TestAudioStream(parent, std::move(decoder)));
            ADD_FAILURE() << c.name << ": no throw";
        } catch (const DecoderException& e) {
            EXPECT_EQ(DescriptionOf(e), c.description) << c.name;
            EXPECT_NE(boost::get_error_info<TagCallStack>(e), nullptr) << c.name;
        }
        EXPECT_FALSE(decoder) << c.name << ": the stream took the decoder over";
        // In the row without a decoder nothing exists that could be destroyed, so the flag has to
        // stay false there.
        EXPECT_EQ(script->destroyed, c.withDecoder) << c.name;
        EXPECT_EQ(!script->calls.empty(), c.opened) << c.name;
        EXPECT_EQ(parent->GetRefCount(), 1u) << c.name << ": the parent was released";
    }
}

// A constructor left by an exception never runs the destructor of its own class. The decoder
// therefore has to sit in an owner that unwinding destroys, or it would leak here.
TEST(StreamDecoderCore, AnOpenThatThrowsDestroysTheDecoderAndPassesTheError) {
    auto script = std::make_shared<DecoderScript>();
    script->openThrows = true;
    auto parent = ScriptedRawStream::Create(MediaType::Audio, AacFormat(), {});
    EXPECT_THROW(TestAudioStream(parent, AudioDecoder(script)), std::runtime_error);
    EXPECT_TRUE(script->destroyed);
}

TEST(StreamDecoderCore, AnEmptyParentLeavesTheDecoderWithTheCaller) {
    auto script = std::make_shared<DecoderScript>();
    auto decoder = AudioDecoder(script);
    EXPECT_THROW(TestAudioStream(nullptr, std::move(decoder)), std::invalid_argument);
    // std::move is only a cast. The pointer is still full because the constructor rejects the
    // empty parent before it takes the decoder out of the argument, unlike the format and Open
    // errors, which come after the takeover.
    EXPECT_TRUE(decoder);
    EXPECT_FALSE(script->destroyed);
}

TEST(StreamDecoderCore, ConstructionOpensTheDecoderForTheParentsFormatAndDuration) {
    for (int64_t duration : {int64_t{5000000}, NO_TIME}) {
        AudioChain chain = MakeAudioChain({}, duration);
        EXPECT_THAT(chain.script->calls, ElementsAre("Open"));
        // The script notes the duration at the moment of Open, so the stream has to pass it on
        // before opening the decoder. An unknown duration arrives as NO_TIME, not as zero.
        EXPECT_EQ(chain.script->streamDurationAtOpen, duration);
        EXPECT_EQ(chain.script->openedWith, chain.parent->GetFormatCodec());
    }
    VideoChain video = MakeVideoChain({}, 1000);
    EXPECT_THAT(video.script->calls, ElementsAre("Open"));
    EXPECT_EQ(video.script->openedWith, video.parent->GetFormatCodec());
}

// The parent's media type is video and only its format is AAC, so the refusal must come from
// checking the kind of the format object.
TEST(StreamDecoderCore, VideoStreamRefusesAnAudioFormat) {
    auto script = std::make_shared<DecoderScript>();
    auto parent = ScriptedRawStream::Create(MediaType::Video, AacFormat(), {});
    try {
        TestVideoStream stream(parent, std::make_unique<ScriptedDecoderVideo>(script));
        FAIL() << "no throw";
    } catch (const DecoderException& e) {
        EXPECT_EQ(DescriptionOf(e), "Bad Argument");
    }
    EXPECT_TRUE(script->destroyed);
}

TEST(StreamDecoderCore, DestroyingTheStreamDestroysTheDecoderAndReleasesTheParent) {
    AudioChain chain = MakeAudioChain(PacketsAt({100000}, 40000));
    ASSERT_TRUE(chain.stream->Read());  // filler; the decoded item stays buffered
    // The stream is released while it still holds a decoded item, so the teardown covers a filled
    // buffer too.
    chain.stream.reset();
    EXPECT_TRUE(chain.script->destroyed);
    EXPECT_EQ(chain.parent->GetRefCount(), 1u);
}

// ---- reading ----

TEST(StreamDecoderCore, EmptyParentGivesNothingAndCountsNothing) {
    AudioChain chain = MakeAudioChain({}, 1000000);
    EXPECT_FALSE(chain.stream->Read());
    // Decode(-) is a call without a packet, which asks the decoder for what it still holds. It is
    // made once even though the parent never gave anything.
    EXPECT_THAT(chain.script->calls, ElementsAre("Open", "Decode(-)"));
    const Core::Property statistics = chain.stream->GetStatistic();
    const Core::Property& own = statistics.GetChildren().back();
    // The decode step ran, but a Read that hands out nothing leaves the counter at 0.
    EXPECT_EQ(own.GetChild(Core::PerformanceTimer::COUNT).GetValue(),
              Core::Property::Value(int64_t{0}));
}

// The item at 100000 is decoded by the first Read and waits in the buffer while the hole from 0 is
// filled, one piece a Read. Pieces are at most 40000 long, so the hole gives 40000, 40000 and the
// remaining 20000. FillGap is asked again for each piece, starting at the end of the one before.
TEST(StreamDecoderCore, WithoutSeekFillerStartsAtZero) {
    AudioChain chain = MakeAudioChain(PacketsAt({100000, 140000}, 40000), 1000000);
    EXPECT_THAT(ReadAll(chain.stream),
                ElementsAre(Piece{0, 40000}, Piece{40000, 40000}, Piece{80000, 20000},
                            Piece{100000, 40000}, Piece{140000, 40000}));
    EXPECT_THAT(chain.stream->gapStarts, ElementsAre(0, 40000, 80000));
}

TEST(StreamDecoderCore, AfterSeekFillerStartsAtTheTarget) {
    // The parent lands on its first packet, which starts after the target.
    AudioChain chain = MakeAudioChain(PacketsAt({200000, 240000}, 40000), 1000000);
    chain.stream->Seek(150000, nullptr);
    EXPECT_EQ(chain.stream->GetTarget(), 150000);
    // The hole runs from the target 150000 to 200000: one full piece up to 190000, then the 10000
    // left over.
    EXPECT_THAT(ReadAll(chain.stream), ElementsAre(Piece{150000, 40000}, Piece{190000, 10000},
                                                   Piece{200000, 40000}, Piece{240000, 40000}));
    EXPECT_THAT(chain.stream->gapStarts, ElementsAre(150000, 190000));
}

// The first item ends at 0 + 40000, so the hole is 40000 to 100000 and is split into 40000 and
// 20000.
TEST(StreamDecoderCore, HolesBetweenItemsAreFilledFromTheLastEnd) {
    AudioChain chain = MakeAudioChain(PacketsAt({0, 100000}, 40000));
    EXPECT_THAT(ReadAll(chain.stream), ElementsAre(Piece{0, 40000}, Piece{40000, 40000},
                                                   Piece{80000, 20000}, Piece{100000, 40000}));
}

// A hole exists only when an item starts after the gap start, which is the target (0 without a
// seek) until an item or filler with a time has gone out, then its end. In the overlapping row the
// last end is 40000 and the next item starts at 30000, so it is neither cut nor moved.
TEST(StreamDecoderCore, ItemsNotAfterTheGapStartAreHandedOutUnchanged) {
    struct Case {
        const char* name;
        std::vector<ScriptedPacket> packets;
        std::vector<Piece> expected;
    };
    const Case cases[] = {
        {"negative first item", {{-20000, 40000}}, {{-20000, 40000}}},
        {"first item at the target", {{0, 40000}}, {{0, 40000}}},
        {"overlapping items", {{0, 40000}, {30000, 40000}}, {{0, 40000}, {30000, 40000}}},
        {"item at the last end", {{0, 40000}, {40000, 40000}}, {{0, 40000}, {40000, 40000}}},
        {"item without time", {{NO_TIME, 40000}}, {{NO_TIME, 40000}}},
    };
    for (const Case& c : cases) {
        AudioChain chain = MakeAudioChain(c.packets);
        EXPECT_EQ(ReadAll(chain.stream), c.expected) << c.name;
        // FillGap must not be called at all in these cases, which is stricter than it giving
        // nothing.
        EXPECT_THAT(chain.stream->gapStarts, IsEmpty()) << c.name;
    }
}

// The middle item has no time and so no known end. The gap start stays at 40000, the end of the
// first item, and the third item at 60000 is preceded by a piece of 20000.
TEST(StreamDecoderCore, AnItemWithoutTimeDoesNotMoveTheGapStart) {
    AudioChain chain = MakeAudioChain({{0, 40000}, {NO_TIME, 40000}, {60000, 40000}});
    EXPECT_THAT(ReadAll(chain.stream), ElementsAre(Piece{0, 40000}, Piece{NO_TIME, 40000},
                                                   Piece{40000, 20000}, Piece{60000, 40000}));
}

TEST(StreamDecoderCore, ItemsAtTheEdgesOfTheTimeLineStaySound) {
    AudioChain chain =
        MakeAudioChain({{MAX_TIME - 10, 100}, {NO_TIME + 1, -100}, {MAX_TIME, MAX_TIME}});
    // Without this the hole from 0 to the first item would be cut into some 230 million million
    // pieces of 40000.
    chain.stream->fillNothing = true;
    EXPECT_THAT(ReadAll(chain.stream),
                ElementsAre(Piece{MAX_TIME - 10, 100}, Piece{NO_TIME + 1, -100},
                            Piece{MAX_TIME, MAX_TIME}));
    // The end of the last item would be MAX_TIME + MAX_TIME. The position has to stop at MAX_TIME,
    // as a signed overflow would be undefined behaviour.
    EXPECT_EQ(chain.stream->GetPosition(), MAX_TIME);
}

// The decoded item comes out of the same Read that asked for filler, and FillGap is asked once,
// not again and again for the same hole.
TEST(StreamDecoderCore, FillGapGivingNothingHandsOutTheDecodedItem) {
    AudioChain chain = MakeAudioChain(PacketsAt({100000}, 40000));
    chain.stream->fillNothing = true;
    EXPECT_THAT(ReadAll(chain.stream), ElementsAre(Piece{100000, 40000}));
    EXPECT_THAT(chain.stream->gapStarts, ElementsAre(0));
}

TEST(StreamDecoderCore, FillerThatDoesNotAdvanceIsNotHandedOut) {
    AudioChain chain = MakeAudioChain(PacketsAt({100000}, 40000));
    // Filler of no length would leave the gap start at 0, and the next Read would meet the same
    // hole again, without end. The stream drops such a piece and hands out the decoded item.
    chain.stream->maxPiece = 0;
    EXPECT_THAT(ReadAll(chain.stream), ElementsAre(Piece{100000, 40000}));
}

TEST(StreamDecoderCore, DecoderLatencyIsDrainedAtTheEnd) {
    // With a delay of 2 the first Read needs three packets before the item at 0 appears. The
    // parent is then empty, so the second and third Read get the held items through Decode(-), and
    // a fourth Decode(-) that gives nothing ends the reading.
    AudioChain chain = MakeAudioChain(PacketsAt({0, 40000, 80000}, 40000), 1000000,
                                      [](DecoderScript& script) { script.delay = 2; });
    EXPECT_THAT(ReadAll(chain.stream),
                ElementsAre(Piece{0, 40000}, Piece{40000, 40000}, Piece{80000, 40000}));
    EXPECT_THAT(chain.script->calls,
                ElementsAre("Open", "Decode(0)", "Decode(40000)", "Decode(80000)", "Decode(-)",
                            "Decode(-)", "Decode(-)"));
}

// The end is not remembered. One parent read fetches the packet and each of the three later Reads
// asks again, which makes 4, with one Decode(-) for each of them.
TEST(StreamDecoderCore, ReadsAfterTheEndAskParentAndDecoderAgain) {
    AudioChain chain = MakeAudioChain(PacketsAt({0}, 40000), 1000000);
    ASSERT_TRUE(chain.stream->Read());
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(chain.stream->Read());
    }
    EXPECT_EQ(chain.parent->ReadCount(), 4u);
    EXPECT_THAT(chain.script->calls,
                ElementsAre("Open", "Decode(0)", "Decode(-)", "Decode(-)", "Decode(-)"));
}

TEST(StreamDecoderCore, UnknownDurationEndsWhenParentAndDecoderAreExhausted) {
    AudioChain chain = MakeAudioChain(PacketsAt({0, 40000}, 40000), NO_TIME);
    EXPECT_THAT(ReadAll(chain.stream), ElementsAre(Piece{0, 40000}, Piece{40000, 40000}));
    EXPECT_EQ(chain.parent->NextIndex(), 2u);

    // With a known duration this target would be clamped. Here it stays as given, and the seek
    // position is simply the parent's, since there is no end to compare it with.
    chain.stream->Seek(MAX_TIME, nullptr);
    EXPECT_EQ(chain.stream->GetTarget(), MAX_TIME) << "nothing to clamp to";
    EXPECT_EQ(chain.stream->GetSeekPosition(), chain.parent->GetSeekPosition());
}

// The item starts 100000 after the target, far over the 100 that CheckSeek tolerates. Flush
// carries the target to the decoder and comes from CheckSeek, as Seek itself does not touch the
// decoder.
TEST(StreamDecoderCore, UnknownDurationStillDecodesInCheckSeek) {
    AudioChain chain = MakeAudioChain(PacketsAt({200000}, 40000), NO_TIME);
    chain.stream->Seek(100000, nullptr);  // the parent lands on its only packet
    EXPECT_FALSE(chain.stream->CheckSeek()) << "the answer comes from the decoded item";
    EXPECT_THAT(chain.script->calls, ElementsAre("Open", "Flush(100000)", "Decode(200000)"));
}

// The target equals the duration, so the comparison includes equality and Read ends before it asks
// the parent for a packet.
TEST(StreamDecoderCore, TargetAtOrPastAKnownDurationReadsNothing) {
    AudioChain chain = MakeAudioChain(PacketsAt({0, 40000}, 40000), 80000);
    chain.stream->Seek(80000, nullptr);
    EXPECT_FALSE(chain.stream->Read());
    EXPECT_EQ(chain.parent->ReadCount(), 0u);
}

// The end is asked again after a packet that gave an item: a parent whose duration is revised to
// the target while it is read ends the reading there, and the item waits for a longer one.
TEST(StreamDecoderCore, ADurationRevisedToTheTargetDuringADecodeKeepsTheItemForLater) {
    AudioChain chain = MakeAudioChain(PacketsAt({0, 40000}, 40000), 1000000);
    ScriptedRawStream* parent = chain.parent.get();
    chain.script->produce = [parent](const IDataPacket& packet) {
        // No seek was made, so the target is 0 and a duration of 0 puts it at the end while the
        // packet is still being decoded.
        parent->SetDuration(0);
        return std::vector<ItemSpec>{{packet.GetTime(), packet.GetDuration()}};
    };
    EXPECT_FALSE(chain.stream->Read());
    EXPECT_EQ(chain.parent->ReadCount(), 1u);
    // Back to the default decoding, or the next packet would set the duration to 0 again and end
    // the reading early.
    chain.script->produce = nullptr;
    parent->SetDuration(1000000);
    EXPECT_THAT(ReadAll(chain.stream), ElementsAre(Piece{0, 40000}, Piece{40000, 40000}));
}

// A stopped stream returns from Read before it touches the parent. The Seek goes to the target
// already in force, so it is the call itself that lifts the stop, not a change of place.
TEST(StreamDecoderCore, StopEndsReadingAndSeekResumesIt) {
    AudioChain chain = MakeAudioChain(PacketsAt({0, 40000}, 40000), 1000000);
    chain.stream->Stop();
    EXPECT_FALSE(chain.stream->Read());
    EXPECT_EQ(chain.parent->ReadCount(), 0u);
    chain.stream->Seek(0, nullptr);
    EXPECT_THAT(ReadAll(chain.stream), ElementsAre(Piece{0, 40000}, Piece{40000, 40000}));
}

TEST(StreamDecoderCore, AStopDuringDecodingKeepsTheDecodedItemForLater) {
    AudioChain chain = MakeAudioChain(PacketsAt({0, 40000}, 40000), 1000000);
    TestAudioStream* stream = chain.stream.get();
    chain.script->produce = [stream](const IDataPacket& packet) {
        // The stop arrives while Read is inside the decoder, so Read must look at it again after
        // the decode and keep the finished item in the buffer.
        stream->Stop();
        return std::vector<ItemSpec>{{packet.GetTime(), packet.GetDuration()}};
    };
    EXPECT_FALSE(chain.stream->Read());
    chain.script->produce = nullptr;
    // Without CheckSeek the item decoded before the stop is still the first one considered.
    chain.stream->Seek(40000, nullptr);
    // The kept item at 0 lies before the new target 40000, so it opens no hole and goes out as it
    // is. The parent then gives the packet it landed on.
    EXPECT_THAT(ReadAll(chain.stream), ElementsAre(Piece{0, 40000}, Piece{40000, 40000}));
}

// The second decode throws and its packet at 40000 is used up. The last end must survive the
// exception at 40000, since the next item starts at 80000 and the piece between them is measured
// from it.
TEST(StreamDecoderCore, FailuresPropagateAndTheFailedPacketIsNotOfferedAgain) {
    AudioChain chain = MakeAudioChain(PacketsAt({0, 40000, 80000}, 40000), 1000000,
                                      [](DecoderScript& script) { script.failStepAt = 1; });
    ASSERT_TRUE(chain.stream->Read());
    EXPECT_THROW(chain.stream->Read(), std::runtime_error);
    EXPECT_THAT(ReadAll(chain.stream), ElementsAre(Piece{40000, 40000}, Piece{80000, 40000}))
        << "the hole the lost packet left is filled";

    AudioChain parentFails = MakeAudioChain(PacketsAt({0}, 40000));
    // Here the parent itself fails before giving its packet, so nothing is lost and the next Read
    // receives the item at 0.
    parentFails.parent->FailReadAt(0);
    EXPECT_THROW(parentFails.stream->Read(), std::runtime_error);
    EXPECT_THAT(ReadAll(parentFails.stream), ElementsAre(Piece{0, 40000}));
}

// ---- seeking ----

TEST(StreamDecoderCore, SeekImplMovesTheParentWithTheRightOrigin) {
    AudioChain chain = MakeAudioChain(PacketsAt({0, 40000}, 40000), 1000000);
    chain.stream->Seek(40000, nullptr);
    chain.stream->Seek(2000000, chain.parent);
    ASSERT_EQ(chain.parent->Seeks().size(), 2u);
    EXPECT_EQ(chain.parent->Seeks()[0].position, 40000);
    // A null origin is replaced by the stream itself, while the origin given in the second call
    // reaches the parent unchanged.
    EXPECT_EQ(chain.parent->Seeks()[0].origin, static_cast<IStream*>(chain.stream.get()));
    EXPECT_EQ(chain.parent->Seeks()[1].position, 1000000) << "clamped by the base";
    EXPECT_EQ(chain.parent->Seeks()[1].origin, chain.parent.get());
    EXPECT_EQ(chain.stream->GetTarget(), 1000000);
    EXPECT_THAT(chain.script->calls, ElementsAre("Open")) << "the decoder is left alone";
}

// For the target 50000 the parent lands on the packet at 40000, and that is the answer. A target
// at the end gives the duration instead. The duration is asked on each call: once it shrinks to
// 500000, the old target 1000000 lies past it and the answer follows.
TEST(StreamDecoderCore, SeekPositionIsTheParentsUnlessTheTargetIsAtTheEnd) {
    AudioChain chain = MakeAudioChain(PacketsAt({0, 40000}, 40000), 1000000);
    chain.stream->Seek(50000, nullptr);
    EXPECT_EQ(chain.stream->GetSeekPosition(), 40000);
    chain.stream->Seek(1000000, nullptr);
    EXPECT_EQ(chain.stream->GetSeekPosition(), 1000000);
    chain.parent->SetDuration(500000);
    EXPECT_EQ(chain.stream->GetSeekPosition(), 500000);
}

TEST(StreamDecoderCore, CheckSeekAcceptsDataUpTo100MicrosecondsAfterTheTarget) {
    constexpr int64_t target = 500000;
    struct Case {
        int64_t first;
        bool expected;
    };
    // The limit is inclusive: 500100 is accepted and 500101 is not. Only late data is refused; an
    // item before the target or without a time passes.
    const Case cases[] = {
        {target + 100, true},  {target + 101, false}, {target, true},
        {target - 5000, true}, {NO_TIME, true},       {NO_TIME + 1, true},
    };
    for (const Case& c : cases) {
        // One packet: the parent lands on it whatever its time.
        AudioChain chain = MakeAudioChain({{c.first, 40000, false}}, 10000000);
        // Keeps filler out of the way. An item 100 or 101 after the target would otherwise be
        // preceded by a short piece, and the Read below would not return the checked item.
        chain.stream->fillNothing = true;
        chain.stream->Seek(target, nullptr);
        EXPECT_EQ(chain.stream->CheckSeek(), c.expected) << c.first;
        // A packet without a time is logged as Decode(none), which differs from Decode(-), the
        // call with no packet.
        EXPECT_THAT(
            chain.script->calls,
            ElementsAre("Open", "Flush(500000)",
                        "Decode(" +
                            (c.first == NO_TIME ? std::string("none") : std::to_string(c.first)) +
                            ")"))
            << c.first;

        // Counted after CheckSeek, so the equal count below proves that Read took the item from
        // the buffer.
        const size_t reads = chain.parent->ReadCount();
        auto item = chain.stream->Read();
        ASSERT_TRUE(item) << c.first;
        EXPECT_EQ(item->GetTime(), c.first) << "the checked item is the first one read";
        EXPECT_EQ(chain.parent->ReadCount(), reads);
    }
}

TEST(StreamDecoderCore, CheckSeekAtOrPastAKnownDurationAnswersWithoutDecoding) {
    struct Case {
        const char* name;
        int64_t seek;
        int64_t durationAfterSeek;
    };
    // In the last row the target 800000 was inside the stream when sought and is past the end
    // afterwards, so CheckSeek has to ask the parent for its duration again.
    const Case cases[] = {
        {"at the duration", 1000000, 1000000},
        {"clamped to the duration", 3000000, 1000000},
        {"duration shrank after the seek", 800000, 500000},
    };
    for (const Case& c : cases) {
        AudioChain chain = MakeAudioChain(PacketsAt({0, 900000}, 40000), 1000000);
        chain.stream->Seek(c.seek, nullptr);
        chain.parent->SetDuration(c.durationAfterSeek);
        EXPECT_TRUE(chain.stream->CheckSeek()) << c.name;
        EXPECT_EQ(chain.parent->ReadCount(), 0u) << c.name;
        EXPECT_EQ(chain.script->calls.size(), 2u) << c.name << ": only Open and Flush";
    }
}

// No Seek came before, so the flush gets the initial target 0. With no item there is nothing that
// could start too late, and the answer is true.
TEST(StreamDecoderCore, CheckSeekAtTheEndOfDataAnswersTrue) {
    AudioChain chain = MakeAudioChain({}, NO_TIME);
    EXPECT_TRUE(chain.stream->CheckSeek());
    EXPECT_THAT(chain.script->calls, ElementsAre("Open", "Flush(0)", "Decode(-)"));
}

// Two packets give no item because of the delay. CheckSeek goes on to the third, gets the item at
// 0 and stops there, without draining the decoder.
TEST(StreamDecoderCore, CheckSeekDecodesOverPacketsThatGiveNothing) {
    AudioChain chain = MakeAudioChain(PacketsAt({0, 40000, 80000}, 40000), 1000000,
                                      [](DecoderScript& script) { script.delay = 2; });
    EXPECT_TRUE(chain.stream->CheckSeek());
    EXPECT_THAT(chain.script->calls,
                ElementsAre("Open", "Flush(0)", "Decode(0)", "Decode(40000)", "Decode(80000)"));
}

// CheckSeek does not move the parent, so after dropping the item at 100000 it decodes the next
// packet. That one starts 140000 after the target 0, hence false. A Seek without CheckSeek keeps
// the buffered item instead.
TEST(StreamDecoderCore, CheckSeekDropsTheItemBufferedBeforeIt) {
    AudioChain chain = MakeAudioChain(PacketsAt({100000, 140000}, 40000), 1000000);
    ASSERT_TRUE(chain.stream->Read());  // filler at 0; the item at 100000 is buffered
    chain.stream->fillNothing = true;
    EXPECT_FALSE(chain.stream->CheckSeek());  // decodes the item at 140000
    EXPECT_THAT(ReadAll(chain.stream), ElementsAre(Piece{140000, 40000}));
}

// The first Read hands out filler from 50000 to 90000 and buffers the item at 100000. Reset drops
// that item and the end at 90000, so filling starts again at 50000, now towards 140000: 40000,
// 40000 and 10000. The position is held apart from the gap start and stays at 90000.
TEST(StreamDecoderCore, ResetForgetsBufferedItemAndLastEndButKeepsTheTarget) {
    AudioChain chain = MakeAudioChain(PacketsAt({100000, 140000}, 40000), 1000000);
    chain.stream->Seek(50000, nullptr);  // lands on the first packet
    EXPECT_THAT(ReadAll(chain.stream, 1), ElementsAre(Piece{50000, 40000}));

    chain.stream->Reset();
    EXPECT_EQ(chain.parent->ResetCount(), 1);
    EXPECT_EQ(chain.script->calls.back(), "ReleaseInternalData");
    EXPECT_EQ(chain.stream->GetTarget(), 50000);
    EXPECT_EQ(chain.stream->GetPosition(), 90000) << "the position stays";

    EXPECT_THAT(ReadAll(chain.stream), ElementsAre(Piece{50000, 40000}, Piece{90000, 40000},
                                                   Piece{130000, 10000}, Piece{140000, 40000}))
        << "the item at 100000 is gone and filling starts again at the target";
}

// ---- host operations ----

TEST(StreamDecoderCore, GetFormatCodecIsANewCompletedCloneEachTime) {
    AudioChain chain = MakeAudioChain({});
    auto parentFormat =
        boost::dynamic_pointer_cast<Conf::IFormatCodecAudio>(chain.parent->GetFormatCodec());
    // Set on the parent so that the false seen in the clones is known to be a change made there,
    // not a value copied from the parent.
    parentFormat->SetLossless(true);

    auto first = chain.stream->GetFormatCodec();
    auto second = chain.stream->GetFormatCodec();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_NE(first.get(), parentFormat.get());
    EXPECT_FALSE(first->IsLossless());
    EXPECT_EQ(first->GetSampleRate(), SCRIPTED_SAMPLE_RATE);
    EXPECT_EQ(first->GetCodecID(), "aac");
    EXPECT_TRUE(parentFormat->IsLossless()) << "the parent's description is untouched";
    EXPECT_EQ(parentFormat->GetSampleRate(), 44100);
    // One update for each call: the completed format is not cached, so a caller may change the
    // object it got without affecting the next one.
    EXPECT_THAT(chain.script->calls, ElementsAre("Open", "UpdateFormatCodec", "UpdateFormatCodec"));

    VideoChain video = MakeVideoChain({});
    auto videoFormat = video.stream->GetFormatCodec();
    EXPECT_EQ(videoFormat->GetWidth(), SCRIPTED_WIDTH);
    EXPECT_EQ(videoFormat->GetCodecID(), "h264");
}

// The format is fetched from the parent on each call and its kind checked again; the check made at
// construction does not cover a later change.
TEST(StreamDecoderCore, GetFormatCodecRefusesAParentThatChangedItsKind) {
    AudioChain chain = MakeAudioChain({});
    chain.parent->SetFormat(H264Format());
    EXPECT_THROW(chain.stream->GetFormatCodec(), DecoderException);
}

// Initialize must not read ahead or log a second Open, since the constructor has already opened
// the decoder.
TEST(StreamDecoderCore, InfoIsEmptyAndInitializeDoesNothing) {
    AudioChain chain = MakeAudioChain(PacketsAt({0}, 40000));
    chain.stream->Initialize();
    EXPECT_EQ(chain.stream->GetInfo(), Core::Property(std::string()));
    EXPECT_THAT(chain.script->calls, ElementsAre("Open"));
    EXPECT_EQ(chain.parent->ReadCount(), 0u);
}

TEST(StreamDecoderCore, VideoDefaultsPassThrough) {
    VideoChain chain = MakeVideoChain({});
    chain.script->frameType = 7;
    EXPECT_EQ(chain.stream->GetFrameType(), 7u);
    EXPECT_EQ(chain.stream->Reserved12(), 0);
    EXPECT_FALSE(chain.stream->SetOuputColorSpace(Conf::ColorSpace{}));
}

// The packets have a duration of 0, so the frame lengths are worked out: a frame is held until the
// next one shows its end (40000 - 0), and the last, with no successor, gets one frame period,
// 1000000 / 25 = 40000.
TEST(StreamDecoderCore, VideoStreamHandsOutHeldFramesWithDurations) {
    VideoChain chain = MakeVideoChain(PacketsAt({0, 40000, 80000}, 0), 1000000);
    EXPECT_THAT(ReadAll(chain.stream),
                ElementsAre(Piece{0, 40000}, Piece{40000, 40000}, Piece{80000, 40000}));
}

}  // namespace
