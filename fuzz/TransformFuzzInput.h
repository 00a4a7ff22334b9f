// The input layout of decoder_transform_fuzzer, shared by the fuzzer and the seed writer
// (make-transform-seeds.sh). An input is a header, the codec configuration, then packets:
//
//   byte 0     variant: which decoder and which input subtype (kVariantNames, modulo its size)
//   byte 1     flags (kFlag...)
//   byte 2     index of the packet before which the stream is flushed (with kFlagFlush)
//   byte 3     video: frame width code (16 + 8 * code); audio: sample-rate index (kSampleRates)
//   byte 4     video: frame height code; audio: channel count (modulo 9, 0 = not set)
//   byte 5     video: frame-rate code; audio: bits-per-sample index (kBitsPerSample)
//   bytes 6-7  size of the codec configuration that follows, little-endian
//   ...        codec configuration (extradata; for the AAC variants the AudioSpecificConfig)
//   ...        packets, each a little-endian 16-bit size and its bytes; a size past the end of
//              the input takes what is left
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace QuorlenFuzz {

inline constexpr std::array<std::string_view, 25> kVariantNames = {
    "h264", "hevc", "mpeg2",   "mpeg4",    "mpeg4_m4s2", "vc1",      "wmv3",      "mjpeg", "vp8",
    "vp9",  "av1",  "aac_raw", "aac_adts", "adts",       "aac_loas", "mp3",       "mp2",   "ac3",
    "eac3", "flac", "alac",    "opus",     "vorbis",     "pcm",      "pcm_float",
};

inline constexpr size_t kHeaderSize = 8;

// Frame size (video) or sample rate and channels (audio) in the input type.
inline constexpr uint8_t kFlagSetFormat = 0x01;
// The second output type the transform offers instead of the first, where there is one.
inline constexpr uint8_t kFlagSecondOutputType = 0x02;
// A flush before packet byte 2.
inline constexpr uint8_t kFlagFlush = 0x04;
// The transform comes from MFTEnumEx and its activation object instead of CoCreateInstance.
inline constexpr uint8_t kFlagEnumerate = 0x08;
// Video: pictures copied into the caller's samples; audio: output buffers smaller than asked.
inline constexpr uint8_t kFlagCallerBuffers = 0x10;
// Packets carry sample times and durations.
inline constexpr uint8_t kFlagTimes = 0x20;
// Packets are clean points, and the first after a flush is marked as a discontinuity.
inline constexpr uint8_t kFlagCleanPoints = 0x40;
// Video: the configuration goes under the other key (user data instead of sequence header or
// the reverse); AAC: the configuration is the whole user data (HEAACWAVEINFO included) and no
// payload type attribute is set.
inline constexpr uint8_t kFlagAltConfig = 0x80;

inline constexpr std::array<uint32_t, 12> kSampleRates = {8000,  11025, 16000, 22050, 24000, 32000,
                                                          44100, 48000, 88200, 96000, 7350,  0};
inline constexpr std::array<uint32_t, 6> kBitsPerSample = {16, 24, 8, 32, 64, 0};

}  // namespace QuorlenFuzz
