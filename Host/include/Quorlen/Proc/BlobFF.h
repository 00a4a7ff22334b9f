// The host's blob on an FFmpeg AVBufferRef. Made by the file source (packet payloads, codec
// extradata), the format descriptions and the AAC utilities; thread safe as far as the
// reference-counted buffer is, one writer at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Proc/IBlob.h"

struct AVBufferRef;

namespace Quorlen::Proc {

class BlobFF {
  public:
    // A new blob holding a copy of size bytes at data (data may be null only when size is 0),
    // followed by zero padding. Throws std::invalid_argument for a null data with a size,
    // Quorlen::Exception when the buffer cannot be allocated.
    static boost::intrusive_ptr<IBlob> Create(const uint8_t* data, size_t size);

    // A new blob of size zero bytes (plus padding).
    static boost::intrusive_ptr<IBlob> CreateZeroed(size_t size);

    // A blob over the size bytes at data inside buffer, without copying: the blob takes a new
    // reference to buffer (av_buffer_ref); the caller keeps its own. data must lie inside
    // buffer, with size bytes (and, as FFmpeg guarantees for packets, padding) after it.
    // Throws std::invalid_argument for a null buffer or a range outside it.
    static boost::intrusive_ptr<IBlob> Wrap(const AVBufferRef* buffer, const uint8_t* data,
                                            size_t size);

    // The buffer under a blob made here, or null for any other IBlob. Borrowed: valid while
    // the blob lives and is not written to.
    static const AVBufferRef* GetBufferRef(const IBlob& blob);
};

}  // namespace Quorlen::Proc
