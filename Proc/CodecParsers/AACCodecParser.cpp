/*
 * Parses and builds AAC framing bit by bit, turning ADTS headers and AudioSpecificConfig blocks
 * into small records and back into bytes. Conversion between the formats runs bytes to record,
 * record to record, then record to bytes, with the checks spread over those steps. A program
 * config element travels through the records as a blob and is copied field by field, because its
 * fill bits depend on where it starts. The packet functions at the end use the header functions to
 * find, size and patch the framing around a payload. A header is first written with frame length 0
 * and needs SetADTSFrameLength once the payload size is known.
 */
#include "Proc/CodecParsers/AACCodecParser.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "Quorlen/Core/DataBitInput.h"
#include "Quorlen/Core/DataBitOutput.h"
#include "Quorlen/Core/DataInputMemory.h"
#include "Quorlen/Core/DataOutputString.h"
#include "Quorlen/Exception.h"
#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/FFmpeg/Objects.h"
#include "Quorlen/Proc/BlobFF.h"
#include "Quorlen/Proc/DataPacketFF.h"
#include "Quorlen/Throw.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace Quorlen::Proc::CodecParsers {

namespace {

using Core::DataBitInput;
using Core::DataBitOutput;

// The fixed and variable header fields add up to 56 bits, so the header ends on a byte boundary
// and whatever follows starts byte aligned.
constexpr size_t kADTSHeaderSize = 7;
constexpr size_t kADTSCRCSize = 2;
constexpr uint32_t kIdPCE = 5;
constexpr uint32_t kObjectTypeEscape = 31;
constexpr uint8_t kObjectTypeSBR = 5;
constexpr uint8_t kObjectTypePS = 29;
constexpr uint8_t kObjectTypeERBSAC = 22;
constexpr uint8_t kObjectTypeALS = 36;
constexpr uint8_t kSamplingIndexExplicit = 15;
constexpr uint32_t kMaxSampleRate = 96000;
constexpr uint8_t kMaxChannelConfig = 7;
// The frame_length field has 13 bits, so the limit is 8191 bytes, and it counts the header as well
// as the payload.
constexpr unsigned kMaxADTSFrameLength = (1u << 13) - 1;

// Sixteen entries cover every value of a 4-bit index, so a freshly read index can be looked up
// without a range check. The zeros mark indices that have no rate of their own; 15 announces an
// explicit rate in an AudioSpecificConfig.
constexpr std::array<uint32_t, 16> kSampleRates = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
    16000, 12000, 11025, 8000,  7350,  0,     0,     0,
};

// One byte that stands in for a null block, so that readers are never made over a null pointer.
const uint8_t kNoData = 0;

DataBitInput MakeReader(const uint8_t* data, size_t size) {
    return DataBitInput(Core::DataInputMemory::Create(size == 0 ? &kNoData : data, size));
}

boost::intrusive_ptr<IBlob> ToBlob(const std::string& bytes) {
    return BlobFF::Create(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Writes a field of up to 32 bits; the writer takes at most 8 bits at a time.
void WriteBits(DataBitOutput& out, uint32_t value, unsigned count) {
    // Chunks go out from the most significant end. A 24-bit 48000 (0x00BB80) is written as 0x00,
    // 0xBB and 0x80, with left going 16, 8, 0; a count of 0 writes nothing.
    for (unsigned left = count; left > 0;) {
        const unsigned chunk = left > 8 ? 8 : left;
        left -= chunk;
        out.WriteBits(static_cast<uint8_t>(value >> left), chunk);
    }
}

// Returns the value it copied, so that CopyPCE can use the counts and flags to decide which fields
// come next.
uint32_t CopyBits(DataBitInput& in, DataBitOutput& out, unsigned count) {
    const uint32_t value = in.ReadBits(count);
    WriteBits(out, value, count);
    return value;
}

// Copies one program_config_element (after its element id). Both sides align at
// byte_alignment() to their own first bit, so the caller decides what the fill is relative to by
// where the reader and the writer start.
void CopyPCE(DataBitInput& in, DataBitOutput& out) {
    CopyBits(in, out, 4);                        /* element_instance_tag */
    CopyBits(in, out, 2);                        /* object_type */
    CopyBits(in, out, 4);                        /* sampling_frequency_index */
    // These counts decide how many entries are copied further down, so they must be kept from the
    // same pass that copies them; the reader does not go back.
    const uint32_t front = CopyBits(in, out, 4); /* num_front_channel_elements */
    const uint32_t side = CopyBits(in, out, 4);  /* num_side_channel_elements */
    const uint32_t back = CopyBits(in, out, 4);  /* num_back_channel_elements */
    const uint32_t lfe = CopyBits(in, out, 2);   /* num_lfe_channel_elements */
    const uint32_t assoc = CopyBits(in, out, 3); /* num_assoc_data_elements */
    const uint32_t cc = CopyBits(in, out, 4);    /* num_valid_cc_elements */

    if (CopyBits(in, out, 1)) { /* mono_mixdown_present */
        CopyBits(in, out, 4);   /* mono_mixdown_element_number */
    }
    if (CopyBits(in, out, 1)) { /* stereo_mixdown_present */
        CopyBits(in, out, 4);   /* stereo_mixdown_element_number */
    }
    if (CopyBits(in, out, 1)) { /* matrix_mixdown_idx_present */
        CopyBits(in, out, 2);   /* matrix_mixdown_idx */
        CopyBits(in, out, 1);   /* pseudo_surround_enable */
    }

    // Front, side and back entries lie one after another with the same 5-bit layout, so one loop
    // over the sum (at most 45) copies the three lists in order.
    for (uint32_t i = 0; i < front + side + back; ++i) {
        CopyBits(in, out, 1); /* {front,side,back}_element_is_cpe */
        CopyBits(in, out, 4); /* {front,side,back}_element_tag_select */
    }
    for (uint32_t i = 0; i < lfe; ++i) {
        CopyBits(in, out, 4); /* lfe_element_tag_select */
    }
    for (uint32_t i = 0; i < assoc; ++i) {
        CopyBits(in, out, 4); /* assoc_data_element_tag_select */
    }
    for (uint32_t i = 0; i < cc; ++i) {
        CopyBits(in, out, 1); /* cc_element_is_ind_sw */
        CopyBits(in, out, 4); /* valid_cc_element_tag_select */
    }

    // The two sides may need different amounts of fill, so the reader's fill is dropped and the
    // writer makes its own. With one front entry and no mixdown the fields take 39 bits: a writer
    // that began on a byte boundary adds 1 bit, one that began after a 3-bit element id stands at
    // 42 and adds 6.
    out.Flush();      /* byte_alignment() */
    in.AlignToByte(); /* byte_alignment() */

    // The length is a single byte, so the comment has at most 255 bytes, and the element ends on a
    // byte boundary on both sides.
    const uint32_t commentBytes = CopyBits(in, out, 8); /* comment_field_bytes */
    for (uint32_t i = 0; i < commentBytes; ++i) {
        CopyBits(in, out, 8); /* comment_field_data */
    }
}

uint8_t ReadObjectType(DataBitInput& in) {
    uint32_t objectType = in.ReadBits(5); /* audioObjectType */
    // Five bits reach only 30, as 31 is the escape. Type 42 is stored as 31 followed by 10, and
    // the largest result is 32 + 63 = 95, which fits the 8-bit return value.
    if (objectType == kObjectTypeEscape) {
        objectType = 32 + in.ReadBits(6); /* audioObjectTypeExt */
    }
    return static_cast<uint8_t>(objectType);
}

using FFmpeg::PacketPtr;

// Fails when the packet has no AVPacket behind it as well as when FFmpeg reports an error. The
// properties are things such as timestamps, flags and side data; the payload is not among them, so
// callers fill it in themselves.
bool CopyProps(AVPacket* out, const IDataPacket& packet) {
    const AVPacket* source = packet.GetAVPacket();
    return source && av_packet_copy_props(out, source) == 0;
}

}  // namespace

// --- ADTS headers --------------------------------------------------------------------------------

bool HasADTSSyncWord(const uint8_t* data, size_t size) {
    // The size test comes first, so a null pointer with size 0 is not read.
    return size >= 2 && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0;
}

bool StartsWithPCE(const uint8_t* data, size_t size) {
    return size >= 1 && (data[0] >> 5) == kIdPCE;
}

// Fields are read strictly in stream order, so each skip matters: leaving one out would shift
// every later field. On return the record holds only values that passed the checks below.
ADTSHeader DataToADTSHeader(const uint8_t* data, size_t size) {
    DataBitInput in = MakeReader(data, size);
    ADTSHeader header;

    if (in.ReadBits(12) != 0xFFF) { /* syncword */
        QUORLEN_THROW(Quorlen::Exception, "Invalid data - no sync word found");
    }
    in.SkipBits(1);                           /* ID */
    in.SkipBits(2);                           /* layer */
    header.protectionAbsent = in.ReadBits(1); /* protection_absent */
    // The field stores the object type minus one, so the 2-bit values 0 to 3 become types 1 to 4;
    // ADTSHeaderToData subtracts the one again.
    header.objectType = in.ReadBits(2) + 1;   /* profile_ObjectType */
    header.samplingIndex = in.ReadBits(4);    /* sampling_frequency_index */
    // Only 15 is refused, since ADTS has no room for an explicit rate. Indices 13 and 14 pass and
    // give a sample rate of 0.
    if (header.samplingIndex > 14) {
        QUORLEN_THROW(Quorlen::Exception, "Invalid frequency index");
    }
    in.SkipBits(1);                          /* private_bit */
    header.channelConfig = in.ReadBits(3);   /* channel_configuration */
    in.SkipBits(1);                          /* original_copy */
    in.SkipBits(1);                          /* home */
    in.SkipBits(1);                          /* copyright_identification_bit */
    in.SkipBits(1);                          /* copyright_identification_start */
    // The length includes the header itself, so a value below 7 cannot describe a frame.
    if (in.ReadBits(13) < kADTSHeaderSize) { /* frame_length */
        QUORLEN_THROW(Quorlen::Exception, "Frame length is smaller than ADTS header size!");
    }
    in.SkipBits(11);                               /* adts_buffer_fullness */
    const uint32_t rawDataBlocks = in.ReadBits(2); /* number_of_raw_data_blocks_in_frame */
    // The field holds the number of blocks minus one, so 1 already means two blocks. With a CRC
    // such frames carry extra block positions before the check word, and the fixed 16-bit skip
    // below would then land in the wrong place.
    if (!header.protectionAbsent && rawDataBlocks >= 1) {
        QUORLEN_THROW(Quorlen::Exception, "Multiple RDBs per frame with CRC");
    }

    // A header handed over alone (as ExtractADTSHeader gives it) has no element to look at.
    if (header.channelConfig == 0 && in.GetBitsLeft() > 0) {
        if (!header.protectionAbsent) {
            in.SkipBits(16); /* crc_check */
        }
        // The comparison consumes the 3-bit id, which leaves the reader exactly where ReadPCE
        // expects it. When another element comes first, pce stays empty and the record cannot be
        // written back, because ADTSHeaderToData demands a PCE for channel configuration 0.
        if (in.GetBitsLeft() > 0 && in.ReadBits(3) == kIdPCE) { /* id_syn_ele */
            header.pce = ReadPCE(in);
        }
    }

    header.sampleRate = kSampleRates[header.samplingIndex];
    return header;
}

boost::intrusive_ptr<IBlob> ADTSHeaderToData(const ADTSHeader& header) {
    // A wrong value would silently land in a neighbouring field or a wrong profile.
    if (header.objectType < 1 || header.objectType > 4) {
        QUORLEN_THROW(Quorlen::Exception, "Given MPEG-4 AOT is not allowed in ADTS");
    }
    if (header.samplingIndex >= kSamplingIndexExplicit) {
        QUORLEN_THROW(Quorlen::Exception, "Illegal sample rate index for ADTS");
    }
    if (header.channelConfig > kMaxChannelConfig) {
        QUORLEN_THROW(Quorlen::Exception, "Invalid channel configuration");
    }
    if (header.channelConfig == 0 && !header.pce) {
        QUORLEN_THROW(Quorlen::Exception, "PCE data not found");
    }

    std::string bytes;
    {
        // The writer lives in its own scope, so it is gone before the finished string is copied
        // into a blob.
        DataBitOutput out(Core::DataOutputString::Create(bytes));
        // The 12-bit sync word is split into 4 and 8 bits because one call takes at most 8;
        // frame_length and the buffer fullness are split for the same reason.
        out.WriteBits(0xF, 4);  /* syncword */
        out.WriteBits(0xFF, 8); /* syncword */
        out.WriteBits(0, 1);    /* ID */
        out.WriteBits(0, 2);    /* layer */
        // No CRC word is written, so the header must not promise one.
        out.WriteBits(1, 1);                     /* protection_absent */
        out.WriteBits(header.objectType - 1, 2); /* profile_ObjectType */
        out.WriteBits(header.samplingIndex, 4);  /* sampling_frequency_index */
        out.WriteBits(0, 1);                     /* private_bit */
        out.WriteBits(header.channelConfig, 3);  /* channel_configuration */
        out.WriteBits(0, 1);                     /* original_copy */
        out.WriteBits(0, 1);                     /* home */
        out.WriteBits(0, 1);                     /* copyright_identification_bit */
        out.WriteBits(0, 1);                     /* copyright_identification_start */
        // The length stays 0 because the payload is not known here. SetADTSFrameLength overwrites
        // these 13 bits later.
        out.WriteBits(0, 5);                     /* frame_length */
        out.WriteBits(0, 8);                     /* frame_length */
        out.WriteBits(0x7, 3);                   /* adts_buffer_fullness */
        out.WriteBits(0xFF, 8);                  /* adts_buffer_fullness */
        out.WriteBits(0, 2);                     /* number_of_raw_data_blocks_in_frame */
        // Exactly 56 bits have been written, so this adds no fill, and the element id below starts
        // at byte 7.
        out.Flush();

        if (header.channelConfig == 0) {
            out.WriteBits(kIdPCE, 3); /* id_syn_ele */
            // Rewritten rather than copied as bytes, so that its fill bits align to the raw data
            // block (the header is whole bytes), as a decoder reads them.
            DataBitInput pce = MakeReader(header.pce->GetData(), header.pce->GetSize());
            CopyPCE(pce, out);
        }
        out.Flush();
    }
    return ToBlob(bytes);
}

// Patches the length into the bytes without parsing the header again, so a PCE behind the first 7
// bytes is carried along unchanged. A null header counts as size 0 and is refused like a short
// one.
boost::intrusive_ptr<IBlob> SetADTSFrameLength(const boost::intrusive_ptr<IBlob>& header,
                                               unsigned frameLength) {
    const size_t size = header ? header->GetSize() : 0;
    if (size < 2 || !HasADTSSyncWord(header->GetData(), size) || size < kADTSHeaderSize) {
        QUORLEN_THROW(Quorlen::Exception,
                      "Given ADTS header is not valid. Frame length cannot be set.");
    }
    boost::intrusive_ptr<IBlob> copy = BlobFF::Create(header->GetData(), size);
    // The largest payload that still fits behind a plain 7-byte header is 8191 - 7 = 8184 bytes.
    if (frameLength > kMaxADTSFrameLength) {
        QUORLEN_THROW(Quorlen::Exception, "Packet data is too large for ADTS format!");
    }
    // The field starts at bit 30, so it covers the low 2 bits of byte 3, all of byte 4 and the top
    // 3 bits of byte 5. A length of 2500 gives 1, 0x38 and 4 (1 * 2048 + 56 * 8 + 4). The masks
    // keep the neighbouring channel and buffer fullness bits.
    uint8_t* bytes = copy->GetWritableData();
    /* frame_length */
    bytes[3] = static_cast<uint8_t>((bytes[3] & 0xFC) | ((frameLength >> 11) & 0x03));
    bytes[4] = static_cast<uint8_t>((frameLength >> 3) & 0xFF);
    bytes[5] = static_cast<uint8_t>((bytes[5] & 0x1F) | ((frameLength & 0x07) << 5));
    return copy;
}

uint8_t SampleRateToSamplingIndex(uint32_t rate) {
    for (size_t index = 0; index < kSampleRates.size(); ++index) {
        // Only an exact match counts: 44100 gives 4, while 44000 is not rounded and ends in the
        // exception.
        if (kSampleRates[index] == rate) {
            return static_cast<uint8_t>(index);
        }
    }
    QUORLEN_THROW(Quorlen::Exception, "Invalid sample rate value");
}

uint32_t SamplingIndexToSampleRate(uint8_t index) {
    if (index >= kSampleRates.size()) {
        QUORLEN_THROW(Quorlen::Exception, "Invalid sample rate index");
    }
    return kSampleRates[index];
}

size_t GetADTSHeaderSize(const uint8_t* data, size_t size) {
    if (!HasADTSSyncWord(data, size)) {
        return 0;
    }
    // The lowest bit of the second byte is protection_absent; when it is clear, a 2-byte CRC word
    // follows the header.
    size_t headerSize = (data[1] & 0x01) ? kADTSHeaderSize : kADTSHeaderSize + kADTSCRCSize;
    // The decision rests on the element id alone, not on the channel configuration, so a leading
    // PCE counts as framing whatever the header says about channels.
    if (size > headerSize && StartsWithPCE(data + headerSize, size - headerSize)) {
        DataBitInput in = MakeReader(data + headerSize, size - headerSize);
        in.SkipBits(3); /* id_syn_ele */
        // Called only to move the reader past the element; the blob it returns is dropped. The
        // reader was made at the first byte after the header, so its alignment matches that of the
        // raw data block.
        ReadPCE(in);
        // For the 39-bit element with an empty comment, 3 + 39 bits are filled to 48 and the
        // comment length brings them to 56. That is 7 bytes, so a header without CRC counts as 14
        // in total.
        headerSize += (in.GetBitPosition() + 7) / 8;
    }
    return headerSize;
}

boost::intrusive_ptr<IBlob> ExtractADTSHeader(const AVPacket* packet) {
    // FFmpeg keeps the size as a signed int; testing it against 2 first also turns away negative
    // values before the conversion to size_t.
    if (!packet || packet->size < 2 || !HasADTSSyncWord(packet->data, packet->size)) {
        return nullptr;
    }
    const size_t size = static_cast<size_t>(packet->size);
    const size_t headerSize = GetADTSHeaderSize(packet->data, size);
    // A packet of 5 bytes with a sync word and no CRC still reports a header of 7 bytes, so
    // without this test the copy would read past the packet.
    if (headerSize > size) {
        QUORLEN_THROW(Quorlen::Exception, "The packet is smaller than its ADTS header");
    }
    return BlobFF::Create(packet->data, headerSize);
}

// The writer starts on an empty string, which gives the element one normal form whatever bit
// offset it was read from. ADTSHeaderToData and AudioSpecificConfigToData rely on that when they
// read the blob from its first bit.
boost::intrusive_ptr<IBlob> ReadPCE(DataBitInput& reader) {
    std::string bytes;
    {
        DataBitOutput out(Core::DataOutputString::Create(bytes));
        CopyPCE(reader, out);
        out.Flush();
    }
    return ToBlob(bytes);
}

// --- AudioSpecificConfig -------------------------------------------------------------------------

AudioSpecificConfig DataToAudioSpecificConfig(const uint8_t* data, size_t size) {
    DataBitInput in = MakeReader(data, size);
    AudioSpecificConfig config;

    config.objectType = ReadObjectType(in);
    config.samplingIndex = in.ReadBits(4); /* samplingFrequencyIndex */
    if (config.samplingIndex == kSamplingIndexExplicit) {
        config.sampleRate = in.ReadBits(24); /* samplingFrequency */
    } else {
        config.sampleRate = kSampleRates[config.samplingIndex];
    }
    // The table ends at 96000, so only an explicit 24-bit rate can fail here.
    if (config.sampleRate > kMaxSampleRate) {
        QUORLEN_THROW(Quorlen::Exception, "Invalid sample rate");
    }
    config.channelConfig = in.ReadBits(4); /* channelConfiguration */
    // The field has 4 bits, so 8 to 15 can appear in the data although they are refused.
    if (config.channelConfig > kMaxChannelConfig) {
        QUORLEN_THROW(Quorlen::Exception, "Invalid channel configuration");
    }

    // With SBR or PS the first type only announces an extension, and the real core type follows
    // the extension rate. A stream of type 5 around type 2 ends up as objectType 2, while
    // sampleRate and samplingIndex keep the core values read above.
    if (config.objectType == kObjectTypeSBR || config.objectType == kObjectTypePS) {
        if (in.ReadBits(4) == kSamplingIndexExplicit) { /* extensionSamplingFrequencyIndex */
            in.SkipBits(24);                            /* extensionSamplingFrequency */
        }
        config.objectType = ReadObjectType(in);
        if (config.objectType == kObjectTypeERBSAC) {
            in.SkipBits(4); /* extensionChannelConfiguration */
        }
    }
    if (config.objectType == kObjectTypeALS) {
        in.SkipBits(5);                    /* fillBits */
        if (in.ReadBits(24) != 0x414C53) { /* als_id: "ALS" */
            in.SkipBits(24);
        }
    }

    const uint64_t position = in.GetBitPosition();
    if (config.channelConfig == 0) {
        // Passes the whole block with a bit position instead of the reader, since the PCE's
        // alignment has to be counted from the first bit of the block.
        config.pce = ExtractPCEFromASCExtradata(data, size, position);
    }
    return config;
}

boost::intrusive_ptr<IBlob> AudioSpecificConfigToData(const AudioSpecificConfig& config) {
    // 31 is the escape itself; the escape reaches 32 + 63.
    if (config.objectType == kObjectTypeEscape || config.objectType > 32 + 63) {
        QUORLEN_THROW(Quorlen::Exception, "Invalid object type");
    }
    // Their configuration (extension rate and object type, ALS parameters) is not in the record.
    if (config.objectType == kObjectTypeSBR || config.objectType == kObjectTypePS ||
        config.objectType == kObjectTypeALS) {
        QUORLEN_THROW(Quorlen::Exception,
                      "Object type cannot be written without its configuration");
    }
    // The field has 4 bits, so a larger index could not be written faithfully.
    if (config.samplingIndex > kSamplingIndexExplicit) {
        QUORLEN_THROW(Quorlen::Exception, "Invalid frequency index");
    }
    // The rate goes into the output only with index 15. For other indices the table entry is
    // implied and the sampleRate member is ignored.
    if (config.samplingIndex == kSamplingIndexExplicit && config.sampleRate > kMaxSampleRate) {
        QUORLEN_THROW(Quorlen::Exception, "Invalid sample rate");
    }
    if (config.channelConfig > kMaxChannelConfig) {
        QUORLEN_THROW(Quorlen::Exception, "Invalid channel configuration");
    }
    if (config.channelConfig == 0 && !config.pce) {
        QUORLEN_THROW(Quorlen::Exception, "PCE data not found");
    }

    std::string bytes;
    {
        DataBitOutput out(Core::DataOutputString::Create(bytes));
        if (config.objectType > kObjectTypeEscape) {
            out.WriteBits(kObjectTypeEscape, 5);      /* audioObjectType */
            out.WriteBits(config.objectType - 32, 6); /* audioObjectTypeExt */
        } else {
            out.WriteBits(config.objectType, 5); /* audioObjectType */
        }
        out.WriteBits(config.samplingIndex, 4); /* samplingFrequencyIndex */
        if (config.samplingIndex == kSamplingIndexExplicit) {
            WriteBits(out, config.sampleRate, 24); /* samplingFrequency */
        }
        out.WriteBits(config.channelConfig, 4); /* channelConfiguration */
        // The record has no place for these three flags, so they are written as 0 whatever the
        // source block said. For type 2, index 4 and 2 channels the result is 16 bits, 0x12 0x10.
        out.WriteBits(0, 1);                    /* frameLengthFlag */
        out.WriteBits(0, 1);                    /* dependsOnCoreCoder */
        out.WriteBits(0, 1);                    /* extensionFlag */
        if (config.channelConfig == 0) {
            // Rewritten so that its fill bits align to the start of the AudioSpecificConfig even
            // when the escapes leave the PCE off a byte boundary.
            DataBitInput pce = MakeReader(config.pce->GetData(), config.pce->GetSize());
            CopyPCE(pce, out);
        }
        // Fills the last byte where needed: an escaped type with a table rate and no PCE takes 5 +
        // 6 + 4 + 4 + 3 = 22 bits, so 2 fill bits are added.
        out.Flush();
    }
    return ToBlob(bytes);
}

boost::intrusive_ptr<IBlob> ExtractPCEFromASCExtradata(const uint8_t* data, size_t size,
                                                       uint64_t bitPosition) {
    const uint64_t flagsEnd = bitPosition + 3;
    // The first test catches a position so large that adding 3 wraps around. The second wants at
    // least one bit after the flags: a 2-byte block whose channel field ends at bit 13 gives 16 >=
    // 16 and is refused.
    if (flagsEnd < bitPosition || flagsEnd >= static_cast<uint64_t>(size) * 8) {
        QUORLEN_THROW(Quorlen::Exception, "Invalid PCE data");
    }
    // A new reader from the start of the block, not from bitPosition, so that the alignment inside
    // ReadPCE counts from the start of the configuration.
    DataBitInput in = MakeReader(data, size);
    in.SkipBits(bitPosition); /* the configuration read so far */
    in.SkipBits(1);           /* frameLengthFlag */
    in.SkipBits(1);           /* dependsOnCoreCoder */
    in.SkipBits(1);           /* extensionFlag */
    return ReadPCE(in);
}

// Works on records only; protectionAbsent has no counterpart and is dropped. The PCE blob is
// shared by both records, not copied.
AudioSpecificConfig ADTStoASC(const ADTSHeader& header) {
    if (header.channelConfig == 0 && !header.pce) {
        QUORLEN_THROW(Quorlen::Exception, "PCE data not found");
    }
    if (header.samplingIndex >= 16) {
        QUORLEN_THROW(Quorlen::Exception, "Illegal sample rate index for ASC");
    }
    AudioSpecificConfig config;
    config.sampleRate = header.sampleRate;
    config.objectType = header.objectType;
    config.samplingIndex = header.samplingIndex;
    config.channelConfig = header.channelConfig;
    config.pce = header.pce;
    return config;
}

boost::intrusive_ptr<IBlob> ADTStoASC(const boost::intrusive_ptr<IBlob>& adts) {
    if (!adts || !HasADTSSyncWord(adts->GetData(), adts->GetSize())) {
        return BlobFF::Create(nullptr, 0);
    }
    // A parsed ADTS header has an object type from 1 to 4, so the types that
    // AudioSpecificConfigToData refuses cannot come up on this path.
    return AudioSpecificConfigToData(ADTStoASC(DataToADTSHeader(adts->GetData(), adts->GetSize())));
}

ADTSHeader ASCtoADTS(const AudioSpecificConfig& config) {
    // Object types 1 to 3 are ADTS profiles 0 to 2; 0 has no profile at all.
    if (config.objectType > 3 || config.objectType == 0) {
        QUORLEN_THROW(Quorlen::Exception, "Given MPEG-4 AOT is not allowed in ADTS");
    }
    // An explicit rate is refused even if its value is in the table, because the index is not
    // looked up again here.
    if (config.samplingIndex >= kSamplingIndexExplicit) {
        QUORLEN_THROW(Quorlen::Exception, "Illegal sample rate index for ADTS");
    }
    if (config.channelConfig == 0 && !config.pce) {
        QUORLEN_THROW(Quorlen::Exception, "PCE data not found");
    }
    ADTSHeader header;
    header.sampleRate = config.sampleRate;
    header.objectType = config.objectType;
    header.samplingIndex = config.samplingIndex;
    header.channelConfig = config.channelConfig;
    header.pce = config.pce;
    // ADTSHeaderToData writes no CRC, so the record says the same.
    header.protectionAbsent = 1;
    return header;
}

boost::intrusive_ptr<IBlob> ASCtoADTS(const boost::intrusive_ptr<IBlob>& asc) {
    if (!asc) {
        // A null blob is parsed as an empty block and so ends in the exception for data that is
        // cut short, not in an empty result.
        return ADTSHeaderToData(ASCtoADTS(DataToAudioSpecificConfig(nullptr, 0)));
    }
    return ADTSHeaderToData(ASCtoADTS(DataToAudioSpecificConfig(asc->GetData(), asc->GetSize())));
}

// --- Packets -------------------------------------------------------------------------------------

boost::intrusive_ptr<IDataPacket> InsertADTSHeader(const boost::intrusive_ptr<IDataPacket>& packet,
                                                   const boost::intrusive_ptr<IBlob>& header,
                                                   bool useHeaderSize) {
    if (!packet) {
        QUORLEN_THROW(Quorlen::Exception, "No packet given");
    }
    // Without useHeaderSize a PCE behind the first 7 bytes is left out of the new packet. A null
    // header also gives 7 here, but SetADTSFrameLength then refuses it.
    const size_t headerSize = useHeaderSize && header ? header->GetSize() : kADTSHeaderSize;
    const boost::intrusive_ptr<IBlob> payload = packet->GetBlob();
    const size_t payloadSize = payload ? payload->GetSize() : 0;

    // The smart pointer owns the packet until release() below, so it is freed if one of the checks
    // in between throws.
    PacketPtr out(FFmpeg::CreatePacket(payloadSize + headerSize));
    if (!out) {
        QUORLEN_THROW(Quorlen::Exception, "Can't allocate new AVPacket");
    }
    if (!CopyProps(out.get(), *packet)) {
        QUORLEN_THROW(Quorlen::Exception, "Can't copy packet properties");
    }
    // The size of the new packet already includes the header: 1000 payload bytes behind 7 header
    // bytes give a frame length of 1007. Totals above 8191 throw here.
    const boost::intrusive_ptr<IBlob> framed =
        SetADTSFrameLength(header, static_cast<unsigned>(out->size));
    // A header shorter than the size asked for would be read past its end.
    if (framed->GetSize() < headerSize) {
        QUORLEN_THROW(Quorlen::Exception,
                      "Given ADTS header is not valid. Frame length cannot be set.");
    }

    std::memcpy(out->data, framed->GetData(), headerSize);
    if (payloadSize > 0) {
        std::memcpy(out->data + headerSize, payload->GetData(), payloadSize);
    }
    return DataPacketFF::Create(out.release(), MediaType::Audio, packet->GetTime(),
                                packet->GetDecodeTime(), packet->GetDuration());
}

boost::intrusive_ptr<IDataPacket> RemoveADTSHeader(
    const boost::intrusive_ptr<IDataPacket>& packet) {
    if (!packet) {
        QUORLEN_THROW(Quorlen::Exception, "No packet given");
    }
    const boost::intrusive_ptr<IBlob> payload = packet->GetBlob();
    // A missing payload is treated as an empty one: the header size is then 0 and the test below
    // throws.
    const uint8_t* data = payload ? payload->GetData() : &kNoData;
    const size_t size = payload ? payload->GetSize() : 0;
    const size_t headerSize = GetADTSHeaderSize(data, size);
    // Equality is refused too, so a packet that holds nothing but its header, or nothing at all,
    // throws instead of giving an empty packet.
    if (size <= headerSize) {
        QUORLEN_THROW(Quorlen::Exception, "The packet is smaller than header to remove");
    }

    PacketPtr out(FFmpeg::CreatePacket(size - headerSize));
    if (!out) {
        QUORLEN_THROW(Quorlen::Exception, "Can't allocate new AVPacket");
    }
    if (!CopyProps(out.get(), *packet)) {
        QUORLEN_THROW(Quorlen::Exception, "Can't copy packet properties");
    }
    std::memcpy(out->data, data + headerSize, size - headerSize);
    // release() hands the raw packet over to the new data packet; the smart pointer must not free
    // it afterwards.
    return DataPacketFF::Create(out.release(), MediaType::Audio, packet->GetTime(),
                                packet->GetDecodeTime(), packet->GetDuration());
}

}  // namespace Quorlen::Proc::CodecParsers
