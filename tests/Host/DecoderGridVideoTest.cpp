/*
 * Runs the video wrapper that reads packets from a raw stream, passes them to an internal decoder
 * and, when the stream has a grid layout, joins the decoded tiles into one picture. TileDecoder
 * paints each packet's number into its tile, so a sample tells which packet it came from. It logs
 * the wrapper's calls in a Record shared with the test. GridRawStream adds a layout to a scripted
 * stream, and Wrap connects the pieces and returns the stream together with its log.
 */
#include "Quorlen/Proc/DecoderGridVideo.h"

#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Quorlen/Conf/FormatCodecAudioFF.h"
#include "Quorlen/Conf/FormatCodecVideoFF.h"
#include "Quorlen/Exception.h"
#include "Quorlen/Proc/DataVideoFF.h"
#include "Quorlen/Proc/FilterBitStream.h"
#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/Proc/StreamRawFile.h"
#include "Quorlen/Proc/Visitors.h"
#include "ScriptedRawStream.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

using Quorlen::Conf::FormatCodecVideoFF;
using Quorlen::Conf::IFormatCodecVideo;
using Quorlen::Proc::DataVideoFF;
using Quorlen::Proc::DecoderGridVideo;
using Quorlen::Proc::GridLayout;
using Quorlen::Proc::IDataPacket;
using Quorlen::Proc::IDataVideo;
using Quorlen::Proc::IStreamRaw;
using Quorlen::Proc::IStreamVideo;
using Quorlen::Proc::MediaType;
using Quorlen::Proc::NO_TIME;
using Quorlen::Proc::Codec::DecoderInternalVideo;
using Quorlen::Test::PacketsAt;
using Quorlen::Test::ScriptedRawStream;
using ::testing::ElementsAre;

// Small tiles keep the expected pictures easy to work out by hand. With 4:2:0 sampling, the chroma
// part of a 4x2 tile is 2x1.
constexpr int TILE_WIDTH = 4;
constexpr int TILE_HEIGHT = 2;
// Differs from the 99 that VisitFrameTypes adds, so the visitor test can tell the two sources
// apart.
constexpr uint32_t FRAME_TYPE = 7;

// Held by shared_ptr from both the test and the decoder, so the log and the `destroyed` flag can
// still be read after the wrapper has deleted the decoder. Set `openResult` before creating the
// wrapper, because Open is called during creation.
struct Record {
    std::vector<std::string> calls;
    boost::intrusive_ptr<IFormatCodecVideo> openedWith;
    bool openResult = true;
    bool destroyed = false;
};

// A video decoder that turns packet n into a 4x2 yuv420p tile whose luma samples are n, Cb
// samples 100 + n and Cr samples 200 + n, one packet late, as a decoder with latency would.
class TileDecoder final : public DecoderInternalVideo {
  public:
    explicit TileDecoder(std::shared_ptr<Record> record) : m_record(std::move(record)) {}
    ~TileDecoder() override { m_record->destroyed = true; }

    bool Open(const boost::intrusive_ptr<IFormatCodecVideo>& format) override {
        m_record->calls.push_back("Open");
        // Keeps the pointer itself, so a test can check which format object was passed and not
        // just its contents.
        m_record->openedWith = format;
        return m_record->openResult;
    }
    // Completes the given format in place. HevcFormat sets neither size nor pixel format, so a
    // width of 4 seen on the stream can be traced to this call.
    void UpdateFormatCodec(const boost::intrusive_ptr<IFormatCodecVideo>& format) override {
        m_record->calls.push_back("UpdateFormatCodec");
        format->SetPixelFormat(static_cast<Quorlen::PixFmt>(AV_PIX_FMT_YUV420P));
        format->SetWidth(TILE_WIDTH);
        format->SetHeight(TILE_HEIGHT);
    }
    void Flush(int64_t time) override {
        m_record->calls.push_back("Flush(" + std::to_string(time) + ")");
        // Drops the tile still waiting from before the seek; otherwise it would be the first one
        // out afterwards. The base class then drops the frame it holds itself.
        m_queue.clear();
        DecoderInternalVideo::Flush(time);
    }
    void ReleaseInternalData() override {
        m_record->calls.push_back("ReleaseInternalData");
        m_queue.clear();
        DecoderInternalVideo::ReleaseInternalData();
    }
    std::string GetImplName() override { return "Tiles"; }
    boost::intrusive_ptr<IDataVideo> Decode(
        const boost::intrusive_ptr<IDataPacket>& packet) override {
        // Logs the wrapper's call and leaves the work to the base class, which calls DecodeFrame
        // below. The log therefore shows calls to Decode, not single decoding steps; "Decode(-)"
        // is a draining call without a packet.
        m_record->calls.push_back(packet ? "Decode(" + std::to_string(packet->GetTime()) + ")"
                                         : "Decode(-)");
        return DecoderInternalVideo::Decode(packet);
    }
    void GetStatistic(Quorlen::Core::Property& tree) override { tree.SetChild("m_tiles", 1); }
    void VisitFrameTypes(Quorlen::Proc::Visitors::FrameTypeCollector* collector) override {
        collector->m_list.push_back(99);
    }
    // Delivers tiles one packet late. Packet 0 is queued and gives nothing, packet 1 releases tile
    // 0, and after the last packet a call without one releases the remaining tile. The next such
    // call finds the queue empty and returns null, which means drained.
    boost::intrusive_ptr<IDataVideo> DecodeFrame(
        const boost::intrusive_ptr<IDataPacket>& packet) override {
        if (packet) {
            m_queue.push_back(Tile(ScriptedRawStream::IndexOf(*packet), packet->GetTime()));
            if (m_queue.size() < 2) {
                return nullptr;
            }
        }
        if (m_queue.empty()) {
            return nullptr;
        }
        auto tile = m_queue.front();
        m_queue.pop_front();
        return tile;
    }
    boost::rational<int64_t> GetFrameRate() override { return {25, 1}; }
    uint32_t GetFrameType() override { return FRAME_TYPE; }

  private:
    static boost::intrusive_ptr<IDataVideo> Tile(int n, int64_t time) {
        auto tile = DataVideoFF::CreateBySize(TILE_WIDTH, TILE_HEIGHT,
                                              static_cast<Quorlen::PixFmt>(AV_PIX_FMT_YUV420P));
        // Each value must fit a byte, which holds up to n = 55, where Cr reaches 255. The largest
        // stream here has nine packets.
        const int values[3] = {n, 100 + n, 200 + n};
        const int widths[3] = {TILE_WIDTH, TILE_WIDTH / 2, TILE_WIDTH / 2};
        const int heights[3] = {TILE_HEIGHT, TILE_HEIGHT / 2, TILE_HEIGHT / 2};
        for (int plane = 0; plane < 3; ++plane) {
            for (int y = 0; y < heights[plane]; ++y) {
                // Filled row by row because the stride may be larger than the visible width.
                std::memset(tile->GetWritableData(plane) + y * tile->GetStride(plane),
                            values[plane], static_cast<size_t>(widths[plane]));
            }
        }
        // Only the time is set here. The durations that the tests expect come from the base class,
        // which measures the distance to the next tile or uses the frame rate.
        tile->SetTime(time);
        return tile;
    }

    std::shared_ptr<Record> m_record;
    // Holds at most one tile between calls, which is the decoder's latency.
    std::deque<boost::intrusive_ptr<IDataVideo>> m_queue;
};

// A raw stream of grid tiles: a scripted stream with a layout.
class GridRawStream final : public Quorlen::RefCounted<Quorlen::Proc::IStreamRawGrid> {
  public:
    GridRawStream(boost::intrusive_ptr<ScriptedRawStream> inner, GridLayout layout)
        : m_inner(std::move(inner)), m_layout(layout) {}
    // The one answer that does not come from the scripted stream's data; the reading, seeking and
    // stopping calls are passed on to it.
    GridLayout GetGridLayout() const override { return m_layout; }
    void Initialize() override {}
    Quorlen::Core::Property GetInfo() const override { return m_inner->GetInfo(); }
    int64_t GetDuration() const override { return m_inner->GetDuration(); }
    int64_t GetPosition() override { return m_inner->GetPosition(); }
    void Seek(int64_t position,
              const boost::intrusive_ptr<Quorlen::Proc::IStream>& origin) override {
        m_inner->Seek(position, origin);
    }
    int64_t GetSeekPosition() override { return m_inner->GetSeekPosition(); }
    bool CheckSeek() override { return true; }
    Quorlen::Core::Property GetStatistic() const override { return m_inner->GetStatistic(); }
    void Stop() override { m_inner->Stop(); }
    bool IsStopped() const override { return m_inner->IsStopped(); }
    void Reset() override { m_inner->Reset(); }
    // Visitors go straight to the inner stream, so this layer adds no entry of its own to what
    // they collect.
    void Accept(Quorlen::Proc::IStreamVisitor& visitor) override { m_inner->Accept(visitor); }
    boost::intrusive_ptr<IDataPacket> ReadPacket() override { return m_inner->ReadPacket(); }
    MediaType GetMediaType() const override { return MediaType::Video; }
    boost::intrusive_ptr<Quorlen::Conf::IFormatCodec> GetFormatCodec() const override {
        return m_inner->GetFormatCodec();
    }

  private:
    boost::intrusive_ptr<ScriptedRawStream> m_inner;
    GridLayout m_layout;
};

// Size and pixel format stay unset for the decoder to fill in. The rate of 25/1 gives a period of
// 40000 microseconds, which matches the spacing of the packets below.
boost::intrusive_ptr<IFormatCodecVideo> HevcFormat() {
    auto format = FormatCodecVideoFF::Create();
    format->SetCodecID(IFormatCodecVideo::CODEC_ID_H265);
    format->SetFrameRate({25, 1});
    return format;
}

// Start times one frame period apart: a count of 3 gives 0, 40000 and 80000.
std::vector<int64_t> Times(int count) {
    std::vector<int64_t> times;
    for (int i = 0; i < count; ++i) {
        times.push_back(i * 40000);
    }
    return times;
}

boost::intrusive_ptr<ScriptedRawStream> Packets(int count) {
    return ScriptedRawStream::Create(MediaType::Video, HevcFormat(), PacketsAt(Times(count), 40000),
                                     count * 40000);
}

struct Wrapped {
    std::shared_ptr<Record> record = std::make_shared<Record>();
    boost::intrusive_ptr<IStreamVideo> stream;
};

// Builds the wrapper around a new TileDecoder. Open has already run when this returns, so the log
// is not empty.
Wrapped Wrap(const boost::intrusive_ptr<IStreamRaw>& parent) {
    Wrapped w;
    // Declared with the base type because the factory empties the caller's handle through a
    // reference, and a unique_ptr to TileDecoder could not bind to that.
    std::unique_ptr<DecoderInternalVideo> decoder = std::make_unique<TileDecoder>(w.record);
    w.stream = DecoderGridVideo::CreateDecoderVideoGridWrapper(
        parent, decoder, Quorlen::Proc::CreateEffectFactory("none"));
    EXPECT_EQ(decoder, nullptr);  // taken over
    return w;
}

// Reads until the first null, which marks the end of the stream, so it must not be used on a
// stream that never ends.
std::vector<boost::intrusive_ptr<IDataVideo>> ReadAll(IStreamVideo& stream) {
    std::vector<boost::intrusive_ptr<IDataVideo>> frames;
    while (auto frame = stream.Read()) {
        frames.push_back(frame);
    }
    return frames;
}

// Steps by the stride, not the width, since rows may be padded.
int Luma(const IDataVideo& frame, int x, int y) {
    return frame.GetData(0)[y * frame.GetStride(0) + x];
}

TEST(DecoderGridVideo, OrdinaryStreamsAreNoGrids) {
    const std::string file = std::string(QUORLEN_FIXTURES_DIR) + "/media/h264_aac.mp4";
    auto source = Quorlen::Proc::StreamRawFile::Create(file, MediaType::Video);
    // A null stream is answered with false and not treated as an error.
    EXPECT_FALSE(DecoderGridVideo::IsGrid(nullptr));
    EXPECT_FALSE(DecoderGridVideo::IsGrid(Packets(1)));
    EXPECT_FALSE(DecoderGridVideo::IsGrid(source));
    // Wrapping an ordinary stream in the filter must not make it look like a grid.
    EXPECT_FALSE(DecoderGridVideo::IsGrid(
        Quorlen::Proc::FilterBitStream::Create(source, Quorlen::Proc::SettingsFilterBitStream(0))));
}

TEST(DecoderGridVideo, GridLayoutsSeenDirectlyAndThroughTheFilter) {
    struct Case {
        GridLayout layout;
        bool grid;
    };
    // Besides the valid layout, the cases cover a single tile, zero columns, zero width and values
    // one past each upper limit, since a limit itself is the last value allowed.
    const Case cases[] = {
        {{2, 2, 8, 4}, true},
        {{1, 1, 4, 2}, false},  // one tile is an ordinary picture
        {{0, 2, 8, 4}, false},
        {{2, 2, 0, 4}, false},
        {{GridLayout::MAX_TILES_PER_SIDE + 1, 1, 8, 4}, false},
        {{2, 2, GridLayout::MAX_SIZE + 1, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.layout.columns) + "x" + std::to_string(c.layout.rows) + " " +
                     std::to_string(c.layout.width));
        boost::intrusive_ptr<IStreamRaw> grid(new GridRawStream(Packets(4), c.layout));
        EXPECT_EQ(DecoderGridVideo::IsGrid(grid), c.grid);
        // The plug-in hands the wrapper the filtered stream.
        auto filtered =
            Quorlen::Proc::FilterBitStream::Create(grid, Quorlen::Proc::SettingsFilterBitStream(0));
        ASSERT_NE(filtered, nullptr);
        // The filter is not a grid stream itself, so the layout has to be found in the stream
        // behind it.
        EXPECT_EQ(DecoderGridVideo::IsGrid(filtered), c.grid);
    }
}

TEST(DecoderGridVideo, DrivesTheDecoderThroughItsContract) {
    auto parent = Packets(3);
    Wrapped w = Wrap(parent);
    // Open gets the parent's own format object, not a copy.
    EXPECT_EQ(w.record->openedWith, parent->GetFormatCodec());
    const auto format = w.stream->GetFormatCodec();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->GetWidth(), TILE_WIDTH);
    EXPECT_NE(format, parent->GetFormatCodec());  // a copy, completed by the decoder

    const auto frames = ReadAll(*w.stream);
    ASSERT_EQ(frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i]->GetTime(), i * 40000);
        // The first two durations are measured up to the next frame. The last frame has no
        // successor and gets one period of 25/1, which is 40000 as well.
        EXPECT_EQ(frames[i]->GetDuration(), 40000);
        EXPECT_EQ(Luma(*frames[i], 0, 0), i);
    }
    // Two delays add up: the decoder's one packet and the one frame held by the base class. Frame
    // 0 therefore appears at the third packet. The first two draining calls hand out frames 1 and
    // 2, and the third returns nothing, which ends the stream.
    EXPECT_THAT(w.record->calls,
                ElementsAre("Open", "UpdateFormatCodec", "Decode(0)", "Decode(40000)",
                            "Decode(80000)", "Decode(-)", "Decode(-)", "Decode(-)"));
    // Reading past the end keeps returning null.
    EXPECT_EQ(w.stream->Read(), nullptr);
}

TEST(DecoderGridVideo, SeekFlushesAndResetReleases) {
    auto parent = Packets(6);
    Wrapped w = Wrap(parent);
    // Getting frame 0 takes three packets, which leaves tile 1 held in the base class and tile 2
    // in the decoder's queue. The seek has to get rid of both.
    ASSERT_NE(w.stream->Read(), nullptr);
    // Clears the log so that the check below sees just what the seek causes.
    w.record->calls.clear();

    w.stream->Seek(120000, w.stream);
    ASSERT_EQ(parent->Seeks().size(), 1u);
    EXPECT_EQ(parent->Seeks()[0].position, 120000);
    EXPECT_THAT(w.record->calls, ElementsAre("Flush(120000)"));
    EXPECT_EQ(w.stream->GetPosition(), 120000);
    auto frame = w.stream->Read();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetTime(), 120000);
    // Time 120000 belongs to packet 3, since 3 * 40000 = 120000. A luma of 1 or 2 would be a tile
    // left over from before the seek.
    EXPECT_EQ(Luma(*frame, 0, 0), 3);

    w.stream->Reset();
    EXPECT_EQ(parent->ResetCount(), 1);
    EXPECT_EQ(w.record->calls.back(), "ReleaseInternalData");

    w.stream->Stop();
    EXPECT_TRUE(w.stream->IsStopped());
    EXPECT_EQ(parent->StopCount(), 1);
    // Once stopped, the stream returns null as it does at its end.
    EXPECT_EQ(w.stream->Read(), nullptr);
    // Drops the last reference to the wrapper, which must take the decoder with it. The record
    // survives because the test shares it.
    w.stream.reset();
    EXPECT_TRUE(w.record->destroyed);
}

TEST(DecoderGridVideo, TilesArePutTogetherInRasterOrderAndCut) {
    // Four 4x2 tiles make an 8x4 grid, cut to 7x3.
    boost::intrusive_ptr<IStreamRaw> grid(new GridRawStream(Packets(9), GridLayout{2, 2, 7, 3}));
    Wrapped w = Wrap(grid);
    // The format shows the size of the cut picture, not the 4x2 that the decoder wrote into it.
    EXPECT_EQ(w.stream->GetFormatCodec()->GetWidth(), 7);
    EXPECT_EQ(w.stream->GetFormatCodec()->GetHeight(), 3);
    const auto pictures = ReadAll(*w.stream);
    // Nine tiles: two pictures; the ninth tile alone makes none.
    ASSERT_EQ(pictures.size(), 2u);
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE("picture " + std::to_string(p));
        const IDataVideo& picture = *pictures[p];
        ASSERT_EQ(picture.GetWidth(), 7);
        ASSERT_EQ(picture.GetHeight(), 3);
        // A picture takes its first tile's time and the four tiles' durations together. The second
        // picture starts at tile 4, so its time is 160000, and it lasts 160000.
        EXPECT_EQ(picture.GetTime(), p * 4 * 40000);
        EXPECT_EQ(picture.GetDuration(), 4 * 40000);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 7; ++x) {
                // The tile is the row of tiles times 2 plus the column. In the second picture, x =
                // 5 and y = 2 give 4 + 1 * 2 + 1 = 7.
                const int tile = p * 4 + (y / TILE_HEIGHT) * 2 + x / TILE_WIDTH;
                ASSERT_EQ(Luma(picture, x, y), tile) << x << "," << y;
            }
        }
        // Chroma: 4x2 samples, each tile 2x1 of them.
        for (int plane = 1; plane < 3; ++plane) {
            // The cut size of 7x3 is odd both ways, so chroma rounds up to 4x2; rounding down
            // would lose the last column and row.
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 4; ++x) {
                    // A tile is one chroma row high, so y is already the row of tiles. In the
                    // first picture, x = 3 and y = 1 give tile 3, which is 103 in Cb and 203 in
                    // Cr.
                    const int tile = p * 4 + y * 2 + x / 2;
                    ASSERT_EQ(picture.GetData(plane)[y * picture.GetStride(plane) + x],
                              plane * 100 + tile)
                        << "plane " << plane << " " << x << "," << y;
                }
            }
        }
    }
}

TEST(DecoderGridVideo, StatisticsAndVisitorsIncludeTheDecoder) {
    auto parent = Packets(2);
    Wrapped w = Wrap(parent);
    // Reads to the end first, so that the packet counter checked below has reached its final
    // value.
    ReadAll(*w.stream);
    Quorlen::Proc::Visitors::InfoCollector info;
    w.stream->Accept(info);
    // The wrapper adds its own line, with the decoder's name in it, ahead of the parent's.
    EXPECT_THAT(info.m_list, ElementsAre("DecoderGridVideo: Tiles", ScriptedRawStream::INFO));
    Quorlen::Proc::Visitors::FrameTypeCollector types;
    w.stream->Accept(types);
    // The 99 comes from the decoder's VisitFrameTypes and the second entry from its GetFrameType,
    // in that order.
    EXPECT_THAT(types.m_list, ElementsAre(99u, FRAME_TYPE));
    Quorlen::Proc::Visitors::DecoderCollector decoders;
    w.stream->Accept(decoders);
    EXPECT_TRUE(decoders.m_list.empty());

    const auto statistics = w.stream->GetStatistic();
    EXPECT_EQ(statistics.GetName(), ScriptedRawStream::STATISTICS);
    // The wrapper starts from the parent's statistics and appends its own node last; the decoder's
    // m_tiles entry lands inside that node.
    const auto& own = statistics.GetChildren().back();
    EXPECT_EQ(own.GetName(), "Quorlen::Proc::DecoderGridVideo::GetStatistic");
    EXPECT_EQ(own.GetChild("ImplName").GetValue(),
              Quorlen::Core::Property::Value(std::string("Tiles")));
    EXPECT_NE(own.FindChild("m_tiles"), nullptr);
    EXPECT_EQ(own.GetChild("m_pktIn").GetValue(), Quorlen::Core::Property::Value(int64_t{2}));
}

TEST(DecoderGridVideo, RefusedArgumentsAndFailedOpens) {
    auto record = std::make_shared<Record>();
    std::unique_ptr<DecoderInternalVideo> decoder = std::make_unique<TileDecoder>(record);
    // The arguments are checked before the decoder is taken, so a null parent leaves the handle
    // filled and the same decoder can serve the next attempts.
    EXPECT_THROW(DecoderGridVideo::CreateDecoderVideoGridWrapper(nullptr, decoder, nullptr),
                 std::invalid_argument);
    EXPECT_NE(decoder, nullptr);  // not taken: the caller's handle destroys it
    std::unique_ptr<DecoderInternalVideo> none;
    EXPECT_THROW(DecoderGridVideo::CreateDecoderVideoGridWrapper(Packets(1), none, nullptr),
                 std::invalid_argument);

    auto audio = ScriptedRawStream::Create(
        MediaType::Audio, Quorlen::Conf::FormatCodecAudioFF::Create(), PacketsAt({0}, 1000));
    // A stream of the wrong kind is refused after the decoder has been taken. `decoder` is still
    // in scope below, so `destroyed` can be true only because the failed call deleted it.
    EXPECT_THROW(DecoderGridVideo::CreateDecoderVideoGridWrapper(audio, decoder, nullptr),
                 Quorlen::Exception);
    EXPECT_TRUE(record->destroyed);

    auto failing = std::make_shared<Record>();
    failing->openResult = false;
    decoder = std::make_unique<TileDecoder>(failing);
    EXPECT_THROW(DecoderGridVideo::CreateDecoderVideoGridWrapper(Packets(1), decoder, nullptr),
                 Quorlen::Exception);
    // A failed Open ends the creation: the decoder is not asked to complete a format and is
    // deleted.
    EXPECT_THAT(failing->calls, ElementsAre("Open"));
    EXPECT_TRUE(failing->destroyed);

    // IsGrid answers false for a layout without a size, but the wrapper does not fall back to
    // treating such a stream as an ordinary one.
    boost::intrusive_ptr<IStreamRaw> bad(new GridRawStream(Packets(4), GridLayout{2, 2, 0, 0}));
    auto unused = std::make_shared<Record>();
    decoder = std::make_unique<TileDecoder>(unused);
    EXPECT_THROW(DecoderGridVideo::CreateDecoderVideoGridWrapper(bad, decoder, nullptr),
                 Quorlen::Exception);
    // The layout is refused before the decoder is touched; not even Open is called.
    EXPECT_TRUE(unused->calls.empty());
}

TEST(DecoderGridVideo, TilesThatCannotFillTheGridAreAnError) {
    // 4x2 tiles cannot fill a 2x2 grid of 9x4 pixels.
    boost::intrusive_ptr<IStreamRaw> grid(new GridRawStream(Packets(4), GridLayout{2, 2, 9, 4}));
    Wrapped w = Wrap(grid);
    // Two tiles side by side cover 8 columns, one short of 9, while the height of 4 is met.
    // Creation succeeds and the error comes from Read.
    EXPECT_THROW(w.stream->Read(), Quorlen::Exception);
}

}  // namespace
