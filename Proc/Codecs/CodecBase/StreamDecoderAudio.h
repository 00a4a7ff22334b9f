// The audio decoding stream the host reads blocks of samples from: the decoding stream core with
// reference counting, silence for holes in the time line, and two refinements of seeking. Blocks
// that start before the seek target are dropped, and MP3 is decoded from four frames before the
// target so that the decoder has settled when the target is reached. Made only by Create, which
// the audio creation function calls.
//
// Reads run on the consumer's thread under the core's API mutex; see StreamDecoderImpl for what
// must not run beside another call.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "Proc/Codecs/CodecBase/StreamDecoderBaseImpl.h"
#include "Quorlen/Proc/IDataAudio.h"
#include "Quorlen/Proc/IStreamAudio.h"
#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/RefCount.h"

namespace Quorlen::Proc::Codec {

class StreamDecoderAudio final : public StreamDecoderImpl<IStreamAudio> {
    using Core = StreamDecoderImpl<IStreamAudio>;

  public:
    // A new stream holding one reference, with `decoder` taken over and opened. Throws
    // std::invalid_argument "parentStream is NULL." for an empty parent and DecoderException
    // "Media type of input stream is incompatible with audio decoder." (with the media type) for
    // a parent that is not audio; in both cases `decoder` stays with the caller. The core's
    // construction errors destroy the decoder.
    static boost::intrusive_ptr<IStreamAudio> Create(const boost::intrusive_ptr<IStreamRaw>& parent,
                                                     std::unique_ptr<Decoder>& decoder);

    // IRefCountable 0 to 3
    ~StreamDecoderAudio() override;
    uint32_t AddRef() const override { return m_refCount.AddRefImpl(); }
    uint32_t GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    uint32_t Release() const override;

    // IStream 5: for MP3 the position moves back by four frames (not below 0) before the core
    // seeks; the core's target is then the moved position.
    void Seek(int64_t position, const boost::intrusive_ptr<IStream>& origin) override;

    // IStreamAudio 0: the next block that does not start before the seek target (for MP3 after a
    // preroll, before the target plus four block durations). Blocks without a time cannot be
    // placed and are handed out. Empty at the end of the data.
    boost::intrusive_ptr<IDataAudio> Read() override;

  protected:
    // Own slot 4: a silent block from gapStart, as long as the hole when that is shorter than
    // 200 ms, 100 ms otherwise; empty when the piece is shorter than one sample.
    boost::intrusive_ptr<IDataAudio> FillGap(const boost::intrusive_ptr<IDataAudio>& next,
                                             const int64_t gapStart) override;

  private:
    StreamDecoderAudio(const boost::intrusive_ptr<IStreamRaw>& parent,
                       std::unique_ptr<Decoder>&& decoder);

    // The time before which Read drops blocks, given the first block `item` of this Read.
    int64_t DropLimit(const IDataAudio& item) const;

    RefCountImpl m_refCount;
    // For MP3: the position the host asked for before the preroll moved it back; NO_TIME when
    // the last seek did not move it (or there was none).
    int64_t m_requestedPosition = NO_TIME;
};

}  // namespace Quorlen::Proc::Codec
