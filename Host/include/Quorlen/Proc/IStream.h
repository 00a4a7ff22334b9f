// The host's stream interface: a source of data objects in time order (a file's elementary stream,
// a filter, a decoder). Streams form chains; each reads from its parent. Consumers call Read (on
// the typed interfaces) from one thread at a time; Stop may come from another thread.
//
// Times are int64 microseconds on the media time line; INT64_MIN (NO_TIME in Quorlen/Proc/IData.h)
// means there is no value. The slot order is a binary contract with plug-ins.
#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Core/Property.h"
#include "Quorlen/RefCount.h"

namespace Quorlen::Conf {
class IFormatCodec;
}

namespace Quorlen::Proc {

class IData;
class IStreamVisitor;

class IStream : public virtual IRefCountable {
  public:
    // 0: prepares the stream for reading; called once by whoever builds the chain.
    virtual void Initialize() = 0;
    // 1: a description of the stream for display.
    virtual Core::Property GetInfo() const = 0;
    // 2: total duration, or INT64_MIN when unknown.
    virtual int64_t GetDuration() const = 0;
    // 3: the time of the next data object, or INT64_MIN when unknown or at the end.
    virtual int64_t GetPosition() = 0;
    // 4: the next data object through the generic type; empty at the end or when stopped.
    virtual boost::intrusive_ptr<IData> ReadBase() = 0;
    // 5: repositions the stream (and its parents) at `position`. `origin` is the stream on which
    // the host started the seek.
    virtual void Seek(int64_t position, const boost::intrusive_ptr<IStream>& origin) = 0;
    // 6: where the last seek actually landed, or INT64_MIN.
    virtual int64_t GetSeekPosition() = 0;
    // 7: after Seek, whether the data starts at the requested position.
    virtual bool CheckSeek() = 0;
    // 8: the format description through the generic type.
    virtual boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodecBase() const = 0;
    // 9: performance figures of this stream and its parents.
    virtual Core::Property GetStatistic() const = 0;
    // 10: makes reads return empty until the next Seek; propagates to the parents.
    virtual void Stop() = 0;
    // 11: whether Stop was called since the last Seek.
    virtual bool IsStopped() const = 0;
    // 12: drops buffered state (decoders release their resources); position is kept.
    virtual void Reset() = 0;
    // 13: lets `visitor` collect from this stream, then from its parents.
    virtual void Accept(IStreamVisitor& visitor) = 0;
};

}  // namespace Quorlen::Proc
