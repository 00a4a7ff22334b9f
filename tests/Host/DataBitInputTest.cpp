/*
 * Checks how bits are read, most significant first, from a block of memory. The byte source is
 * tried alone first; the other tests wrap it in a bit reader, move that by reading, skipping and
 * aligning, then compare the value, the bit position and the bits left. A source stops short at
 * its end and returns a smaller count, while the reader throws and stays where it was. Because the
 * source only borrows its bytes, the block has to outlive each reader built over it.
 */
#include "Quorlen/Core/DataBitInput.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Quorlen/Exception.h"

namespace {

using Quorlen::Core::DataBitInput;
using Quorlen::Core::DataInputMemory;

// A base rather than a member because bases are built in the order listed, before members: the
// vector must be filled before the DataBitInput initializer asks for its data() and size().
struct BytesHolder {
    std::vector<uint8_t> bytes;
};

// A reader over its own copy of the bytes (the memory input only borrows them).
class OwnedReader : private BytesHolder, public DataBitInput {
  public:
    // The source is created over the member `bytes`, not the parameter `b`, which has been moved
    // from by then.
    explicit OwnedReader(std::vector<uint8_t> b)
        : BytesHolder{std::move(b)},
          DataBitInput(DataInputMemory::Create(bytes.data(), bytes.size())) {}
    // A copy would get a vector with a new buffer, while the source was created over the buffer of
    // the original.
    OwnedReader(const OwnedReader&) = delete;
    OwnedReader& operator=(const OwnedReader&) = delete;
};

TEST(DataInputMemory, ReadsAndSkipsWithinTheBlock) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    const auto input = DataInputMemory::Create(bytes, sizeof(bytes));
    EXPECT_EQ(input->GetSize(), 5u);
    uint8_t buffer[8] = {};
    EXPECT_EQ(input->Read(buffer, 2), 2u);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_EQ(input->Skip(1), 1u);
    // Only 5 - 2 - 1 = 2 bytes remain, so asking for 8 gives a short count, not an error.
    EXPECT_EQ(input->Read(buffer, 8), 2u);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(buffer[1], 5);
    EXPECT_EQ(input->GetPosition(), 5u);
    // At the end both Read and Skip report 0 instead of throwing.
    EXPECT_EQ(input->Read(buffer, 8), 0u);
    EXPECT_EQ(input->Skip(3), 0u);
}

TEST(DataInputMemory, NullDataOnlyWhenEmpty) {
    // A null pointer is accepted with size 0 only; with size 1 it is refused before any read.
    EXPECT_EQ(DataInputMemory::Create(nullptr, 0)->GetSize(), 0u);
    EXPECT_THROW(DataInputMemory::Create(nullptr, 1), std::invalid_argument);
    EXPECT_THROW(DataBitInput(nullptr), std::invalid_argument);
}

// An ADTS fixed header start: syncword 0xFFF, ID 0, layer 00, protection_absent 1,
// profile 01, sampling_frequency_index 0100, private_bit 0, channel_configuration 010.
TEST(DataBitInput, ReadsFieldsMostSignificantBitFirst) {
    // The last field crosses a byte edge: its 3 bits are the lowest bit of 0x50 (0) and the top
    // two of 0x80 (10), giving 010 = 2. The fields add up to 26 of 32 bits, so 6 are left.
    OwnedReader reader({0xFF, 0xF1, 0x50, 0x80});
    EXPECT_EQ(reader.ReadBits(12), 0xFFFu);  // syncword
    EXPECT_EQ(reader.ReadBits(1), 0u);       // ID
    EXPECT_EQ(reader.ReadBits(2), 0u);       // layer
    EXPECT_EQ(reader.ReadBits(1), 1u);       // protection_absent
    EXPECT_EQ(reader.ReadBits(2), 1u);       // profile
    EXPECT_EQ(reader.ReadBits(4), 4u);       // sampling_frequency_index
    EXPECT_EQ(reader.ReadBits(1), 0u);       // private_bit
    EXPECT_EQ(reader.ReadBits(3), 2u);       // channel_configuration
    EXPECT_EQ(reader.GetBitPosition(), 26u);
    EXPECT_EQ(reader.GetBitsLeft(), 6u);
}

TEST(DataBitInput, EdgeCountsAndOffsets) {
    const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F};
    struct Case {
        const char* name;
        unsigned skip;  // bits skipped first
        unsigned count;
        uint64_t expected;
    };
    // The unaligned 64-bit case touches nine bytes, as it starts in the middle of 0x12 and ends in
    // the middle of 0x0F. In "across bytes" the 10 bits are the last bit of 0x12 (0), all of 0x34
    // (00110100) and the first bit of 0x56 (0): 0001101000 = 0x68.
    const Case cases[] = {
        {"0 bits", 0, 0, 0},
        {"0 bits unaligned", 3, 0, 0},
        {"1 bit", 0, 1, 0},
        {"32 bits aligned", 0, 32, 0x12345678},
        {"32 bits unaligned", 4, 32, 0x23456789},
        {"64 bits aligned", 0, 64, 0x123456789ABCDEF0},
        {"64 bits unaligned", 4, 64, 0x23456789ABCDEF00},
        {"64 bits to the end", 8, 64, 0x3456789ABCDEF00F},
        {"last bit", 71, 1, 1},
        {"across bytes", 7, 10, 0x68},
    };
    for (const Case& c : cases) {
        OwnedReader reader(bytes);
        reader.SkipBits(c.skip);
        // ReadBits takes at most 32 bits, so only these cases go through it too. It needs a reader
        // of its own, since a read moves the position.
        if (c.count <= 32) {
            OwnedReader copy(bytes);
            copy.SkipBits(c.skip);
            EXPECT_EQ(copy.ReadBits(c.count), c.expected) << c.name;
        }
        EXPECT_EQ(reader.ReadBits64(c.count), c.expected) << c.name;
        EXPECT_EQ(reader.GetBitPosition(), c.skip + c.count) << c.name;
        EXPECT_EQ(reader.GetBitsLeft(), bytes.size() * 8 - c.skip - c.count) << c.name;
    }
}

TEST(DataBitInput, TooManyBitsAtOnceIsAnArgumentError) {
    // The block holds 128 bits, so 33 and 65 would both fit: the throw is about the count itself,
    // not the end of the data.
    OwnedReader reader(std::vector<uint8_t>(16, 0));
    EXPECT_THROW(reader.ReadBits(33), std::invalid_argument);
    EXPECT_THROW(reader.ReadBits64(65), std::invalid_argument);
    EXPECT_EQ(reader.GetBitPosition(), 0u);
}

TEST(DataBitInput, PastTheEndThrowsAndKeepsThePosition) {
    struct Case {
        const char* name;
        size_t size;
        unsigned consumed;  // bits read before the failing call
        int operation;      // 0 ReadBits, 1 ReadBits64, 2 SkipBits
        uint64_t count;
    };
    // Each count is more than what remains: 16 - 5 = 11 bits against 12, 64 - 1 = 63 against 64,
    // 24 - 9 = 15 against 16. UINT64_MAX covers overflow, since even adding 7 to round it up to
    // bytes would wrap to 6.
    const Case cases[] = {
        {"empty block, 1 bit", 0, 0, 0, 1},
        {"empty block, skip 1", 0, 0, 2, 1},
        {"one bit short", 2, 0, 0, 17},
        {"one bit short after reads", 2, 5, 0, 12},
        {"64 of 63", 8, 1, 1, 64},
        {"skip one past", 3, 9, 2, 16},
        {"skip a huge count", 3, 0, 2, UINT64_MAX},
    };
    for (const Case& c : cases) {
        // The block is a heap copy of exactly `size` bytes, so a read past it is a sanitizer error.
        const std::unique_ptr<uint8_t[]> block(new uint8_t[c.size > 0 ? c.size : 1]);
        for (size_t i = 0; i < c.size; ++i) {
            // Neighbouring bytes differ (0xA5, 0xA4, 0xA7), which helps to expose a reader that
            // has lost its place.
            block[i] = static_cast<uint8_t>(0xA5 ^ i);
        }
        DataBitInput reader(DataInputMemory::Create(block.get(), c.size));
        reader.SkipBits(c.consumed);
        const uint64_t left = reader.GetBitsLeft();
        try {
            switch (c.operation) {
                case 0:
                    reader.ReadBits(static_cast<unsigned>(c.count));
                    break;
                case 1:
                    reader.ReadBits64(static_cast<unsigned>(c.count));
                    break;
                default:
                    reader.SkipBits(c.count);
            }
            // Reached only when the call did not throw. It does not end the test, so the position
            // checks below still run.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const Quorlen::Exception& e) {
            EXPECT_STREQ(e.what(), "Not enough data") << c.name;
        }
        EXPECT_EQ(reader.GetBitPosition(), c.consumed) << c.name;
        EXPECT_EQ(reader.GetBitsLeft(), left) << c.name;
        if (left > 0) {
            // Still readable from where it was.
            const unsigned rest = static_cast<unsigned>(left < 8 ? left : 8);
            // A second reader that never failed supplies the expected bits, so none have to be
            // written out by hand.
            auto fresh = DataBitInput(DataInputMemory::Create(block.get(), c.size));
            fresh.SkipBits(c.consumed);
            EXPECT_EQ(reader.ReadBits(rest), fresh.ReadBits(rest)) << c.name;
        }
    }
}

// The position goes 0, 3, 8, 16, 24, 25, 32, 39, 40. Aligning on a byte edge, the end of the data
// included, moves nothing and does not throw.
TEST(DataBitInput, SkipAndAlign) {
    OwnedReader reader({0x00, 0xFF, 0x00, 0x80, 0x01});
    reader.AlignToByte();
    EXPECT_EQ(reader.GetBitPosition(), 0u) << "aligned already";
    reader.SkipBits(3);
    reader.AlignToByte();
    EXPECT_EQ(reader.GetBitPosition(), 8u);
    EXPECT_EQ(reader.ReadBits(8), 0xFFu);
    reader.SkipBits(8);
    EXPECT_EQ(reader.ReadBits(1), 1u);
    reader.AlignToByte();
    EXPECT_EQ(reader.GetBitPosition(), 32u);
    reader.SkipBits(7);
    EXPECT_EQ(reader.ReadBits(1), 1u);
    reader.AlignToByte();
    EXPECT_EQ(reader.GetBitsLeft(), 0u);
    reader.SkipBits(0);
    reader.AlignToByte();
    EXPECT_EQ(reader.GetBitPosition(), 40u);
}

TEST(DataBitInput, LongSkipBeyondTheCache) {
    std::vector<uint8_t> bytes(100, 0);
    bytes[90] = 0xC0;
    OwnedReader reader(bytes);
    // Starts the skip in the middle of a byte. 5 + 715 = 720 bits lands exactly on byte 90, whose
    // top two bits are 11 = 3.
    reader.ReadBits(5);
    reader.SkipBits(90 * 8 - 5);
    EXPECT_EQ(reader.ReadBits(2), 3u);
    EXPECT_EQ(reader.GetBitsLeft(), 9u * 8 + 6);
}

TEST(DataBitInput, StartsAtTheSourcePosition) {
    const uint8_t bytes[] = {0xAA, 0x5A};
    const auto input = DataInputMemory::Create(bytes, sizeof(bytes));
    uint8_t first = 0;
    // Takes one byte from the source first, so the reader sees 8 bits, not 16, and begins with
    // 0x5A.
    input->Read(&first, 1);
    DataBitInput reader(input);
    EXPECT_EQ(reader.GetBitsLeft(), 8u);
    EXPECT_EQ(reader.ReadBits(8), 0x5Au);
}

}  // namespace
