// A compressed packet of one elementary stream, as the file source and the bit-stream filters
// hand it to decoders: times in microseconds, flags, and the payload bytes. Slots are a binary
// contract with the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Proc/IBlob.h"
#include "Quorlen/Proc/IData.h"
#include "Quorlen/Proc/MediaType.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace Quorlen::Proc {

class IDataPacket : public virtual IData {
  public:
    virtual MediaType GetMediaType() const = 0;  // slot 8
    // Payload size in bytes (0 for an empty packet).
    virtual size_t GetSize() const = 0;  // slot 9
    // Payload bytes, null when the packet has none.
    virtual const uint8_t* GetData() const = 0;    // slot 10
    virtual int64_t GetDecodeTime() const = 0;     // slot 11
    virtual void SetDecodeTime(int64_t time) = 0;  // slot 12
    virtual int GetStreamIndex() const = 0;        // slot 13
    virtual void SetStreamIndex(int index) = 0;    // slot 14
    // Byte position of the packet in its file, -1 when unknown.
    virtual int64_t GetPosition() const = 0;  // slot 15
    virtual void SetKeyFrame(bool key) = 0;   // slot 16
    virtual bool IsKeyFrame() const = 0;      // slot 17
    // Set on the first packet after a jump in the stream (seek, lost data).
    virtual bool IsDiscontinuity() const = 0;               // slot 18
    virtual void SetDiscontinuity(bool discontinuity) = 0;  // slot 19
    // The demuxer marked the payload as possibly corrupt (AV_PKT_FLAG_CORRUPT).
    virtual bool IsCorrupt() const = 0;  // slot 20
    // The FFmpeg packet under this one; borrowed, valid while the packet lives. Its own time
    // fields are whatever its maker put there: the packet's times are the IData ones.
    virtual const AVPacket* GetAVPacket() const = 0;  // slot 21
    // Side data of the given type (new extradata, say), null when absent; size may be null.
    virtual const uint8_t* GetSideData(AVPacketSideDataType type, size_t* size) const = 0;  // 22
    // A new packet with the same payload (by reference), times and flags.
    virtual boost::intrusive_ptr<IDataPacket> Clone() const = 0;  // slot 23
    // The payload as a blob sharing the packet's bytes; empty when the packet has no payload.
    virtual boost::intrusive_ptr<IBlob> GetBlob() const = 0;  // slot 24
};

}  // namespace Quorlen::Proc
