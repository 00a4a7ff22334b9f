// The host's audio format description, filled from FFmpeg's codec parameters by the file source
// or field by field by converters and tests. Not thread safe.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Conf/IFormatCodecAudio.h"

struct AVCodecParameters;

namespace Quorlen::Conf {

class FormatCodecAudioFF {
  public:
    // An empty description: no codec, rate 0, no sample format, no channels.
    static boost::intrusive_ptr<IFormatCodecAudio> Create();

    // A description of parameters (copied, extradata included) from the named container.
    // Lossless is set for codecs FFmpeg knows to be lossless only. Throws
    // std::invalid_argument when parameters is null or not audio.
    static boost::intrusive_ptr<IFormatCodecAudio> Create(const AVCodecParameters* parameters,
                                                          const std::string& containerName);
};

}  // namespace Quorlen::Conf
