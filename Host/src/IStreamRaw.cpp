/*
 * Implements the generic stream calls by forwarding to the packet-typed ones, so both read from
 * the same stream position.
 */
#include "Quorlen/Proc/IStreamRaw.h"

#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/Proc/IDataPacket.h"

namespace Quorlen::Proc {

boost::intrusive_ptr<IData> IStreamRaw::ReadBase() {
    return ReadPacket();
}

boost::intrusive_ptr<const Conf::IFormatCodec> IStreamRaw::GetFormatCodecBase() const {
    return GetFormatCodec();
}

}  // namespace Quorlen::Proc
