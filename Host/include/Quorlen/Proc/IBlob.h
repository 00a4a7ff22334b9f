// A block of bytes held by reference count: codec extradata, packet payloads, header bytes.
// Implementations keep at least AV_INPUT_BUFFER_PADDING_SIZE zero bytes after the data, so that
// the bytes can go to FFmpeg parsers as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorlen/RefCount.h"

namespace Quorlen::Proc {

class IBlob : public virtual IRefCountable {
  public:
    // The bytes; never null, also for an empty blob.
    virtual const uint8_t* GetData() const = 0;  // slot 4
    // The bytes for writing. A blob whose bytes are shared with another holder (a packet's
    // payload, say) first takes a private copy, so writing never changes what others see.
    virtual uint8_t* GetWritableData() = 0;  // slot 5
    virtual size_t GetSize() const = 0;      // slot 6
};

}  // namespace Quorlen::Proc
