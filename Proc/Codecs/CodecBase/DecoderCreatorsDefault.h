// Decoder creators: the factory objects the plug-in registers with the host, one per decoder id.
// A creator only forwards to the creation function it was made with; it adds the reference
// count, its identity (id and implementation name) and the error for a creator without a function.
#pragma once

#include <functional>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Proc/IDecoderCreator.h"
#include "Quorlen/Proc/IEffectFactory.h"
#include "Quorlen/Proc/IStreamAudio.h"
#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/Proc/IStreamVideo.h"

namespace Quorlen::Proc::Codec {

// Builds a decoding stream of kind T for a compressed raw stream.
template <class T>
using CreateFunction =
    boost::intrusive_ptr<T>(const boost::intrusive_ptr<IStreamRaw>& rawStream,
                            const boost::intrusive_ptr<const IEffectFactory>& effects);

// A new creator holding one reference. `create` is copied; an empty one makes a creator whose
// IsExist() is false and whose Create throws EncoderException.
boost::intrusive_ptr<IDecoderCreator> CreateDecoderCreatorAudio(
    const std::string& id, const std::string& implName, bool flag,
    const std::function<CreateFunction<IStreamAudio>>& create);
boost::intrusive_ptr<IDecoderCreator> CreateDecoderCreatorVideo(
    const std::string& id, const std::string& implName, bool flag,
    const std::function<CreateFunction<IStreamVideo>>& create);

}  // namespace Quorlen::Proc::Codec
