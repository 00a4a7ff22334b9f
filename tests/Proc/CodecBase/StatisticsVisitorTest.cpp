// Statistics and the visitor step of the decoding stream core.
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Quorlen/Core/PerformanceTimer.h"
#include "Quorlen/Proc/Visitors.h"
#include "TestStreams.h"

namespace {

using namespace Quorlen;
using namespace Quorlen::Proc;
using namespace Quorlen::Test;
using Core::PerformanceTimer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks what a decoding stream reports about itself through its statistics tree and through
// visitors. The stream adds its own node as the last child of its parent's tree, and OwnNode picks
// it out there; the reference returned points into the tree passed in, so that tree must outlive
// it. The visitor tests walk from the stream to its parent and look at what each collector
// gathered, which decoder calls the walk caused and whether the parent was reached.
const Core::Property& OwnNode(const Core::Property& tree) {
    EXPECT_FALSE(tree.GetChildren().empty());
    return tree.GetChildren().back();
}

TEST(DecodingStreamStatistics, FreshStreamReportsNothingHandedOutAndTheParentsCodec) {
    AudioChain chain = MakeAudioChain({});
    const Core::Property tree = chain.stream->GetStatistic();
    EXPECT_EQ(tree.GetName(), ScriptedRawStream::STATISTICS) << "the parent's tree is the root";
    const Core::Property& own = OwnNode(tree);
    EXPECT_EQ(own.GetName(),
              "Quorlen::Proc::Codec::StreamDecoderImpl<class Quorlen::Proc::IStreamAudio>::"
              "GetStatistic");
    // Value is read with std::get_if further down, so the type inside it counts as well as the
    // number: the count must be int64_t and the time a double.
    EXPECT_EQ(own.GetChild(PerformanceTimer::COUNT).GetValue(), Core::Property::Value(int64_t{0}));
    EXPECT_EQ(own.GetChild(PerformanceTimer::TIME).GetValue(), Core::Property::Value(0.0));
    EXPECT_EQ(own.GetChild(PerformanceTimer::IMPL_NAME).GetValue(),
              Core::Property::Value(std::string("Scripted")));
    EXPECT_EQ(own.GetChild(PerformanceTimer::CODEC).GetValue(),
              Core::Property::Value(std::string("aac")));
    EXPECT_NE(own.FindChild("ScriptedSteps"), nullptr) << "the decoder adds its own figures";
    std::vector<std::string> keys;
    for (const Core::Property& child : own.GetChildren()) {
        keys.push_back(child.GetName());
    }
    // ElementsAre fixes the order and allows no extra keys, so the decoder's own figures must come
    // after the five common ones.
    EXPECT_THAT(keys, ElementsAre(PerformanceTimer::TIME, PerformanceTimer::TIME_US,
                                  PerformanceTimer::COUNT, PerformanceTimer::IMPL_NAME,
                                  PerformanceTimer::CODEC, "ScriptedSteps"));
}

TEST(DecodingStreamStatistics, CountsItemsHandedOutAndMeasuresTheDecoder) {
    AudioChain chain = MakeAudioChain(PacketsAt({100000}, 40000), 1000000);
    // One packet is decoded and each Decode call sleeps 2 ms, which sets a floor of 2000
    // microseconds for the measured time. Only the floor is checked, because a sleep may last
    // longer.
    chain.script->produce = [](const IDataPacket& packet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return std::vector<ItemSpec>{{packet.GetTime(), packet.GetDuration()}};
    };
    ASSERT_EQ(ReadAll(chain.stream).size(), 4u);  // three fillers and the item
    // Held by value, because OwnNode returns a reference into the tree passed in, which can be a
    // temporary here. The count of 4 includes the fillers, although the decoder itself produced
    // one item.
    const Core::Property own = OwnNode(chain.stream->GetStatistic());
    EXPECT_EQ(own.GetChild(PerformanceTimer::COUNT).GetValue(), Core::Property::Value(int64_t{4}));
    const auto* micros = std::get_if<int64_t>(&own.GetChild(PerformanceTimer::TIME_US).GetValue());
    ASSERT_NE(micros, nullptr);
    EXPECT_GE(*micros, 2000) << "the decoder slept at least this long inside Decode";
}

TEST(DecodingStreamStatistics, VideoNameAndAParentWithoutCodec) {
    VideoChain chain = MakeVideoChain({});
    auto format =
        boost::dynamic_pointer_cast<Conf::IFormatCodecVideo>(chain.parent->GetFormatCodec());
    // The ID changes after the stream was built, so the node must show the parent's format as it
    // stands when the statistics are asked for.
    format->SetCodecID(Conf::IFormatCodec::CODEC_ID_NONE);
    const Core::Property own = OwnNode(chain.stream->GetStatistic());
    EXPECT_EQ(own.GetName(),
              "Quorlen::Proc::Codec::StreamDecoderImpl<class "
              "Quorlen::Proc::IStreamVideoDecoder>::GetStatistic");
    EXPECT_EQ(own.GetChild(PerformanceTimer::CODEC).GetValue(),
              Core::Property::Value(Conf::IFormatCodec::CODEC_ID_NONE));
}

TEST(DecodingStreamVisitors, InfoComesBeforeTheParentsEntries) {
    AudioChain chain = MakeAudioChain({});
    // Set after the chain is built, so the entry must carry the name the decoder gives at the time
    // of the visit.
    chain.script->implName = "MediaFoundation";
    Visitors::InfoCollector info;
    chain.stream->Accept(info);
    EXPECT_THAT(info.m_list,
                ElementsAre("StreamDecoderImpl: MediaFoundation", ScriptedRawStream::INFO));
}

TEST(DecodingStreamVisitors, FrameTypesAreTheDecodersThenZero) {
    struct Case {
        const char* name;
        std::vector<uint32_t> decoderTypes;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"decoder adds none", {}, {0}},
        {"decoder adds two", {7, 9}, {7, 9, 0}},
    };
    // The closing 0 comes from the stream: with an empty decoder list the result is still {0}.
    for (const Case& c : cases) {
        AudioChain chain = MakeAudioChain({});
        chain.script->visitFrameTypes = c.decoderTypes;
        Visitors::FrameTypeCollector frames;
        chain.stream->Accept(frames);
        EXPECT_EQ(frames.m_list, c.expected) << c.name;
        EXPECT_EQ(chain.script->calls.back(), "VisitFrameTypes") << c.name;
    }
}

TEST(DecodingStreamVisitors, OtherVisitorsDoNotAskForFrameTypes) {
    AudioChain chain = MakeAudioChain({});
    Visitors::InfoCollector info;
    chain.stream->Accept(info);
    // Open dates from building the chain. Asking for the implementation name leaves no mark in
    // calls, so a frame type request would show up as a second entry.
    EXPECT_THAT(chain.script->calls, ElementsAre("Open"));
}

TEST(DecodingStreamVisitors, TheCommonStepGivesADecoderCollectorNothing) {
    AudioChain audio = MakeAudioChain({});
    Visitors::DecoderCollector decoders;
    audio.stream->Accept(decoders);
    VideoChain video = MakeVideoChain({});
    video.stream->Accept(decoders);
    EXPECT_THAT(decoders.m_list, IsEmpty());
    // The collector stays empty although the walk did go on to the parent, so this is not the
    // result of a walk cut short.
    EXPECT_EQ(audio.parent->AcceptCount(), 1);
}

class UnknownVisitor : public IStreamVisitor {
  public:
    int GetType() const override { return 3; }
};

TEST(DecodingStreamVisitors, AnUnknownVisitorStopsTheWalk) {
    AudioChain chain = MakeAudioChain({});
    UnknownVisitor visitor;
    // Caught by hand rather than with EXPECT_THROW so that the text can be compared too.
    try {
        chain.stream->Accept(visitor);
        FAIL() << "no throw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Unknown visitor type");
    }
    // The type is refused before the visitor is passed on, so the parent never sees it.
    EXPECT_EQ(chain.parent->AcceptCount(), 0);
}

}  // namespace
