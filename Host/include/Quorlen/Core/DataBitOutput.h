// Writes bit fields, most significant bit first, to a byte sink. Used by bit-stream writers (ADTS
// headers, AudioSpecificConfig). Complete bytes are buffered and reach the sink on Flush (and when
// the buffer fills); the destructor flushes what was not. Not thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Core/IDataOutput.h"

namespace Quorlen::Core {

class DataBitOutput {
  public:
    // An empty `output` throws std::invalid_argument.
    explicit DataBitOutput(boost::intrusive_ptr<IDataOutput> output);
    DataBitOutput(const DataBitOutput&) = delete;
    DataBitOutput& operator=(const DataBitOutput&) = delete;
    ~DataBitOutput();

    // Writes the low `count` bits of `value` (count 0..8; 0 writes nothing). Higher bits of
    // `value` are ignored. `count` above 8 throws std::invalid_argument.
    void WriteBits(uint8_t value, unsigned count);
    // Writes whole bytes from the current bit position, which need not be byte aligned.
    void WriteData(const uint8_t* data, size_t size);
    // Completes the last byte with zero bits and hands every byte to the sink.
    void Flush();

    // Bits written so far (a Flush that completes a byte counts its fill bits).
    uint64_t GetBitPosition() const { return m_bitPosition; }

  private:
    void PutByte(uint8_t byte);
    void WritePending();

    boost::intrusive_ptr<IDataOutput> m_output;
    std::vector<uint8_t> m_pending;  // complete bytes not yet handed to the sink
    uint8_t m_current = 0;           // bits of the incomplete byte, left-aligned
    unsigned m_currentBits = 0;
    uint64_t m_bitPosition = 0;
};

}  // namespace Quorlen::Core
