// The decoder contract's defaults and the frame-holding Decode of DecoderInternalVideo, driven
// by a scripted DecodeFrame.
#include "Quorlen/Proc/Codec/DecoderInternal.h"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Proc/DataPacketFF.h"
#include "Quorlen/Proc/TimeLine.h"
#include "ScriptedDecoder.h"

namespace {

using namespace Quorlen;
using namespace Quorlen::Proc;
using namespace Quorlen::Test;
using ::testing::ElementsAre;

// Paired with a time next to NO_TIME to give a distance too large to measure.
constexpr int64_t MAX_TIME = std::numeric_limits<int64_t>::max();

boost::intrusive_ptr<IDataPacket> PacketAt(int64_t time) {
    return DataPacketFF::Create(FFmpeg::CreatePacket(1), MediaType::Video, time, time, 0);
}

using Frame = std::pair<int64_t, int64_t>;  // time, duration

// Feeds one packet per time (frames come out at the packets' times, or as `produce` says), then
// drains until Decode gives nothing twice; collects every frame returned.
std::vector<Frame> DecodeAll(ScriptedDecoderVideo& decoder, const std::vector<int64_t>& times) {
    std::vector<Frame> frames;
    // Stores a frame if there is one and reports whether there was, which the draining loop below
    // relies on.
    auto collect = [&frames](const boost::intrusive_ptr<IDataVideo>& frame) {
        if (frame) {
            frames.emplace_back(frame->GetTime(), frame->GetDuration());
        }
        return static_cast<bool>(frame);
    };
    for (int64_t time : times) {
        collect(decoder.Decode(PacketAt(time)));
    }
    // Any frame sets the count back to 0, so two empty answers in a row are needed to stop. A
    // decoder that gave a frame after a first empty answer would thus show it in the result.
    for (int empty = 0; empty < 2;) {
        empty = collect(decoder.Decode(nullptr)) ? 0 : empty + 1;
    }
    return frames;
}

TEST(DecoderInternalVideo, TheFirstFrameIsHeldUntilTheNextOneMeasuresIt) {
    auto script = std::make_shared<DecoderScript>();
    ScriptedDecoderVideo decoder(script);
    // The frame is decoded but not returned, because its duration is unknown until the next one
    // arrives.
    EXPECT_FALSE(decoder.Decode(PacketAt(0)));
    ASSERT_TRUE(decoder.HeldFrame());
    auto first = decoder.Decode(PacketAt(33000));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetTime(), 0);
    // The measured distance wins over the 40000 that the frame rate would give.
    EXPECT_EQ(first->GetDuration(), 33000);
    auto last = decoder.Decode(nullptr);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->GetTime(), 33000);
    EXPECT_EQ(last->GetDuration(), 40000) << "one frame period of 25/1 at the end";
    EXPECT_FALSE(decoder.Decode(nullptr));
    EXPECT_FALSE(decoder.HeldFrame());
}

TEST(DecoderInternalVideo, FramesNotLaterThanTheHeldOneAreDropped) {
    auto script = std::make_shared<DecoderScript>();
    ScriptedDecoderVideo decoder(script);
    // Two packets leave no frame: the second 40000 equals the time of the held frame, and 60000 is
    // earlier than the held 80000. The frame at 80000 is then measured against 120000, not against
    // the dropped one.
    EXPECT_THAT(DecodeAll(decoder, {0, 40000, 40000, 80000, 60000, 120000}),
                ElementsAre(Frame{0, 40000}, Frame{40000, 40000}, Frame{80000, 40000},
                            Frame{120000, 40000}));
}

TEST(DecoderInternalVideo, EveryDrainingCallHandsOutAFrameUntilNoneIsLeft) {
    auto script = std::make_shared<DecoderScript>();
    // Makes the script keep its frames back, so that four packets go in without a frame coming out
    // and everything is left to the draining calls.
    script->delay = 4;
    ScriptedDecoderVideo decoder(script);
    for (int64_t time : {0, 40000, 40000, 80000}) {
        ASSERT_FALSE(decoder.Decode(PacketAt(time)));
    }
    // Keeps empty answers too, since their position matters: one before the last frame would be
    // the error looked for.
    std::vector<std::optional<Frame>> drained;
    for (int i = 0; i < 4; ++i) {
        auto frame = decoder.Decode(nullptr);
        drained.push_back(frame
                              ? std::optional<Frame>(Frame{frame->GetTime(), frame->GetDuration()})
                              : std::nullopt);
    }
    // The duplicate at 40000 is dropped inside the second call, which still returns a frame: an
    // empty answer while draining would end the stream with frames left.
    EXPECT_THAT(drained, ElementsAre(Frame{0, 40000}, Frame{40000, 40000}, Frame{80000, 40000},
                                     std::nullopt));
}

TEST(DecoderInternalVideo, TheLastFrameAlwaysGetsASoundDuration) {
    struct Case {
        const char* name;
        boost::rational<int64_t> rate;
        std::vector<int64_t> times;
        int64_t lastDuration;
    };
    // The last frame gets one period of the frame rate if that is usable, otherwise the previous
    // distance, otherwise 0. At 30000/1001 the period is about 33366.7 before rounding. Without a
    // rate, 45000 - 30000 gives 15000. At 5000000/1 the period is 0.2 microseconds, too short to
    // express, so the earlier distance of 7 is used.
    const Case cases[] = {
        {"25/1", {25, 1}, {0, 40000}, 40000},
        {"30000/1001", {30000, 1001}, {0}, FFmpeg::AvRescale(1000000, 1001, 30000)},
        {"no rate, one earlier distance", {0, 1}, {0, 30000, 45000}, 15000},
        {"no rate, single frame", {0, 1}, {5000}, 0},
        {"negative rate", {-25, 1}, {0, 20000}, 20000},
        {"rate too high for a microsecond", {5000000, 1}, {0, 7}, 7},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<DecoderScript>();
        script->frameRate = c.rate;
        ScriptedDecoderVideo decoder(script);
        const std::vector<Frame> frames = DecodeAll(decoder, c.times);
        // The times in each case rise, so no frame may be dropped; this also guards the calls to
        // back() below.
        ASSERT_EQ(frames.size(), c.times.size()) << c.name;
        EXPECT_EQ(frames.back().second, c.lastDuration) << c.name;
        EXPECT_GE(frames.back().second, 0) << c.name;
    }
}

TEST(DecoderInternalVideo, FramesWithoutTimeOrFarApartAreNotMeasured) {
    struct Case {
        const char* name;
        std::vector<int64_t> times;
        std::vector<Frame> expected;
    };
    // Where no distance can be taken, the frame gets one period of 25/1, which is 40000. A frame
    // without a time is also not taken for a late one: it is handed out like the others.
    const Case cases[] = {
        {"no time after a timed frame",
         {0, 40000, NO_TIME},
         {{0, 40000}, {40000, 40000}, {NO_TIME, 40000}}},
        {"timed frame after one without time", {NO_TIME, 0}, {{NO_TIME, 40000}, {0, 40000}}},
        {"distance that does not fit",
         {NO_TIME + 1, MAX_TIME},
         {{NO_TIME + 1, 40000}, {MAX_TIME, 40000}}},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<DecoderScript>();
        ScriptedDecoderVideo decoder(script);
        EXPECT_EQ(DecodeAll(decoder, c.times), c.expected) << c.name;
    }
}

TEST(DecoderInternalVideo, FlushAndReleaseDropTheHeldFrame) {
    auto script = std::make_shared<DecoderScript>();
    ScriptedDecoderVideo decoder(script);
    ASSERT_FALSE(decoder.Decode(PacketAt(0)));
    ASSERT_TRUE(decoder.HeldFrame());
    decoder.Flush(5000);
    EXPECT_FALSE(decoder.HeldFrame());
    // The base class stores the seek target, where a derived decoder can read it.
    EXPECT_EQ(decoder.m_flushTime, 5000);

    // The first frame after a flush is held again, as at the start; the time before the flush
    // plays no part.
    ASSERT_FALSE(decoder.Decode(PacketAt(6000)));
    ASSERT_TRUE(decoder.HeldFrame());
    decoder.ReleaseInternalData();
    EXPECT_FALSE(decoder.HeldFrame());
    EXPECT_FALSE(decoder.Decode(nullptr)) << "nothing held, nothing queued";
}

// A failing decoding step does not take the held frame with it: the frame leaves first, with the
// period of one frame as at the end, and the next call reports the failure; a seek or reset in
// between forgets the failure with the frame's successors.
TEST(DecoderInternalVideo, AFailureComesAfterTheHeldFrame) {
    for (const bool flushBetween : {false, true}) {
        SCOPED_TRACE(flushBetween ? "flush between" : "no flush");
        auto script = std::make_shared<DecoderScript>();
        // Steps count from 0, so the first two packets decode normally and the third one fails,
        // while the frame at 40000 is held.
        script->failStepAt = 2;
        ScriptedDecoderVideo decoder(script);
        ASSERT_FALSE(decoder.Decode(PacketAt(0)));
        ASSERT_TRUE(decoder.Decode(PacketAt(40000)));
        boost::intrusive_ptr<IDataVideo> held;
        ASSERT_NO_THROW(held = decoder.Decode(PacketAt(80000)));
        ASSERT_TRUE(held);
        EXPECT_EQ(held->GetTime(), 40000);
        EXPECT_EQ(held->GetDuration(), 40000);
        EXPECT_FALSE(decoder.HeldFrame());
        if (flushBetween) {
            decoder.Flush(120000);
            EXPECT_NO_THROW(decoder.Decode(PacketAt(120000)));
        } else {
            // The stored failure comes out on the call after the one that met it, and it is
            // cleared by being thrown, so the following call decodes normally.
            EXPECT_THROW(decoder.Decode(PacketAt(120000)), std::runtime_error);
            EXPECT_NO_THROW(decoder.Decode(PacketAt(160000))) << "reported once";
        }
    }
    auto script = std::make_shared<DecoderScript>();
    // With no held frame to hand out first, there is no reason to delay the failure.
    script->failStepAt = 0;
    ScriptedDecoderVideo decoder(script);
    EXPECT_THROW(decoder.Decode(PacketAt(0)), std::runtime_error) << "nothing held: at once";
}

// Implements only the pure operations, so everything else is the contract's default.
class MinimalAudioDecoder final : public Codec::DecoderInternal<IStreamAudio> {
  public:
    bool Open(const boost::intrusive_ptr<Conf::IFormatCodecAudio>&) override { return true; }
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecAudio>&) override {}
    std::string GetImplName() override { return "minimal"; }
    // The general contract leaves Decode to the implementation. The video variant below supplies
    // it, holding frames back, and asks for DecodeFrame and GetFrameRate instead.
    boost::intrusive_ptr<IDataAudio> Decode(const boost::intrusive_ptr<IDataPacket>&) override {
        return nullptr;
    }
};

class MinimalVideoDecoder final : public Codec::DecoderInternalVideo {
  public:
    bool Open(const boost::intrusive_ptr<Conf::IFormatCodecVideo>&) override { return true; }
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecVideo>&) override {}
    std::string GetImplName() override { return "minimal"; }
    boost::intrusive_ptr<IDataVideo> DecodeFrame(
        const boost::intrusive_ptr<IDataPacket>&) override {
        return nullptr;
    }
    boost::rational<int64_t> GetFrameRate() override { return {25, 1}; }
};

TEST(DecoderContract, Defaults) {
    MinimalAudioDecoder audio;
    EXPECT_EQ(audio.m_flushTime, 0);
    EXPECT_EQ(audio.m_streamDuration, NO_TIME);
    audio.Flush(1234);
    EXPECT_EQ(audio.m_flushTime, 1234);
    audio.ReleaseInternalData();
    // Releasing the data does not reset the flush time; only another Flush changes it.
    EXPECT_EQ(audio.m_flushTime, 1234);

    Core::Property tree("node");
    audio.GetStatistic(tree);
    // By default a decoder adds nothing to the node it is given, neither a value nor a child.
    EXPECT_EQ(tree, Core::Property("node"));
    Visitors::FrameTypeCollector frames;
    audio.VisitFrameTypes(&frames);
    EXPECT_TRUE(frames.m_list.empty());

    MinimalVideoDecoder video;
    EXPECT_EQ(video.m_flushTime, 0);
    EXPECT_EQ(video.m_streamDuration, NO_TIME);
    EXPECT_EQ(video.GetFrameType(), 0u);
    EXPECT_EQ(video.Reserved12(), 0);
    EXPECT_FALSE(video.SetOuputColorSpace(Conf::ColorSpace{}));
    video.Flush(99);
    EXPECT_EQ(video.m_flushTime, 99);
    // DecodeFrame never produces a frame here and none is held, so draining ends at once.
    EXPECT_FALSE(video.Decode(nullptr));
}

// A jump of more than the time line's bound either way is a discontinuity: the frame before it
// leaves with one frame period, not the length of the hole, and frames after a large jump back
// are not dropped as late.
TEST(DecoderInternalVideo, AJumpBeyondTheBoundIsADiscontinuity) {
    // Three hours are 10800000000 microseconds, more than 32 bits can hold, so the product has to
    // start from int64_t.
    const int64_t hours = int64_t{3} * 3600 * 1000000;
    struct Case {
        const char* name;
        int64_t jump;  // from the second frame's time to the third's
        std::vector<Frame> expected;
    };
    // The bound itself still counts as continuous in both directions: a gap of MAX_GAP_US is
    // measured, and a step back by as much is dropped as late. One microsecond more either way
    // makes a discontinuity. The third time is 40000 plus the jump, hence 40001 + MAX_GAP_US just
    // past the bound and 39999 - MAX_GAP_US just before it.
    const Case cases[] = {
        {"1 s: shown through the hole", 1000000, {{0, 40000}, {40000, 1000000}, {1040000, 40000}}},
        {"the bound", MAX_GAP_US, {{0, 40000}, {40000, MAX_GAP_US}, {40000 + MAX_GAP_US, 40000}}},
        {"one past the bound",
         MAX_GAP_US + 1,
         {{0, 40000}, {40000, 40000}, {40001 + MAX_GAP_US, 40000}}},
        {"3 h", hours, {{0, 40000}, {40000, 40000}, {40000 + hours, 40000}}},
        {"back by the bound: dropped", -MAX_GAP_US, {{0, 40000}, {40000, 40000}}},
        {"back by more than the bound",
         -MAX_GAP_US - 1,
         {{0, 40000}, {40000, 40000}, {39999 - MAX_GAP_US, 40000}}},
        {"back by 3 h", -hours, {{0, 40000}, {40000, 40000}, {40000 - hours, 40000}}},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<DecoderScript>();
        ScriptedDecoderVideo decoder(script);
        EXPECT_EQ(DecodeAll(decoder, {0, 40000, 40000 + c.jump}), c.expected) << c.name;
    }
}

}  // namespace
