/*
 * Packs bits into bytes, most significant bit first, and passes them on in blocks. Bits gather in
 * m_current, full bytes move to m_pending, and WritePending hands those to the output. Data
 * reaches the output for certain only after Flush, which the destructor also calls.
 */
#include "Quorlen/Core/DataBitOutput.h"

#include <stdexcept>
#include <utility>

#include <glog/logging.h>

#include "Quorlen/Throw.h"

namespace Quorlen::Core {

namespace {

constexpr size_t PENDING_LIMIT = 4096;

}  // namespace

DataBitOutput::DataBitOutput(boost::intrusive_ptr<IDataOutput> output)
    : m_output(std::move(output)) {
    if (!m_output) {
        QUORLEN_THROW_STD(std::invalid_argument, "output is NULL.");
    }
}

DataBitOutput::~DataBitOutput() {
    try {
        // An exception must not leave a destructor, so a failure here is only logged. Callers that
        // need to know about it must call Flush themselves first.
        Flush();
    } catch (const std::exception& e) {
        LOG(ERROR) << "Bits lost when closing a bit writer: " << e.what();
    }
}

void DataBitOutput::PutByte(uint8_t byte) {
    m_pending.push_back(byte);
    if (m_pending.size() >= PENDING_LIMIT) {
        WritePending();
    }
}

void DataBitOutput::WritePending() {
    if (!m_pending.empty()) {
        m_output->Write(m_pending.data(), m_pending.size());
        m_pending.clear();
    }
}

void DataBitOutput::WriteBits(uint8_t value, unsigned count) {
    if (count > 8) {
        QUORLEN_THROW_STD(std::invalid_argument, "Cannot write more than 8 bits at once");
    }
    if (count == 0) {
        return;
    }
    const unsigned bits = static_cast<unsigned>(value) & ((1u << count) - 1);
    const unsigned free = 8 - m_currentBits;
    if (count < free) {
        m_current = static_cast<uint8_t>(m_current | (bits << (free - count)));
        m_currentBits += count;
    } else {
        // With 6 bits held, writing the 5 bits 10110 completes the byte with 10 and starts the
        // next one with 110. When the bits fit exactly, rest is 0 and m_current becomes empty.
        const unsigned rest = count - free;
        PutByte(static_cast<uint8_t>(m_current | (bits >> rest)));
        m_current = static_cast<uint8_t>((bits << (8 - rest)) & 0xFF);
        m_currentBits = rest;
    }
    m_bitPosition += count;
}

void DataBitOutput::WriteData(const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    if (!data) {
        QUORLEN_THROW_STD(std::invalid_argument, "data is NULL.");
    }
    if (m_currentBits == 0) {
        if (size >= PENDING_LIMIT) {
            // Earlier bytes must go out first to keep the order; the large block then bypasses the
            // buffer.
            WritePending();
            m_output->Write(data, size);
        } else {
            m_pending.insert(m_pending.end(), data, data + size);
            if (m_pending.size() >= PENDING_LIMIT) {
                WritePending();
            }
        }
        m_bitPosition += static_cast<uint64_t>(size) * 8;
        return;
    }
    // Off a byte boundary each byte straddles two output bytes, so it goes through WriteBits,
    // which also advances m_bitPosition.
    for (size_t i = 0; i < size; ++i) {
        WriteBits(data[i], 8);
    }
}

void DataBitOutput::Flush() {
    if (m_currentBits > 0) {
        // The unused low bits are already zero and count as written: after 3 bits the position
        // grows by 5.
        m_bitPosition += 8 - m_currentBits;
        m_pending.push_back(m_current);
        m_current = 0;
        m_currentBits = 0;
    }
    WritePending();
}

}  // namespace Quorlen::Core
