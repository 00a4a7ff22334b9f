/*
 * Turns the packets of a compressed parent stream into decoded items for both audio and video:
 * packets read from the parent go through the decoder into a single buffered item, which waits
 * there while filler is handed out for a hole in front of it. Seeking takes two steps: SeekImpl
 * records the target and moves the parent, then CheckSeek flushes the decoder, drops the old item
 * and decodes up to the first new one to judge where the seek landed. The end of the last item,
 * the filler budget and the target are shared by these steps, so a seek or a reset must restart
 * the time line along with the data.
 */
#include "Proc/Codecs/CodecBase/StreamDecoderBaseImpl.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <variant>

#include <glog/logging.h>
#include <boost/throw_exception.hpp>

#include "Proc/Errors/Errors.h"
#include "Quorlen/Core/PerformanceTimer.h"
#include "Quorlen/Proc/IDataPacket.h"
#include "Quorlen/Proc/Visitors.h"
#include "Quorlen/Utils/CheckedMath.h"

namespace Quorlen::Proc::Codec {

namespace {

// How late the first item after a seek may start and still count as at the target.
constexpr int64_t SEEK_TOLERANCE = 100;

// to - from for from < to, saturated at the largest time: times from a hostile file may be
// anywhere.
int64_t HoleLength(int64_t from, int64_t to) {
    int64_t hole = 0;
    return Utils::SubOverflows(to, from, &hole) ? std::numeric_limits<int64_t>::max() : hole;
}

// time - SEEK_TOLERANCE <= target, without overflow; an item without a time cannot be placed and
// does not ask for another seek.
bool StartsNearTarget(int64_t time, int64_t target) {
    if (time == NO_TIME || time < NO_TIME + SEEK_TOLERANCE) {
        return true;
    }
    return time - SEEK_TOLERANCE <= target;
}

// The first node of the tree, depth first, that names a file ("File"): a file source's
// information, also below the filters in front of it.
const Core::Property* FileNode(const Core::Property& info, int depth = 0) {
    // Returns the node that has the "File" child, not the child itself, so that the caller can
    // read "Index" beside it. The pointer leads into the caller's tree and is valid only as long
    // as that tree. A "File" whose value is not a string does not count, and the search goes on
    // below.
    const Core::Property* file = info.FindChild("File");
    if (file != nullptr && std::holds_alternative<std::string>(file->GetValue())) {
        return &info;
    }
    // Bounds the recursion on a very deep tree: nodes at depth 0 to 16 are looked at, deeper ones
    // are not.
    if (depth < 16) {
        for (const Core::Property& child : info.GetChildren()) {
            if (const Core::Property* found = FileNode(child, depth + 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

// "<file>: audio stream #<container index> (<codec>)", with as much of it as the parent's
// information gives. Only for error texts: a parent whose information cannot be had is named
// by kind and codec.
std::string NameOf(const IStreamRaw& parent, const Conf::IFormatCodec& format) {
    std::string name;
    std::string index;
    try {
        const Core::Property info = parent.GetInfo();
        if (const Core::Property* node = FileNode(info)) {
            name = node->GetChild("File").ValueToString() + ": ";
            if (const Core::Property* number = node->FindChild("Index")) {
                index = " #" + number->ValueToString();
            }
        }
    } catch (const std::exception&) {
        // The failure may come after the file name was already stored, so both parts are cleared
        // and no half-built prefix remains.
        name.clear();
        index.clear();
    }
    name += ToString(parent.GetMediaType());
    name += " stream" + index;
    if (format.ExistsCodecID()) {
        name += " (" + format.GetCodecID() + ")";
    }
    return name;
}

}  // namespace

template <class Stream>
StreamDecoderImpl<Stream>::StreamDecoderImpl(const boost::intrusive_ptr<IStreamRaw>& parent,
                                             std::unique_ptr<Decoder>&& decoder)
    : Base(parent), m_decoder(std::move(decoder)) {
    if (!m_decoder) {
        QUORLEN_THROW(DecoderException, "Decoder is not created.");
    }
    // Looked up once here; null when the decoder does not implement this interface. It points into
    // the object m_decoder owns and must not outlive it.
    m_callClock = dynamic_cast<const DecodeCallClock*>(m_decoder.get());
    // The duration, and the name below, are set before Open so that the decoder already has them
    // while it opens.
    m_decoder->m_streamDuration = parent->GetDuration();
    // The host hands the description out as const; Open only reads (clones) it.
    const auto format = boost::const_pointer_cast<FormatT>(
        boost::dynamic_pointer_cast<const FormatT>(parent->GetFormatCodecBase()));
    if (!format) {
        QUORLEN_THROW(DecoderException, "Bad Argument");
    }
    m_decoder->m_streamName = NameOf(*parent, *format);
    if (!m_decoder->Open(format)) {
        QUORLEN_THROW(DecoderException, "Can't open decoder for stream specified.");
    }
}

template <class Stream>
StreamDecoderImpl<Stream>::~StreamDecoderImpl() {
    // The explicit resets fix the order, item before decoder, whatever order the members are
    // declared in.
    m_buffered.reset();
    m_decoder.reset();
}

template <class Stream>
void StreamDecoderImpl<Stream>::Initialize() {}

template <class Stream>
Core::Property StreamDecoderImpl<Stream>::GetInfo() const {
    return Core::Property(std::string());
}

template <class Stream>
auto StreamDecoderImpl<Stream>::ReadNext() -> boost::intrusive_ptr<DataT> {
    typename Base::ItemTimes times;
    return ReadNextTimed(times);
}

template <class Stream>
auto StreamDecoderImpl<Stream>::FillHole(int64_t time, int64_t gapStart)
    -> boost::intrusive_ptr<DataT> {
    // The item after the hole stays in m_buffered throughout; an empty result means that no filler
    // goes before it. One call yields one piece: for audio, a hole of 450 ms is covered by pieces
    // of 100, 100, 100 and 150 ms if each starts where the last ended, since a rest below 200 ms
    // is filled whole.
    const int64_t hole = HoleLength(gapStart, time);
    if (!m_fillerBudget.MayFill(hole)) {
        // A hostile file may jump at every item: the log gets one line per hundred.
        LOG_EVERY_N(WARNING, 100) << "Time line: hole of " << hole << " us before the item at "
                                  << time << " is not filled; the time line moves on to it";
        return nullptr;
    }
    boost::intrusive_ptr<DataT> filler = FillGap(m_buffered, gapStart);
    // Filler that does not move the time line forward would be handed out forever.
    if (filler && EndTime(filler->GetTime(), filler->GetDuration()) <= gapStart) {
        return nullptr;
    }
    return filler;
}

template <class Stream>
auto StreamDecoderImpl<Stream>::HandOutFiller(int64_t time, int64_t gapStart,
                                              typename Base::ItemTimes& times)
    -> boost::intrusive_ptr<DataT> {
    // Without filler, `times` is left as it was.
    boost::intrusive_ptr<DataT> filler = FillHole(time, gapStart);
    if (filler) {
        HandOut(*filler, filler->GetTime(), times, true);
    }
    return filler;
}

template <class Stream>
void StreamDecoderImpl<Stream>::TraceItem(const DataT& item) {
    VLOG(4001) << "Decoded data: Time=" << item.GetTime() << " Duration=" << item.GetDuration()
               << "\n";
}

template <class Stream>
void StreamDecoderImpl<Stream>::SeekImpl(int64_t position,
                                         const boost::intrusive_ptr<IStream>& origin) {
    // Forgetting the last end keeps the jump from the old position to the new one from being taken
    // for a hole. The buffered item and the decoder's state are still the old ones after this
    // method; CheckSeek clears them, so it has to run before the next read.
    m_lastEnd = NO_TIME;
    m_fillerBudget.Restart();
    m_target = position;
    if (origin) {
        this->GetParentStream()->Seek(position, origin);
    } else {
        // Without an origin, this stream names itself as the one that started the seek.
        this->GetParentStream()->Seek(position,
                                      boost::intrusive_ptr<IStream>(static_cast<IStream*>(this)));
    }
}

template <class Stream>
int64_t StreamDecoderImpl<Stream>::GetSeekPositionImpl() {
    // For such a target CheckSeek reads no packet, so the position is answered from the duration
    // instead of asking the parent.
    if (TargetAtOrPastEnd()) {
        return this->GetDuration();
    }
    return this->GetParentStream()->GetSeekPosition();
}

template <class Stream>
bool StreamDecoderImpl<Stream>::CheckSeek() {
    // The target is the one SeekImpl stored; for audio with a pre-roll that is the moved position,
    // which is why StreamDecoderAudio checks a false result again against the position asked for.
    m_decoder->Flush(m_target);
    VLOG(4001) << "Buffered data: reset\n";
    m_buffered.reset();
    if (TargetAtOrPastEnd()) {
        return true;
    }
    for (;;) {
        const boost::intrusive_ptr<IDataPacket> packet = this->GetParentStream()->ReadPacket();
        // An empty packet is passed on too, because the decoder may still give an item at the end
        // of the data. Only when there is neither a packet nor an item is the end reached, which
        // counts as a successful seek.
        DecodeIntoBuffer(packet);
        if (!m_buffered && !packet) {
            VLOG(1) << "  Decoder: pos=EOF";
            return true;
        }
        if (m_buffered) {
            break;
        }
    }
    const int64_t time = m_buffered->GetTime();
    // Only a late start fails: with a target of 2000000, an item at 2000100 passes and one at
    // 2000101 does not, while any earlier start passes. The item stays buffered for the next read.
    const bool result = StartsNearTarget(time, m_target);
    VLOG(4001) << "  Decoder (buffered data): pos=" << time << " < (" << m_target << ") => "
               << (result ? 1 : 0) << "\n";
    return result;
}

template <class Stream>
void StreamDecoderImpl<Stream>::Reset() {
    VLOG(4001) << "Buffered data: reset\n";
    m_buffered.reset();
    m_lastEnd = NO_TIME;
    m_fillerBudget.Restart();
    m_decoder->ReleaseInternalData();
    Base::Reset();
}

template <class Stream>
auto StreamDecoderImpl<Stream>::GetFormatCodec() -> boost::intrusive_ptr<FormatT> {
    const auto format =
        boost::dynamic_pointer_cast<const FormatT>(this->GetParentStream()->GetFormatCodecBase());
    if (!format) {
        // Checked at construction; a parent that changed its kind since is refused, not trusted.
        QUORLEN_THROW(DecoderException, "Bad Argument");
    }
    // Each call works on a fresh clone, so neither the decoder's changes nor the caller's reach
    // the parent's description. The decoder comes last and can therefore override the lossless
    // flag set here.
    boost::intrusive_ptr<FormatT> clone = format->Clone();
    clone->SetLossless(false);
    m_decoder->UpdateFormatCodec(clone);
    return clone;
}

template <class Stream>
Core::Property StreamDecoderImpl<Stream>::GetStatistic() const {
    Core::Property own = Core::MakeStatistics(StreamDecoderTraits<Stream>::STATISTICS_NAME,
                                              Core::ToNanoseconds(m_decodeTime), m_handedOut);
    // The name and codec are in place before the decoder adds its own figures; the whole is then
    // added to the statistics obtained from the parent.
    own.SetChild(Core::PerformanceTimer::IMPL_NAME, m_decoder->GetImplName());
    own.SetChild(Core::PerformanceTimer::CODEC, this->GetCachedCodecID());
    m_decoder->GetStatistic(own);
    Core::Property result = this->GetParentStream()->GetStatistic();
    result.Add(own);
    return result;
}

template <class Stream>
void StreamDecoderImpl<Stream>::Visit(IStreamVisitor& visitor) {
    if (visitor.GetType() == Visitors::FRAME_TYPE_COLLECTOR) {
        // The decoder reports its frame types first; Dispatch below then still appends the 0
        // passed for this stream. With no stream passed, a decoder collector gets nothing from
        // here.
        m_decoder->VisitFrameTypes(static_cast<Visitors::FrameTypeCollector*>(&visitor));
    }
    const std::string info = "StreamDecoderImpl: " + m_decoder->GetImplName();
    Dispatch(visitor, info, 0, nullptr);
}

template <class Stream>
void StreamDecoderImpl<Stream>::Dispatch(IStreamVisitor& visitor, const std::string& info,
                                         uint32_t frameType,
                                         const boost::intrusive_ptr<IStreamVideoDecoder>& stream) {
    // The casts are unchecked and rely on GetType matching the visitor's real class; a new visitor
    // type needs its own case, or it ends in the logic_error.
    switch (visitor.GetType()) {
        case Visitors::INFO_COLLECTOR:
            static_cast<Visitors::InfoCollector&>(visitor).m_list.push_back(info);
            return;
        case Visitors::FRAME_TYPE_COLLECTOR:
            static_cast<Visitors::FrameTypeCollector&>(visitor).m_list.push_back(frameType);
            return;
        case Visitors::DECODER_COLLECTOR:
            if (stream) {
                static_cast<Visitors::DecoderCollector&>(visitor).m_list.push_back(stream);
            }
            return;
        default:
            boost::throw_exception(std::logic_error("Unknown visitor type"),
                                   QUORLEN_SOURCE_LOCATION());
    }
}

// The member templates are defined in this source file, so other sources can link only against the
// kinds instantiated here. A further stream kind needs a line of its own and a StreamDecoderTraits
// with STATISTICS_NAME.
template class StreamDecoderImpl<IStreamAudio>;
template class StreamDecoderImpl<IStreamVideoDecoder>;

}  // namespace Quorlen::Proc::Codec
