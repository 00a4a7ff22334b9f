// The decoder contract between the host's streams and a decoder: the decoding streams of a
// plug-in and the host's grid wrapper own one decoder each (std::unique_ptr) and drive it only
// through these virtual operations. The slot order is a binary contract with the host: every slot
// stays, in this order, also those nobody overrides.
//
// A decoder is used by one thread at a time. Times are int64 microseconds, NO_TIME for none.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include <boost/intrusive_ptr.hpp>
#include <boost/rational.hpp>

#include "Quorlen/Conf/ColorSpace.h"
#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"
#include "Quorlen/Core/Property.h"
#include "Quorlen/Proc/IData.h"
#include "Quorlen/Proc/IDataAudio.h"
#include "Quorlen/Proc/IDataPacket.h"
#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/Proc/IStreamAudio.h"
#include "Quorlen/Proc/IStreamVideo.h"
#include "Quorlen/Proc/Visitors.h"

namespace Quorlen::Proc::Codec {

// Stream is IStreamAudio or IStreamVideoDecoder; FormatT and DataT follow from its typed
// GetFormatCodec and Read.
template <class Stream>
class DecoderInternal {
  public:
    using FormatT = typename decltype(std::declval<Stream&>().GetFormatCodec())::element_type;
    using DataT = typename decltype(std::declval<Stream&>().Read())::element_type;

    DecoderInternal() = default;
    DecoderInternal(const DecoderInternal&) = delete;
    DecoderInternal& operator=(const DecoderInternal&) = delete;

    // 0
    virtual ~DecoderInternal() = default;
    // 1: prepares decoding of the stream `format` describes. False (or an exception) means that
    // the stream cannot be decoded.
    virtual bool Open(const boost::intrusive_ptr<FormatT>& format) = 0;
    // 2: writes the current output parameters into `format`.
    virtual void UpdateFormatCodec(const boost::intrusive_ptr<FormatT>& format) = 0;
    // 3: forgets every packet and decoded object in flight; decoding goes on at `time` (a seek
    // target). Overrides run their base's Flush too, so m_flushTime always holds the last time.
    virtual void Flush(int64_t time) { m_flushTime = time; }
    // 4: drops every resource; the next packet opens the decoder again.
    virtual void ReleaseInternalData() {}
    // 5: the implementation name for statistics and visitors.
    virtual std::string GetImplName() = 0;
    // 6: hands in one packet (empty: end of the stream, drain) and returns at most one decoded
    // object, oldest first; empty when none is ready.
    virtual boost::intrusive_ptr<DataT> Decode(const boost::intrusive_ptr<IDataPacket>& packet) = 0;
    // 7: adds the decoder's own counters to a stream's statistics node.
    virtual void GetStatistic(Core::Property& /*tree*/) {}
    // 8: called when a frame-type visitor passes the stream.
    virtual void VisitFrameTypes(Visitors::FrameTypeCollector* /*collector*/) {}

    // The time given to the last Flush; 0 until then.
    int64_t m_flushTime = 0;
    // The stream's duration as its parent reports it, stored by the decoding stream; NO_TIME
    // until then. The decoder itself does not need it.
    int64_t m_streamDuration = NO_TIME;
    // The stream in a user's words ("clip.mp4: audio stream #1 (aac)"), stored by the decoding
    // stream before Open for the decoder's errors; "" until then.
    std::string m_streamName;
};

// The video decoder contract. Decode holds one frame back so that every frame leaves with a
// duration: the distance to the next frame's time, or one frame period at the end of the
// stream. A distance of more than MAX_GAP_US either way (Quorlen/Proc/TimeLine.h) is a
// discontinuity, not a frame to show for hours: the frame before it leaves with the fallback
// duration, as the last frame does. Derived decoders implement the single step DecodeFrame and
// the frame rate.
class DecoderInternalVideo : public DecoderInternal<IStreamVideoDecoder> {
  public:
    // 0: releases the held frame.
    ~DecoderInternalVideo() override;
    // 3: releases the held frame, then stores the time.
    void Flush(int64_t time) override;
    // 4: releases the held frame.
    void ReleaseInternalData() override;
    // 6: frames in time order, each with its duration set. A frame whose time is not later than
    // the held frame's, by at most MAX_GAP_US, is dropped. Frames without a time cannot be
    // measured: they, and the frame held before them, leave with the fallback duration of the
    // last frame, as the frame before a discontinuity does. When DecodeFrame throws while a
    // frame is held, that frame is returned with the fallback duration and the exception is
    // thrown by the next call (unless Flush or ReleaseInternalData comes first).
    boost::intrusive_ptr<IDataVideo> Decode(
        const boost::intrusive_ptr<IDataPacket>& packet) override;
    // 9: one decoding step without holding: a packet in (empty: drain), at most one frame out.
    virtual boost::intrusive_ptr<IDataVideo> DecodeFrame(
        const boost::intrusive_ptr<IDataPacket>& packet) = 0;
    // 10
    virtual boost::rational<int64_t> GetFrameRate() = 0;
    // 11
    virtual uint32_t GetFrameType() { return 0; }
    // 12
    virtual int32_t Reserved12() { return 0; }
    // 13: false: the output colour space cannot be chosen.
    virtual bool SetOuputColorSpace(const Conf::ColorSpace& /*space*/) { return false; }

  protected:
    boost::intrusive_ptr<IDataVideo> m_heldFrame;

  private:
    // Decode without the handling of failures.
    boost::intrusive_ptr<IDataVideo> DecodeHolding(const boost::intrusive_ptr<IDataPacket>& packet);
    // The duration of a frame that no later frame measures: one frame period, or, when the frame
    // rate gives none, the last measured distance (0 before there was one).
    int64_t LastFrameDuration();

    // The last distance between two frames handed out; NO_TIME before the first.
    int64_t m_lastDistance = NO_TIME;
    // A failure of DecodeFrame held back while the frame held before it was handed out.
    std::exception_ptr m_deferredError;
};

}  // namespace Quorlen::Proc::Codec
