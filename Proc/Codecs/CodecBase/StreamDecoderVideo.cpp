/*
 * Completes the decoding core for video: reads and seeks run in the core, which calls back here to
 * fill holes and to describe the stream to visitors. When a decoded frame starts late, the core
 * hands out the copy FillGap returns and keeps the real frame buffered, so a long hole closes over
 * several reads. Frame type and colour space calls go straight to the core's decoder.
 */
#include "Proc/Codecs/CodecBase/StreamDecoderVideo.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "Proc/Errors/Errors.h"
#include "Quorlen/Proc/Visitors.h"
#include "Quorlen/Utils/CheckedMath.h"

namespace Quorlen::Proc::Codec {

namespace {

// The longest piece of a hole one repeated frame covers.
constexpr int64_t MAX_REPEAT_PIECE = 40000;

}  // namespace

StreamDecoderVideo::StreamDecoderVideo(const boost::intrusive_ptr<IStreamRaw>& parent,
                                       std::unique_ptr<Decoder>&& decoder)
    : Core(parent, std::move(decoder)) {}

StreamDecoderVideo::~StreamDecoderVideo() = default;

boost::intrusive_ptr<IStreamVideoDecoder> StreamDecoderVideo::Create(
    const boost::intrusive_ptr<IStreamRaw>& parent, std::unique_ptr<Decoder>& decoder) {
    if (!parent) {
        QUORLEN_THROW_STD(std::invalid_argument, "parentStream is NULL.");
    }
    const MediaType type = parent->GetMediaType();
    if (type != MediaType::Video) {
        QUORLEN_THROW(DecoderException,
                      "Media type of input stream is incompatible with video decoder.",
                      TagMediaType(type));
    }
    return boost::intrusive_ptr<IStreamVideoDecoder>(
        new StreamDecoderVideo(parent, std::move(decoder)));
}

uint32_t StreamDecoderVideo::Release() const {
    // The count is kept in a local because m_refCount is gone after the delete.
    const uint32_t count = m_refCount.ReleaseImpl();
    if (count == 0) {
        delete this;
    }
    return count;
}

uint32_t StreamDecoderVideo::GetFrameType() {
    return GetDecoder().GetFrameType();
}

int32_t StreamDecoderVideo::Reserved12() {
    return GetDecoder().Reserved12();
}

bool StreamDecoderVideo::SetOuputColorSpace(const Conf::ColorSpace& colorSpace) {
    return GetDecoder().SetOuputColorSpace(colorSpace);
}

void StreamDecoderVideo::Visit(IStreamVisitor& visitor) {
    if (visitor.GetType() == Visitors::FRAME_TYPE_COLLECTOR) {
        // The cast is unchecked and relies on the type tag compared above.
        GetDecoder().VisitFrameTypes(static_cast<Visitors::FrameTypeCollector*>(&visitor));
    }
    const uint32_t frameType = GetDecoder().GetFrameType();
    const std::string info = "StreamDecoderImpl: " + GetDecoder().GetImplName();
    Dispatch(visitor, info, frameType, boost::intrusive_ptr<IStreamVideoDecoder>(this));
}

boost::intrusive_ptr<IDataVideo> StreamDecoderVideo::FillGap(
    const boost::intrusive_ptr<IDataVideo>& next, const int64_t gapStart) {
    int64_t piece = 0;
    // A hole of 100000 from gapStart 0 gives pieces of 40000, 40000 and 20000 while the budget
    // allows, as each piece's end becomes the next gapStart. An overflowing difference also gets
    // the cap.
    if (Utils::SubOverflows(next->GetTime(), gapStart, &piece) || piece > MAX_REPEAT_PIECE) {
        piece = MAX_REPEAT_PIECE;
    }
    // Time and duration are set on a copy because `next` is still handed out later with its own.
    boost::intrusive_ptr<IDataVideo> copy = next->CloneData(false);
    copy->SetTime(gapStart);
    copy->SetDuration(piece);
    copy->SetFiller(true);
    return copy;
}

}  // namespace Quorlen::Proc::Codec
