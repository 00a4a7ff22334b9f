// The video decoding stream over a scripted parent and a scripted decoder: construction through
// Create, holes filled with copies of the next frame, the IStreamVideoDecoder operations and the
// video visitor step. The scripted decoder runs at 25 frames per second, so the last frame of a
// stream lasts 40000 microseconds.
#include "Proc/Codecs/CodecBase/StreamDecoderVideo.h"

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
#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/Proc/Visitors.h"
#include "TestStreams.h"

namespace {

using namespace Quorlen;
using namespace Quorlen::Proc;
using namespace Quorlen::Test;
using Codec::StreamDecoderVideo;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using VideoDecoderPtr = std::unique_ptr<Codec::DecoderInternalVideo>;

// 100 seconds, far past the largest seek target used here (1000000), so no case ends early because
// its target reaches the duration.
constexpr int64_t LONG_DURATION = 100000000;

// Members are destroyed from the last to the first, so the stream goes before the parent and the
// script it works with.
struct Chain {
    std::shared_ptr<DecoderScript> script = std::make_shared<DecoderScript>();
    boost::intrusive_ptr<ScriptedRawStream> parent;
    boost::intrusive_ptr<IStreamVideoDecoder> stream;
};

Chain MakeChain(std::vector<ScriptedPacket> packets) {
    Chain chain;
    chain.parent = ScriptedRawStream::Create(MediaType::Video, H264Format(), std::move(packets),
                                             LONG_DURATION);
    // Create empties the pointer it is given, so the decoder needs a named variable of exactly
    // this type, not a temporary.
    VideoDecoderPtr decoder = std::make_unique<ScriptedDecoderVideo>(chain.script);
    chain.stream = StreamDecoderVideo::Create(chain.parent, decoder);
    EXPECT_FALSE(decoder) << "Create took the decoder over";
    return chain;
}

// A decoder whose video answers are not the defaults, to see that the stream passes them on.
class AnsweringDecoder final : public Codec::DecoderInternalVideo {
  public:
    bool Open(const boost::intrusive_ptr<Conf::IFormatCodecVideo>&) override { return true; }
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecVideo>&) override {}
    std::string GetImplName() override { return "Answering"; }
    boost::intrusive_ptr<IDataVideo> DecodeFrame(
        const boost::intrusive_ptr<IDataPacket>&) override {
        // Never gives a frame: this decoder serves only the questions that need no decoding.
        return nullptr;
    }
    boost::rational<int64_t> GetFrameRate() override { return {25, 1}; }
    // The top bit is set here and the next answer is negative, so a value cut to fewer bits or
    // replaced by a default on the way would show.
    uint32_t GetFrameType() override { return 0x80000009u; }
    int32_t Reserved12() override { return -12345; }
    // Notes each request and accepts only matrix 1, so a test can see both that the argument
    // arrives and that the answer comes back, for true as well as false.
    bool SetOuputColorSpace(const Conf::ColorSpace& space) override {
        asked.push_back(space);
        return space.matrix == 1;
    }

    std::vector<Conf::ColorSpace> asked;
};

// Takes boost::exception, the base that carries the tags. Null means the description was not
// attached.
std::string DescriptionOf(const boost::exception& e) {
    const std::string* description = boost::get_error_info<TagDescription>(e);
    return description ? *description : "<none>";
}

// ---- Create ----

TEST(StreamDecoderVideo, CreateRefusesAMissingOrNonVideoParentAndLeavesTheDecoderToTheCaller) {
    auto script = std::make_shared<DecoderScript>();
    VideoDecoderPtr decoder = std::make_unique<ScriptedDecoderVideo>(script);

    try {
        StreamDecoderVideo::Create(nullptr, decoder);
        ADD_FAILURE() << "an empty parent was accepted";
    } catch (const std::invalid_argument& e) {
        // Only the start of the message is compared, since more text follows the line break.
        EXPECT_THAT(e.what(), StartsWith("parentStream is NULL.\n"));
    }
    // Both refusals come before Create takes the decoder, which is why the same decoder can be
    // offered again below.
    EXPECT_TRUE(decoder);

    auto audio = ScriptedRawStream::Create(MediaType::Audio, AacFormat(), {}, LONG_DURATION);
    try {
        StreamDecoderVideo::Create(audio, decoder);
        ADD_FAILURE() << "an audio parent was accepted";
    } catch (const DecoderException& e) {
        EXPECT_EQ(DescriptionOf(e),
                  "Media type of input stream is incompatible with video decoder.");
        const MediaType* type = boost::get_error_info<TagMediaType>(e);
        // Stops the test here if the media type was not attached, as the next line dereferences
        // the pointer.
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(*type, MediaType::Audio);
    }
    EXPECT_TRUE(decoder);
    EXPECT_FALSE(script->destroyed);
    EXPECT_THAT(script->calls, IsEmpty()) << "the decoder was not opened";
    EXPECT_EQ(audio->GetRefCount(), 1u);
}

// The parent's media type is right in both rows, so the check in Create passes and the core
// constructor fails after it has taken the decoder. The caller's pointer is then empty and the
// decoder destroyed, the opposite of the refusals above.
TEST(StreamDecoderVideo, CreateErrorsOfTheCoreDestroyTheDecoder) {
    struct Case {
        const char* name;
        boost::intrusive_ptr<Conf::IFormatCodec> format;
        bool openResult;
        const char* description;
    };
    const Case cases[] = {
        {"audio format on a video parent", AacFormat(), true, "Bad Argument"},
        {"failing open", H264Format(), false, "Can't open decoder for stream specified."},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<DecoderScript>();
        script->openResult = c.openResult;
        auto parent = ScriptedRawStream::Create(MediaType::Video, c.format, {}, LONG_DURATION);
        VideoDecoderPtr decoder = std::make_unique<ScriptedDecoderVideo>(script);
        try {
            StreamDecoderVideo::Create(parent, decoder);
            ADD_FAILURE() << c.name << ": no throw";
        } catch (const DecoderException& e) {
            EXPECT_EQ(DescriptionOf(e), c.description) << c.name;
        }
        EXPECT_FALSE(decoder) << c.name;
        EXPECT_TRUE(script->destroyed) << c.name;
        EXPECT_EQ(parent->GetRefCount(), 1u) << c.name;
    }
}

TEST(StreamDecoderVideo, TheLastReleaseDestroysTheDecoderAndReleasesTheParent) {
    Chain chain = MakeChain({});
    EXPECT_EQ(chain.stream->GetRefCount(), 1u);
    EXPECT_THAT(chain.script->calls, ElementsAre("Open"));
    EXPECT_EQ(chain.script->streamDurationAtOpen, LONG_DURATION);
    // One reference is the chain's own and one is held by the stream; the latter has to go with
    // the stream.
    EXPECT_EQ(chain.parent->GetRefCount(), 2u);
    chain.stream.reset();
    EXPECT_TRUE(chain.script->destroyed);
    EXPECT_EQ(chain.parent->GetRefCount(), 1u);
}

// ---- repeated frames for holes ----

TEST(StreamDecoderVideo, HolesAreFilledWithCopiesOfTheNextFrameInPiecesOf40Ms) {
    const int64_t P = 1000000;
    const int64_t F = 40000;
    struct Case {
        const char* name;
        // Without a value neither Seek nor CheckSeek is called, and holes are measured from 0.
        std::optional<int64_t> seek;
        std::vector<int64_t> frames;
        std::vector<Piece> expected;
    };
    // In the first row the hole is P to P + 100000, cut into 40000, 40000 and 20000. Even a hole
    // of a single microsecond gets a copy. In the last row the first frame starts before 0, so
    // there is no hole in front of it.
    const Case cases[] = {
        {"after a seek, the first frame 100000 later",
         P,
         {P + 100000, P + 140000},
         {{P, F}, {P + F, F}, {P + 2 * F, 20000}, {P + 100000, F}, {P + 140000, F}}},
        {"a hole of 1", P, {P + 1}, {{P, 1}, {P + 1, F}}},
        {"without a seek the hole starts at 0",
         std::nullopt,
         {60000, 100000},
         {{0, F}, {F, 20000}, {60000, F}, {100000, F}}},
        {"negative times without a seek are handed out as they are",
         std::nullopt,
         {-80000, -40000, 0},
         {{-80000, F}, {-40000, F}, {0, F}}},
    };
    for (const Case& c : cases) {
        Chain chain = MakeChain(PacketsAt(c.frames, F));
        if (c.seek) {
            chain.stream->Seek(*c.seek, nullptr);
            // The answer is left unused: it is false for the first row (100000 late) and true for
            // the second (1 late, within the 100 allowed). The frame decoded here stays buffered
            // and the hole in front of it is filled the same way in both.
            chain.stream->CheckSeek();
        }
        EXPECT_EQ(ReadAll(chain.stream), c.expected) << c.name;
    }
}

TEST(StreamDecoderVideo, ACopyShowsTheSamePicture) {
    Chain chain = MakeChain(PacketsAt({30000}, 40000));
    // The only packet is at 30000, so the first Read has to decode it to have a picture for the
    // copy at 0; the frame itself waits for the second Read.
    const auto copy = chain.stream->Read();
    const auto frame = chain.stream->Read();
    ASSERT_TRUE(copy);
    ASSERT_TRUE(frame);
    // They must be two objects, as each has its own time and filler mark. Both point at the same
    // picture memory, so writing through one would change the other.
    EXPECT_NE(copy, frame);
    EXPECT_EQ(copy->GetTime(), 0);
    EXPECT_EQ(frame->GetTime(), 30000);
    EXPECT_EQ(copy->GetData(0), frame->GetData(0)) << "the picture is shared, not copied";
    EXPECT_TRUE(copy->IsFiller()) << "the host can tell the copy from the decoded picture";
    EXPECT_FALSE(frame->IsFiller());
}

// ---- IStreamVideoDecoder ----

TEST(StreamDecoderVideo, VideoDecoderOperationsPassTheDecodersAnswers) {
    Chain scripted = MakeChain({});
    EXPECT_EQ(scripted.stream->GetFrameType(), 0u);
    EXPECT_EQ(scripted.stream->Reserved12(), 0);
    EXPECT_FALSE(scripted.stream->SetOuputColorSpace(Conf::ColorSpace{}))
        << "the default decoder cannot choose its colour space";

    auto parent = ScriptedRawStream::Create(MediaType::Video, H264Format(), {}, LONG_DURATION);
    auto answering = std::make_unique<AnsweringDecoder>();
    // Taken before the ownership moves into the stream. The reference stays valid as long as the
    // stream lives, which lets the test read the noted requests at the end.
    AnsweringDecoder& decoder = *answering;
    // Create takes its argument by reference to the base pointer type, which a unique_ptr to the
    // derived class cannot bind to.
    VideoDecoderPtr handle = std::move(answering);
    auto stream = StreamDecoderVideo::Create(parent, handle);
    EXPECT_EQ(stream->GetFrameType(), 0x80000009u);
    EXPECT_EQ(stream->Reserved12(), -12345);
    Conf::ColorSpace bt709;
    bt709.matrix = 1;
    bt709.range = 1;
    EXPECT_TRUE(stream->SetOuputColorSpace(bt709));
    EXPECT_FALSE(stream->SetOuputColorSpace(Conf::ColorSpace{}));
    // The refused request is noted too: the stream passes each one on, in order, and does not
    // filter by an earlier answer.
    EXPECT_THAT(decoder.asked, ElementsAre(bt709, Conf::ColorSpace{}));
}

// ---- visitors ----

TEST(StreamDecoderVideo, VisitorsSeeTheFrameTypeAndTheStreamItself) {
    Chain chain = MakeChain({});
    chain.script->frameType = 5;
    chain.script->visitFrameTypes = {1, 2};

    Visitors::InfoCollector info;
    chain.stream->Accept(info);
    // The stream's own entry comes before the parent's, so the list runs from the decoder end of
    // the chain to its source.
    EXPECT_THAT(info.m_list, ElementsAre("StreamDecoderImpl: Scripted", ScriptedRawStream::INFO));

    Visitors::FrameTypeCollector frameTypes;
    chain.stream->Accept(frameTypes);
    // The decoder adds its 1 and 2 while it is visited, and the stream's own frame type 5 follows
    // them.
    EXPECT_THAT(frameTypes.m_list, ElementsAre(1u, 2u, 5u));

    Visitors::DecoderCollector decoders;
    chain.stream->Accept(decoders);
    ASSERT_EQ(decoders.m_list.size(), 1u);
    EXPECT_EQ(decoders.m_list[0], chain.stream);
    EXPECT_EQ(chain.stream->GetRefCount(), 2u) << "the collector holds a reference";
}

// The stream throws on a visitor type it does not know before it passes the visitor on, so the
// parent's count stays 0 and no visitor is left with a half-finished walk.
TEST(StreamDecoderVideo, AnUnknownVisitorStopsTheWalk) {
    struct Unknown : IStreamVisitor {
        int GetType() const override { return 3; }
    };
    Chain chain = MakeChain({});
    Unknown unknown;
    EXPECT_THROW(chain.stream->Accept(unknown), std::logic_error);
    EXPECT_EQ(chain.parent->AcceptCount(), 0);
}

}  // namespace
