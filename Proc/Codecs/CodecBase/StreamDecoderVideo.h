// The video decoding stream the host reads frames from: the decoding stream core with reference
// counting, holes in the time line filled by showing the next frame early, the decoder's frame
// type and colour-space choice, and its own entry in visitor walks (frame type, and the stream
// itself for decoder collectors). Made only by Create, which the video creation function calls.
//
// Reads run on the consumer's thread under the core's API mutex; see StreamDecoderImpl for what
// must not run beside another call. The IStreamVideoDecoder operations take no lock.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "Proc/Codecs/CodecBase/StreamDecoderBaseImpl.h"
#include "Quorlen/Conf/ColorSpace.h"
#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/Proc/IStreamVideo.h"
#include "Quorlen/RefCount.h"

namespace Quorlen::Proc::Codec {

class StreamDecoderVideo final : public StreamDecoderImpl<IStreamVideoDecoder> {
    using Core = StreamDecoderImpl<IStreamVideoDecoder>;

  public:
    // A new stream holding one reference, with `decoder` taken over and opened. Throws
    // std::invalid_argument "parentStream is NULL." for an empty parent and DecoderException
    // "Media type of input stream is incompatible with video decoder." (with the media type) for
    // a parent that is not video; in both cases `decoder` stays with the caller. The core's
    // construction errors destroy the decoder.
    static boost::intrusive_ptr<IStreamVideoDecoder> Create(
        const boost::intrusive_ptr<IStreamRaw>& parent, std::unique_ptr<Decoder>& decoder);

    // IRefCountable 0 to 3
    ~StreamDecoderVideo() override;
    uint32_t AddRef() const override { return m_refCount.AddRefImpl(); }
    uint32_t GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    uint32_t Release() const override;

    // IStreamVideoDecoder 0 to 2: the decoder's answers, passed through.
    uint32_t GetFrameType() override;
    int32_t Reserved12() override;
    bool SetOuputColorSpace(const Conf::ColorSpace& colorSpace) override;

  protected:
    // Own slot 0: the decoder's frame types for frame-type visitors, then this stream's entry
    // with the decoder's frame type and this stream.
    void Visit(IStreamVisitor& visitor) override;
    // Own slot 4: a copy of `next` (same picture) from gapStart, lasting until `next` but at most
    // 40 ms, marked as filler. Never empty.
    boost::intrusive_ptr<IDataVideo> FillGap(const boost::intrusive_ptr<IDataVideo>& next,
                                             const int64_t gapStart) override;

  private:
    StreamDecoderVideo(const boost::intrusive_ptr<IStreamRaw>& parent,
                       std::unique_ptr<Decoder>&& decoder);

    RefCountImpl m_refCount;
};

}  // namespace Quorlen::Proc::Codec
