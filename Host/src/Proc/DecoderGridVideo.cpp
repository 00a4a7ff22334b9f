/*
 * Decodes a raw video stream and, where it carries a grid layout, joins the decoded tiles into
 * whole pictures. The factory finds and checks the layout, then GridStream pulls packets from its
 * parent through the decoder: Produce gathers frames from NextDecoded until a picture's tiles are
 * complete and hands them to Compose. GetPosition may have to produce a picture early, which is
 * then kept for the next Read. Seek and Reset drop what is in flight, so that tiles from before
 * and after do not mix. With no layout, or a single tile, frames pass as decoded.
 */
#include "Quorlen/Proc/DecoderGridVideo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "Quorlen/Conf/IFormatCodecVideo.h"
#include "Quorlen/Core/PerformanceTimer.h"
#include "Quorlen/Proc/DataVideoFF.h"
#include "Quorlen/Proc/FilterBitStream.h"
#include "Quorlen/Proc/IDataPacket.h"
#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/Proc/Visitors.h"
#include "Quorlen/Throw.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace Quorlen::Proc {

// The upper bounds also keep later products small: with at most 256 tiles on a side, columns *
// rows is at most 65536 and fits an int.
bool GridLayout::IsValid() const {
    return columns > 0 && columns <= MAX_TILES_PER_SIDE && rows > 0 && rows <= MAX_TILES_PER_SIDE &&
           width > 0 && width <= MAX_SIZE && height > 0 && height <= MAX_SIZE;
}

namespace {

// Filters made by the host are looked through; a deeper chain than this is not a host chain.
constexpr int MAX_CHAIN_DEPTH = 16;

// Walks from the stream towards its source and returns the first layout it meets, unchecked. No
// result means that none of the first MAX_CHAIN_DEPTH streams is a grid, or that the chain ended
// before.
std::optional<GridLayout> FindLayout(boost::intrusive_ptr<IStreamRaw> stream) {
    for (int depth = 0; stream != nullptr && depth < MAX_CHAIN_DEPTH; ++depth) {
        if (const auto* grid = dynamic_cast<const IStreamRawGrid*>(stream.get())) {
            return grid->GetGridLayout();
        }
        stream = FilterBitStream::GetParent(stream);
    }
    return std::nullopt;
}

// Puts `tiles` (raster order, all of one size and format) together into one picture.
boost::intrusive_ptr<IDataVideo> Compose(const std::vector<boost::intrusive_ptr<IDataVideo>>& tiles,
                                         const GridLayout& layout) {
    // The list is never empty: Produce passes columns * rows tiles, and a checked layout has at
    // least one of each.
    const IDataVideo& first = *tiles.front();
    const int tileWidth = first.GetWidth();
    const int tileHeight = first.GetHeight();
    const PixFmt format = first.GetPixelFormat();
    // All offsets below come from the size of the first tile, so a tile that differs would land in
    // the wrong place or be read past its end.
    for (const auto& tile : tiles) {
        if (tile->GetWidth() != tileWidth || tile->GetHeight() != tileHeight ||
            tile->GetPixelFormat() != format) {
            QUORLEN_THROW(Exception, "Grid tiles differ in size or pixel format");
        }
    }
    const auto pixFmt = static_cast<AVPixelFormat>(format);
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(pixFmt);
    // The copy works with whole bytes of pixel data. Bitstream formats can start a pixel inside a
    // byte, and palette formats keep a colour table that would differ from tile to tile.
    if (description == nullptr ||
        (description->flags &
         (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) != 0) {
        QUORLEN_THROW(Exception, "Grid tiles have a pixel format that cannot be put together");
    }
    const int chromaX = 1 << description->log2_chroma_w;
    const int chromaY = 1 << description->log2_chroma_h;
    // Each tile must hold whole chroma samples, or its neighbour would start inside one; 4:2:0 has
    // both shifts at 1, so tile sides must be even. Tiles may cover more than the picture but not
    // less: 4 columns of 512 give 2048, enough for a width of 1920. The products are taken in 64
    // bits so that they cannot overflow.
    if (tileWidth % chromaX != 0 || tileHeight % chromaY != 0 ||
        int64_t{tileWidth} * layout.columns < layout.width ||
        int64_t{tileHeight} * layout.rows < layout.height) {
        QUORLEN_THROW(Exception, "Grid tiles of " + std::to_string(tileWidth) + "x" +
                                     std::to_string(tileHeight) + " do not fill a " +
                                     std::to_string(layout.width) + "x" +
                                     std::to_string(layout.height) + " picture");
    }
    auto picture = DataVideoFF::CreateBySize(layout.width, layout.height, format);
    const int planes = av_pix_fmt_count_planes(pixFmt);
    for (int plane = 0; plane < planes; ++plane) {
        // Only planes 1 and 2 can be subsampled; an alpha plane has the full size. Where the
        // format has no subsampling the shifts are 0 and the distinction changes nothing.
        const bool chroma = plane == 1 || plane == 2;
        const int tileRows = chroma ? tileHeight >> description->log2_chroma_h : tileHeight;
        // The double negation rounds up. For a height of 1081 and a shift of 1, -1081 >> 1 is
        // -541, which gives 541 rows, where a plain shift would give 540 and lose the last one.
        // Tile rows need no rounding, as the tile height was checked to divide evenly.
        const int pictureRows =
            chroma ? -((-layout.height) >> description->log2_chroma_h) : layout.height;
        const int pictureBytes = av_image_get_linesize(pixFmt, layout.width, plane);
        const int tileBytes = av_image_get_linesize(pixFmt, tileWidth, plane);
        uint8_t* destination = picture->GetWritableData(plane);
        // Read after GetWritableData, which may give the picture new buffers.
        const int stride = picture->GetStride(plane);
        for (size_t n = 0; n < tiles.size(); ++n) {
            // Raster order: with 4 columns, tile 6 lies in column 2 of row 1.
            const int column = static_cast<int>(n) % layout.columns;
            const int row = static_cast<int>(n) / layout.columns;
            // The byte offset is the line size of all tiles to the left, so sample size and
            // subsampling are already counted. In planar 8-bit 4:2:0 with tiles 512 wide, column 2
            // starts at byte 1024 in luma and 512 in chroma.
            const int x = av_image_get_linesize(pixFmt, column * tileWidth, plane);
            const int y = row * tileRows;
            // Tiles at the right and bottom edges are cut to the picture. For a width of 1920 in
            // 8-bit luma, column 3 of 512-wide tiles starts at 1536 and keeps 384 bytes.
            const int bytes = std::min(tileBytes, pictureBytes - x);
            const int lines = std::min(tileRows, pictureRows - y);
            if (bytes <= 0 || lines <= 0) {
                continue;  // wholly outside the picture
            }
            av_image_copy_plane(destination + static_cast<ptrdiff_t>(y) * stride + x, stride,
                                tiles[n]->GetData(plane), tiles[n]->GetStride(plane), bytes, lines);
        }
    }
    const int64_t start = first.GetTime();
    const IDataVideo& last = *tiles.back();
    int64_t duration = first.GetDuration();
    // The picture lasts from the start of the first tile to the end of the last: starts of 0 and
    // 300 with a last duration of 100 give 400. If a time is unknown, the times run backwards or
    // the last duration is negative, the first tile's own duration stands.
    if (start != NO_TIME && last.GetTime() != NO_TIME && last.GetTime() >= start &&
        last.GetDuration() >= 0) {
        duration = last.GetTime() - start + last.GetDuration();
    }
    picture->SetTime(start);
    picture->SetDuration(duration);
    picture->SetKeyFrame(true);
    picture->SetColorSpace(first.GetColorSpace());
    picture->SetSampleAspectRatio(first.GetSampleAspectRatio());
    return picture;
}

class GridStream final : public RefCounted<IStreamVideo> {
  public:
    GridStream(const boost::intrusive_ptr<IStreamRaw>& parent,
               std::unique_ptr<Codec::DecoderInternalVideo> decoder,
               const boost::intrusive_ptr<const IEffectFactory>& effects,
               const boost::intrusive_ptr<Conf::IFormatCodecVideo>& parentFormat,
               std::optional<GridLayout> layout)
        : m_parent(parent), m_decoder(std::move(decoder)), m_effects(effects), m_layout(layout) {
        m_codecId = parentFormat->GetCodecID();
        // Handed over before Open, so that the decoder can already use it there.
        m_decoder->m_streamDuration = m_parent->GetDuration();
        if (!m_decoder->Open(parentFormat)) {
            QUORLEN_THROW(Exception, "Can't open the decoder of the grid stream");
        }
        // A clone, because the decoder and the grid both change it while the parent's format must
        // go on describing the coded stream.
        m_format = parentFormat->Clone();
        m_decoder->UpdateFormatCodec(m_format);
        // Comes after UpdateFormatCodec, so that the size of the whole picture replaces any tile
        // size the decoder has set.
        if (m_layout) {
            m_format->SetWidth(m_layout->width);
            m_format->SetHeight(m_layout->height);
        }
    }

    // IStream
    void Initialize() override {}

    Core::Property GetInfo() const override {
        Core::Property info("DecoderGridVideo");
        info.SetChild("Decoder", m_decoder->GetImplName());
        if (m_layout) {
            info.SetChild("Grid",
                          std::to_string(m_layout->columns) + "x" + std::to_string(m_layout->rows));
        }
        if (m_effects != nullptr) {
            info.SetChild("Effects", m_effects->GetName());
        }
        info.Add(m_parent->GetInfo());
        return info;
    }

    int64_t GetDuration() const override { return m_parent->GetDuration(); }

    // After a Read this is the end of the picture that was read. While no position is known, the
    // next picture has to be decoded to learn its start; it is kept in m_pending, so that asking
    // loses no frame. The answer stays NO_TIME when there is no further picture or it has no time.
    int64_t GetPosition() override {
        if (m_position != NO_TIME) {
            return m_position;
        }
        std::lock_guard lock(m_mutex);
        if (m_pending == nullptr) {
            m_pending = Produce();
        }
        if (m_pending != nullptr) {
            m_position = m_pending->GetTime();
        }
        return m_position;
    }

    void Seek(int64_t position, const boost::intrusive_ptr<IStream>& origin) override {
        std::lock_guard lock(m_mutex);
        // A seek also lifts an earlier Stop; with the flag still set, NextDecoded would return
        // nothing.
        m_stopped.store(false);
        m_position = NO_TIME;
        ForgetInFlight();
        m_parent->Seek(position, origin);
        m_decoder->Flush(position);
    }

    int64_t GetSeekPosition() override { return m_parent->GetSeekPosition(); }
    bool CheckSeek() override { return true; }

    Core::Property GetStatistic() const override {
        Core::Property own = Core::MakeStatistics("Quorlen::Proc::DecoderGridVideo::GetStatistic",
                                                  Core::ToNanoseconds(m_decodeTime), m_framesOut);
        own.SetChild(Core::PerformanceTimer::IMPL_NAME, m_decoder->GetImplName());
        own.SetChild(Core::PerformanceTimer::CODEC, m_codecId);
        own.SetChild("m_pktIn", m_packetsIn);
        own.SetChild("m_tilesIn", m_tilesIn);
        m_decoder->GetStatistic(own);
        Core::Property result = m_parent->GetStatistic();
        result.Add(own);
        return result;
    }

    void Stop() override {
        // No lock is taken, as a Read may be holding it while it waits in the parent. The flag is
        // set before the parent is stopped, so that NextDecoded already sees it when ReadPacket
        // returns null and does not take that for the end of the stream.
        m_stopped.store(true);
        m_parent->Stop();
    }
    bool IsStopped() const override { return m_stopped.load(); }

    void Reset() override {
        std::lock_guard lock(m_mutex);
        ForgetInFlight();
        m_decoder->ReleaseInternalData();
        m_parent->Reset();
    }

    void Accept(IStreamVisitor& visitor) override {
        switch (visitor.GetType()) {
            case Visitors::INFO_COLLECTOR:
                static_cast<Visitors::InfoCollector&>(visitor).m_list.push_back(
                    "DecoderGridVideo: " + m_decoder->GetImplName());
                break;
            case Visitors::FRAME_TYPE_COLLECTOR: {
                auto& collector = static_cast<Visitors::FrameTypeCollector&>(visitor);
                m_decoder->VisitFrameTypes(&collector);
                collector.m_list.push_back(m_decoder->GetFrameType());
                break;
            }
            default:
                break;  // not a decoding stream the host could address as one
        }
        // Reached for every visitor type, so the parent is visited even when this stream adds
        // nothing, and its entries follow those made here.
        m_parent->Accept(visitor);
    }

    // IStreamVideo
    boost::intrusive_ptr<IDataVideo> Read() override {
        std::lock_guard lock(m_mutex);
        // A picture made by GetPosition comes before anything Produce would still give, so it goes
        // out first.
        boost::intrusive_ptr<IDataVideo> result =
            m_pending != nullptr ? std::move(m_pending) : Produce();
        // The position moves to the end of this picture: time 1000 and duration 400 give 1400. A
        // negative duration counts as 0, and a picture without a time leaves the position as it
        // was.
        if (result != nullptr && result->GetTime() != NO_TIME) {
            m_position = result->GetTime() + std::max<int64_t>(0, result->GetDuration());
        }
        return result;
    }

    boost::intrusive_ptr<Conf::IFormatCodecVideo> GetFormatCodec() override { return m_format; }

  private:
    // Clearing the two end flags matters as much as dropping the pictures: with m_drained still
    // set, NextDecoded would give nothing after a seek back from the end.
    void ForgetInFlight() {
        m_pending.reset();
        m_tiles.clear();
        m_parentEnded = false;
        m_drained = false;
    }

    // The next decoded frame: packets while the parent has them, then empty packets until the
    // decoder has nothing left.
    boost::intrusive_ptr<IDataVideo> NextDecoded() {
        Core::PerformanceTimer timer(m_decodeTime);
        while (!m_drained && !m_stopped.load()) {
            if (!m_parentEnded) {
                auto packet = m_parent->ReadPacket();
                if (packet != nullptr) {
                    ++m_packetsIn;
                    // A decoder may take in several packets before it gives a frame, so a null
                    // result here just leads to the next packet.
                    if (auto frame = m_decoder->Decode(packet)) {
                        return frame;
                    }
                    continue;
                }
                if (m_stopped.load()) {
                    break;  // the parent ended because it was stopped, not at its end
                }
                m_parentEnded = true;
            }
            // Each empty packet brings out at most one frame that the decoder held back.
            // m_parentEnded stays set between calls, so the parent is not read again, and the
            // first null result ends the draining.
            if (auto frame = m_decoder->Decode(nullptr)) {
                return frame;
            }
            m_drained = true;
            VLOG(1) << "DecoderGridVideo: end of stream";
        }
        return {};
    }

    boost::intrusive_ptr<IDataVideo> Produce() {
        for (;;) {
            auto frame = NextDecoded();
            if (frame == nullptr) {
                // When a stop interrupts the gathering, m_drained is still false and the tiles
                // stay for a later call; they are dropped only once the decoder is empty. Tiles
                // are gathered only with a layout, so m_layout can be dereferenced here.
                if (!m_tiles.empty() && m_drained) {
                    LOG(WARNING) << "DecoderGridVideo: " << m_tiles.size() << " of "
                                 << m_layout->columns * m_layout->rows
                                 << " tiles at the end of the stream; the picture is dropped";
                    m_tiles.clear();
                }
                return {};
            }
            if (!m_layout) {
                ++m_framesOut;
                return frame;
            }
            ++m_tilesIn;
            // Tiles are told apart by their order of arrival alone, the first frame being the top
            // left one. A grid of 3x2 is complete with the sixth.
            m_tiles.push_back(std::move(frame));
            // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): sides are at most 256
            if (m_tiles.size() == static_cast<size_t>(m_layout->columns * m_layout->rows)) {
                auto picture = Compose(m_tiles, *m_layout);
                m_tiles.clear();
                ++m_framesOut;
                return picture;
            }
        }
    }

    std::recursive_mutex m_mutex;  // serialises Read, GetPosition, Seek and Reset
    boost::intrusive_ptr<IStreamRaw> m_parent;
    std::unique_ptr<Codec::DecoderInternalVideo> m_decoder;
    boost::intrusive_ptr<const IEffectFactory> m_effects;
    std::optional<GridLayout> m_layout;  // none: frames pass as decoded
    boost::intrusive_ptr<Conf::IFormatCodecVideo> m_format;
    std::string m_codecId;

    boost::intrusive_ptr<IDataVideo> m_pending;             // made by GetPosition, not read yet
    std::vector<boost::intrusive_ptr<IDataVideo>> m_tiles;  // of the picture being put together
    int64_t m_position = NO_TIME;
    // The parent has no more packets, though the decoder may still hold frames; m_drained says
    // that those are gone too.
    bool m_parentEnded = false;
    bool m_drained = false;
    std::atomic<bool> m_stopped{false};

    Core::TickSpan m_decodeTime;
    uint64_t m_packetsIn = 0;
    uint64_t m_tilesIn = 0;
    uint64_t m_framesOut = 0;
};

}  // namespace

// An invalid layout counts as no grid here, while the factory below throws on it. IsValid is
// tested before the product, so that only bounded sides are multiplied. A 1x1 layout gives false.
bool DecoderGridVideo::IsGrid(const boost::intrusive_ptr<IStreamRaw>& stream) {
    const std::optional<GridLayout> layout = FindLayout(stream);
    return layout && layout->IsValid() && layout->columns * layout->rows > 1;
}

boost::intrusive_ptr<IStreamVideo> DecoderGridVideo::CreateDecoderVideoGridWrapper(
    const boost::intrusive_ptr<IStreamRaw>& parent,
    std::unique_ptr<Codec::DecoderInternalVideo>& decoder,
    const boost::intrusive_ptr<const IEffectFactory>& effects) {
    if (parent == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "parentStream is NULL.");
    }
    if (decoder == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "decoder is NULL.");
    }
    // Taken over only after both null checks, so those leave the caller's decoder in place. From
    // here on the caller's pointer is empty, and a throw destroys the decoder.
    std::unique_ptr<Codec::DecoderInternalVideo> owned = std::move(decoder);
    auto format = boost::dynamic_pointer_cast<Conf::IFormatCodecVideo>(parent->GetFormatCodec());
    if (format == nullptr) {
        QUORLEN_THROW(Exception, "The grid wrapper needs a video stream");
    }
    std::optional<GridLayout> layout = FindLayout(parent);
    // Having no layout is fine and means plain decoding; only a layout that is present but out of
    // bounds is refused.
    if (layout && !layout->IsValid()) {
        QUORLEN_THROW(Exception, "Invalid grid layout " + std::to_string(layout->columns) + "x" +
                                     std::to_string(layout->rows) + " of " +
                                     std::to_string(layout->width) + "x" +
                                     std::to_string(layout->height));
    }
    // Dropping the layout spares each frame the copy in Compose, and the format keeps the size it
    // has after the decoder's update.
    if (layout && layout->columns * layout->rows == 1) {
        layout.reset();  // one tile is the picture itself
    }
    return new GridStream(parent, std::move(owned), effects, format, layout);
}

}  // namespace Quorlen::Proc
