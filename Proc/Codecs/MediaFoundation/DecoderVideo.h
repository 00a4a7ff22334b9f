// The video decoder: the transform driver completed with what is particular to video. The video
// stream construction allocates one per raw video stream and hands it to the video decoding
// stream, or to the host's grid wrapper, which use it through the DecoderInternalVideo slots.
//
// - Open refuses pixel formats deeper than 10 bits per component, feeds the codec extradata to
//   the transform and takes one frame period from the frame rate.
// - Decode is DecoderInternalVideo's: it holds one frame back so that every frame leaves with a
//   duration. DecodeFrame is one decoding step (ProcessPacket, then PopOutput).
// - Every packet's decoding time is queued in a TimestampCorrector as the packet goes in, and
//   each frame's time is chosen from its own time and the queue as it comes out.
// - Flush (seek) and ReleaseInternalData (reset) reset the corrector and drop the held frame.
//
// Not thread safe: one thread at a time, as the decoding stream calls it.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

#include <boost/intrusive_ptr.hpp>
#include <boost/rational.hpp>

#include "MFWrapper/MFSample2Video.h"
#include "Proc/Codecs/MediaFoundation/DecoderBase.h"
#include "Proc/Codecs/MediaFoundation/TimestampCorrector.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"
#include "Quorlen/Core/Property.h"
#include "Quorlen/Core/TickClock.h"
#include "Quorlen/Proc/IDataPacket.h"
#include "Quorlen/Proc/IDataVideo.h"

namespace Quorlen::Proc::Codec::MediaFoundation {

class DecoderVideo : public DecoderBase<::Quorlen::Proc::MediaFoundation::MF2FF::MFSample2Video> {
  public:
    DecoderVideo();
    // 0
    ~DecoderVideo() override;

    // 1: throws DecoderException "Unsupported pixel format:<name>" for a format deeper than 10
    // bits per component (nothing is opened then); otherwise opens the transform, feeds it the
    // extradata when it has a non-zero byte, and sets the frame period. A frame rate that gives
    // no positive period leaves the corrector without one.
    bool Open(const boost::intrusive_ptr<Conf::IFormatCodecVideo>& format) override;
    // 2: the decoded output's parameters, as the sample converter reports them; nothing before
    // the first Open.
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecVideo>& format) override;
    // 3: resets the corrector, drops the held frame, stores the time, then flushes the transform.
    void Flush(int64_t time) override;
    // 4: resets the corrector, drops the held frame, then releases the transform.
    void ReleaseInternalData() override;
    // 7: "m_pktIn", "m_frameOut", "m_callCount", "m_decodeTime", "m_comProcessInput",
    // "m_comProcessOutput", "m_sampleCreate", "CanOptimize" (the share of the decode time spent
    // in the transform's ProcessInput; 0.0 while no decode time was measured), "m_copies"
    // (pictures copied rather than taken by reference, int64).
    void GetStatistic(Core::Property& tree) override;
    // 9: one packet in (empty: drain), at most one frame out; counted and timed. When the packet
    // fails while frames decoded before it wait in the queue, those come out first (no packet is
    // taken meanwhile) and the failure is thrown by the call that finds the queue empty.
    boost::intrusive_ptr<IDataVideo> DecodeFrame(
        const boost::intrusive_ptr<IDataPacket>& packet) override;
    // 10: the frame rate of the current description; 0/1 before the first Open.
    boost::rational<int64_t> GetFrameRate() override;
    // 14: the corrector's choice for the frame's time. A frame decoded from two field packets
    // (GetPacketCount() == 2) consumes two queued decoding times and takes the first; any other
    // frame, interlaced or not, consumes one. The field order (GetFieldMode) plays no part.
    int64_t GetOutputTime(const boost::intrusive_ptr<IDataVideo>& data) override;
    // 15: queues the packet's decoding time; the packet's presentation time.
    int64_t GetInputTime(const boost::intrusive_ptr<IDataPacket>& packet) override;
    // 19: always true: the parsed description is kept on a format change before the first packet.
    bool IsParsedFormatValid() override;

  private:
    Core::TickSpan m_decodeTime;
    uint64_t m_callCount = 0;
    uint64_t m_pktIn = 0;
    uint64_t m_frameOut = 0;
    TimestampCorrector m_timestamps;
    // A packet's failure held back until the queue is empty; forgotten by Flush and
    // ReleaseInternalData.
    std::exception_ptr m_deferredError;
};

}  // namespace Quorlen::Proc::Codec::MediaFoundation
