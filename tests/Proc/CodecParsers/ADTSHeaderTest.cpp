// ADTS header reading and writing, the frame length, the sampling-index table, header sizes and
// the PCE copy. Byte vectors carry the fields they hold; "LC 44100 stereo" is profile 1,
// sampling_frequency_index 4, channel_configuration 2.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AACTestUtil.h"
#include "Quorlen/Core/DataBitInput.h"
#include "Quorlen/Core/DataInputMemory.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace Quorlen::Proc::CodecParsers::Test {
namespace {

// Only the top four bits of the second byte count, so F0, F1 and FF all pass after an FF, while E1
// fails. A single FF and the empty vector must give false without a read past the end, and F1 FF
// pins down the byte order.
TEST(AACSyncWord, RecognisesTheTwelveBitSyncWord) {
    struct Case {
        const char* bytes;
        bool expected;
    };
    const Case cases[] = {
        {"FF F1", true},  {"FF F0", true}, {"FF FF", true}, {"FF E1", false},
        {"FE F1", false}, {"FF", false},   {"", false},     {"F1 FF", false},
    };
    for (const Case& c : cases) {
        const Bytes b = Hex(c.bytes);
        EXPECT_EQ(HasADTSSyncWord(b.data(), b.size()), c.expected) << c.bytes;
    }
}

// A0 is 101 00000 and BF is 101 11111, so the low five bits must not affect the answer. Those bits
// already belong to the element's own fields. Empty input gives false, not an exception.
TEST(AACSyncWord, RecognisesTheElementIdOfAProgramConfigElement) {
    struct Case {
        const char* bytes;
        bool expected;
    };
    // The top three bits are the element id; 101 is ID_PCE.
    const Case cases[] = {{"A0", true},  {"BF", true},  {"80", false},
                          {"C0", false}, {"20", false}, {"", false}};
    for (const Case& c : cases) {
        const Bytes b = Hex(c.bytes);
        EXPECT_EQ(StartsWithPCE(b.data(), b.size()), c.expected) << c.bytes;
    }
}

// One row of the reading table. When error is set, the loop compares only the description and
// ignores the numbers and pce, so refused rows fill them with zeros and null.
struct ReadCase {
    const char* name;
    const char* bytes;
    const char* error;  // expected description, or null when the header reads
    uint32_t sampleRate;
    uint8_t objectType;
    uint8_t samplingIndex;
    uint8_t protectionAbsent;
    uint8_t channelConfig;
    const char* pce;  // expected PCE blob, or null for none
};

// Vectors decode from the top bit down. In FF F1 50 80 2E 7F FC, 50 is 01 0100 0 0: profile 1,
// index 4, the private bit and the first channel bit; the top of 80 adds the other two, giving 2.
// The object type is profile + 1. The length takes two bits from 80, all of 2E and three bits from
// 7F: 46 * 8 + 3 = 371. Rows hold fewer bytes than their length and still read, so it is checked
// against the minimum of 7, not against the input size.
const ReadCase kReadCases[] = {
    // LC 44100 stereo, frame_length 371, buffer fullness 0x7FF.
    {"lc_44100_stereo", "FF F1 50 80 2E 7F FC", nullptr, 44100, 2, 4, 1, 2, nullptr},
    // Main (profile 0) and LTP (profile 3) are read as object types 1 and 4.
    {"main_profile", "FF F1 10 80 2E 7F FC", nullptr, 44100, 1, 4, 1, 2, nullptr},
    {"ltp_profile", "FF F1 D0 80 2E 7F FC", nullptr, 44100, 4, 4, 1, 2, nullptr},
    // LC 7350 mono (index 12, channel_configuration 1).
    {"lc_7350_mono", "FF F1 70 40 2E 7F FC", nullptr, 7350, 2, 12, 1, 1, nullptr},
    // LC 96000, channel_configuration 7.
    {"lc_96000_7_1", "FF F1 41 C0 2E 7F FC", nullptr, 96000, 2, 0, 1, 7, nullptr},
    // Reserved index 13 reads with rate 0; 15 is refused.
    {"index_13", "FF F1 74 80 2E 7F FC", nullptr, 0, 2, 13, 1, 2, nullptr},
    {"index_15", "FF F1 7C 80 2E 7F FC", "Invalid frequency index", 0, 0, 0, 0, 0, nullptr},
    {"no_sync_word", "FF E1 50 80 2E 7F FC", "Invalid data - no sync word found", 0, 0, 0, 0, 0,
     nullptr},
    // frame_length 6 and 7.
    {"frame_length_6", "FF F1 50 80 00 DF FC", "Frame length is smaller than ADTS header size!", 0,
     0, 0, 0, 0, nullptr},
    {"frame_length_7", "FF F1 50 80 00 FF FC", nullptr, 44100, 2, 4, 1, 2, nullptr},
    // protection_absent 0 with number_of_raw_data_blocks_in_frame 2 and 0; without CRC, 2 is fine.
    {"crc_three_blocks", "FF F0 50 80 2E 7F FE", "Multiple RDBs per frame with CRC", 0, 0, 0, 0, 0,
     nullptr},
    {"crc_one_block", "FF F0 50 80 2E 7F FC 12 34", nullptr, 44100, 2, 4, 0, 2, nullptr},
    {"no_crc_three_blocks", "FF F1 50 80 2E 7F FE", nullptr, 44100, 2, 4, 1, 2, nullptr},
    // LC 48000 channel_configuration 0, then id_syn_ele 5 and the PCE aligned to the raw data
    // block, then payload bytes. frame_length 64.
    {"cc0_pce_a", "FF F1 4C 00 08 1F FC  A0 99 00 A0 00 21 10 00  21 10", nullptr, 48000, 2, 3, 1,
     0, kPceA},
    {"cc0_pce_b", "FF F1 4C 00 08 1F FC  A2 A0 88 04 A1 1D 80 4A 03 02 68 69", nullptr, 48000, 2, 3,
     1, 0, kPceB},
    // The same with a CRC word (12 34) before the PCE.
    {"cc0_crc_pce_a", "FF F0 4C 00 08 1F FC 12 34  A0 99 00 A0 00 21 10 00", nullptr, 48000, 2, 3,
     0, 0, kPceA},
    // channel_configuration 0 and no PCE: the header alone, or an SCE (id 0) after it.
    {"cc0_header_alone", "FF F1 4C 00 08 1F FC", nullptr, 48000, 2, 3, 1, 0, nullptr},
    {"cc0_crc_header_alone", "FF F0 4C 00 08 1F FC 12 34", nullptr, 48000, 2, 3, 0, 0, nullptr},
    {"cc0_sce_follows", "FF F1 4C 00 08 1F FC 00 11", nullptr, 48000, 2, 3, 1, 0, nullptr},
    // Blocks that end before their fields.
    {"pce_cut_short", "FF F1 4C 00 08 1F FC  A0 99 00", "Not enough data", 0, 0, 0, 0, 0, nullptr},
    {"crc_cut_short", "FF F0 4C 00 08 1F FC 12", "Not enough data", 0, 0, 0, 0, 0, nullptr},
    {"cut_after_sync_word", "FF F1", "Not enough data", 0, 0, 0, 0, 0, nullptr},
    {"cut_at_six_bytes", "FF F1 50 80 2E 7F", "Not enough data", 0, 0, 0, 0, 0, nullptr},
    {"one_byte", "FF", "Not enough data", 0, 0, 0, 0, 0, nullptr},
    {"empty", "", "Not enough data", 0, 0, 0, 0, 0, nullptr},
};

TEST(ADTSHeaderRead, ReadsTheFieldsOrRefusesWithTheDescription) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = Hex(c.bytes);
        // The description tells the refusals apart, so a row that throws for another reason fails
        // too. The one-byte and empty rows must report missing data, not a missing sync word.
        if (c.error) {
            const Thrown thrown = Catch([&] { DataToADTSHeader(bytes.data(), bytes.size()); });
            EXPECT_TRUE(thrown.threw);
            EXPECT_EQ(thrown.description, c.error);
            continue;
        }
        const ADTSHeader h = DataToADTSHeader(bytes.data(), bytes.size());
        EXPECT_EQ(h.sampleRate, c.sampleRate);
        EXPECT_EQ(h.objectType, c.objectType);
        EXPECT_EQ(h.samplingIndex, c.samplingIndex);
        EXPECT_EQ(h.protectionAbsent, c.protectionAbsent);
        EXPECT_EQ(h.channelConfig, c.channelConfig);
        // Null and empty blobs both become empty text here. The pointer check that follows proves
        // that a header without a PCE carries null and not an empty blob.
        EXPECT_EQ(ToHex(ToBytes(h.pce)), c.pce ? ToHex(Hex(c.pce)) : "");
        EXPECT_EQ(h.pce != nullptr, c.pce != nullptr);
    }
}

// The site is the function name that boost stores with the exception, so moving this check into a
// helper function would change what is reported and fail here.
TEST(ADTSHeaderRead, ChecksNameTheReadingFunctionAsTheirSite) {
    const Bytes noSync = Hex("FF E1 50 80 2E 7F FC");
    const Thrown thrown = Catch([&] { DataToADTSHeader(noSync.data(), noSync.size()); });
    EXPECT_EQ(thrown.site, "DataToADTSHeader");
}

// The loop turns pce into a blob and attaches it to the record before writing. Null leaves the
// record without one, which the cc0_no_pce row relies on.
struct WriteCase {
    const char* name;
    ADTSHeader header;
    const char* pce;
    const char* expected;  // bytes, or the description when `fails`
    bool fails;
};

// Builds a record whose rate agrees with its index. SamplingIndexToSampleRate throws from 16 on,
// so such an index takes the rate of index 0 and the record can still be built. No PCE is
// attached; with channelConfig 0 the caller has to add one before writing.
ADTSHeader Header(uint8_t objectType, uint8_t samplingIndex, uint8_t channelConfig,
                  uint8_t protectionAbsent = 1) {
    ADTSHeader h;
    h.sampleRate = SamplingIndexToSampleRate(samplingIndex < 16 ? samplingIndex : 0);
    h.objectType = objectType;
    h.samplingIndex = samplingIndex;
    h.channelConfig = channelConfig;
    h.protectionAbsent = protectionAbsent;
    return h;
}

// In 00 1F FC the length bits are zero, the next eleven bits are ones (buffer fullness 0x7FF) and
// the last two are 0, meaning one raw data block. The reader refuses a length below 7, so
// SetADTSFrameLength has to run before such a header can be read back. With the id, PCE A's fields
// end at bit 3 + 53 = 56 and PCE B's at 3 + 69 = 72, both on a byte boundary.
TEST(ADTSHeaderWrite, WritesSevenBytesWithFrameLengthZeroAndThePCE) {
    const WriteCase cases[] = {
        {"lc_44100_stereo", Header(2, 4, 2), nullptr, "FF F1 50 80 00 1F FC", false},
        {"ltp", Header(4, 4, 2), nullptr, "FF F1 D0 80 00 1F FC", false},
        // No CRC word is written, so protection_absent is written as 1 whatever the record holds.
        {"protection_not_absent", Header(2, 4, 2, 0), nullptr, "FF F1 50 80 00 1F FC", false},
        // id_syn_ele 5 after the header, then the PCE with its fill at the raw data block's byte
        // boundary: after the 3-bit id, neither PCE needs fill bits.
        {"cc0_pce_a", Header(2, 3, 0), kPceA, "FF F1 4C 00 00 1F FC A0 99 00 A0 00 21 10 00",
         false},
        {"cc0_pce_b", Header(2, 3, 0), kPceB,
         "FF F1 4C 00 00 1F FC A2 A0 88 04 A1 1D 80 4A 03 02 68 69", false},
        {"object_type_0", Header(0, 4, 2), nullptr, "Given MPEG-4 AOT is not allowed in ADTS",
         true},
        {"object_type_5", Header(5, 4, 2), nullptr, "Given MPEG-4 AOT is not allowed in ADTS",
         true},
        {"index_15", Header(2, 15, 2), nullptr, "Illegal sample rate index for ADTS", true},
        {"channel_config_8", Header(2, 4, 8), nullptr, "Invalid channel configuration", true},
        {"cc0_no_pce", Header(2, 3, 0), nullptr, "PCE data not found", true},
        {"cc0_pce_cut_short", Header(2, 3, 0), "04 C8", "Not enough data", true},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        ADTSHeader h = c.header;
        if (c.pce) {
            h.pce = ToBlob(Hex(c.pce));
        }
        if (c.fails) {
            EXPECT_QUORLEN_THROW(ADTSHeaderToData(h), c.expected);
        } else {
            EXPECT_EQ(ToHex(ToBytes(ADTSHeaderToData(h))), ToHex(Hex(c.expected)));
        }
    }
}

// Goes through 4 object types, 15 indexes, both protection values and 9 channel cases
// (configuration 0 with each PCE, 1 to 7 once): 1080 records. Indexes 13 and 14 take part with
// rate 0. Object type 4 is within this writer's range, while ASCtoADTS stops at 3.
TEST(ADTSHeaderWrite, EveryWritableRecordReadsBackTheSame) {
    const char* pces[] = {kPceA, kPceB};
    for (uint8_t objectType = 1; objectType <= 4; ++objectType) {
        for (uint8_t index = 0; index <= 14; ++index) {
            for (uint8_t cc = 0; cc <= 7; ++cc) {
                for (uint8_t protectionAbsent = 0; protectionAbsent <= 1; ++protectionAbsent) {
                    for (const char* pce : pces) {
                        // Compares pointers, not text; pces holds kPceA itself, so this works.
                        // Configurations 1 to 7 carry no PCE, and a second pass would repeat the
                        // first.
                        if (cc != 0 && pce != kPceA) {
                            continue;
                        }
                        ADTSHeader h = Header(objectType, index, cc, protectionAbsent);
                        if (cc == 0) {
                            h.pce = ToBlob(Hex(pce));
                        }
                        const auto written = ADTSHeaderToData(h);
                        // The written length is 0, which DataToADTSHeader refuses, so it has to be
                        // set between writing and reading. The extra 100 counts payload bytes that
                        // are not supplied.
                        const auto framed = SetADTSFrameLength(written, written->GetSize() + 100);
                        const ADTSHeader back =
                            DataToADTSHeader(framed->GetData(), framed->GetSize());
                        const std::string where = std::to_string(objectType) + "/" +
                                                  std::to_string(index) + "/" + std::to_string(cc);
                        EXPECT_EQ(back.objectType, objectType) << where;
                        EXPECT_EQ(back.samplingIndex, index) << where;
                        EXPECT_EQ(back.sampleRate, h.sampleRate) << where;
                        EXPECT_EQ(back.channelConfig, cc) << where;
                        EXPECT_EQ(back.protectionAbsent, 1) << where;
                        EXPECT_EQ(ToBytes(back.pce), ToBytes(h.pce)) << where;
                        // The size is worked out from the bytes alone and must match what was
                        // written: 7 for a plain header, 7 + 8 = 15 with PCE A, 7 + 12 = 19 with
                        // PCE B. A mismatch would split header and payload at the wrong byte.
                        EXPECT_EQ(GetADTSHeaderSize(framed->GetData(), framed->GetSize()),
                                  written->GetSize())
                            << where;
                    }
                }
            }
        }
    }
}

// The length lies in the low two bits of byte 3, all of byte 4 and the top three bits of byte 5.
// 371 is 00 00101110 011, so 80 00 1F becomes 80 2E 7F. The row with BF FF FF starts with all
// thirteen bits set, so a setter that only ORs bits in would fail it. Length 0 is accepted: the
// minimum of 7 is the reader's rule, not the setter's.
TEST(ADTSFrameLength, SetsTheThirteenBitsAndNothingElse) {
    struct Case {
        const char* header;
        unsigned length;
        const char* expected;  // bytes, or the description when `fails`
        bool fails;
    };
    const Case cases[] = {
        {"FF F1 50 80 00 1F FC", 371, "FF F1 50 80 2E 7F FC", false},
        {"FF F1 50 80 00 1F FC", 0, "FF F1 50 80 00 1F FC", false},
        {"FF F1 50 80 00 1F FC", 7, "FF F1 50 80 00 FF FC", false},
        {"FF F1 50 80 00 1F FC", 8191, "FF F1 50 83 FF FF FC", false},
        // Neighbouring bits (channel, copyright, buffer fullness) all set stay set.
        {"FF F1 50 BF FF FF FC", 371, "FF F1 50 BC 2E 7F FC", false},
        // The PCE after the header is kept.
        {"FF F1 4C 00 00 1F FC A0 99 00 A0 00 21 10 00", 15,
         "FF F1 4C 00 01 FF FC A0 99 00 A0 00 21 10 00", false},
        {"FF F1 50 80 00 1F FC", 8192, "Packet data is too large for ADTS format!", true},
        {"FF F1 50 80 00 1F FC", UINT_MAX, "Packet data is too large for ADTS format!", true},
        {"FF F1 50 80 00 1F", 371, "Given ADTS header is not valid. Frame length cannot be set.",
         true},
        {"FF E1 50 80 00 1F FC", 371, "Given ADTS header is not valid. Frame length cannot be set.",
         true},
        {"FF", 371, "Given ADTS header is not valid. Frame length cannot be set.", true},
        {"", 371, "Given ADTS header is not valid. Frame length cannot be set.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " / " + std::to_string(c.length));
        const Bytes original = Hex(c.header);
        const auto blob = ToBlob(original);
        if (c.fails) {
            EXPECT_QUORLEN_THROW(SetADTSFrameLength(blob, c.length), c.expected);
        } else {
            EXPECT_EQ(ToHex(ToBytes(SetADTSFrameLength(blob, c.length))), ToHex(Hex(c.expected)));
        }
        // Checked after refusals too. The setter has to work on a copy, since one header blob can
        // frame many packets of different lengths.
        EXPECT_EQ(ToBytes(blob), original) << "the given blob changed";
    }
    EXPECT_QUORLEN_THROW(SetADTSFrameLength(nullptr, 10),
                         "Given ADTS header is not valid. Frame length cannot be set.");
}

// Indexes 13, 14 and 15 give rate 0 without throwing, and looking up 0 returns the first of them,
// 13, so the way back is checked only that far. Rates need an exact match: 44101 is refused, not
// rounded to 44100.
TEST(ADTSSamplingIndex, ConvertsBothWaysThroughTheTable) {
    const uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                              16000, 12000, 11025, 8000,  7350,  0,     0,     0};
    for (uint8_t index = 0; index < 16; ++index) {
        // The cast makes a failure print a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(SamplingIndexToSampleRate(index), rates[index]) << int(index);
        if (index <= 13) {
            EXPECT_EQ(SampleRateToSamplingIndex(rates[index]), index) << rates[index];
        }
    }
    for (uint32_t rate : {1u, 7349u, 44101u, 96001u, 192000u}) {
        EXPECT_QUORLEN_THROW(SampleRateToSamplingIndex(rate), "Invalid sample rate value");
    }
    for (uint8_t index : {16, 17, 255}) {
        EXPECT_QUORLEN_THROW(SamplingIndexToSampleRate(index), "Invalid sample rate index");
    }
}

// The size is 7, plus 2 when the protection bit is clear, plus a leading PCE under channel
// configuration 0: 7 + 2 + 8 = 17. Without a sync word it is 0 and not an error, which suits
// RemoveADTSHeader passing such packets through.
TEST(ADTSHeaderSize, CountsCRCWordAndLeadingPCE) {
    struct Case {
        const char* bytes;
        size_t expected;
    };
    const Case cases[] = {
        {"12 10", 0},
        {"FF E1 50 80 2E 7F FC 21", 0},
        {"FF F1 50 80 2E 7F FC 21 10 04", 7},
        {"FF F0 50 80 2E 7F FC 12 34 21 10", 9},
        {"FF F1 4C 00 00 1F FC A0 99 00 A0 00 21 10 00 21 10", 15},
        {"FF F1 4C 00 00 1F FC A0 99 00 A0 00 21 10 00", 15},
        {"FF F0 4C 00 00 1F FC 12 34 A0 99 00 A0 00 21 10 00 21", 17},
        {"FF F1 4C 00 00 1F FC A2 A0 88 04 A1 1D 80 4A 03 02 68 69 01", 19},
        // A cut header is still the size its bits promise; callers compare with the block.
        {"FF F1", 7},
        {"FF F0 50 80 2E 7F FC 12", 9},
    };
    for (const Case& c : cases) {
        const Bytes b = Hex(c.bytes);
        EXPECT_EQ(GetADTSHeaderSize(b.data(), b.size()), c.expected) << c.bytes;
    }
    // The fixed part and the CRC word can be counted while their bytes are absent, but the length
    // of a PCE is known only after its fields are read, so a cut one throws.
    const Bytes cut = Hex("FF F1 4C 00 00 1F FC A0 99 00");
    EXPECT_QUORLEN_THROW(GetADTSHeaderSize(cut.data(), cut.size()), "Not enough data");
}

// av_packet_free releases the payload reference and the struct, then nulls the pointer it is
// given, which here is only the local parameter.
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Gives an owned packet with a copy of the bytes. The allocation is checked with EXPECT_EQ because
// the ASSERT forms cannot be used in a function that returns a value.
std::unique_ptr<AVPacket, PacketDeleter> RawPacket(const Bytes& bytes) {
    std::unique_ptr<AVPacket, PacketDeleter> p(av_packet_alloc());
    EXPECT_EQ(av_new_packet(p.get(), static_cast<int>(bytes.size())), 0);
    // An empty vector may return null from data(), which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) {
        std::memcpy(p->data, bytes.data(), bytes.size());
    }
    return p;
}

TEST(ADTSExtractHeader, CopiesTheHeaderWithItsPCEOrNothing) {
    struct Case {
        const char* bytes;
        const char* expected;  // null: no header
    };
    const Case cases[] = {
        {"FF F1 50 80 2E 7F FC 21 10 04", "FF F1 50 80 2E 7F FC"},
        {"FF F0 50 80 2E 7F FC 12 34 21", "FF F0 50 80 2E 7F FC 12 34"},
        {"FF F1 4C 00 00 1F FC A0 99 00 A0 00 21 10 00 21 10",
         "FF F1 4C 00 00 1F FC A0 99 00 A0 00 21 10 00"},
        {"21 10 04", nullptr},
        {"FF", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto packet = RawPacket(Hex(c.bytes));
        const auto header = ExtractADTSHeader(packet.get());
        EXPECT_EQ(header != nullptr, c.expected != nullptr);
        EXPECT_EQ(ToHex(ToBytes(header)), c.expected ? ToHex(Hex(c.expected)) : "");
    }
    EXPECT_EQ(ExtractADTSHeader(nullptr), nullptr);
    // A recognised header that the packet cannot hold is an error, unlike a missing one, which
    // gives null. The first vector has 4 of 7 bytes, the second 8 of the 9 that include the CRC
    // word.
    for (const char* cut : {"FF F1 50 80", "FF F0 50 80 2E 7F FC 12"}) {
        auto packet = RawPacket(Hex(cut));
        EXPECT_QUORLEN_THROW(ExtractADTSHeader(packet.get()),
                             "The packet is smaller than its ADTS header");
    }
}

// After the id, PCE B's fields end at bit 72 and need no fill; from bit 0 they end at 69 and need
// three bits, so the reader has to rebuild the fill, not copy it. The trailing 77 must stay
// unread: the 12 bytes are 9 of id and fields, the comment count and 2 of comment.
TEST(ADTSReadPCE, CopiesFieldByFieldAndRealignsToItsOwnFirstBit) {
    // PCE B after a 3-bit element id: the fill bits sit at the reader's byte boundary.
    const Bytes afterId = Hex("A2 A0 88 04 A1 1D 80 4A 03 02 68 69 77");
    Core::DataBitInput reader(Core::DataInputMemory::Create(afterId.data(), afterId.size()));
    reader.SkipBits(3);
    EXPECT_EQ(ToHex(ToBytes(ReadPCE(reader))), ToHex(Hex(kPceB)));
    EXPECT_EQ(reader.GetBitPosition(), 12u * 8) << "reader stops after the comment";

    const Bytes own = Hex(kPceA);
    Core::DataBitInput ownReader(Core::DataInputMemory::Create(own.data(), own.size()));
    EXPECT_EQ(ToHex(ToBytes(ReadPCE(ownReader))), kPceA);
}

// Sizes 0 to 8 cut the fields, 9 loses the comment count, and 10 and 11 lose comment bytes, so
// each stage of the read has to check what is left.
TEST(ADTSReadPCE, EveryCutOfAPCEThrows) {
    const Bytes pce = Hex(kPceB);
    for (size_t size = 0; size < pce.size(); ++size) {
        // A copy of exactly `size` bytes, so that a read past it shows under the sanitizers.
        SCOPED_TRACE(size);
        const Bytes cut(pce.begin(), pce.begin() + size);
        Core::DataBitInput reader(Core::DataInputMemory::Create(cut.data(), cut.size()));
        EXPECT_QUORLEN_THROW(ReadPCE(reader), "Not enough data");
    }
}

}  // namespace
}  // namespace Quorlen::Proc::CodecParsers::Test
