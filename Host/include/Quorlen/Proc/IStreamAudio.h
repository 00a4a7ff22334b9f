// A stream of decoded audio blocks.
#pragma once

#include "Quorlen/Proc/IStream.h"

namespace Quorlen::Conf {
class IFormatCodecAudio;
}

namespace Quorlen::Proc {

class IDataAudio;

class IStreamAudio : public virtual IStream {
  public:
    // 0: the next block; empty at the end of the data or when stopped.
    virtual boost::intrusive_ptr<IDataAudio> Read() = 0;
    // 1: the format of the blocks.
    virtual boost::intrusive_ptr<Conf::IFormatCodecAudio> GetFormatCodec() = 0;

    // IStream::ReadBase: Read().
    boost::intrusive_ptr<IData> ReadBase() override;
    // IStream::GetFormatCodecBase: GetFormatCodec() of this stream.
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodecBase() const override;
};

}  // namespace Quorlen::Proc
