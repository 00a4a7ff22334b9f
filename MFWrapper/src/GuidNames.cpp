/*
 * Turns GUIDs into text for messages, in two independent ways. GuidName searches a fixed table of
 * Media Foundation identifiers and gives the symbol's name, or an empty string when it is not
 * listed. GuidRegistryForm formats the value itself and so works for every GUID, which makes it
 * the natural fallback for an empty name. Neither changes any state.
 */
#include "GuidNames.h"

#include <cstdio>

#include "Platform/Contracts.h"

namespace Quorlen::Proc::MediaFoundation::Detail {

namespace {

// Both pointers refer to objects with static lifetime, the GUID constant and a string literal, so
// an entry owns nothing.
struct Entry {
    const GUID* guid;
    const char* name;
};

// x is a name, also spelled by #x: it takes no parentheses.
#define MFWRAPPER_GUID(x) \
    { &x, #x }  // NOLINT(bugprone-macro-parentheses)
// Each symbol is written once and yields both the address and the spelling, so a name cannot be
// paired with the wrong GUID. The groups are for readers only, as the search ignores them. To
// support another GUID, add a line here; until then GuidName returns an empty string for it.
constexpr Entry kNames[] = {
    MFWRAPPER_GUID(GUID_NULL),
    // Major types and subtypes.
    MFWRAPPER_GUID(MFMediaType_Audio),
    MFWRAPPER_GUID(MFMediaType_Video),
    MFWRAPPER_GUID(MFVideoFormat_H264),
    MFWRAPPER_GUID(MFVideoFormat_HEVC),
    MFWRAPPER_GUID(MFVideoFormat_H263),
    MFWRAPPER_GUID(MFVideoFormat_MP4V),
    MFWRAPPER_GUID(MFVideoFormat_M4S2),
    MFWRAPPER_GUID(MFVideoFormat_MP43),
    MFWRAPPER_GUID(MFVideoFormat_WMV1),
    MFWRAPPER_GUID(MFVideoFormat_WMV2),
    MFWRAPPER_GUID(MFVideoFormat_WMV3),
    MFWRAPPER_GUID(MFVideoFormat_WVC1),
    MFWRAPPER_GUID(MFVideoFormat_MJPG),
    MFWRAPPER_GUID(MFVideoFormat_VP80),
    MFWRAPPER_GUID(MFVideoFormat_VP90),
    MFWRAPPER_GUID(MFVideoFormat_AV1),
    MFWRAPPER_GUID(MFVideoFormat_MPEG2),
    MFWRAPPER_GUID(MFVideoFormat_NV12),
    MFWRAPPER_GUID(MFVideoFormat_I420),
    MFWRAPPER_GUID(MFVideoFormat_IYUV),
    MFWRAPPER_GUID(MFVideoFormat_YV12),
    MFWRAPPER_GUID(MFVideoFormat_P010),
    MFWRAPPER_GUID(MFVideoFormat_P016),
    MFWRAPPER_GUID(MFVideoFormat_I422),
    MFWRAPPER_GUID(MFVideoFormat_I444),
    MFWRAPPER_GUID(MFVideoFormat_I210),
    MFWRAPPER_GUID(MFVideoFormat_I410),
    MFWRAPPER_GUID(MFVideoFormat_YUY2),
    MFWRAPPER_GUID(MFVideoFormat_UYVY),
    MFWRAPPER_GUID(MFVideoFormat_AYUV),
    MFWRAPPER_GUID(MFVideoFormat_RGB32),
    MFWRAPPER_GUID(MFVideoFormat_ARGB32),
    MFWRAPPER_GUID(MFAudioFormat_PCM),
    MFWRAPPER_GUID(MFAudioFormat_Float),
    MFWRAPPER_GUID(MFAudioFormat_MPEG),
    MFWRAPPER_GUID(MFAudioFormat_MP3),
    MFWRAPPER_GUID(MFAudioFormat_WMAudioV8),
    MFWRAPPER_GUID(MFAudioFormat_WMAudioV9),
    MFWRAPPER_GUID(MFAudioFormat_WMAudio_Lossless),
    MFWRAPPER_GUID(MFAudioFormat_ADTS),
    MFWRAPPER_GUID(MFAudioFormat_AAC),
    MFWRAPPER_GUID(MFAudioFormat_ALAC),
    MFWRAPPER_GUID(MFAudioFormat_Opus),
    MFWRAPPER_GUID(MFAudioFormat_FLAC),
    MFWRAPPER_GUID(MFAudioFormat_Dolby_AC3),
    MFWRAPPER_GUID(MFAudioFormat_Dolby_DDPlus),
    MFWRAPPER_GUID(MFAudioFormat_Vorbis),
    // Media type attributes.
    MFWRAPPER_GUID(MF_MT_MAJOR_TYPE),
    MFWRAPPER_GUID(MF_MT_SUBTYPE),
    MFWRAPPER_GUID(MF_MT_ALL_SAMPLES_INDEPENDENT),
    MFWRAPPER_GUID(MF_MT_FIXED_SIZE_SAMPLES),
    MFWRAPPER_GUID(MF_MT_COMPRESSED),
    MFWRAPPER_GUID(MF_MT_SAMPLE_SIZE),
    MFWRAPPER_GUID(MF_MT_USER_DATA),
    MFWRAPPER_GUID(MF_MT_AVG_BITRATE),
    MFWRAPPER_GUID(MF_MT_MPEG_SEQUENCE_HEADER),
    MFWRAPPER_GUID(MF_MT_AUDIO_NUM_CHANNELS),
    MFWRAPPER_GUID(MF_MT_AUDIO_SAMPLES_PER_SECOND),
    MFWRAPPER_GUID(MF_MT_AUDIO_FLOAT_SAMPLES_PER_SECOND),
    MFWRAPPER_GUID(MF_MT_AUDIO_AVG_BYTES_PER_SECOND),
    MFWRAPPER_GUID(MF_MT_AUDIO_BLOCK_ALIGNMENT),
    MFWRAPPER_GUID(MF_MT_AUDIO_BITS_PER_SAMPLE),
    MFWRAPPER_GUID(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE),
    MFWRAPPER_GUID(MF_MT_AUDIO_SAMPLES_PER_BLOCK),
    MFWRAPPER_GUID(MF_MT_AUDIO_CHANNEL_MASK),
    MFWRAPPER_GUID(MF_MT_AAC_PAYLOAD_TYPE),
    MFWRAPPER_GUID(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION),
    MFWRAPPER_GUID(MF_MT_FRAME_SIZE),
    MFWRAPPER_GUID(MF_MT_FRAME_RATE),
    MFWRAPPER_GUID(MF_MT_PIXEL_ASPECT_RATIO),
    MFWRAPPER_GUID(MF_MT_INTERLACE_MODE),
    MFWRAPPER_GUID(MF_MT_DEFAULT_STRIDE),
    MFWRAPPER_GUID(MF_MT_MINIMUM_DISPLAY_APERTURE),
    MFWRAPPER_GUID(MF_MT_VIDEO_NOMINAL_RANGE),
    MFWRAPPER_GUID(MF_MT_YUV_MATRIX),
    MFWRAPPER_GUID(MF_MT_TRANSFER_FUNCTION),
    MFWRAPPER_GUID(MF_MT_VIDEO_PRIMARIES),
    // Sample attributes.
    MFWRAPPER_GUID(MFSampleExtension_CleanPoint),
    MFWRAPPER_GUID(MFSampleExtension_Discontinuity),
    MFWRAPPER_GUID(MFSampleExtension_Interlaced),
    MFWRAPPER_GUID(MFSampleExtension_BottomFieldFirst),
    MFWRAPPER_GUID(MFSampleExtension_RepeatFirstField),
    // Transform categories and attributes.
    MFWRAPPER_GUID(MFT_CATEGORY_VIDEO_DECODER),
    MFWRAPPER_GUID(MFT_CATEGORY_AUDIO_DECODER),
    MFWRAPPER_GUID(MFT_FRIENDLY_NAME_Attribute),
    MFWRAPPER_GUID(MFT_TRANSFORM_CLSID_Attribute),
    MFWRAPPER_GUID(MFT_INPUT_TYPES_Attributes),
    MFWRAPPER_GUID(MFT_OUTPUT_TYPES_Attributes),
    MFWRAPPER_GUID(CODECAPI_AVDecNumWorkerThreads),
};
#undef MFWRAPPER_GUID

}  // namespace

std::string GuidName(const GUID& guid) {
    // A linear search that compares values, not addresses, so a copy of a GUID read from an
    // attribute store is found as well. If two entries had equal values, the earlier name would be
    // returned.
    for (const Entry& entry : kNames) {
        if (*entry.guid == guid) {
            return entry.name;
        }
    }
    // Empty means "not listed" and is not an error. GUID_NULL is in the table, so it does get a
    // name.
    return {};
}

std::string GuidRegistryForm(const GUID& guid) {
    // Exactly enough: 32 hex digits, 4 hyphens, 2 braces and the terminating zero make 39. A
    // longer format needs a larger buffer, or snprintf cuts the text short.
    char text[39];
    // The widths pad with zeros, so a Data1 of 0x1A prints as 0000001A and the length never
    // varies. Data4 is printed byte by byte, with the hyphen after its second byte. Data1 is cast
    // because its type can be a long, which %X does not accept.
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

}  // namespace Quorlen::Proc::MediaFoundation::Detail
