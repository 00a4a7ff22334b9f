// GUIDs of Media Foundation (media types, attributes, transform categories) and of the codec API,
// with the values of the real platform.
#pragma once

#include "Platform/Com/Types.h"

namespace Platform::Detail {
// Builds the identifiers that media types, samples and transform registrations are matched by. A
// four-character code is packed with its first character in the lowest byte, so "H264" becomes
// 0x34363248, and MediaTypeGuid then puts that number, or a wave format tag, in front of a fixed
// tail. Formats and attribute keys that do not follow this scheme are spelled out in full. The
// array reference of five accepts exactly four characters and the terminator, and the casts to
// unsigned char keep a character above 0x7F from spreading its sign into the higher bytes.
constexpr DWORD FourCC(const char (&code)[5]) {
    return static_cast<DWORD>(static_cast<unsigned char>(code[0])) |
           (static_cast<DWORD>(static_cast<unsigned char>(code[1])) << 8) |
           (static_cast<DWORD>(static_cast<unsigned char>(code[2])) << 16) |
           (static_cast<DWORD>(static_cast<unsigned char>(code[3])) << 24);
}
// Media subtypes made from a FOURCC or a wave format tag share these last 12 bytes.
constexpr GUID MediaTypeGuid(DWORD first) {
    // Only the first field varies: 0x1610 gives 00001610-0000-0010-8000-00AA00389B71. A format tag
    // or FOURCC can therefore be read back from that field, but only after checking that the rest
    // matches this tail.
    return {first, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
}  // namespace Platform::Detail

// Major types.
inline constexpr GUID MFMediaType_Audio = Platform::Detail::MediaTypeGuid(0x73647561);  // auds
// The number is the text in the byte order FourCC produces: 'v' is 0x76 in the lowest byte and 's'
// is 0x73 in the highest.
inline constexpr GUID MFMediaType_Video = Platform::Detail::MediaTypeGuid(0x73646976);  // vids

// Video subtypes.
#define PLATFORM_VIDEO_FOURCC(name, code) \
    inline constexpr GUID name = Platform::Detail::MediaTypeGuid(Platform::Detail::FourCC(code))
// The match is exact, so letter case counts: "h264" would produce a different GUID from "H264".
PLATFORM_VIDEO_FOURCC(MFVideoFormat_H264, "H264");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_HEVC, "HEVC");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_H263, "H263");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_MP4V, "MP4V");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_M4S2, "M4S2");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_MP43, "MP43");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_WMV1, "WMV1");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_WMV2, "WMV2");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_WMV3, "WMV3");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_WVC1, "WVC1");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_MJPG, "MJPG");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_VP80, "VP80");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_VP90, "VP90");
// The code is "AV01" although the name says AV1, because FourCC does not compile with a
// three-character string.
PLATFORM_VIDEO_FOURCC(MFVideoFormat_AV1, "AV01");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_NV12, "NV12");
// I420 and IYUV name the same planar layout, Y then U then V, but are different GUIDs, so code
// comparing subtypes has to test for both.
PLATFORM_VIDEO_FOURCC(MFVideoFormat_I420, "I420");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_IYUV, "IYUV");
// Same plane sizes as I420 with V stored before U; treating one as the other swaps the colour
// planes.
PLATFORM_VIDEO_FOURCC(MFVideoFormat_YV12, "YV12");
// Samples take 16 bits with the 10 significant ones at the top, so a 10-bit value of 512 is stored
// as 512 << 6 = 32768.
PLATFORM_VIDEO_FOURCC(MFVideoFormat_P010, "P010");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_P016, "P016");
// Packed 4:2:2 in the byte order Y0 U Y1 V; UYVY below holds the same data as U Y0 V Y1.
PLATFORM_VIDEO_FOURCC(MFVideoFormat_YUY2, "YUY2");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_UYVY, "UYVY");
PLATFORM_VIDEO_FOURCC(MFVideoFormat_AYUV, "AYUV");
#undef PLATFORM_VIDEO_FOURCC
// The first field is a Direct3D format number here, not a FOURCC, so printing it as four
// characters gives no readable name.
inline constexpr GUID MFVideoFormat_RGB32 = Platform::Detail::MediaTypeGuid(22);  // D3DFMT_X8R8G8B8
// Same 32-bit pixel layout as RGB32, but the fourth byte carries alpha instead of being ignored.
inline constexpr GUID MFVideoFormat_ARGB32 =
    Platform::Detail::MediaTypeGuid(21);  // D3DFMT_A8R8G8B8
// Lies outside the MediaTypeGuid scheme, so its first field is not a FOURCC. It differs from
// MFAudioFormat_Dolby_AC3 only in that field, so a comparison of the tail alone cannot tell the
// two apart.
inline constexpr GUID MFVideoFormat_MPEG2 = {
    0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

// Audio subtypes (wave format tags, except where a GUID of its own exists).
inline constexpr GUID MFAudioFormat_PCM = Platform::Detail::MediaTypeGuid(0x0001);
// Separate from PCM because 32 bits per sample can mean integers or floating point; the bit depth
// alone does not decide it.
inline constexpr GUID MFAudioFormat_Float = Platform::Detail::MediaTypeGuid(0x0003);
inline constexpr GUID MFAudioFormat_MPEG = Platform::Detail::MediaTypeGuid(0x0050);
inline constexpr GUID MFAudioFormat_MP3 = Platform::Detail::MediaTypeGuid(0x0055);
inline constexpr GUID MFAudioFormat_WMAudioV8 = Platform::Detail::MediaTypeGuid(0x0161);
inline constexpr GUID MFAudioFormat_WMAudioV9 = Platform::Detail::MediaTypeGuid(0x0162);
inline constexpr GUID MFAudioFormat_WMAudio_Lossless = Platform::Detail::MediaTypeGuid(0x0163);
inline constexpr GUID MFAudioFormat_ADTS = Platform::Detail::MediaTypeGuid(0x1600);
// Distinct from MFAudioFormat_ADTS above: with this subtype, MF_MT_AAC_PAYLOAD_TYPE says how the
// AAC data is framed.
inline constexpr GUID MFAudioFormat_AAC = Platform::Detail::MediaTypeGuid(0x1610);
// Format tags are 16 bits wide, so the upper half of the first field stays zero. That keeps them
// apart from FOURCC subtypes, whose characters fill all four bytes.
inline constexpr GUID MFAudioFormat_ALAC = Platform::Detail::MediaTypeGuid(0x6C61);
inline constexpr GUID MFAudioFormat_Opus = Platform::Detail::MediaTypeGuid(0x704F);
inline constexpr GUID MFAudioFormat_FLAC = Platform::Detail::MediaTypeGuid(0xF1AC);
inline constexpr GUID MFAudioFormat_Dolby_AC3 = {
    0xE06D802C, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID MFAudioFormat_Dolby_DDPlus = {
    0xA7FB87AF, 0x2D02, 0x42FB, {0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD}};
inline constexpr GUID MFAudioFormat_Vorbis = {
    0x8D2FD10B, 0x5841, 0x4A6B, {0x89, 0x05, 0x58, 0x8F, 0xEC, 0x1A, 0xDE, 0xD9}};

// Media type attributes.
inline constexpr GUID MF_MT_MAJOR_TYPE = {
    0x48EBA18E, 0xF8C9, 0x4687, {0xBF, 0x11, 0x0A, 0x74, 0xC9, 0xF9, 0x6A, 0x8F}};
// Holds one of the format GUIDs above and is meaningful together with the major type.
inline constexpr GUID MF_MT_SUBTYPE = {
    0xF7E34C9A, 0x42E8, 0x4714, {0xB7, 0x4B, 0xCB, 0x29, 0xD7, 0x2C, 0x35, 0xE5}};
inline constexpr GUID MF_MT_ALL_SAMPLES_INDEPENDENT = {
    0xC9173739, 0x5E56, 0x461C, {0xB7, 0x13, 0x46, 0xFB, 0x99, 0x5C, 0xB9, 0x5F}};
inline constexpr GUID MF_MT_FIXED_SIZE_SAMPLES = {
    0xB8EBEFAF, 0xB718, 0x4E04, {0xB0, 0xA9, 0x11, 0x67, 0x75, 0xE3, 0x32, 0x1B}};
inline constexpr GUID MF_MT_COMPRESSED = {
    0x3AFD0CEE, 0x18F2, 0x4BA5, {0xA1, 0x10, 0x8B, 0xEA, 0x50, 0x2E, 0x1F, 0x92}};
inline constexpr GUID MF_MT_SAMPLE_SIZE = {
    0xDAD3AB78, 0x1990, 0x408B, {0xBC, 0xE2, 0xEB, 0xA6, 0x73, 0xDA, 0xCC, 0x10}};
// A blob whose layout depends on the subtype, typically the decoder's set-up data, so it has to be
// copied whole and interpreted only once the subtype is known.
inline constexpr GUID MF_MT_USER_DATA = {
    0xB6BC765F, 0x4C3B, 0x40A4, {0xBD, 0x51, 0x25, 0x35, 0xB6, 0x6F, 0xE0, 0x9D}};
// Counted in bits per second, unlike MF_MT_AUDIO_AVG_BYTES_PER_SECOND: 128000 here corresponds to
// 16000 there.
inline constexpr GUID MF_MT_AVG_BITRATE = {
    0x20332624, 0xFB0D, 0x4D9E, {0xBD, 0x0D, 0xCB, 0xF6, 0x78, 0x6C, 0x10, 0x2E}};
inline constexpr GUID MF_MT_MPEG_SEQUENCE_HEADER = {
    0x3C036DE7, 0x3AD0, 0x4C9E, {0x92, 0x16, 0xEE, 0x6D, 0x6A, 0xC2, 0x1C, 0xB3}};

// Audio attributes.
inline constexpr GUID MF_MT_AUDIO_NUM_CHANNELS = {
    0x37E48BF5, 0x645E, 0x4C5B, {0x89, 0xDE, 0xAD, 0xA9, 0xE2, 0x9B, 0x69, 0x6A}};
inline constexpr GUID MF_MT_AUDIO_SAMPLES_PER_SECOND = {
    0x5FAEEAE7, 0x0290, 0x4C31, {0x9E, 0x8A, 0xC5, 0x34, 0xF6, 0x8D, 0x9D, 0xBA}};
inline constexpr GUID MF_MT_AUDIO_FLOAT_SAMPLES_PER_SECOND = {
    0xFB3B724A, 0xCFB5, 0x4319, {0xAE, 0xFE, 0x6E, 0x42, 0xB2, 0x40, 0x61, 0x32}};
inline constexpr GUID MF_MT_AUDIO_AVG_BYTES_PER_SECOND = {
    0x1AAB75C8, 0xCFEF, 0x451C, {0xAB, 0x95, 0xAC, 0x03, 0x4B, 0x8E, 0x17, 0x31}};
// Bytes in one audio frame across all channels for PCM: 2 channels of 16 bits give 4, and at 48000
// frames per second 192000 bytes per second. The related attributes have to be changed together to
// stay consistent.
inline constexpr GUID MF_MT_AUDIO_BLOCK_ALIGNMENT = {
    0x322DE230, 0x9EEB, 0x43BD, {0xAB, 0x7A, 0xFF, 0x41, 0x22, 0x51, 0x54, 0x1D}};
inline constexpr GUID MF_MT_AUDIO_BITS_PER_SAMPLE = {
    0xF2DEB57F, 0x40FA, 0x4764, {0xAA, 0x33, 0xED, 0x4F, 0x2D, 0x1F, 0xF6, 0x69}};
// Can be smaller than MF_MT_AUDIO_BITS_PER_SAMPLE, as with 24 valid bits in a 32-bit container;
// sample size in memory follows the container.
inline constexpr GUID MF_MT_AUDIO_VALID_BITS_PER_SAMPLE = {
    0xD9BF8D6A, 0x9530, 0x4B7C, {0x9D, 0xDF, 0xFF, 0x6F, 0xD5, 0x8B, 0xBD, 0x06}};
inline constexpr GUID MF_MT_AUDIO_SAMPLES_PER_BLOCK = {
    0xAAB15AAC, 0xE13A, 0x4995, {0x92, 0x22, 0x50, 0x1E, 0xA1, 0x5C, 0x68, 0x77}};
// One bit per speaker position, so 0x3 is front left and front right. The number of set bits
// should agree with the channel count.
inline constexpr GUID MF_MT_AUDIO_CHANNEL_MASK = {
    0x55FB5765, 0x644A, 0x4CAF, {0x84, 0x79, 0x93, 0x89, 0x83, 0xBB, 0x15, 0x88}};
inline constexpr GUID MF_MT_AAC_PAYLOAD_TYPE = {
    0xBFBABE79, 0x7434, 0x4D1C, {0x94, 0xF0, 0x72, 0xA3, 0xB9, 0xE1, 0x71, 0x88}};
inline constexpr GUID MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION = {
    0x7632F0E6, 0x9538, 0x4D61, {0xAC, 0xDA, 0xEA, 0x29, 0xC8, 0xC1, 0x44, 0x56}};

// Video attributes.
inline constexpr GUID MF_MT_FRAME_SIZE = {
    0x1652C33D, 0xD6B2, 0x4012, {0xB8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xA3, 0x7D}};
// Packed by MFSetAttributeRatio into one UINT64 with the numerator in the high half: 30000/1001 is
// 0x00007530000003E9. MF_MT_FRAME_SIZE uses the same packing, with width high and height low.
inline constexpr GUID MF_MT_FRAME_RATE = {
    0xC459A2E8, 0x3D2C, 0x4E44, {0xB1, 0x32, 0xFE, 0xE5, 0x15, 0x6C, 0x7B, 0xB0}};
inline constexpr GUID MF_MT_PIXEL_ASPECT_RATIO = {
    0xC6376A1E, 0x8D0A, 0x4027, {0xBE, 0x45, 0x6D, 0x9A, 0x0A, 0xD3, 0x9B, 0xB6}};
inline constexpr GUID MF_MT_INTERLACE_MODE = {
    0xE2724BB8, 0xE676, 0x4806, {0xB4, 0xB2, 0xA8, 0xD6, 0xEF, 0xB4, 0x4C, 0xCD}};
// Stored as UINT32 but read as a signed number, since a negative stride marks a bottom-up picture:
// -7680 is kept as 0xFFFFE200 and has to be cast back to a signed 32-bit value.
inline constexpr GUID MF_MT_DEFAULT_STRIDE = {
    0x644B4E48, 0x1E02, 0x4516, {0xB0, 0xEB, 0xC0, 0x1C, 0xA9, 0xD4, 0x9A, 0xC6}};
// Needed when the coded frame is larger than the picture, for example 1088 coded lines of which
// 1080 are shown.
inline constexpr GUID MF_MT_MINIMUM_DISPLAY_APERTURE = {
    0xD7388766, 0x18FE, 0x48C6, {0xA1, 0x77, 0xEE, 0x89, 0x48, 0x67, 0xC8, 0xC4}};
inline constexpr GUID MF_MT_VIDEO_NOMINAL_RANGE = {
    0xC21B8EE5, 0xB956, 0x4071, {0x8D, 0xAF, 0x32, 0x5E, 0xDF, 0x5C, 0xAB, 0x11}};
inline constexpr GUID MF_MT_YUV_MATRIX = {
    0x3E23D450, 0x2C75, 0x4D25, {0xA0, 0x0E, 0xB9, 0x16, 0x70, 0xD1, 0x23, 0x27}};
inline constexpr GUID MF_MT_TRANSFER_FUNCTION = {
    0x5FB0FCE9, 0xBE5C, 0x4935, {0xA8, 0x11, 0xEC, 0x83, 0x8F, 0x8E, 0xED, 0x93}};
inline constexpr GUID MF_MT_VIDEO_PRIMARIES = {
    0xDBFBE4D7, 0x0740, 0x4EE0, {0x81, 0x92, 0x85, 0x0A, 0xB0, 0xE2, 0x19, 0x35}};

// Sample attributes.
inline constexpr GUID MFSampleExtension_CleanPoint = {
    0x9CDF01D8, 0xA0F0, 0x43BA, {0xB0, 0x77, 0xEA, 0xA0, 0x6C, 0xBD, 0x72, 0x8A}};
// Differs from MFSampleExtension_CleanPoint only in the last digit of the first field, so take
// care when copying either.
inline constexpr GUID MFSampleExtension_Discontinuity = {
    0x9CDF01D9, 0xA0F0, 0x43BA, {0xB0, 0x77, 0xEA, 0xA0, 0x6C, 0xBD, 0x72, 0x8A}};
// Decides per sample whether a frame is interlaced when the media type says
// MFVideoInterlace_MixedInterlaceOrProgressive.
inline constexpr GUID MFSampleExtension_Interlaced = {
    0xB1D5830A, 0xDEB8, 0x40E3, {0x90, 0xFA, 0x38, 0x99, 0x43, 0x71, 0x64, 0x61}};
inline constexpr GUID MFSampleExtension_BottomFieldFirst = {
    0x941CE0A3, 0x6AE3, 0x4DDA, {0x9A, 0x08, 0xA6, 0x42, 0x98, 0x34, 0x06, 0x17}};
inline constexpr GUID MFSampleExtension_RepeatFirstField = {
    0x304D257C, 0x7493, 0x4FBD, {0xB1, 0x49, 0x92, 0x28, 0xDE, 0x8D, 0x9A, 0x99}};

// Transform registration and enumeration.
inline constexpr GUID MFT_CATEGORY_VIDEO_DECODER = {
    0xD6C02D4B, 0x6833, 0x45B4, {0x97, 0x1A, 0x05, 0xA4, 0xB0, 0x4B, 0xAB, 0x91}};
inline constexpr GUID MFT_CATEGORY_AUDIO_DECODER = {
    0x9EA73FB4, 0xEF7A, 0x4559, {0x8D, 0x5D, 0x71, 0x9D, 0x8F, 0x04, 0x26, 0xC7}};
inline constexpr GUID MFT_FRIENDLY_NAME_Attribute = {
    0x314FFBAE, 0x5B41, 0x4C95, {0x9C, 0x19, 0x4E, 0x7D, 0x58, 0x6F, 0xAC, 0xE3}};
inline constexpr GUID MFT_TRANSFORM_CLSID_Attribute = {
    0x6821C42B, 0x65A4, 0x4E82, {0x99, 0xBC, 0x9A, 0x88, 0x20, 0x5E, 0xCD, 0x0C}};
// An array of MFT_REGISTER_TYPE_INFO in one blob. The number of entries is the blob size divided
// by the structure size: 64 bytes at 32 bytes each are two types.
inline constexpr GUID MFT_INPUT_TYPES_Attributes = {
    0x4276C9B1, 0x759D, 0x4BF3, {0x9C, 0xD0, 0x0D, 0x72, 0x3D, 0x13, 0x8F, 0x96}};
inline constexpr GUID MFT_OUTPUT_TYPES_Attributes = {
    0x8EAE8CF3, 0xA44F, 0x4306, {0xBA, 0x5C, 0xBF, 0x5D, 0xDA, 0x24, 0x28, 0x18}};

// Codec API properties.
inline constexpr GUID CODECAPI_AVDecNumWorkerThreads = {
    0x9561C3E8, 0xEA9E, 0x4435, {0x9B, 0x1E, 0xA9, 0x3E, 0x69, 0x18, 0x94, 0xD8}};

// Values of MF_MT_INTERLACE_MODE, stored as UINT32. The numbers are part of the data exchanged and
// must not be renumbered.
enum _MFVideoInterlaceMode {
    MFVideoInterlace_Unknown = 0,
    MFVideoInterlace_Progressive = 2,
    // Both fields share one buffer on alternating lines; the FieldSingle values below mean that a
    // buffer holds one field only.
    MFVideoInterlace_FieldInterleavedUpperFirst = 3,
    MFVideoInterlace_FieldInterleavedLowerFirst = 4,
    MFVideoInterlace_FieldSingleUpper = 5,
    MFVideoInterlace_FieldSingleLower = 6,
    MFVideoInterlace_MixedInterlaceOrProgressive = 7,
};
using MFVideoInterlaceMode = _MFVideoInterlaceMode;

// A coordinate with a fractional part (value + fract / 65536), and the rectangle of a picture
// that holds its visible part (the blob of MF_MT_MINIMUM_DISPLAY_APERTURE).
struct MFOffset {
    // The fraction is unsigned and adds to the whole part, so 8.5 is value 8 with fract 32768, and
    // -0.5 is value -1 with fract 32768.
    WORD fract;
    short value;
};
// Travels as raw bytes inside an attribute blob, so member order and sizes must stay as they are.
// Check that the blob has at least sizeof(MFVideoArea) bytes before reading it as this structure.
struct MFVideoArea {
    MFOffset OffsetX;
    MFOffset OffsetY;
    SIZE Area;
};
