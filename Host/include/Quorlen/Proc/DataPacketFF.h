// The host's packet on an FFmpeg AVPacket; made by the file source, the bit-stream filter and
// the AAC utilities.
#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Proc/IDataPacket.h"

namespace Quorlen::Proc {

class DataPacketFF {
  public:
    // Wraps packet, taking ownership: its payload is let go (av_packet_unref) when the new object
    // goes, and the packet kept for a later one; it is freed when this call throws. The key flag is
    // the packet's AV_PKT_FLAG_KEY; stream index and position are taken from it; a payload that is
    // not reference counted is made so. Times are microseconds (NO_TIME for none). Throws
    // std::invalid_argument for a null packet.
    static boost::intrusive_ptr<IDataPacket> Create(AVPacket* packet, MediaType type, int64_t time,
                                                    int64_t decodeTime, int64_t duration);
};

}  // namespace Quorlen::Proc
