// The platform's decoder transforms, which decode for real on libavcodec: their class ids and
// their registration. MFStartup registers them; tests and tools may look the classes up here.
#pragma once

#include <string>
#include <vector>

#include "Platform/MediaFoundation.h"

namespace Platform::Transforms {

// One decoder class: what MFTEnumEx reports for it and whether the installed libavcodec can
// decode its codec (only those are registered).
struct DecoderClassInfo {
    std::string key;  // "h264", "aac", ...
    CLSID clsid;
    std::wstring friendlyName;  // "Quorlen H.264 Video Decoder MFT"
    GUID category;              // MFT_CATEGORY_VIDEO_DECODER or MFT_CATEGORY_AUDIO_DECODER
    std::vector<MFT_REGISTER_TYPE_INFO> inputTypes;
    std::vector<MFT_REGISTER_TYPE_INFO> outputTypes;
    bool available;
};

// Every decoder class the platform knows, available or not, in registration order.
std::vector<DecoderClassInfo> GetDecoderClasses();

// The class id of a decoder by key ("h264", "hevc", "mpeg2", "mpeg4", "vc1", "wmv3", "mjpeg",
// "vp8", "vp9", "av1", "aac", "mp3", "mpeg_audio", "ac3", "eac3", "flac", "alac", "opus",
// "vorbis", "pcm"); GUID_NULL for an unknown key.
CLSID GetDecoderClassId(const std::string& key);

// Registers every available decoder class with CoRegisterClassObject and
// MFTRegisterLocalByCLSID. Runs its work once per process; later calls only return its result.
HRESULT RegisterDecoderTransforms();

}  // namespace Platform::Transforms
