// The core of the decoding streams: turns a parent stream of compressed packets into a host
// stream of decoded data. It owns one decoder, feeds it the parent's packets, keeps one decoded
// item buffered, follows the seek target, and asks the concrete stream (audio, video) to fill
// holes in the time line through FillGap. The concrete stream adds reference counting.
//
// Contract with the concrete class:
// - FillGap(next, gapStart) is called only when `next` starts after `gapStart` and the time
//   line's FillerBudget (Quorlen/Proc/TimeLine.h) allows the hole: at most MAX_GAP_US long, and
//   filler since the start or the last seek not more than MAX_GAP_US beyond the real items
//   handed out since then. It returns one piece of filler starting at gapStart (the core hands it
//   out and keeps `next` buffered), or empty, and then `next` itself is handed out. A hole the
//   budget refuses is a discontinuity: `next` is handed out at its own time without filler, so a
//   hostile jump (hours) costs nothing, in audio and video alike.
// - ReadNext and SeekImpl run under the base's API mutex. CheckSeek, Reset (its decoder part),
//   GetFormatCodec, GetStatistic and Accept use the decoder without it: the host must not call
//   them while another call on the same stream runs.
//
// A stream whose parent knows no duration (NO_TIME) ends when the parent and the decoder are both
// exhausted; with a known duration it also ends once the seek target is at or past it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <glog/logging.h>
#include <boost/intrusive_ptr.hpp>

#include "Proc/Codecs/CodecBase/DecodeCallClock.h"
#include "Proc/StreamTemplates/StreamBaseImpl.h"
#include "Quorlen/Core/PerformanceTimer.h"
#include "Quorlen/Core/Property.h"
#include "Quorlen/Core/TickClock.h"
#include "Quorlen/Proc/Codec/DecoderInternal.h"
#include "Quorlen/Proc/IDataAudio.h"
#include "Quorlen/Proc/IDataPacket.h"
#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/Proc/IStreamAudio.h"
#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/Proc/IStreamVideo.h"
#include "Quorlen/Proc/IStreamVisitor.h"
#include "Quorlen/Proc/TimeLine.h"

namespace Quorlen::Proc::Codec {

template <class Stream>
struct StreamDecoderTraits;

template <>
struct StreamDecoderTraits<IStreamAudio> {
    using Decoder = DecoderInternal<IStreamAudio>;
    static constexpr const char* STATISTICS_NAME =
        "Quorlen::Proc::Codec::StreamDecoderImpl<class Quorlen::Proc::IStreamAudio>::GetStatistic";

    // Samples of silence that last `piece` microseconds at `rate`, to the nearest sample (halves
    // up, as av_rescale rounds): the audio stream's filler. rate * piece fits for a piece below
    // 2^32 microseconds (over an hour).
    static constexpr int64_t SilenceSamples(int rate, int64_t piece) {
        return (int64_t{rate} * piece + 500000) / 1000000;
    }
    // Whether no filler can close a hole of `hole` microseconds (above 0) before `next`: one
    // under a millisecond that is less than half a sample at next's rate. The holes a running
    // decode meets, a microsecond of rounding between clock-timed blocks, are of this kind.
    static bool NoFillerFor(const IDataAudio& next, int64_t hole) {
        if (hole >= 1000) {
            return false;
        }
        const int rate = next.GetSampleRate();
        return rate <= 0 || SilenceSamples(rate, hole) <= 0;
    }
};

template <>
struct StreamDecoderTraits<IStreamVideoDecoder> {
    using Decoder = DecoderInternalVideo;
    static constexpr const char* STATISTICS_NAME =
        "Quorlen::Proc::Codec::StreamDecoderImpl<class "
        "Quorlen::Proc::IStreamVideoDecoder>::GetStatistic";

    // Video fills every hole the budget allows (FillGap decides).
    static constexpr bool NoFillerFor(const IDataVideo& /*next*/, int64_t /*hole*/) {
        return false;
    }
};

// Stream is IStreamAudio or IStreamVideoDecoder.
template <class Stream>
class StreamDecoderImpl : public StreamImpl<IStreamRaw, Stream> {
    using Base = StreamImpl<IStreamRaw, Stream>;

  public:
    using Decoder = typename StreamDecoderTraits<Stream>::Decoder;
    using DataT = typename Base::DataT;
    using FormatT = typename Decoder::FormatT;

    // Takes the decoder over (after the parent was accepted) and opens it for the parent's format.
    // Throws std::invalid_argument for an empty parent (the decoder then stays with the caller);
    // DecoderException "Decoder is not created." for an empty decoder, "Bad Argument" when the
    // parent's format is not of the stream's kind, and "Can't open decoder for stream specified."
    // when Open answers false. On every failure after the parent check the decoder is destroyed.
    StreamDecoderImpl(const boost::intrusive_ptr<IStreamRaw>& parent,
                      std::unique_ptr<Decoder>&& decoder);
    // Releases the buffered item, then the decoder, then the base's parts.
    ~StreamDecoderImpl() override;

    // IStream 0: nothing to do; the decoder is open since construction.
    void Initialize() override;
    // IStream 1: an empty property with an empty name.
    Core::Property GetInfo() const override;
    // IStream 7: flushes the decoder to the seek target and decodes up to the first item, which
    // stays buffered. True when it starts at most 100 microseconds after the target, when it has
    // no time, when nothing is left to decode, or when the target is at or past a known duration.
    bool CheckSeek() override;
    // IStream 9: the parent chain's statistics with this stream's node added last.
    Core::Property GetStatistic() const override;
    // IStream 12: forgets the buffered item and the last end, releases the decoder's resources,
    // then resets the base. The seek target and the position stay.
    void Reset() override;
    // Typed slot 1: a new clone of the parent's format, lossless off, completed by the decoder.
    boost::intrusive_ptr<FormatT> GetFormatCodec() override;

  protected:
    // Own slot 0: a decoder's frame types for frame-type visitors, then this stream's entry.
    void Visit(IStreamVisitor& visitor) override;
    // Own slot 1
    boost::intrusive_ptr<DataT> ReadNext() override;
    // ReadNext, with the handed out item's time and end (EndTime) in `times`, for a concrete
    // stream's Read (ReadLockedTimed), which then need not ask the item for them. Inline: one
    // call fewer per item.
    [[gnu::always_inline]] inline boost::intrusive_ptr<DataT> ReadNextTimed(
        typename Base::ItemTimes& times);
    // Own slot 2: the target becomes `position`, the last end is forgotten and the parent seeks
    // (with this stream as origin when none is given). Decoder and buffered item are untouched.
    void SeekImpl(int64_t position, const boost::intrusive_ptr<IStream>& origin) override;
    // Own slot 3: the duration when the target is at or past a known one, else the parent's.
    int64_t GetSeekPositionImpl() override;
    // Own slot 4: see the contract above.
    virtual boost::intrusive_ptr<DataT> FillGap(const boost::intrusive_ptr<DataT>& next,
                                                const int64_t gapStart) = 0;

    // Appends to the visitor's list by its type: info (0), frameType (1), stream when given (2).
    // Throws std::logic_error "Unknown visitor type" for any other type.
    static void Dispatch(IStreamVisitor& visitor, const std::string& info, uint32_t frameType,
                         const boost::intrusive_ptr<IStreamVideoDecoder>& stream);

    Decoder& GetDecoder() const { return *m_decoder; }
    // The position of the last seek (0 before the first).
    int64_t GetTarget() const { return m_target; }
    // The next gap is measured from `time`, as if an item had ended there: for a concrete stream
    // that drops items before a time, so the hole they leave is filled from that time. Call with
    // the API mutex held.
    void RestartGapAt(int64_t time) { m_lastEnd = time; }
    // The time of the buffered item; NO_TIME when there is none or it has no time.
    int64_t GetBufferedTime() const { return m_buffered ? m_buffered->GetTime() : NO_TIME; }
    // Called with every packet read from the parent, just before the decoder gets it, for a
    // concrete stream that needs facts the packets carry (side data). None by default.
    void ObservePackets(std::function<void(const IDataPacket&)> observer) {
        m_packetObserver =
            observer
                ? std::make_unique<std::function<void(const IDataPacket&)>>(std::move(observer))
                : nullptr;
    }

  private:
    [[gnu::always_inline]] inline bool TargetAtOrPastEnd() const;
    // Decodes one packet into the (empty) buffer, timing the decoder: with the decoder's own
    // readings of the call when it offers them (DecodeCallClock), else with two of its own.
    // Inlined into ReadNext and CheckSeek: one call fewer per packet.
    [[gnu::always_inline]] inline void DecodeIntoBuffer(
        const boost::intrusive_ptr<IDataPacket>& packet);
    // Filler for the hole from gapStart to the buffered item's time (after it), or nothing when
    // the budget refuses it or it would not move the time line. Out of line, as the trace: the
    // holes a running decode meets are a microsecond's rounding, filled by nothing.
    [[gnu::noinline]] boost::intrusive_ptr<DataT> FillHole(int64_t time, int64_t gapStart);
    // False for a hole from gapStart to `time` (after it) that FillHole would leave as it is
    // without a word: one the budget allows but no filler can close
    // (StreamDecoderTraits::NoFillerFor); FillHole is not called for it.
    [[gnu::always_inline]] inline bool MayNeedFiller(int64_t time, int64_t gapStart) const;
    // The bookkeeping of an item ReadNextTimed hands out, starting at `time`: the filler budget,
    // the last end, `times`, the trace and the count.
    [[gnu::always_inline]] inline void HandOut(const DataT& item, int64_t time,
                                               typename Base::ItemTimes& times, bool filler);
    // FillHole's filler handed out (HandOut), or nothing. Out of line, as FillHole.
    [[gnu::noinline]] boost::intrusive_ptr<DataT> HandOutFiller(int64_t time, int64_t gapStart,
                                                                typename Base::ItemTimes& times);
    // DecodeIntoBuffer for a decoder without its own readings: two of the stream's around the
    // call. Out of line, as the decoders of the plug-in offer them.
    [[gnu::cold, gnu::noinline]] void DecodeTimed(const boost::intrusive_ptr<IDataPacket>& packet) {
        Core::PerformanceTimer timer(m_decodeTime);
        m_buffered = m_decoder->Decode(packet);
    }
    // The packet observer's call, out of the way of streams that have none.
    [[gnu::cold, gnu::noinline]] void Observe(const IDataPacket& packet) {
        (*m_packetObserver)(packet);
    }
    [[gnu::cold, gnu::noinline]] static void TraceItem(const DataT& item);

    std::unique_ptr<Decoder> m_decoder;
    // m_decoder's readings of its Decode calls; null when it offers none.
    const DecodeCallClock* m_callClock = nullptr;
    int64_t m_target = 0;
    // End of the last item ReadNext handed out; NO_TIME when unknown.
    int64_t m_lastEnd = NO_TIME;
    boost::intrusive_ptr<DataT> m_buffered;
    // Time spent in the decoder's Decode, in statistics clock ticks.
    Core::TickSpan m_decodeTime;
    uint64_t m_handedOut = 0;
    // Filler against real items since construction, the last seek or Reset.
    FillerBudget m_fillerBudget;
    // Null for none. Apart from the object: a packet asks only whether there is one.
    std::unique_ptr<std::function<void(const IDataPacket&)>> m_packetObserver;
};

// The per-item path, here so that a concrete stream's Read has it inline.

template <class Stream>
inline bool StreamDecoderImpl<Stream>::TargetAtOrPastEnd() const {
    const int64_t duration = Base::GetDuration();
    return duration != NO_TIME && m_target >= duration;
}

template <class Stream>
inline bool StreamDecoderImpl<Stream>::MayNeedFiller(int64_t time, int64_t gapStart) const {
    int64_t hole = 0;
    if (Utils::SubOverflows(time, gapStart, &hole)) {
        return true;
    }
    return !m_fillerBudget.MayFill(hole) ||
           !StreamDecoderTraits<Stream>::NoFillerFor(*m_buffered, hole);
}

template <class Stream>
inline void StreamDecoderImpl<Stream>::DecodeIntoBuffer(
    const boost::intrusive_ptr<IDataPacket>& packet) {
    if (m_packetObserver != nullptr && packet) [[unlikely]] {
        Observe(*packet);
    }
    if (m_callClock == nullptr) [[unlikely]] {
        DecodeTimed(packet);
        return;
    }
    try {
        m_buffered = m_decoder->Decode(packet);
    } catch (...) {
        m_decodeTime += m_callClock->LastDecodeCall();
        throw;
    }
    m_decodeTime += m_callClock->LastDecodeCall();
}

template <class Stream>
inline auto StreamDecoderImpl<Stream>::ReadNextTimed(typename Base::ItemTimes& times)
    -> boost::intrusive_ptr<DataT> {
    // The base's IsStopped and GetDuration called directly, not through the table: the concrete
    // streams (final) keep them, and these are the calls every item makes.
    // The end is asked for before each packet and after it, also when it gave an item: the
    // parent's duration may be revised while it reads, and an item decoded at or past the end
    // stays buffered.
    if (Base::IsStopped() || TargetAtOrPastEnd()) {
        return nullptr;
    }
    while (!m_buffered) {
        const boost::intrusive_ptr<IDataPacket> packet = this->GetParentStream()->ReadPacket();
        DecodeIntoBuffer(packet);
        if (!m_buffered && !packet) {
            return nullptr;
        }
        if (Base::IsStopped() || TargetAtOrPastEnd()) {
            return nullptr;
        }
    }

    const int64_t time = m_buffered->GetTime();
    const int64_t gapStart = m_lastEnd != NO_TIME ? m_lastEnd : m_target;
    if (time != NO_TIME && time > gapStart && MayNeedFiller(time, gapStart)) [[unlikely]] {
        if (boost::intrusive_ptr<DataT> filler = HandOutFiller(time, gapStart, times)) {
            return filler;
        }
    }
    boost::intrusive_ptr<DataT> result;
    result.swap(m_buffered);  // result was empty: no temporary to destroy
    HandOut(*result, time, times, false);
    return result;
}

template <class Stream>
inline void StreamDecoderImpl<Stream>::HandOut(const DataT& item, int64_t time,
                                               typename Base::ItemTimes& times, bool filler) {
    const int64_t duration = item.GetDuration();
    if (filler) {
        m_fillerBudget.AddFiller(duration);
    } else {
        m_fillerBudget.AddMedia(duration);
    }
    times.time = time;
    times.end = EndTime(time, duration);
    if (times.end != NO_TIME) {
        m_lastEnd = times.end;
    }
    if (VLOG_IS_ON(4001)) [[unlikely]] {
        TraceItem(item);
    }
    ++m_handedOut;
}

extern template class StreamDecoderImpl<IStreamAudio>;
extern template class StreamDecoderImpl<IStreamVideoDecoder>;

}  // namespace Quorlen::Proc::Codec
