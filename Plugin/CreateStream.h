// Creation functions held by the decoder creators: given a compressed raw stream, build the
// decoding stream the host reads from. Until the decoding streams exist these are empty, so the
// creators refuse Create.
#pragma once

#include <functional>

#include "Proc/Codecs/CodecBase/DecoderCreatorsDefault.h"

namespace Quorlen::Plugin {

inline const std::function<Proc::Codec::CreateFunction<Proc::IStreamAudio>> CreateStreamAudio;
inline const std::function<Proc::Codec::CreateFunction<Proc::IStreamVideo>> CreateStreamVideo;

}  // namespace Quorlen::Plugin
