// Reads bit fields, most significant bit first, from a byte source. Used by bit-stream parsers
// (ADTS headers, AudioSpecificConfig). Never reads past the end of the source: a request for more
// bits than are left throws and leaves the position where it was. Not thread safe.
#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Core/IDataInput.h"

namespace Quorlen::Core {

class DataBitInput {
  public:
    // Reads from the source's current position. An empty `input` throws std::invalid_argument.
    explicit DataBitInput(boost::intrusive_ptr<IDataInput> input);

    // The next `count` bits as an unsigned number (0 for count 0). `count` above 32 throws
    // std::invalid_argument; fewer bits left than `count` throws Quorlen::Exception
    // "Not enough data". Nothing is consumed when it throws.
    uint32_t ReadBits(unsigned count);
    // The same for up to 64 bits.
    uint64_t ReadBits64(unsigned count);
    // Skips `count` bits; throws Quorlen::Exception "Not enough data" past the end, consuming
    // nothing.
    void SkipBits(uint64_t count);
    // Skips to the next byte boundary; does nothing when aligned.
    void AlignToByte();

    uint64_t GetBitsLeft() const;
    // Bits consumed so far through this reader.
    uint64_t GetBitPosition() const { return m_bitPosition; }

  private:
    void Refill();
    void CheckAvailable(uint64_t count) const;

    boost::intrusive_ptr<IDataInput> m_input;
    uint64_t m_cache = 0;  // unread bits, left-aligned
    unsigned m_cacheBits = 0;
    uint64_t m_bitPosition = 0;
};

}  // namespace Quorlen::Core
