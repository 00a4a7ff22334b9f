// The host's visitors. A stream that receives one casts it to the class its GetType() names and
// appends to m_list directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Proc/IStreamVideo.h"
#include "Quorlen/Proc/IStreamVisitor.h"

namespace Quorlen::Proc::Visitors {

enum VisitorType : int {
    INFO_COLLECTOR = 0,
    FRAME_TYPE_COLLECTOR = 1,
    DECODER_COLLECTOR = 2,
};

// One-line descriptions of the streams of a chain.
class InfoCollector : public IStreamVisitor {
  public:
    int GetType() const override { return INFO_COLLECTOR; }
    std::vector<std::string> m_list;
};

// Frame types reported by the streams of a chain.
class FrameTypeCollector : public IStreamVisitor {
  public:
    int GetType() const override { return FRAME_TYPE_COLLECTOR; }
    std::vector<uint32_t> m_list;
};

// The decoding video streams of a chain.
class DecoderCollector : public IStreamVisitor {
  public:
    int GetType() const override { return DECODER_COLLECTOR; }
    std::vector<boost::intrusive_ptr<IStreamVideoDecoder>> m_list;
};

}  // namespace Quorlen::Proc::Visitors
