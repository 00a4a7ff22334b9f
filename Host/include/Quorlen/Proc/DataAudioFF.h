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
    // Where a block over a lent frame (CreateOnLentFrame) returns it, on the thread that lets
    // the block go: the frame still holds the lent reference as buf[0] (counted) and the callee
    // owns the frame from then on.
    using GiveBack = void (*)(AVFrame* frame);
    // CreateOnBuffer for a frame that is lent rather than given: `frame`'s buf[0] holds the
    // bytes (any other field is set here; a frame given back before keeps its description, which
    // is then only checked). When the block goes and its frame still holds that reference and
    // nothing else (nothing made the samples writable, which replaces it), the frame goes back
    // through giveBack instead of being emptied, so that a lender can lend it again without
    // allocating a reference or describing a frame. Throws as CreateOnBuffer does (also for a
    // null giveBack, or a frame without buf[0]); the frame is freed then.
    static boost::intrusive_ptr<IDataAudio> CreateOnLentFrame(const Conf::SampleInfo& info,
                                                              int count, AVFrame* frame,
                                                              GiveBack giveBack);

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
