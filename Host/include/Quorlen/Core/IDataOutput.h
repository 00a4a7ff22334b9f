// Byte sinks that the bit writer (DataBitOutput) writes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/RefCount.h"

namespace Quorlen::Core {

class IDataOutput : public virtual IRefCountable {
  public:
    // Appends `size` bytes.
    virtual void Write(const uint8_t* data, size_t size) = 0;
    // Bytes written so far.
    virtual uint64_t GetSize() const = 0;
};

// An output that appends to `target`. It borrows the string: `target` must outlive the output.
struct DataOutputString {
    static boost::intrusive_ptr<IDataOutput> Create(std::string& target);
};

}  // namespace Quorlen::Core
