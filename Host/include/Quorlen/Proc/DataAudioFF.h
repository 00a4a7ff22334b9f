// The host's audio block on an FFmpeg AVFrame; made by the audio converters, the audio decoder
// (inserted silence) and the audio stream (gap filling).
#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Conf/SampleInfo.h"
#include "Quorlen/Proc/IDataAudio.h"

struct AVBufferRef;

namespace Quorlen::Proc {

class DataAudioFF {
  public:
    // A new block of count samples with fresh (not yet silent) buffers. The channels are the
    // layout mask when it is set (channelCount 0 or equal to its channel count), otherwise
    // channelCount channels with no layout. Time NO_TIME; duration count / rate in
    // microseconds. Throws std::invalid_argument for a count below 1, a rate below 1, an
    // unknown sample format or an inconsistent channel description.
    static boost::intrusive_ptr<IDataAudio> CreateBySampleCount(const Conf::SampleInfo& info,
                                                                int count);

    // A block of count samples in one packed (interleaved) plane whose bytes are buffer's, taken
    // by reference, not copied: the block owns that reference and drops it when it goes (also
    // when this call throws). What buffer's free callback does then is the caller's affair
    // (handing a decoder's buffer back, say). The channels, time and duration as for
    // CreateBySampleCount. Throws std::invalid_argument as CreateBySampleCount does, and for a
    // null buffer, a planar format or a buffer smaller than the samples.
    static boost::intrusive_ptr<IDataAudio> CreateOnBuffer(const Conf::SampleInfo& info, int count,
                                                           AVBufferRef* buffer);
    // Where a block lent a reference (CreateOnBuffer with giveBack) returns it, on the thread
    // that lets the block go: the reference is still counted and the callee owns it from then on.
    using GiveBack = void (*)(AVBufferRef* reference);
    // CreateOnBuffer with a reference that is lent rather than given: when the block goes and its
    // frame still holds buffer (nothing made the samples writable, which replaces it), buffer goes
    // back through giveBack instead of being dropped, so that a lender can lend the same
    // reference again without allocating one. A null giveBack is CreateOnBuffer; when this call
    // throws, buffer is dropped.
    static boost::intrusive_ptr<IDataAudio> CreateOnBuffer(const Conf::SampleInfo& info, int count,
                                                           AVBufferRef* buffer, GiveBack giveBack);

    // A block over frame's samples by reference (av_frame_ref; the caller keeps its frame).
    // A duration of NO_TIME is computed from the frame's sample count and rate. Throws
    // std::invalid_argument when frame is null or is not a valid audio frame.
    static boost::intrusive_ptr<IDataAudio> Create(const AVFrame* frame, int64_t time,
                                                   int64_t duration);

    // As Create, but takes frame over: it is freed with av_frame_free when the block goes, and
    // also when this call throws.
    static boost::intrusive_ptr<IDataAudio> Adopt(AVFrame* frame, int64_t time, int64_t duration);
};

}  // namespace Quorlen::Proc
