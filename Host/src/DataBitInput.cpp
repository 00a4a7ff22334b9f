/*
 * Reads a byte source as a stream of bits, most significant bit first. Refill loads up to eight
 * bytes into a cache, ReadBits64 takes bits off its top, and the other reads and skips build on
 * that. The source therefore runs ahead of the bit position by whatever is still cached.
 */
#include "Quorlen/Core/DataBitInput.h"

#include <stdexcept>
#include <utility>

#include "Quorlen/Throw.h"

namespace Quorlen::Core {

DataBitInput::DataBitInput(boost::intrusive_ptr<IDataInput> input) : m_input(std::move(input)) {
    if (!m_input) {
        QUORLEN_THROW_STD(std::invalid_argument, "input is NULL.");
    }
}

uint64_t DataBitInput::GetBitsLeft() const {
    const uint64_t size = m_input->GetSize();
    const uint64_t position = m_input->GetPosition();
    const uint64_t bytesLeft = size > position ? size - position : 0;
    // Cached bits are added because the source's position has already moved past them.
    return bytesLeft * 8 + m_cacheBits;
}

void DataBitInput::CheckAvailable(uint64_t count) const {
    if (count > GetBitsLeft()) {
        QUORLEN_THROW(Quorlen::Exception, "Not enough data");
    }
}

// Must be called only with an empty cache, since it overwrites the old contents. Bits are
// left-aligned: the two bytes AB CD give AB CD followed by six zero bytes, with m_cacheBits at 16.
void DataBitInput::Refill() {
    uint8_t bytes[8];
    const size_t count = m_input->Read(bytes, sizeof(bytes));
    if (count == 0) {
        // GetBitsLeft promised more bits than the source delivers.
        QUORLEN_THROW(Quorlen::Exception, "Not enough data");
    }
    m_cache = 0;
    for (size_t i = 0; i < count; ++i) {
        m_cache |= static_cast<uint64_t>(bytes[i]) << (56 - 8 * i);
    }
    m_cacheBits = static_cast<unsigned>(count * 8);
}

uint64_t DataBitInput::ReadBits64(unsigned count) {
    if (count > 64) {
        QUORLEN_THROW_STD(std::invalid_argument, "Cannot read more than 64 bits at once");
    }
    CheckAvailable(count);
    uint64_t result = 0;
    unsigned remaining = count;
    // A read may span refills: with 4 bits cached, a request for 10 takes 4, refills, then takes
    // 6.
    while (remaining > 0) {
        if (m_cacheBits == 0) {
            Refill();
        }
        const unsigned take = remaining < m_cacheBits ? remaining : m_cacheBits;
        // Shifts by 64 are undefined, and `take` is 64 when a whole aligned cache is read.
        const uint64_t bits = m_cache >> (64 - take);
        result = take == 64 ? bits : (result << take) | bits;
        m_cache = take == 64 ? 0 : m_cache << take;
        m_cacheBits -= take;
        remaining -= take;
    }
    m_bitPosition += count;
    return result;
}

uint32_t DataBitInput::ReadBits(unsigned count) {
    if (count > 32) {
        QUORLEN_THROW_STD(std::invalid_argument, "Cannot read more than 32 bits at once");
    }
    return static_cast<uint32_t>(ReadBits64(count));
}

void DataBitInput::SkipBits(uint64_t count) {
    CheckAvailable(count);
    uint64_t remaining = count;
    if (remaining <= m_cacheBits) {
        ReadBits64(static_cast<unsigned>(remaining));
        return;
    }
    // Drops the cache, skips whole bytes in the source and reads the rest. With 5 bits cached,
    // skipping 30 leaves 25: 3 bytes and 1 bit.
    remaining -= m_cacheBits;
    m_bitPosition += m_cacheBits;
    m_cache = 0;
    m_cacheBits = 0;
    const uint64_t bytes = remaining / 8;
    if (m_input->Skip(bytes) != bytes) {
        QUORLEN_THROW(Quorlen::Exception, "Not enough data");
    }
    m_bitPosition += bytes * 8;
    ReadBits64(static_cast<unsigned>(remaining % 8));
}

void DataBitInput::AlignToByte() {
    // The cache always holds whole bytes, so the bits short of a boundary are those in it.
    SkipBits(m_cacheBits % 8);
}

}  // namespace Quorlen::Core
