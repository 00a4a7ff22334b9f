// A stream of compressed packets of one elementary stream: what a file source or a bit-stream
// filter produces, and what a decoding stream reads from.
#pragma once

#include <string>

#include "Quorlen/Proc/IStream.h"
#include "Quorlen/Proc/MediaType.h"

namespace Quorlen::Proc {

class IDataPacket;

class IStreamRaw : public virtual IStream {
  public:
    // 0: the next packet; empty at the end of the data or when stopped.
    virtual boost::intrusive_ptr<IDataPacket> ReadPacket() = 0;
    // 1: the kind of the stream.
    virtual MediaType GetMediaType() const = 0;
    // 2: the format description of the packets.
    virtual boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodec() const = 0;

    // IStream::ReadBase: ReadPacket().
    boost::intrusive_ptr<IData> ReadBase() override;
    // IStream::GetFormatCodecBase: GetFormatCodec().
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodecBase() const override;
};

// A raw stream that comes from a container.
class IStreamRawEx : public virtual IStreamRaw {
  public:
    // 0: the index of the stream within its container.
    virtual int GetStreamIndex() const = 0;
    // 1: the container format's short name (e.g. "mov,mp4,m4a,3gp,3g2,mj2"), "" when not known.
    virtual std::string GetContainerName() const = 0;
    // 2: the time of the stream's first packet, or INT64_MIN when not known.
    virtual int64_t GetStartTime() const = 0;
};

}  // namespace Quorlen::Proc
