// Byte sources that the bit reader (DataBitInput) reads from.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/RefCount.h"

namespace Quorlen::Core {

class IDataInput : public virtual IRefCountable {
  public:
    // Copies up to `size` bytes from the current position into `buffer` and advances past them.
    // Returns the number copied: fewer than `size` only at the end of the data.
    virtual size_t Read(uint8_t* buffer, size_t size) = 0;
    // Advances by up to `size` bytes; returns the number skipped.
    virtual uint64_t Skip(uint64_t size) = 0;
    // Total size of the data in bytes.
    virtual uint64_t GetSize() const = 0;
    // Bytes consumed so far.
    virtual uint64_t GetPosition() const = 0;
};

// An input over a block of memory. It borrows the block without copying: the bytes must stay
// valid and unchanged while the input is in use. A null `data` is allowed only with size 0.
struct DataInputMemory {
    static boost::intrusive_ptr<IDataInput> Create(const uint8_t* data, size_t size);
};

}  // namespace Quorlen::Core
