#include "Quorlen/Proc/IStreamAudio.h"

#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Proc/IDataAudio.h"

namespace Quorlen::Proc {

boost::intrusive_ptr<IData> IStreamAudio::ReadBase() {
    return Read();
}

boost::intrusive_ptr<const Conf::IFormatCodec> IStreamAudio::GetFormatCodecBase() const {
    // The typed getter is not const in the host's interface; asking for the format does not
    // change the stream.
    return const_cast<IStreamAudio*>(this)->GetFormatCodec();
}

}  // namespace Quorlen::Proc
