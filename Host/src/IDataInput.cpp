/*
 * Serves a block of memory as a data input. Read and Skip advance one shared position and return
 * how much they really covered, which is less than asked near the end and 0 at it.
 */
#include "Quorlen/Core/IDataInput.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Quorlen/Throw.h"

namespace Quorlen::Core {

namespace {

class DataInputMemoryImpl final : public RefCounted<IDataInput> {
  public:
    // The bytes are not copied, so the caller must keep them alive and unchanged while the input
    // is in use.
    DataInputMemoryImpl(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t Read(uint8_t* buffer, size_t size) override {
        // m_position never exceeds m_size, so the subtraction cannot wrap.
        const size_t count = std::min(size, m_size - m_position);
        if (count > 0) {
            std::memcpy(buffer, m_data + m_position, count);
            m_position += count;
        }
        return count;
    }

    uint64_t Skip(uint64_t size) override {
        const uint64_t count = std::min<uint64_t>(size, m_size - m_position);
        m_position += static_cast<size_t>(count);
        return count;
    }

    uint64_t GetSize() const override { return m_size; }
    uint64_t GetPosition() const override { return m_position; }

  private:
    const uint8_t* const m_data;
    const size_t m_size;
    size_t m_position = 0;
};

}  // namespace

boost::intrusive_ptr<IDataInput> DataInputMemory::Create(const uint8_t* data, size_t size) {
    // A null pointer is accepted for an empty block, as Read then never touches it.
    if (!data && size != 0) {
        QUORLEN_THROW_STD(std::invalid_argument, "data is NULL.");
    }
    return new DataInputMemoryImpl(data, size);
}

}  // namespace Quorlen::Core
