// Streams of decoded video frames; IStreamVideoDecoder is one that decodes, so the host can ask it
// about the frames' coding and choose its output colour space.
#pragma once

#include <cstdint>

#include "Quorlen/Proc/IStream.h"

namespace Quorlen::Conf {
class IFormatCodecVideo;
struct ColorSpace;
}  // namespace Quorlen::Conf

namespace Quorlen::Proc {

class IDataVideo;

class IStreamVideo : public virtual IStream {
  public:
    // 0: the next frame; empty at the end of the data or when stopped.
    virtual boost::intrusive_ptr<IDataVideo> Read() = 0;
    // 1: the format of the frames.
    virtual boost::intrusive_ptr<Conf::IFormatCodecVideo> GetFormatCodec() = 0;

    // IStream::ReadBase: Read().
    boost::intrusive_ptr<IData> ReadBase() override;
    // IStream::GetFormatCodecBase: GetFormatCodec() of this stream.
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodecBase() const override;
};

class IStreamVideoDecoder : public virtual IStreamVideo {
  public:
    // 0: the decoder's frame type (what kind of pictures it produces; meaning is the decoder's).
    virtual uint32_t GetFrameType() = 0;
    // 1: reserved; implementations return 0.
    virtual int32_t Reserved12() = 0;
    // 2: asks for output in `colorSpace`; false when the decoder cannot provide it.
    virtual bool SetOuputColorSpace(const Conf::ColorSpace& colorSpace) = 0;
};

}  // namespace Quorlen::Proc
