// A collector that IStream::Accept walks over a stream chain, outermost stream first. Streams
// look at GetType() and append to the concrete visitor's list (Quorlen/Proc/Visitors.h).
#pragma once

namespace Quorlen::Proc {

class IStreamVisitor {
  public:
    virtual ~IStreamVisitor() = default;  // slot 0
    // Slot 1: which concrete collector this is (Visitors::VisitorType).
    virtual int GetType() const = 0;
};

}  // namespace Quorlen::Proc
