// AAC bit-stream utilities: recognise, read and write ADTS frame headers (ISO/IEC 13818-7 and
// 14496-3) and MPEG-4 AudioSpecificConfig records, convert between the two, and add or remove the
// ADTS header of a compressed packet. The transform driver uses them to recognise ADTS extradata
// and to give a decoder the framing it asks for.
//
// All functions are free, synchronous and keep no state. Every failure throws Quorlen::Exception
// with a fixed description; no partial result is returned, and no function reads outside the block
// it is given (a block cut short ends in an exception).
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Core/DataBitInput.h"
#include "Quorlen/Proc/IBlob.h"
#include "Quorlen/Proc/IDataPacket.h"

extern "C" {
struct AVPacket;
}

namespace Quorlen::Proc::CodecParsers {

// What is kept of an ADTS header. The frame length, buffer fullness and raw data block count are
// checked when reading but not kept.
struct ADTSHeader {
    uint32_t sampleRate = 0;    // from the sampling-index table; 0 for indices 13 and 14
    uint8_t objectType = 0;     // MPEG-4 audio object type = ADTS profile + 1
    uint8_t samplingIndex = 0;  // sampling_frequency_index, 0 to 14
    uint8_t protectionAbsent = 1;
    uint8_t channelConfig = 0;  // channel_configuration, 0 to 7
    // The program config element (as made by ReadPCE) when channelConfig is 0; empty otherwise.
    boost::intrusive_ptr<IBlob> pce;
};

// What is kept of an MPEG-4 AudioSpecificConfig.
struct AudioSpecificConfig {
    uint32_t sampleRate = 0;    // table entry, or the explicit frequency when samplingIndex is 15
    uint8_t objectType = 0;     // for SBR and PS, the object type that follows the extension
    uint8_t samplingIndex = 0;  // samplingFrequencyIndex, 0 to 15
    uint8_t channelConfig = 0;  // channelConfiguration, 0 to 7
    boost::intrusive_ptr<IBlob> pce;
};

// --- ADTS headers --------------------------------------------------------------------------------

// True when the block starts with the 12-bit ADTS sync word 0xFFF.
bool HasADTSSyncWord(const uint8_t* data, size_t size);

// True when the block starts with the element id of a program config element (ID_PCE, 5).
bool StartsWithPCE(const uint8_t* data, size_t size);

// Reads the header at the start of the block, and the PCE that follows it when the channel
// configuration is 0. A block that ends right after the header (and its CRC word) has no PCE.
ADTSHeader DataToADTSHeader(const uint8_t* data, size_t size);

// Writes a 7-byte header with frame length 0 (see SetADTSFrameLength) and, for channel
// configuration 0, the element id and the PCE, its fill bits aligned to the raw data block. No
// CRC word is ever written, so the header always says protection_absent = 1 whatever the record
// holds.
boost::intrusive_ptr<IBlob> ADTSHeaderToData(const ADTSHeader& header);

// A copy of the header with frame_length set to the given length (header, PCE and payload). The
// given blob is not changed.
boost::intrusive_ptr<IBlob> SetADTSFrameLength(const boost::intrusive_ptr<IBlob>& header,
                                               unsigned frameLength);

// The first sampling index whose table entry is the rate (0 gives 13).
uint8_t SampleRateToSamplingIndex(uint32_t rate);

// The table entry of the index (0 for 13, 14 and 15).
uint32_t SamplingIndexToSampleRate(uint8_t index);

// Bytes of ADTS framing at the start of the block: 0 without a sync word, else 7 or 9 (with the
// CRC word) plus a PCE that follows. The result may exceed the size of a block that is cut short.
size_t GetADTSHeaderSize(const uint8_t* data, size_t size);

// A copy of the packet's ADTS header and leading PCE; empty when the packet has no sync word.
// Throws when the packet is shorter than that header.
boost::intrusive_ptr<IBlob> ExtractADTSHeader(const AVPacket* packet);

// Copies one program_config_element, whose element id the reader has already passed, into a new
// blob. The blob's fill bits are aligned from its own first bit; the reader skips to its own byte
// boundary at the element's byte_alignment().
boost::intrusive_ptr<IBlob> ReadPCE(Quorlen::Core::DataBitInput& reader);

// --- AudioSpecificConfig -------------------------------------------------------------------------

AudioSpecificConfig DataToAudioSpecificConfig(const uint8_t* data, size_t size);

// Writes the record with the escape for object types above 30 and the explicit frequency for
// index 15, so that every record DataToAudioSpecificConfig gives can be written back. Refuses
// object types whose configuration the record does not hold (SBR 5, PS 29, ALS 36).
boost::intrusive_ptr<IBlob> AudioSpecificConfigToData(const AudioSpecificConfig& config);

// The PCE that follows the three GASpecificConfig flags which start at bit position `bitPosition`.
boost::intrusive_ptr<IBlob> ExtractPCEFromASCExtradata(const uint8_t* data, size_t size,
                                                       uint64_t bitPosition);

AudioSpecificConfig ADTStoASC(const ADTSHeader& header);
// The AudioSpecificConfig bytes of an ADTS header; empty when the bytes have no sync word.
boost::intrusive_ptr<IBlob> ADTStoASC(const boost::intrusive_ptr<IBlob>& adts);

ADTSHeader ASCtoADTS(const AudioSpecificConfig& config);
// The ADTS header bytes (frame length 0) of AudioSpecificConfig bytes.
boost::intrusive_ptr<IBlob> ASCtoADTS(const boost::intrusive_ptr<IBlob>& asc);

// --- Packets -------------------------------------------------------------------------------------

// A new packet: the header (all of it when useHeaderSize is true, else its first 7 bytes) with the
// frame length of the whole new packet, then the payload; properties and times copied. The given
// packet is not changed.
boost::intrusive_ptr<IDataPacket> InsertADTSHeader(const boost::intrusive_ptr<IDataPacket>& packet,
                                                   const boost::intrusive_ptr<IBlob>& header,
                                                   bool useHeaderSize);

// A new packet without the leading ADTS header (and PCE); a copy when there is no sync word.
// Properties and times copied; the given packet is not changed.
boost::intrusive_ptr<IDataPacket> RemoveADTSHeader(const boost::intrusive_ptr<IDataPacket>& packet);

}  // namespace Quorlen::Proc::CodecParsers
