// The codecs the wrapper library can feed to a Media Foundation decoder: host codec id, media
// type and the compressed input subtype. Shared by the decoder table and the codec helpers so
// that both always agree on what a codec is called and which transforms decode it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "Platform/MediaFoundation.h"
#include "Quorlen/Proc/MediaType.h"

namespace Quorlen::Proc::MediaFoundation::Detail {

struct CodecEntry {
    std::string_view codecId;
    Proc::MediaType mediaType;
    GUID subtype;
};

// In the order the decoder lists report them.
std::span<const CodecEntry> Codecs();

// The entry of a host codec id (exact comparison), or null.
const CodecEntry* FindCodec(const std::string& codecId);

// MFT_CATEGORY_VIDEO_DECODER or MFT_CATEGORY_AUDIO_DECODER.
const GUID& DecoderCategory(Proc::MediaType mediaType);

}  // namespace Quorlen::Proc::MediaFoundation::Detail
