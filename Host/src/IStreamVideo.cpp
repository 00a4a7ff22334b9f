#include "Quorlen/Proc/IStreamVideo.h"

#include "Quorlen/Conf/IFormatCodecVideo.h"
#include "Quorlen/Proc/IDataVideo.h"

namespace Quorlen::Proc {

boost::intrusive_ptr<IData> IStreamVideo::ReadBase() {
    return Read();
}

boost::intrusive_ptr<const Conf::IFormatCodec> IStreamVideo::GetFormatCodecBase() const {
    // The typed getter is not const in the host's interface; asking for the format does not
    // change the stream.
    return const_cast<IStreamVideo*>(this)->GetFormatCodec();
}

}  // namespace Quorlen::Proc
