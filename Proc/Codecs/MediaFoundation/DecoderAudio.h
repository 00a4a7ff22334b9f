// The audio decoder: the transform driver completed with a time line of its own. The audio stream
// construction allocates one per raw audio stream and hands it to the audio decoding stream.
//
// - Every decoded block is timed by a running sample clock (AudioTime), not by the transform: the
//   clock starts at the time of the first block decoded (after construction, and again after each
//   Flush) and advances by each block's samples, so the output is continuous and every block
//   keeps the real time of its samples on the stream's time line.
// - Before a packet is decoded, an AudioSynchronizer compares its time with the clock: it may have
//   the packet dropped, and it may ask for silence (InsertSilence), which is queued at the clock
//   ahead of the packet's own blocks. At a jump it does not fill (more than MAX_GAP_US, see
//   Quorlen/Proc/TimeLine.h) the clock restarts at the packet's time, so audio and video of one
//   file stay on the same time line after any jump.
// - The output parameters are those of the decoder's current format description.
// - Each Decode call reads the statistics clock at its start and its end, no more: the span of a
//   call that decoded is the step time, and the decoding stream takes every call's span from
//   these readings (DecodeCallClock) instead of reading the clock around the call again.
//
// Not thread safe: one thread at a time, as the decoding stream calls it. The synchroniser calls
// InsertSilence only from within Decode, on that thread.
#pragma once

#include <chrono>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "MFWrapper/MFSample2Audio.h"
#include "Proc/Codecs/CodecBase/DecodeCallClock.h"
#include "Proc/Codecs/MediaFoundation/DecoderBase.h"
#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Core/Property.h"
#include "Quorlen/Core/TickClock.h"
#include "Quorlen/Proc/AudioSynchronizer.h"
#include "Quorlen/Proc/AudioTime.h"
#include "Quorlen/Proc/IDataAudio.h"
#include "Quorlen/Proc/IDataPacket.h"

namespace Quorlen::Proc::Codec::MediaFoundation {

class DecoderAudio : public DecoderBase<::Quorlen::Proc::MediaFoundation::MF2FF::MFSample2Audio>,
                     public DecodeCallClock {
  public:
    DecoderAudio();
    // 0: the synchroniser, then the clock, then the driver.
    ~DecoderAudio() override;

    // 2: channel layout, sample rate and sample format of the current description; nothing
    // while either description is missing.
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecAudio>& format) override;
    // 3: flushes the transform (an audio transform then decodes as if freshly opened) and stops
    // the clock: it starts again at the time of the first block decoded after the flush, which is
    // where the parent's seek landed (at or before `time`, often before it), not at `time`.
    // Placing the output at the seek target is the stream's job. The synchroniser takes its
    // reference anew from the next packet. `time` is kept as the driver's flush time.
    void Flush(int64_t time) override;
    // 6: a packet the synchroniser rejects is dropped (nothing returned, nothing counted or
    // timed); otherwise one decoding step, counted and timed as the whole call. An empty packet
    // drains the transform and is never shown to the synchroniser.
    boost::intrusive_ptr<IDataAudio> Decode(
        const boost::intrusive_ptr<IDataPacket>& packet) override;
    // 7: "m_pktIn", "m_frameOut", "m_callCount", "m_decodeTime", and "m_copies": output samples
    // copied into blocks rather than taken by reference (int64).
    void GetStatistic(Core::Property& tree) override;
    // 9: the clock before the block's samples are added; the clock starts at the block's own
    // time when it is not running. Final: while the clock runs the driver's blocks come without
    // a time of their own (m_blockTimeUnused), which no override may read.
    int64_t GetOutputTime(const boost::intrusive_ptr<IDataAudio>& data) final;
    // 14: the current description has a channel layout and a sample format.
    bool IsParsedFormatValid() override;

    // Queues a silent block of `duration` microseconds at the clock, behind what is queued,
    // marked as filler. A duration shorter than one sample, a description without a sample
    // rate, and a duration whose sample count does not fit an int insert nothing.
    void InsertSilence(int64_t duration);

  private:
    // In the order a Decode call touches them, beside the call clock's readings.
    uint64_t m_callCount = 0;
    uint64_t m_pktIn = 0;
    uint64_t m_frameOut = 0;
    // The Decode calls that ran a step, from their first reading to their last.
    Core::TickSpan m_decodeTime;
    AudioTime m_audioTime;
    AudioSynchronizer m_synchronizer;
};

}  // namespace Quorlen::Proc::Codec::MediaFoundation
