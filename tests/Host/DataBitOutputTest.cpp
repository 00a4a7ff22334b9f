/*
 * Checks how bit fields and byte runs are packed, most significant bit first, into a string. The
 * writer goes through an output that appends to a string owned by the test; a flush fills the last
 * byte with zero bits, and the result is compared byte by byte or read back with the bit reader.
 * The string has to outlive the writer, because destroying the writer also flushes into it.
 */
#include "Quorlen/Core/DataBitOutput.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Quorlen/Core/DataBitInput.h"

namespace {

using Quorlen::Core::DataBitInput;
using Quorlen::Core::DataBitOutput;
using Quorlen::Core::DataInputMemory;
using Quorlen::Core::DataOutputString;

// Turns each char into an unsigned byte, so that 0xFF compares as 255 even where char is signed.
std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(DataOutputString, AppendsToTheTarget) {
    std::string target = "ab";
    const auto output = DataOutputString::Create(target);
    const uint8_t bytes[] = {'c', 0, 'd'};
    output->Write(bytes, sizeof(bytes));
    output->Write(nullptr, 0);
    // The length is given because the data holds a zero byte, at which a plain literal would end.
    EXPECT_EQ(target, std::string("abc\0d", 5));
    // Counts only what went through this output, not the two characters already in the target.
    EXPECT_EQ(output->GetSize(), 3u);
}

// ADTS fixed header start: syncword, ID, layer, protection_absent, profile,
// sampling_frequency_index, private_bit, channel_configuration.
TEST(DataBitOutput, WritesFieldsMostSignificantBitFirst) {
    std::string target;
    DataBitOutput writer(DataOutputString::Create(target));
    // WriteBits takes at most 8 bits at a time, so the 12-bit syncword is split, high part first.
    writer.WriteBits(0xFF, 8);  // syncword, high 8 bits
    writer.WriteBits(0xF, 4);   // syncword, low 4 bits
    writer.WriteBits(0, 1);     // ID
    writer.WriteBits(0, 2);     // layer
    writer.WriteBits(1, 1);     // protection_absent
    writer.WriteBits(1, 2);     // profile
    writer.WriteBits(4, 4);     // sampling_frequency_index
    writer.WriteBits(0, 1);     // private_bit
    writer.WriteBits(2, 3);     // channel_configuration
    EXPECT_EQ(writer.GetBitPosition(), 26u);
    writer.Flush();
    // The padding counts too: 6 zero bits take the position from 26 to 32.
    EXPECT_EQ(writer.GetBitPosition(), 32u);
    EXPECT_EQ(Bytes(target), (std::vector<uint8_t>{0xFF, 0xF1, 0x50, 0x80}));
}

TEST(DataBitOutput, EdgeCases) {
    struct Case {
        const char* name;
        // Moves what follows off the byte edge, so the same data can be tried at several offsets.
        unsigned leadBits;  // one-bits written first
        std::vector<std::pair<uint8_t, unsigned>> fields;
        std::vector<uint8_t> data;  // then WriteData
        std::vector<uint8_t> expected;
        uint64_t bitsBeforeFlush;
    };
    // With four leading ones, AB CD becomes F|A B|C D|0. With one, FF 00 becomes FF 80 00, as each
    // byte passes its lowest bit on to the next. In the last case 111, 011111 and 0000011 join up
    // as 11101111 10000011, which is EF 83.
    const Case cases[] = {
        {"nothing", 0, {}, {}, {}, 0},
        {"zero bits", 0, {{0xFF, 0}}, {}, {}, 0},
        {"high value bits ignored", 0, {{0xFF, 3}}, {}, {0xE0}, 3},
        {"one bit", 0, {{1, 1}}, {}, {0x80}, 1},
        {"eight bits", 0, {{0xA5, 8}}, {}, {0xA5}, 8},
        {"aligned data", 0, {}, {1, 2, 3}, {1, 2, 3}, 24},
        {"unaligned data", 4, {}, {0xAB, 0xCD}, {0xFA, 0xBC, 0xD0}, 20},
        {"data after one bit", 1, {}, {0xFF, 0x00}, {0xFF, 0x80, 0x00}, 17},
        {"data after seven bits", 7, {}, {0x01}, {0xFE, 0x02}, 15},
        {"fields across bytes", 0, {{0x7, 3}, {0x1F, 6}, {0x3, 7}}, {}, {0xEF, 0x83}, 16},
    };
    for (const Case& c : cases) {
        std::string target;
        DataBitOutput writer(DataOutputString::Create(target));
        for (unsigned i = 0; i < c.leadBits; ++i) {
            writer.WriteBits(1, 1);
        }
        for (const auto& [value, count] : c.fields) {
            writer.WriteBits(value, count);
        }
        // For a case without data the vector is empty and its data() may be null, which WriteData
        // accepts with size 0.
        writer.WriteData(c.data.data(), c.data.size());
        EXPECT_EQ(writer.GetBitPosition(), c.bitsBeforeFlush) << c.name;
        writer.Flush();
        EXPECT_EQ(Bytes(target), c.expected) << c.name;
        EXPECT_EQ(writer.GetBitPosition(), c.expected.size() * 8) << c.name;
    }
}

TEST(DataBitOutput, BytesReachTheOutputOnFlush) {
    std::string target;
    DataBitOutput writer(DataOutputString::Create(target));
    writer.WriteBits(0x12, 8);
    writer.WriteBits(0x3, 2);
    writer.Flush();
    EXPECT_EQ(Bytes(target), (std::vector<uint8_t>{0x12, 0xC0}));
    writer.Flush();
    EXPECT_EQ(target.size(), 2u) << "a second flush adds nothing";
    // The flush closed the byte 0xC0, so this bit opens a new one as 0x80 instead of filling the
    // padding.
    writer.WriteBits(0x1, 1);
    writer.Flush();
    EXPECT_EQ(Bytes(target), (std::vector<uint8_t>{0x12, 0xC0, 0x80}));
}

TEST(DataBitOutput, DestructionFlushes) {
    std::string target;
    {
        // The inner scope ends the writer while the target lives on: 101 is padded to 10100000 =
        // 0xA0.
        DataBitOutput writer(DataOutputString::Create(target));
        writer.WriteBits(0x5, 3);
    }
    EXPECT_EQ(Bytes(target), (std::vector<uint8_t>{0xA0}));
}

TEST(DataBitOutput, LargeDataUnalignedAndAligned) {
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i) {
        // Since 7 is odd, the low byte takes all 256 values before it repeats, so a lost or
        // shifted byte shows up.
        data[i] = static_cast<uint8_t>(i * 7);
    }
    for (const unsigned lead : {0u, 3u}) {
        std::string target;
        DataBitOutput writer(DataOutputString::Create(target));
        // A lead of 0 writes nothing and a lead of 3 writes 111, matching (1 << lead) - 1 when
        // read back.
        writer.WriteBits(0x7, lead);
        writer.WriteData(data.data(), data.size());
        writer.Flush();
        const auto bytes = Bytes(target);
        DataBitInput reader(DataInputMemory::Create(bytes.data(), bytes.size()));
        EXPECT_EQ(reader.ReadBits(lead), (1u << lead) - 1);
        for (size_t i = 0; i < data.size(); ++i) {
            ASSERT_EQ(reader.ReadBits(8), data[i]) << "lead " << lead << " byte " << i;
        }
        // Only padding may remain: none for lead 0, and 5 bits for lead 3.
        EXPECT_LT(reader.GetBitsLeft(), 8u);
    }
}

TEST(DataBitOutput, BadArguments) {
    std::string target;
    DataBitOutput writer(DataOutputString::Create(target));
    EXPECT_THROW(writer.WriteBits(0, 9), std::invalid_argument);
    EXPECT_THROW(writer.WriteData(nullptr, 1), std::invalid_argument);
    writer.WriteData(nullptr, 0);
    // Neither the refused calls nor the empty write moved the position.
    EXPECT_EQ(writer.GetBitPosition(), 0u);
    EXPECT_THROW(DataBitOutput(nullptr), std::invalid_argument);
}

TEST(DataBitIO, RoundTripOfMixedFields) {
    const std::vector<std::pair<uint32_t, unsigned>> fields = {
        {0, 1}, {5, 3}, {0xFFF, 12}, {0, 0}, {0x1234, 16}, {1, 1}, {0x7FFFF, 19}, {0xAB, 8}};
    std::string target;
    {
        DataBitOutput writer(DataOutputString::Create(target));
        for (auto [value, count] : fields) {
            for (unsigned written = 0; written < count;) {
                // Sends the field in pieces from the top: 19 bits go out as 8, 8 and 3, with
                // shifts of 11, 3 and 0. The cast may leave higher bits in the last piece, which
                // WriteBits ignores.
                const unsigned chunk = std::min(8u, count - written);
                writer.WriteBits(static_cast<uint8_t>(value >> (count - written - chunk)), chunk);
                written += chunk;
            }
        }
        writer.Flush();
    }
    const auto bytes = Bytes(target);
    DataBitInput reader(DataInputMemory::Create(bytes.data(), bytes.size()));
    for (auto [value, count] : fields) {
        EXPECT_EQ(reader.ReadBits(count), value) << count;
    }
}

}  // namespace
