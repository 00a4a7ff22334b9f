// The host's video format description, filled from FFmpeg's codec parameters by the file source
// or field by field by converters and tests. Not thread safe.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Conf/IFormatCodecVideo.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecParameters;

namespace Quorlen::Conf {

class FormatCodecVideoFF {
  public:
    // An empty description: no codec, no size, no pixel format, unknown frame rate.
    static boost::intrusive_ptr<IFormatCodecVideo> Create();

    // A description of parameters (copied, extradata included) from the named container, with
    // the stream's frame rate (0/1 or 0/0 when unknown). Throws std::invalid_argument when
    // parameters is null or not video.
    static boost::intrusive_ptr<IFormatCodecVideo> Create(const AVCodecParameters* parameters,
                                                          const std::string& containerName,
                                                          AVRational frameRate);
};

}  // namespace Quorlen::Conf
