// The stream base on its own: a probe stream whose producing side hands out scripted items and
// records what the base asked of it, over a scripted parent.
#include "Proc/StreamTemplates/StreamBaseImpl.h"

#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Quorlen/Conf/FormatCodecAudioFF.h"
#include "Quorlen/Proc/IStreamAudio.h"
#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/Proc/Visitors.h"
#include "Quorlen/RefCount.h"
#include "ScriptedDecoder.h"
#include "ScriptedRawStream.h"

namespace {

using namespace Quorlen;
using namespace Quorlen::Proc;
using Quorlen::Test::ItemSpec;
using Quorlen::Test::ScriptedRawStream;
using ::testing::ElementsAre;

constexpr int64_t MAX_TIME = std::numeric_limits<int64_t>::max();

// The base calls ReadNext, SeekImpl and GetSeekPositionImpl; the probe answers from fields that
// the tests fill and records each call. Whatever else a test sees, such as early reading, clamping
// or positions, is therefore the work of StreamImpl.
class ProbeStream final : public Quorlen::RefCounted<StreamImpl<IStreamRaw, IStreamAudio>> {
  public:
    explicit ProbeStream(const boost::intrusive_ptr<IStreamRaw>& parent) : RefCounted(parent) {}

    void Initialize() override {}
    Core::Property GetInfo() const override { return Core::Property("probe"); }
    Core::Property GetStatistic() const override { return Core::Property("probe"); }
    boost::intrusive_ptr<Conf::IFormatCodecAudio> GetFormatCodec() override { return nullptr; }

    using StreamImpl::GetCachedCodecID;

    // Handed out from the front; an empty queue is the end of the data. A seek does not touch it,
    // so the item after a seek is simply the next one in the queue.
    std::deque<ItemSpec> items;
    int readNextCalls = 0;
    bool failNextRead = false;
    // Grows in step with seekOrigins: the same index belongs to the same seek.
    std::vector<int64_t> seekPositions;
    // Plain pointers, only compared by the tests; they do not keep an origin alive.
    std::vector<const IStream*> seekOrigins;

  protected:
    void Visit(IStreamVisitor& visitor) override {
        // The cast below is valid only for this visitor type, so other visitors pass without an
        // entry.
        if (visitor.GetType() == Visitors::INFO_COLLECTOR) {
            static_cast<Visitors::InfoCollector&>(visitor).m_list.push_back("probe");
        }
    }
    boost::intrusive_ptr<IDataAudio> ReadNext() override {
        // Counted before anything can throw, so failed reads count as well.
        ++readNextCalls;
        // The exchange clears the flag while testing it: exactly one read fails, and since the
        // throw comes before the pop, no item is lost.
        if (std::exchange(failNextRead, false)) {
            throw std::runtime_error("probe failure");
        }
        if (items.empty()) {
            return nullptr;
        }
        const ItemSpec item = items.front();
        items.pop_front();
        return Quorlen::Test::MakeAudioItem(item.time, item.duration);
    }
    void SeekImpl(int64_t position, const boost::intrusive_ptr<IStream>& origin) override {
        seekPositions.push_back(position);
        seekOrigins.push_back(origin.get());
    }
    int64_t GetSeekPositionImpl() override { return 777; }
};

// The second reference to the parent lets the tests look at it, and change it, while the stream is
// using it and after the stream is gone.
struct Chain {
    boost::intrusive_ptr<ScriptedRawStream> parent;
    boost::intrusive_ptr<ProbeStream> stream;
};

// The parent gets no packets because ProbeStream makes the items itself; it matters only for its
// format, its duration and the calls it records. The default NO_TIME stands for an unknown
// duration.
Chain MakeChain(std::deque<ItemSpec> items, int64_t duration = NO_TIME) {
    Chain chain;
    auto format = Conf::FormatCodecAudioFF::Create();
    chain.parent = ScriptedRawStream::Create(MediaType::Audio, format, {}, duration);
    chain.stream.reset(new ProbeStream(chain.parent));
    chain.stream->items = std::move(items);
    return chain;
}

TEST(StreamBase, EmptyParentIsRefusedWithTheCallStack) {
    try {
        ProbeStream stream(nullptr);
        FAIL() << "no throw";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix. The size check after it demands that some text, the call stack, follows the
        // line break.
        EXPECT_EQ(what.rfind("parentStream is NULL.\n", 0), 0u) << what;
        EXPECT_GT(what.size(), std::string("parentStream is NULL.\n").size());
    }
}

TEST(StreamBase, GetPositionBeforeAnyReadReadsAheadAndKeepsTheItem) {
    Chain chain = MakeChain({{100, 40}, {140, 40}});
    // With no position known yet, the base reads the item at 100 early and answers with its start.
    // The second call finds the position known and reads nothing, so readNextCalls stays at 1.
    EXPECT_EQ(chain.stream->GetPosition(), 100);
    EXPECT_EQ(chain.stream->GetPosition(), 100);
    EXPECT_EQ(chain.stream->readNextCalls, 1);

    auto first = chain.stream->Read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetTime(), 100);
    EXPECT_EQ(chain.stream->readNextCalls, 1);
    // The Read above handed out the item kept earlier. The position is now its end, 100 + 40 =
    // 140, which needs no further read.
    EXPECT_EQ(chain.stream->GetPosition(), 140);
    EXPECT_EQ(chain.stream->readNextCalls, 1);
}

TEST(StreamBase, PositionIsTheEndOfTheLastItemRead) {
    Chain chain = MakeChain({{10, 5}, {15, 20}});
    ASSERT_TRUE(chain.stream->Read());
    EXPECT_EQ(chain.stream->GetPosition(), 15);
    ASSERT_TRUE(chain.stream->Read());
    EXPECT_EQ(chain.stream->GetPosition(), 35);
    EXPECT_FALSE(chain.stream->Read());
    EXPECT_EQ(chain.stream->GetPosition(), 35) << "the end of data leaves the last position";
    // Two items and the read that found the end: asking for the position never read ahead, since
    // it was known after each item.
    EXPECT_EQ(chain.stream->readNextCalls, 3);
}

TEST(StreamBase, GetPositionWithNothingToReadIsNoTime) {
    Chain chain = MakeChain({});
    EXPECT_EQ(chain.stream->GetPosition(), NO_TIME);
    EXPECT_FALSE(chain.stream->Read());
}

TEST(StreamBase, ItemsWithoutTimeOrAtTheEdgesKeepThePositionSound) {
    struct Case {
        const char* name;
        ItemSpec item;
        int64_t position;  // after reading a first item ending at 50, then `item`
    };
    // The first item always leaves the position at 50. An item without a time keeps it there, one
    // without a duration gives its start, 70. MAX_TIME - 5 + 10 would overflow and stops at
    // MAX_TIME; NO_TIME + 1 - 10 stops at NO_TIME + 1, so a real position never turns into
    // NO_TIME.
    const Case cases[] = {
        {"no time", {NO_TIME, 10}, 50},
        {"no duration", {70, NO_TIME}, 70},
        {"end past the largest time", {MAX_TIME - 5, 10}, MAX_TIME},
        {"end before the smallest time", {NO_TIME + 1, -10}, NO_TIME + 1},
        {"plain", {60, 10}, 70},
    };
    for (const Case& c : cases) {
        Chain chain = MakeChain({{0, 50}, c.item});
        ASSERT_TRUE(chain.stream->Read()) << c.name;
        ASSERT_TRUE(chain.stream->Read()) << c.name;
        EXPECT_EQ(chain.stream->GetPosition(), c.position) << c.name;
    }
}

TEST(StreamBase, EndTimeHandlesMissingValuesAndOverflow) {
    struct Case {
        int64_t time, duration, end;
    };
    // A missing time makes the end missing, while a missing duration counts as zero. MAX_TIME - 1
    // + 1 still fits and is exact; MAX_TIME + 1 does not and stays at MAX_TIME. Negative durations
    // are allowed: -5 - 10 = -15.
    const Case cases[] = {
        {10, 5, 15},
        {NO_TIME, 5, NO_TIME},
        {10, NO_TIME, 10},
        {MAX_TIME, 1, MAX_TIME},
        {MAX_TIME - 1, 1, MAX_TIME},
        {NO_TIME + 1, -1, NO_TIME + 1},
        {-5, -10, -15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EndTime(c.time, c.duration), c.end) << c.time << " + " << c.duration;
    }
}

TEST(StreamBase, SeekClampsToTheTimeLine) {
    struct Case {
        const char* name;
        int64_t duration, position, passed;
    };
    // The position handed on lies between 0 and the duration, both included, so 1001 becomes 1000.
    // With an unknown duration only the lower bound holds. A duration of 0 is a known one, and
    // NO_TIME as a position means the start.
    const Case cases[] = {
        {"beyond a known duration", 1000, 2000, 1000},
        {"one past a known duration", 1000, 1001, 1000},
        {"at a known duration", 1000, 1000, 1000},
        {"inside a known duration", 1000, 999, 999},
        {"zero duration", 0, 1, 0},
        {"unknown duration", NO_TIME, 2000, 2000},
        {"unknown duration, largest time", NO_TIME, MAX_TIME, MAX_TIME},
        {"negative position", 1000, -5, 0},
        {"negative position, unknown duration", NO_TIME, -5, 0},
        {"earliest time", 1000, NO_TIME + 1, 0},
        {"no time", NO_TIME, NO_TIME, 0},
        {"largest time", 1000, MAX_TIME, 1000},
    };
    for (const Case& c : cases) {
        Chain chain = MakeChain({}, c.duration);
        chain.stream->Seek(c.position, nullptr);
        // Matches exactly one element, so a seek passed on twice would fail here too.
        EXPECT_THAT(chain.stream->seekPositions, ElementsAre(c.passed)) << c.name;
    }
}

TEST(StreamBase, SeekPassesTheOriginAndForgetsPositionAndEarlyItem) {
    Chain chain = MakeChain({{100, 40}, {140, 40}});
    ASSERT_EQ(chain.stream->GetPosition(), 100);  // item 100 is now pending

    chain.stream->Seek(500, chain.parent);
    EXPECT_THAT(chain.stream->seekOrigins, ElementsAre(chain.parent.get()));

    auto next = chain.stream->Read();
    ASSERT_TRUE(next);
    // The probe's queue still held 140 and the seek did not refill it, so getting 140 shows that
    // the pending item 100 is gone. That took the second call of ReadNext.
    EXPECT_EQ(next->GetTime(), 140) << "the early item was dropped by the seek";
    EXPECT_EQ(chain.stream->readNextCalls, 2);
}

TEST(StreamBase, SeekForgetsTheKnownPosition) {
    Chain chain = MakeChain({{0, 10}, {300, 10}});
    ASSERT_TRUE(chain.stream->Read());
    ASSERT_EQ(chain.stream->GetPosition(), 10);
    // The known position 10 would still be answered without a read if the seek left it in place.
    // Forgotten, it is taken from the start of the next item, 300.
    chain.stream->Seek(300, nullptr);
    EXPECT_EQ(chain.stream->GetPosition(), 300) << "unknown again, so the next item is read";
}

TEST(StreamBase, StopStopsTheParentAndSeekClearsIt) {
    Chain chain = MakeChain({});
    EXPECT_FALSE(chain.stream->IsStopped());
    chain.stream->Stop();
    EXPECT_TRUE(chain.stream->IsStopped());
    EXPECT_EQ(chain.parent->StopCount(), 1);
    EXPECT_TRUE(chain.parent->IsStopped());

    // Only the stream's own flag is checked after this: the probe's SeekImpl does not pass the
    // seek on to the parent.
    chain.stream->Seek(0, nullptr);
    EXPECT_FALSE(chain.stream->IsStopped());
}

// An item GetPosition read ahead is not handed out after a Stop: Reads stay empty until the next
// Seek (found by the stream API fuzzer: GetPosition, Stop, Read gave an item).
TEST(StreamBase, AnItemReadAheadIsNotHandedOutAfterStop) {
    Chain chain = MakeChain({{100, 40}, {140, 40}});
    ASSERT_EQ(chain.stream->GetPosition(), 100);
    chain.stream->Stop();
    EXPECT_FALSE(chain.stream->Read());
    EXPECT_FALSE(chain.stream->Read());

    chain.stream->Seek(0, nullptr);
    // The seek ends the stopped state, so reading goes on with what the probe's queue still holds.
    EXPECT_TRUE(chain.stream->Read());
}

TEST(StreamBase, AcceptVisitsThisStreamBeforeItsParent) {
    Chain chain = MakeChain({});
    Visitors::InfoCollector info;
    chain.stream->Accept(info);
    // The order matters: each stream adds its own entry first and the chain is then followed
    // towards the source.
    EXPECT_THAT(info.m_list, ElementsAre("probe", ScriptedRawStream::INFO));
    EXPECT_EQ(chain.parent->AcceptCount(), 1);
}

TEST(StreamBase, ResetDropsTheEarlyItemResetsTheParentAndKeepsThePosition) {
    Chain chain = MakeChain({{0, 10}, {10, 10}, {20, 10}});
    ASSERT_TRUE(chain.stream->Read());
    chain.stream->Reset();
    EXPECT_EQ(chain.parent->ResetCount(), 1);
    EXPECT_EQ(chain.stream->GetPosition(), 10);

    Chain early = MakeChain({{0, 10}, {10, 10}});
    ASSERT_EQ(early.stream->GetPosition(), 0);  // item 0 pending
    early.stream->Reset();
    auto next = early.stream->Read();
    ASSERT_TRUE(next);
    // Item 0 had been read early but not handed out. The reset drops it for good, so the first
    // item a reader gets is the one at 10.
    EXPECT_EQ(next->GetTime(), 10);
}

TEST(StreamBase, DurationAndSeekPositionAreForwarded) {
    Chain chain = MakeChain({}, 1234);
    EXPECT_EQ(chain.stream->GetDuration(), 1234);
    // Changing the parent afterwards shows that the duration is asked for anew each time and not
    // kept from construction.
    chain.parent->SetDuration(NO_TIME);
    EXPECT_EQ(chain.stream->GetDuration(), NO_TIME);
    // 777 comes from the probe's GetSeekPositionImpl, so the answer is the deriving stream's and
    // not the parent's.
    EXPECT_EQ(chain.stream->GetSeekPosition(), 777);
    EXPECT_TRUE(chain.stream->CheckSeek());
}

TEST(StreamBase, AFailedReadLeavesNothingPending) {
    Chain chain = MakeChain({{0, 10}});
    chain.stream->failNextRead = true;
    EXPECT_THROW(chain.stream->Read(), std::runtime_error);
    // The flag cleared itself in the first failure. Setting it again sends the second one through
    // GetPosition, the other way into ReadNext; the item stays in the queue both times and is then
    // read normally.
    chain.stream->failNextRead = true;
    EXPECT_THROW(chain.stream->GetPosition(), std::runtime_error);
    EXPECT_EQ(chain.stream->GetPosition(), 0);
    auto item = chain.stream->Read();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetTime(), 0);
}

TEST(StreamBase, CachedCodecIdIsFetchedOnceTheParentHasOne) {
    Chain chain = MakeChain({});
    // CODEC_ID_NONE is an answer but not a final one: the base asks the parent again next time,
    // which is how it finds "aac" below.
    EXPECT_EQ(chain.stream->GetCachedCodecID(), Conf::IFormatCodec::CODEC_ID_NONE);

    auto format = Conf::FormatCodecAudioFF::Create();
    format->SetCodecID("aac");
    chain.parent->SetFormat(format);
    EXPECT_EQ(chain.stream->GetCachedCodecID(), "aac");

    format->SetCodecID("mp3");
    EXPECT_EQ(chain.stream->GetCachedCodecID(), "aac") << "a real id is never fetched again";

    chain.parent->SetFormat(nullptr);
    EXPECT_EQ(chain.stream->GetCachedCodecID(), "aac");

    Chain without = MakeChain({});
    // A parent without any format gives CODEC_ID_NONE as well, where nothing was cached before.
    without.parent->SetFormat(nullptr);
    EXPECT_EQ(without.stream->GetCachedCodecID(), Conf::IFormatCodec::CODEC_ID_NONE);
}

TEST(StreamBase, TheStreamReleasesItsParent) {
    Chain chain = MakeChain({});
    // One reference is the chain's and one the stream's; the second goes with the stream.
    EXPECT_EQ(chain.parent->GetRefCount(), 2u);
    chain.stream.reset();
    EXPECT_EQ(chain.parent->GetRefCount(), 1u);
}

}  // namespace
