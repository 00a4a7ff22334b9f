/*
 * Appends everything written to a string owned by the caller, which must outlive the output.
 */
#include "Quorlen/Core/IDataOutput.h"

namespace Quorlen::Core {

namespace {

class DataOutputStringImpl final : public RefCounted<IDataOutput> {
  public:
    explicit DataOutputStringImpl(std::string& target) : m_target(target) {}

    void Write(const uint8_t* data, size_t size) override {
        if (size > 0) {
            m_target.append(reinterpret_cast<const char*>(data), size);
            m_written += size;
        }
    }

    // Counts only bytes written through this object: 4 bytes added to a string of 10 give 4.
    uint64_t GetSize() const override { return m_written; }

  private:
    std::string& m_target;
    uint64_t m_written = 0;
};

}  // namespace

boost::intrusive_ptr<IDataOutput> DataOutputString::Create(std::string& target) {
    return new DataOutputStringImpl(target);
}

}  // namespace Quorlen::Core
