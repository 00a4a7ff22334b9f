/*
 * Holds byte blobs in reference-counted FFmpeg buffers, so that data can be shared with libav code
 * without copying. Creation either copies bytes into a new padded buffer or takes another
 * reference to an existing one and views a range inside it. Reads go straight to that range, while
 * asking for writable data first moves the blob to a private copy if the buffer is shared. Each
 * blob owns one buffer reference and drops it on destruction.
 */
#include "Quorlen/Proc/BlobFF.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "Quorlen/Throw.h"

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/buffer.h>
}

namespace Quorlen::Proc {

namespace {

constexpr size_t PADDING = AV_INPUT_BUFFER_PADDING_SIZE;

// A new buffer of size bytes copied from data (may be null for none), zero padded.
AVBufferRef* AllocateCopy(const uint8_t* data, size_t size, bool zero) {
    // Without this test size + PADDING could wrap to a small allocation, which the copy below
    // would overrun.
    if (size > std::numeric_limits<size_t>::max() - PADDING) {
        QUORLEN_THROW_STD(std::invalid_argument, "Blob size is too large.");
    }
    AVBufferRef* buffer = zero ? av_buffer_allocz(size + PADDING) : av_buffer_alloc(size + PADDING);
    if (buffer == nullptr) {
        QUORLEN_THROW(Exception, "Can't allocate blob buffer");
    }
    if (data != nullptr && size != 0) {
        std::memcpy(buffer->data, data, size);
    }
    std::memset(buffer->data + size, 0, PADDING);
    return buffer;
}

class BlobFFImpl final : public RefCounted<IBlob> {
  public:
    // Takes over buffer; data and size lie inside it with padding after them.
    BlobFFImpl(AVBufferRef* buffer, uint8_t* data, size_t size)
        : m_buffer(buffer), m_data(data), m_size(size) {}
    ~BlobFFImpl() override { av_buffer_unref(&m_buffer); }
    BlobFFImpl(const BlobFFImpl&) = delete;
    BlobFFImpl& operator=(const BlobFFImpl&) = delete;

    const uint8_t* GetData() const override { return m_data; }

    // Copies on write. The copy is made before the old reference goes, because m_data points into
    // the old buffer and a throw must leave the blob intact. Pointers obtained earlier may dangle
    // after the switch.
    uint8_t* GetWritableData() override {
        if (!av_buffer_is_writable(m_buffer)) {
            AVBufferRef* copy = AllocateCopy(m_data, m_size, false);
            av_buffer_unref(&m_buffer);
            m_buffer = copy;
            m_data = copy->data;
        }
        return m_data;
    }

    size_t GetSize() const override { return m_size; }

    const AVBufferRef* GetBuffer() const { return m_buffer; }

  private:
    AVBufferRef* m_buffer;
    uint8_t* m_data;
    size_t m_size;
};

}  // namespace

boost::intrusive_ptr<IBlob> BlobFF::Create(const uint8_t* data, size_t size) {
    if (data == nullptr && size != 0) {
        QUORLEN_THROW_STD(std::invalid_argument, "Blob data is NULL.");
    }
    AVBufferRef* buffer = AllocateCopy(data, size, false);
    return new BlobFFImpl(buffer, buffer->data, size);
}

boost::intrusive_ptr<IBlob> BlobFF::CreateZeroed(size_t size) {
    AVBufferRef* buffer = AllocateCopy(nullptr, size, true);
    return new BlobFFImpl(buffer, buffer->data, size);
}

boost::intrusive_ptr<IBlob> BlobFF::Wrap(const AVBufferRef* buffer, const uint8_t* data,
                                         size_t size) {
    if (buffer == nullptr || buffer->data == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "Blob buffer is NULL.");
    }
    // Addresses as integers: the range may come from anywhere, and pointer order is defined only
    // within one object.
    const auto begin = reinterpret_cast<uintptr_t>(buffer->data);
    const auto end = begin + buffer->size;
    const auto at = reinterpret_cast<uintptr_t>(data);
    // Testing at > end first keeps end - at from wrapping, and comparing size with that difference
    // avoids overflow in at + size. In a 100-byte buffer, a range at offset 40 may have 60 bytes
    // but not 61; with 60, no bytes follow it, so it is copied below.
    if (data == nullptr || at < begin || at > end || size > end - at) {
        QUORLEN_THROW_STD(std::invalid_argument, "Blob range lies outside its buffer.");
    }
    // Without room for the padding every blob promises, take a copy instead of a reference.
    if (end - at - size < PADDING) {
        return Create(data, size);
    }
    AVBufferRef* reference = av_buffer_ref(buffer);
    if (reference == nullptr) {
        QUORLEN_THROW(Exception, "Can't reference blob buffer");
    }
    return new BlobFFImpl(reference, reference->data + (at - begin), size);
}

// Null for a blob of another implementation. The result is borrowed, and GetWritableData may
// release it; it spans the whole buffer, which can exceed the blob's range.
const AVBufferRef* BlobFF::GetBufferRef(const IBlob& blob) {
    const auto* impl = dynamic_cast<const BlobFFImpl*>(&blob);
    return impl == nullptr ? nullptr : impl->GetBuffer();
}

}  // namespace Quorlen::Proc
