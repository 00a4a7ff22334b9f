/*
 * Keeps the fixed list of codecs, each tying a lower-case host codec id to a media type and a
 * compressed input subtype, and answers lookups in it. Callers walk the whole list or find one
 * entry by id, then turn its media type into the category to enumerate decoders in. Several ids
 * share one subtype, as mp1 and mp2 do, so a subtype does not lead back to a single id.
 */
#include "CodecTable.h"

#include <array>

namespace Quorlen::Proc::MediaFoundation::Detail {

namespace {

using Proc::MediaType;

// Host codec ids are FFmpeg's codec names.
const std::array kCodecs = {
    CodecEntry{"h264", MediaType::Video, MFVideoFormat_H264},
    CodecEntry{"hevc", MediaType::Video, MFVideoFormat_HEVC},
    CodecEntry{"mpeg2video", MediaType::Video, MFVideoFormat_MPEG2},
    CodecEntry{"mpeg4", MediaType::Video, MFVideoFormat_MP4V},
    CodecEntry{"vc1", MediaType::Video, MFVideoFormat_WVC1},
    CodecEntry{"wmv3", MediaType::Video, MFVideoFormat_WMV3},
    CodecEntry{"mjpeg", MediaType::Video, MFVideoFormat_MJPG},
    CodecEntry{"vp8", MediaType::Video, MFVideoFormat_VP80},
    CodecEntry{"vp9", MediaType::Video, MFVideoFormat_VP90},
    CodecEntry{"av1", MediaType::Video, MFVideoFormat_AV1},
    CodecEntry{"aac", MediaType::Audio, MFAudioFormat_AAC},
    // LOAS/LATM goes to the AAC decoder with MF_MT_AAC_PAYLOAD_TYPE 3.
    CodecEntry{"aac_latm", MediaType::Audio, MFAudioFormat_AAC},
    CodecEntry{"mp3", MediaType::Audio, MFAudioFormat_MP3},
    CodecEntry{"mp2", MediaType::Audio, MFAudioFormat_MPEG},
    CodecEntry{"mp1", MediaType::Audio, MFAudioFormat_MPEG},
    CodecEntry{"ac3", MediaType::Audio, MFAudioFormat_Dolby_AC3},
    CodecEntry{"eac3", MediaType::Audio, MFAudioFormat_Dolby_DDPlus},
    CodecEntry{"flac", MediaType::Audio, MFAudioFormat_FLAC},
    CodecEntry{"alac", MediaType::Audio, MFAudioFormat_ALAC},
    CodecEntry{"opus", MediaType::Audio, MFAudioFormat_Opus},
    CodecEntry{"vorbis", MediaType::Audio, MFAudioFormat_Vorbis},
    CodecEntry{"pcm_u8", MediaType::Audio, MFAudioFormat_PCM},
    CodecEntry{"pcm_s16le", MediaType::Audio, MFAudioFormat_PCM},
    CodecEntry{"pcm_s24le", MediaType::Audio, MFAudioFormat_PCM},
    CodecEntry{"pcm_s32le", MediaType::Audio, MFAudioFormat_PCM},
    CodecEntry{"pcm_f32le", MediaType::Audio, MFAudioFormat_Float},
};

}  // namespace

std::span<const CodecEntry> Codecs() {
    return kCodecs;
}

// Scans the table from the front; no id stands in it twice, so the first match is the only one.
// Case matters: "h264" is found, "H264" gives null. The pointer leads into the static table and
// must not be freed.
const CodecEntry* FindCodec(const std::string& codecId) {
    for (const CodecEntry& entry : kCodecs) {
        if (entry.codecId == codecId) {
            return &entry;
        }
    }
    return nullptr;
}

// Any media type other than Video gets the audio category, so a caller must sort out other types
// first.
const GUID& DecoderCategory(Proc::MediaType mediaType) {
    return mediaType == Proc::MediaType::Video ? MFT_CATEGORY_VIDEO_DECODER
                                               : MFT_CATEGORY_AUDIO_DECODER;
}

}  // namespace Quorlen::Proc::MediaFoundation::Detail
