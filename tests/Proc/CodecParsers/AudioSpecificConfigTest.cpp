// AudioSpecificConfig reading and writing, the conversions to and from ADTS headers, and adding
// and removing ADTS headers on packets. Vectors name their fields: "LC 44100 stereo" is
// audioObjectType 2, samplingFrequencyIndex 4, channelConfiguration 2.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AACTestUtil.h"

namespace Quorlen::Proc::CodecParsers::Test {
namespace {

// One row of the reading table. For a refused row only the description is compared, and the
// numbers and pce are ignored. The fields hold what the record reports, which for SBR and PS rows
// is the core configuration and not the extension.
struct ASCReadCase {
    const char* name;
    const char* bytes;
    const char* error;  // expected description, or null when the record reads
    uint32_t sampleRate;
    uint8_t objectType;
    uint8_t samplingIndex;
    uint8_t channelConfig;
    const char* pce;
};

// 12 10 is 00010 0100 0010 000: object type 2, index 4, channels 2 and three flags. With index 15
// a 24-bit rate follows the index, and the record keeps 15 even when the rate, such as 48000, has
// an index of its own. The fill of a PCE depends on where it starts: at bit 22, PCE A ends at 22 +
// 53 = 75 and takes 5 fill bits, not the 3 in kPceA, yet the blob read must equal kPceA. In
// cc0_no_pce the record ends right after the flags, which is reported differently from a PCE cut
// partway.
const ASCReadCase kASCReadCases[] = {
    {"lc_44100_stereo", "12 10", nullptr, 44100, 2, 4, 2, nullptr},
    // Index 15 with samplingFrequency 48000 (0x00BB80), then 100000 (0x0186A0).
    {"explicit_48000", "17 80 5D C0 10", nullptr, 48000, 2, 15, 2, nullptr},
    {"explicit_100000", "17 80 C3 50 10", "Invalid sample rate", 0, 0, 0, 0, nullptr},
    {"index_13", "16 88", nullptr, 0, 2, 13, 1, nullptr},
    // SBR (5), index 7, stereo, extension index 4, then object type 2.
    {"sbr", "2B 92 08 00", nullptr, 22050, 2, 7, 2, nullptr},
    // PS (29), index 7, mono, extension index 4, then object type 2.
    {"ps", "EB 8A 08 00", nullptr, 22050, 2, 7, 1, nullptr},
    // Escape 31 + 0 = object type 32, index 3, mono.
    {"escape_32", "F8 06 20", nullptr, 48000, 32, 3, 1, nullptr},
    // channelConfiguration 0 with PCE A right after the three GASpecificConfig flags.
    {"cc0_pce_a", "11 80 04 C8 05 00 01 08 80 00", nullptr, 48000, 2, 3, 0, kPceA},
    // The PCE at bit 22 (after the object-type escape); its fill aligns to the record's start.
    {"escape_32_cc0_pce_a", "F8 06 00 13 20 14 00 04 22 00 00", nullptr, 48000, 32, 3, 0, kPceA},
    // The PCE at bit 40, after an explicit frequency of 48000.
    {"explicit_48000_cc0_pce_b", "17 80 5D C0 00 15 04 40 25 08 EC 02 50 18 02 68 69", nullptr,
     48000, 2, 15, 0, kPceB},
    // SBR with extension index 15 and its 24-bit frequency (48000), core index 6, then LC:
    // the PCE starts at bit 49.
    {"sbr_explicit_extension_cc0_pce_a", "2B 07 80 5D C0 08 02 64 02 80 00 84 40 00", nullptr,
     24000, 2, 6, 0, kPceA},
    // PS, extension index 3, then ER BSAC (22) with its 4-bit extensionChannelConfiguration.
    {"ps_er_bsac_cc0_pce_a", "EB 01 D8 80 26 40 28 00 08 44 00 00", nullptr, 24000, 22, 6, 0,
     kPceA},
    // ALS (36): 5 fill bits and the "ALS" id; without the id, 24 more bits are passed over.
    {"als_with_id_cc0_pce_a", "F8 86 00 41 4C 53 00 99 00 A0 00 21 10 00", nullptr, 48000, 36, 3, 0,
     kPceA},
    {"als_without_id_cc0_pce_a", "F8 86 00 00 00 00 00 00 00 00 99 00 A0 00 21 10 00", nullptr,
     48000, 36, 3, 0, kPceA},
    {"channel_config_8", "12 40", "Invalid channel configuration", 0, 0, 0, 0, nullptr},
    {"cc0_no_pce", "12 00", "Invalid PCE data", 0, 0, 0, 0, nullptr},
    {"cc0_pce_cut_short", "11 80 04 C8 05", "Not enough data", 0, 0, 0, 0, nullptr},
    {"sbr_cut_short", "2B 92", "Not enough data", 0, 0, 0, 0, nullptr},
    {"escape_cut_short", "F8", "Not enough data", 0, 0, 0, 0, nullptr},
    {"one_byte", "12", "Not enough data", 0, 0, 0, 0, nullptr},
    {"empty", "", "Not enough data", 0, 0, 0, 0, nullptr},
};

// Compares the PCE by its bytes, so two separate blobs with equal content match. Null and empty
// blobs count as the same here.
void ExpectSameConfig(const AudioSpecificConfig& actual, const AudioSpecificConfig& expected) {
    EXPECT_EQ(actual.sampleRate, expected.sampleRate);
    EXPECT_EQ(actual.objectType, expected.objectType);
    EXPECT_EQ(actual.samplingIndex, expected.samplingIndex);
    EXPECT_EQ(actual.channelConfig, expected.channelConfig);
    EXPECT_EQ(ToHex(ToBytes(actual.pce)), ToHex(ToBytes(expected.pce)));
}

TEST(AudioSpecificConfigRead, ReadsTheFieldsOrRefusesWithTheDescription) {
    for (const ASCReadCase& c : kASCReadCases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = Hex(c.bytes);
        if (c.error) {
            EXPECT_QUORLEN_THROW(DataToAudioSpecificConfig(bytes.data(), bytes.size()), c.error);
            continue;
        }
        const AudioSpecificConfig config = DataToAudioSpecificConfig(bytes.data(), bytes.size());
        EXPECT_EQ(config.sampleRate, c.sampleRate);
        EXPECT_EQ(config.objectType, c.objectType);
        EXPECT_EQ(config.samplingIndex, c.samplingIndex);
        EXPECT_EQ(config.channelConfig, c.channelConfig);
        EXPECT_EQ(ToHex(ToBytes(config.pce)), c.pce ? ToHex(Hex(c.pce)) : "");
    }
}

// Compares records and not bytes, because writing does not restore an SBR or PS wrapper. The sbr
// row, 2B 92 08 00, reads as object type 2 with index 7 and is written as 13 90. Refused rows have
// no record to write, and object type 36 is left out because the writer refuses it.
TEST(AudioSpecificConfigRead, WhatIsReadIsWrittenBackAndReadsTheSame) {
    for (const ASCReadCase& c : kASCReadCases) {
        if (c.error || c.objectType == 36) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const Bytes bytes = Hex(c.bytes);
        const AudioSpecificConfig config = DataToAudioSpecificConfig(bytes.data(), bytes.size());
        const auto written = AudioSpecificConfigToData(config);
        ExpectSameConfig(DataToAudioSpecificConfig(written->GetData(), written->GetSize()), config);
    }
}

// Builds a record without a PCE. explicitRate is used only with index 15; for lower indexes the
// rate comes from the table. From 16 on the table lookup would throw, so the rate is 0 and the bad
// index can reach the writer under test.
AudioSpecificConfig Config(uint8_t objectType, uint8_t samplingIndex, uint8_t channelConfig,
                           uint32_t explicitRate = 0) {
    AudioSpecificConfig c;
    c.objectType = objectType;
    c.samplingIndex = samplingIndex;
    c.sampleRate = samplingIndex == 15  ? explicitRate
                   : samplingIndex < 16 ? SamplingIndexToSampleRate(samplingIndex)
                                        : 0;
    c.channelConfig = channelConfig;
    return c;
}

// Works on its own copy of the record, so the argument at the call site keeps its state.
AudioSpecificConfig WithPCE(AudioSpecificConfig c, const char* pce) {
    c.pce = ToBlob(Hex(pce));
    return c;
}

// Object types from 32 up are written as 31 and then six bits holding the type minus 32, so 31
// itself cannot be expressed and 32 + 63 = 95 is the largest. Types 5, 29 and 36 are refused
// because they need fields that the record does not hold. The PCE's fill is rebuilt for its new
// position: PCE A keeps its bytes behind 11 80, where it starts at bit 16, but is shifted and
// filled anew behind the object-type escape.
TEST(AudioSpecificConfigWrite, WritesEscapesExplicitRatesAndThePCE) {
    struct Case {
        const char* name;
        AudioSpecificConfig config;
        const char* expected;  // bytes, or the description when `fails`
        bool fails;
    };
    const Case cases[] = {
        {"lc_44100_stereo", Config(2, 4, 2), "12 10", false},
        {"explicit_48000", Config(2, 15, 2, 48000), "17 80 5D C0 10", false},
        {"escape_32", Config(32, 3, 1), "F8 06 20", false},
        {"cc0_pce_a", WithPCE(Config(2, 3, 0), kPceA), "11 80 04 C8 05 00 01 08 80 00", false},
        {"escape_32_cc0_pce_a", WithPCE(Config(32, 3, 0), kPceA),
         "F8 06 00 13 20 14 00 04 22 00 00", false},
        {"explicit_48000_cc0_pce_b", WithPCE(Config(2, 15, 0, 48000), kPceB),
         "17 80 5D C0 00 15 04 40 25 08 EC 02 50 18 02 68 69", false},
        {"object_type_31", Config(31, 4, 2), "Invalid object type", true},
        {"object_type_96", Config(96, 4, 2), "Invalid object type", true},
        {"sbr", Config(5, 4, 2), "Object type cannot be written without its configuration", true},
        {"ps", Config(29, 4, 2), "Object type cannot be written without its configuration", true},
        {"als", Config(36, 4, 2), "Object type cannot be written without its configuration", true},
        {"index_16", Config(2, 16, 2), "Invalid frequency index", true},
        {"explicit_100000", Config(2, 15, 2, 100000), "Invalid sample rate", true},
        {"channel_config_8", Config(2, 4, 8), "Invalid channel configuration", true},
        {"cc0_no_pce", Config(2, 4, 0), "PCE data not found", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fails) {
            EXPECT_QUORLEN_THROW(AudioSpecificConfigToData(c.config), c.expected);
        } else {
            EXPECT_EQ(ToHex(ToBytes(AudioSpecificConfigToData(c.config))), ToHex(Hex(c.expected)));
        }
    }
}

// Covers 92 object types (0 to 95 without the four the writer refuses). Indexes 0 to 14 take one
// rate each and index 15 takes four, which makes 19 combinations; each gets channel configurations
// 1 to 7 and then 0 with either PCE. That is 92 * 19 * 9 = 15732 records.
TEST(AudioSpecificConfigWrite, EveryWritableRecordReadsBackTheSame) {
    std::vector<AudioSpecificConfig> configs;
    for (unsigned objectType = 0; objectType <= 95; ++objectType) {
        if (objectType == 5 || objectType == 29 || objectType == 31 || objectType == 36) {
            continue;
        }
        for (uint8_t index = 0; index <= 15; ++index) {
            // Explicit rates include 0 and 1, which are in no table, and 96000, which is still
            // accepted; 100000 is refused in the tests above. For the other indexes the single 0
            // only makes the loop run once, as Config ignores it.
            const std::vector<uint32_t> rates =
                index == 15 ? std::vector<uint32_t>{0, 1, 48000, 96000} : std::vector<uint32_t>{0};
            for (uint32_t rate : rates) {
                for (uint8_t cc = 1; cc <= 7; ++cc) {
                    configs.push_back(Config(objectType, index, cc, rate));
                }
                configs.push_back(WithPCE(Config(objectType, index, 0, rate), kPceA));
                configs.push_back(WithPCE(Config(objectType, index, 0, rate), kPceB));
            }
        }
    }
    for (const AudioSpecificConfig& config : configs) {
        SCOPED_TRACE(
            std::to_string(config.objectType) + "/" + std::to_string(config.samplingIndex) + "/" +
            std::to_string(config.sampleRate) + "/" + std::to_string(config.channelConfig));
        const auto written = AudioSpecificConfigToData(config);
        ExpectSameConfig(DataToAudioSpecificConfig(written->GetData(), written->GetSize()), config);
        // Stops at the first bad record. One broken field would otherwise be reported for
        // thousands of combinations.
        if (HasFailure()) {
            return;
        }
    }
}

// These are the blob overloads, which read the input, convert the record and write the result, so
// an error can come from any of the three steps. For example 12 00 fails while being read, but the
// ADTS header with channel configuration 0 and no PCE reads well and is refused by the conversion.
// Payload after an ADTS header is ignored. An explicit rate of 48000 is refused although the table
// has it at index 3: the index is not looked up from the rate.
TEST(AudioSpecificConfigConvert, ConvertsBlobsBetweenADTSAndASC) {
    struct Case {
        const char* name;
        bool toADTS;  // ASCtoADTS, else ADTStoASC
        const char* input;
        const char* expected;  // bytes ("" for an empty blob), or the description when `fails`
        bool fails;
    };
    const Case cases[] = {
        {"asc_lc_44100_stereo", true, "12 10", "FF F1 50 80 00 1F FC", false},
        {"adts_lc_44100_stereo", false, "FF F1 50 80 2E 7F FC", "12 10", false},
        {"adts_with_payload", false, "FF F1 50 80 2E 7F FC 21 10 04", "12 10", false},
        {"no_sync_word", false, "12 10", "", false},
        // SBR reports the core object type, which ADTS can carry.
        {"asc_sbr", true, "2B 92 08 00", "FF F1 5C 80 00 1F FC", false},
        // The PCE goes after the header behind id_syn_ele 5, and back after the flags.
        {"asc_cc0_pce_a", true, "11 80 04 C8 05 00 01 08 80 00",
         "FF F1 4C 00 00 1F FC A0 99 00 A0 00 21 10 00", false},
        {"adts_cc0_pce_b", false, "FF F1 4C 00 08 1F FC A2 A0 88 04 A1 1D 80 4A 03 02 68 69",
         "11 80 15 04 40 25 08 EC 02 50 18 02 68 69", false},
        {"asc_cc0_no_pce", true, "12 00", "Invalid PCE data", true},
        {"asc_ltp", true, "22 10", "Given MPEG-4 AOT is not allowed in ADTS", true},
        {"asc_explicit_48000", true, "17 80 5D C0 10", "Illegal sample rate index for ADTS", true},
        {"asc_one_byte", true, "12", "Not enough data", true},
        {"adts_cc0_no_pce", false, "FF F1 4C 00 00 FF FC", "PCE data not found", true},
        {"adts_index_15", false, "FF F1 7C 80 2E 7F FC", "Invalid frequency index", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = ToBlob(Hex(c.input));
        auto convert = [&] { return c.toADTS ? ASCtoADTS(input) : ADTStoASC(input); };
        if (c.fails) {
            EXPECT_QUORLEN_THROW(convert(), c.expected);
        } else {
            const auto out = convert();
            // ToBytes turns null into an empty vector, so without this check a null result would
            // pass for the row that expects an empty blob.
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(ToHex(ToBytes(out)), ToHex(Hex(c.expected)));
        }
    }
    // The two directions treat a null blob differently: ADTStoASC sees no sync word and returns an
    // empty blob, while ASCtoADTS treats it as a record with no bytes and throws. The typed null
    // pointers select the blob overloads, not those that take records.
    const auto empty = ADTStoASC(boost::intrusive_ptr<IBlob>());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetSize(), 0u);
    EXPECT_QUORLEN_THROW(ASCtoADTS(boost::intrusive_ptr<IBlob>()), "Not enough data");
}

// These overloads take records, so nothing is parsed first and the conversion's own checks are
// reached directly. The rows with several bad fields fix which error wins.
TEST(AudioSpecificConfigConvert, ChecksTheRecordsInTheirOrder) {
    struct Case {
        const char* name;
        AudioSpecificConfig config;
        const char* error;
    };
    const Case toADTS[] = {
        {"object_type_0", Config(0, 4, 2), "Given MPEG-4 AOT is not allowed in ADTS"},
        {"object_type_4", Config(4, 4, 2), "Given MPEG-4 AOT is not allowed in ADTS"},
        {"object_type_5", Config(5, 4, 2), "Given MPEG-4 AOT is not allowed in ADTS"},
        // The object type is checked before the index, the index before the PCE.
        {"object_type_5_index_15_no_pce", Config(5, 15, 0),
         "Given MPEG-4 AOT is not allowed in ADTS"},
        {"index_15", Config(2, 15, 2, 48000), "Illegal sample rate index for ADTS"},
        {"index_15_no_pce", Config(2, 15, 0, 48000), "Illegal sample rate index for ADTS"},
        {"cc0_no_pce", Config(2, 4, 0), "PCE data not found"},
    };
    for (const Case& c : toADTS) {
        SCOPED_TRACE(c.name);
        const Thrown thrown = Catch([&] { ASCtoADTS(c.config); });
        EXPECT_EQ(thrown.description, c.error);
        // The record overload has to report its own name, although the blob overload and the
        // header writer can throw the same descriptions.
        EXPECT_EQ(thrown.site, "ASCtoADTS");
    }

    // Both fields are bad at first: index 16, and channel configuration 0 without a PCE. ADTStoASC
    // reports the PCE first, the reverse of the order in ASCtoADTS. Changing the channel
    // configuration to 2 removes the need for a PCE and lets the index check show.
    ADTSHeader noPCE;
    noPCE.objectType = 2;
    noPCE.samplingIndex = 16;
    noPCE.channelConfig = 0;
    EXPECT_QUORLEN_THROW(ADTStoASC(noPCE), "PCE data not found");
    noPCE.channelConfig = 2;
    EXPECT_QUORLEN_THROW(ADTStoASC(noPCE), "Illegal sample rate index for ASC");

    ADTSHeader withPCE;
    withPCE.sampleRate = 48000;
    withPCE.objectType = 2;
    withPCE.samplingIndex = 3;
    withPCE.protectionAbsent = 0;
    withPCE.channelConfig = 0;
    withPCE.pce = ToBlob(Hex(kPceA));
    const AudioSpecificConfig asc = ADTStoASC(withPCE);
    // Compares pointers: the conversion hands on the same blob and makes no copy, so changing its
    // bytes would show in both records.
    EXPECT_EQ(asc.pce, withPCE.pce) << "the PCE blob is shared";
    const ADTSHeader back = ASCtoADTS(asc);
    // The source header had protectionAbsent 0. An AudioSpecificConfig has no field for it, so the
    // way back sets it to 1, which matches a header written without a CRC word.
    EXPECT_EQ(back.protectionAbsent, 1);
    EXPECT_EQ(back.pce, withPCE.pce);
    EXPECT_EQ(back.sampleRate, 48000u);
}

// Every header that ASCtoADTS makes reads back to the record's fields.
TEST(AudioSpecificConfigConvert, EveryHeaderFromASCReadsBackTheSame) {
    // Stops at object type 3 because ASCtoADTS refuses 4, and at index 14 because it refuses 15.
    // With nine channel cases this makes 3 * 15 * 9 = 405 records.
    for (uint8_t objectType = 1; objectType <= 3; ++objectType) {
        for (uint8_t index = 0; index <= 14; ++index) {
            for (uint8_t cc = 0; cc <= 7; ++cc) {
                for (const char* pce : {kPceA, kPceB}) {
                    if (cc != 0 && pce == kPceB) {
                        continue;
                    }
                    SCOPED_TRACE(std::to_string(objectType) + "/" + std::to_string(index) + "/" +
                                 std::to_string(cc) + (pce == kPceA ? "/A" : "/B"));
                    AudioSpecificConfig config = Config(objectType, index, cc);
                    if (cc == 0) {
                        config.pce = ToBlob(Hex(pce));
                    }
                    const auto header = ASCtoADTS(AudioSpecificConfigToData(config));
                    // ASCtoADTS leaves the frame length at 0 and the reader refuses anything below
                    // 7, so a length has to be set first. The 200 counts payload that is not
                    // supplied.
                    const auto framed = SetADTSFrameLength(header, header->GetSize() + 200);
                    const ADTSHeader read = DataToADTSHeader(framed->GetData(), framed->GetSize());
                    EXPECT_EQ(read.objectType, objectType);
                    EXPECT_EQ(read.samplingIndex, index);
                    EXPECT_EQ(read.sampleRate, config.sampleRate);
                    EXPECT_EQ(read.channelConfig, cc);
                    EXPECT_EQ(read.protectionAbsent, 1);
                    EXPECT_EQ(ToHex(ToBytes(read.pce)), ToHex(ToBytes(config.pce)));
                }
            }
        }
    }
}

// An ADTS header written here field by field, independent of the code under test.
Bytes BuildADTS(unsigned profile, unsigned index, unsigned cc, unsigned frameLength,
                unsigned fullness = 0x7FF, unsigned otherBits = 0) {
    // otherBits packs the six one-bit fields, lowest bit first, so 0x3F sets them all and 0 clears
    // them all.
    const unsigned privateBit = otherBits & 1, originalCopy = (otherBits >> 1) & 1,
                   home = (otherBits >> 2) & 1, copyrightBit = (otherBits >> 3) & 1,
                   copyrightStart = (otherBits >> 4) & 1, id = (otherBits >> 5) & 1;
    Bytes b(7);
    // For (1, 4, 2, 371), byte 2 is 40 | 10 = 50, byte 3 is 2 << 6 = 80, byte 4 is 371 >> 3 = 2E,
    // byte 5 is (3 << 5) | 1F = 7F and byte 6 is FC. Arguments are not masked to their field
    // widths: profile must be at most 3, index 15, cc 7, frameLength 8191 and fullness 0x7FF, or
    // they spill into neighbouring fields. The low bit of byte 1 is fixed at 1, so no CRC word is
    // expected, and the last two bits are 0 for one raw data block.
    b[0] = 0xFF;
    b[1] = static_cast<uint8_t>(0xF0 | (id << 3) | 1);
    b[2] = static_cast<uint8_t>((profile << 6) | (index << 2) | (privateBit << 1) | (cc >> 2));
    b[3] = static_cast<uint8_t>(((cc & 3) << 6) | (originalCopy << 5) | (home << 4) |
                                (copyrightBit << 3) | (copyrightStart << 2) | (frameLength >> 11));
    b[4] = static_cast<uint8_t>((frameLength >> 3) & 0xFF);
    b[5] = static_cast<uint8_t>(((frameLength & 7) << 5) | (fullness >> 6));
    b[6] = static_cast<uint8_t>(((fullness & 0x3F) << 2) | 0);
    return b;
}

// Profiles 0 to 2 are object types 1 to 3, the ones ASCtoADTS takes. The lengths include both
// limits, 7 and 8191, and 4096, which sets only the highest length bit.
TEST(AudioSpecificConfigConvert, ADTSToASCToADTSGivesTheSameHeaderApartFromTheFrameLength) {
    for (unsigned profile = 0; profile <= 2; ++profile) {
        for (unsigned index = 0; index <= 14; ++index) {
            for (unsigned cc = 1; cc <= 7; ++cc) {
                for (unsigned length : {7u, 8u, 371u, 4096u, 8191u}) {
                    SCOPED_TRACE(std::to_string(profile) + "/" + std::to_string(index) + "/" +
                                 std::to_string(cc) + "/" + std::to_string(length));
                    Bytes original = BuildADTS(profile, index, cc, length);
                    // An AudioSpecificConfig has no frame length, so the header comes back with 0
                    // and needs the original length before the bytes can be compared. Whole
                    // headers can match because BuildADTS's defaults, fullness 0x7FF and the other
                    // bits 0, are also what the writer puts there.
                    const auto back = ASCtoADTS(ADTStoASC(ToBlob(original)));
                    EXPECT_EQ(ToHex(ToBytes(SetADTSFrameLength(back, length))), ToHex(original));

                    // Fields this code does not keep (buffer fullness, private, copyright, ID)
                    // come back at their defaults; the kept fields are the same.
                    original = BuildADTS(profile, index, cc, length, 0x123, 0x3F);
                    // The bytes differ this time, so both headers are read and compared as
                    // records. protectionAbsent agrees only because BuildADTS always sets that
                    // bit.
                    const auto again = ASCtoADTS(ADTStoASC(ToBlob(original)));
                    const ADTSHeader a = DataToADTSHeader(original.data(), original.size());
                    const auto framed = SetADTSFrameLength(again, length);
                    const ADTSHeader b = DataToADTSHeader(framed->GetData(), framed->GetSize());
                    EXPECT_EQ(a.objectType, b.objectType);
                    EXPECT_EQ(a.samplingIndex, b.samplingIndex);
                    EXPECT_EQ(a.sampleRate, b.sampleRate);
                    EXPECT_EQ(a.channelConfig, b.channelConfig);
                    EXPECT_EQ(a.protectionAbsent, b.protectionAbsent);
                }
            }
        }
    }
    // channel_configuration 0 with its PCE, frame length 64.
    const Bytes withPCE = Hex("FF F1 4C 00 08 1F FC A2 A0 88 04 A1 1D 80 4A 03 02 68 69");
    // Whole bytes can be compared with a PCE as well, since it returns to the position it came
    // from, behind the three id bits. Its blob was aligned to its own first bit in between.
    const auto back = ASCtoADTS(ADTStoASC(ToBlob(withPCE)));
    EXPECT_EQ(ToHex(ToBytes(SetADTSFrameLength(back, 64))), ToHex(withPCE));
}

// --- Packets ---------------------------------------------------------------------------------

void ExpectSameProperties(const boost::intrusive_ptr<IDataPacket>& out,
                          const boost::intrusive_ptr<IDataPacket>& in) {
    // MakePacket gives the wrapper's times (1000, 900, 21333) and the AVPacket's (48, 43, 1024)
    // different values, so copying one set and deriving the other from it would be noticed. Packet
    // size is not compared, as adding or removing a header changes it.
    EXPECT_EQ(out->GetMediaType(), MediaType::Audio);
    EXPECT_EQ(out->GetTime(), in->GetTime());
    EXPECT_EQ(out->GetDecodeTime(), in->GetDecodeTime());
    EXPECT_EQ(out->GetDuration(), in->GetDuration());
    const AVPacket* a = out->GetAVPacket();
    const AVPacket* b = in->GetAVPacket();
    EXPECT_EQ(a->pts, b->pts);
    EXPECT_EQ(a->dts, b->dts);
    EXPECT_EQ(a->duration, b->duration);
    EXPECT_EQ(a->flags, b->flags);
    size_t sizeA = 0, sizeB = 0;
    const uint8_t* sideA = out->GetSideData(AV_PKT_DATA_SKIP_SAMPLES, &sizeA);
    const uint8_t* sideB = in->GetSideData(AV_PKT_DATA_SKIP_SAMPLES, &sizeB);
    // The side data has to exist before its bytes are copied into vectors. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    ASSERT_NE(sideA, nullptr);
    ASSERT_NE(sideB, nullptr);
    EXPECT_EQ(ToBytes(sideA, sizeA), ToBytes(sideB, sizeB));
}

// With useHeaderSize false exactly seven bytes are taken, even when a PCE follows them in the
// blob; with true the header's full size is taken. The length counts the bytes really inserted
// plus the payload: 7 + 4 = 11 is written as 01 7F, and 15 + 4 = 19 as 02 7F. An empty payload is
// accepted and gives a frame of length 7.
TEST(ADTSPacket, InsertsTheHeaderWithTheFrameLengthOfTheWholePacket) {
    struct Case {
        const char* name;
        const char* header;
        bool useHeaderSize;
        const char* payload;
        const char* expected;
    };
    const Case cases[] = {
        // Only the first 7 bytes of a header with a PCE; frame length 4 + 7 = 11.
        {"seven_bytes", "FF F1 4C 00 00 1F FC A0 99 00 A0 00 21 10 00", false, "21 10 04 05",
         "FF F1 4C 00 01 7F FC 21 10 04 05"},
        // All 15 bytes; frame length 19.
        {"whole_header", "FF F1 4C 00 00 1F FC A0 99 00 A0 00 21 10 00", true, "21 10 04 05",
         "FF F1 4C 00 02 7F FC A0 99 00 A0 00 21 10 00 21 10 04 05"},
        {"lc_44100_stereo", "FF F1 50 80 00 1F FC", true, "21 10", "FF F1 50 80 01 3F FC 21 10"},
        {"empty_payload", "FF F1 50 80 00 1F FC", false, "", "FF F1 50 80 00 FF FC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = MakePacket(Hex(c.payload));
        const auto header = ToBlob(Hex(c.header));
        const auto out = InsertADTSHeader(in, header, c.useHeaderSize);
        EXPECT_EQ(ToHex(PayloadOf(out)), ToHex(Hex(c.expected)));
        // Insertion has to build a new packet and set the length in a copy of the header, so that
        // both arguments can be used again by the caller.
        EXPECT_EQ(ToHex(PayloadOf(in)), ToHex(Hex(c.payload))) << "the given packet changed";
        EXPECT_EQ(ToHex(ToBytes(header)), ToHex(Hex(c.header))) << "the given header changed";
        ExpectSameProperties(out, in);
    }
}

TEST(ADTSPacket, RefusesHeadersAndPacketsItCannotFrame) {
    const auto header = ToBlob(Hex("FF F1 50 80 00 1F FC"));
    // 8184 + 7 is the largest frame_length; one byte more does not fit in 13 bits.
    EXPECT_EQ(InsertADTSHeader(MakePacket(Bytes(8184, 0x21)), header, true)->GetSize(), 8191u);
    EXPECT_QUORLEN_THROW(InsertADTSHeader(MakePacket(Bytes(8185, 0x21)), header, true),
                         "Packet data is too large for ADTS format!");
    // The three bad headers, six bytes long, without a sync word and null, share the description
    // used by SetADTSFrameLength. The short one is refused even with useHeaderSize false.
    const char* invalid = "Given ADTS header is not valid. Frame length cannot be set.";
    EXPECT_QUORLEN_THROW(
        InsertADTSHeader(MakePacket(Hex("21")), ToBlob(Hex("FF F1 50 80 00 1F")), false), invalid);
    EXPECT_QUORLEN_THROW(
        InsertADTSHeader(MakePacket(Hex("21")), ToBlob(Hex("12 10 00 00 00 00 00")), true),
        invalid);
    EXPECT_QUORLEN_THROW(InsertADTSHeader(MakePacket(Hex("21")), nullptr, true), invalid);
    EXPECT_QUORLEN_THROW(InsertADTSHeader(nullptr, header, true), "No packet given");
}

// The header's size comes from its bits and PCE, not from the frame length: 7, 7 + 2 = 9 and 7 + 8
// = 15 in the first three rows. At least one byte has to remain after removal, so a packet that is
// only a header is refused, and so is an empty one, where both sizes are 0. A non-empty packet
// without a sync word comes back with its payload unchanged. A cut PCE fails earlier, while the
// size is being worked out.
TEST(ADTSPacket, RemovesTheHeaderWithCRCAndPCE) {
    struct Case {
        const char* name;
        const char* payload;
        const char* expected;  // bytes, or the description when `fails`
        bool fails;
    };
    const Case cases[] = {
        {"plain", "FF F1 50 80 01 3F FC 21 10", "21 10", false},
        {"with_crc", "FF F0 50 80 01 7F FC 12 34 21 10", "21 10", false},
        {"with_pce", "FF F1 4C 00 02 7F FC A0 99 00 A0 00 21 10 00 21 10 04 05", "21 10 04 05",
         false},
        {"no_sync_word", "21 10 04", "21 10 04", false},
        {"only_a_header", "FF F1 50 80 00 FF FC", "The packet is smaller than header to remove",
         true},
        {"cut_crc_header", "FF F0 50 80 00 FF FC 12", "The packet is smaller than header to remove",
         true},
        {"empty", "", "The packet is smaller than header to remove", true},
        {"pce_cut_short", "FF F1 4C 00 02 7F FC A0 99 00", "Not enough data", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = MakePacket(Hex(c.payload));
        if (c.fails) {
            EXPECT_QUORLEN_THROW(RemoveADTSHeader(in), c.expected);
        } else {
            const auto out = RemoveADTSHeader(in);
            EXPECT_EQ(ToHex(PayloadOf(out)), ToHex(Hex(c.expected)));
            ExpectSameProperties(out, in);
        }
        // Also runs after a refusal, so a failed removal must leave the source packet as it was.
        EXPECT_EQ(ToHex(PayloadOf(in)), ToHex(Hex(c.payload))) << "the given packet changed";
    }
    EXPECT_QUORLEN_THROW(RemoveADTSHeader(nullptr), "No packet given");
}

// The frames are 7 + 7 = 14, 15 + 7 = 22 and 19 + 7 = 26 bytes long. Inserting and removing must
// agree on the header's size for each of them, or PCE bytes would stay in the payload or payload
// bytes would be lost. The payload must not be empty, because removal refuses a packet that holds
// only a header.
TEST(ADTSPacket, RemovingWhatWasInsertedGivesThePayloadBack) {
    const Bytes payload = Hex("21 10 04 05 60 8C 00");
    for (const char* header :
         {"FF F1 50 80 00 1F FC", "FF F1 4C 00 00 1F FC A0 99 00 A0 00 21 10 00",
          "FF F1 4C 00 00 1F FC A2 A0 88 04 A1 1D 80 4A 03 02 68 69"}) {
        SCOPED_TRACE(header);
        const auto framed = InsertADTSHeader(MakePacket(payload), ToBlob(Hex(header)), true);
        EXPECT_EQ(ToHex(PayloadOf(RemoveADTSHeader(framed))), ToHex(payload));
    }
}

// A packet of another implementation that has no FFmpeg packet underneath.
class PacketWithoutAVPacket final : public RefCounted<IDataPacket> {
  public:
    int64_t GetDuration() const override { return 0; }
    void SetDuration(int64_t) override {}
    int64_t GetTime() const override { return 0; }
    void SetTime(int64_t) override {}
    MediaType GetMediaType() const override { return MediaType::Audio; }
    size_t GetSize() const override { return m_blob->GetSize(); }
    const uint8_t* GetData() const override { return m_blob->GetData(); }
    int64_t GetDecodeTime() const override { return 0; }
    void SetDecodeTime(int64_t) override {}
    int GetStreamIndex() const override { return 0; }
    void SetStreamIndex(int) override {}
    int64_t GetPosition() const override { return -1; }
    void SetKeyFrame(bool) override {}
    bool IsKeyFrame() const override { return true; }
    bool IsDiscontinuity() const override { return false; }
    void SetDiscontinuity(bool) override {}
    bool IsCorrupt() const override { return false; }
    // This null is what the test is about: there is no FFmpeg packet to copy properties from. The
    // other overrides return fixed values or do nothing, just enough to make the class concrete.
    const AVPacket* GetAVPacket() const override { return nullptr; }
    const uint8_t* GetSideData(AVPacketSideDataType, size_t*) const override { return nullptr; }
    boost::intrusive_ptr<IDataPacket> Clone() const override { return nullptr; }
    boost::intrusive_ptr<IBlob> GetBlob() const override { return m_blob; }

  private:
    // A complete frame: seven header bytes with length 9 (01 3F) and two of payload.
    // RemoveADTSHeader would accept these bytes in an ordinary packet, so its refusal can only
    // come from the missing properties.
    boost::intrusive_ptr<IBlob> m_blob = ToBlob(Hex("FF F1 50 80 01 3F FC 21 10"));
};

// Both directions build a new packet and copy the properties onto it. They have to throw when that
// copy is impossible, because a packet returned without its times and flags would look valid to
// the caller.
TEST(ADTSPacket, APacketWithoutPropertiesToCopyIsRefused) {
    boost::intrusive_ptr<IDataPacket> packet(new PacketWithoutAVPacket);
    EXPECT_QUORLEN_THROW(RemoveADTSHeader(packet), "Can't copy packet properties");
    EXPECT_QUORLEN_THROW(InsertADTSHeader(packet, ToBlob(Hex("FF F1 50 80 00 1F FC")), true),
                         "Can't copy packet properties");
}

}  // namespace
}  // namespace Quorlen::Proc::CodecParsers::Test
