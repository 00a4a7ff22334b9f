// The decoders the wrapper library offers: which host codecs have a Media Foundation decoder
// transform on this system, which of them the host's codec lists allow, and the record the
// transform driver opens a decoder from.
//
// Every codec the wrapper can feed (see FormatHelperCodec) is looked up in the platform's decoder
// enumeration (MFTEnumEx over MFT_CATEGORY_VIDEO_DECODER / MFT_CATEGORY_AUDIO_DECODER with the
// codec's subtype); the first transform found decodes it. The enumeration is read at every call,
// so transforms registered or removed later (tests register fakes) are seen at once.
//
// Codec lists. A list entry names a decoder by its host codec id (FFmpeg's codec name, as
// IFormatCodec::GetCodecID gives it: "h264", "hevc", "aac", "aac_latm", "mp3", ...), compared
// without regard to ASCII case; entries that name no codec are ignored (with a warning in the
// log). An empty white list allows
// every codec; a non-empty one allows only the codecs it names. The black list then removes the
// codecs it names. One more name is understood in the black list: "aac_adts" hides the AAC
// decoder's ADTS input, so that ADTSDecoderRegistered() answers false and the host strips ADTS
// headers before the packets reach the decoder.
//
// Thread safe: the lists are guarded by a mutex; the platform's enumeration is thread safe.
#pragma once

#include <string>
#include <vector>

#include "Platform/MediaFoundation.h"
#include "Quorlen/Proc/MediaType.h"

namespace Quorlen::Proc::MediaFoundation {

// What the transform driver needs to create the decoder of one codec.
class DecoderInfo {
  public:
    DecoderInfo() = default;
    DecoderInfo(std::string codecId, Proc::MediaType mediaType, const GUID& category,
                const GUID& subtype, const CLSID& classId, std::string friendlyName);

    const std::string& GetCodecID() const { return m_codecId; }
    Proc::MediaType GetMediaType() const { return m_mediaType; }
    // MFT_CATEGORY_VIDEO_DECODER or MFT_CATEGORY_AUDIO_DECODER.
    const GUID& GetCategory() const { return m_category; }
    // The Media Foundation subtype of the compressed input (MFVideoFormat_H264, ...).
    const GUID& GetSubtype() const { return m_subtype; }
    // The transform's class id, for CoCreateInstance; all zero (CLSID_NULL) when there is none.
    const CLSID& GetClassId() const { return m_classId; }
    // The transform's MFT_FRIENDLY_NAME_Attribute.
    const std::string& GetFriendlyName() const { return m_friendlyName; }

    // A new activation object of this decoder, owned by the caller: a fresh one on every call,
    // so that two decoders never share a transform. Throws MFException when the transform is no
    // longer registered and CodecException when the enumeration fails.
    Microsoft::WRL::ComPtr<IMFActivate> GetActivateObject() const;

  private:
    std::string m_codecId;
    Proc::MediaType m_mediaType = Proc::MediaType::Unknown;
    GUID m_category = GUID_NULL;
    GUID m_subtype = GUID_NULL;
    CLSID m_classId = CLSID_NULL;
    std::string m_friendlyName;
};

namespace MF2FF {

// Takes the host's codec lists (see the file comment); the lists stay in force until the next
// call. Before the first call every codec is allowed.
void RegisterDecoders(const std::vector<std::string>& whiteList,
                      const std::vector<std::string>& blackList);

// Codec ids of the given media type (1 video, 2 audio) that have a decoder and are allowed by
// the lists, in the wrapper's fixed order. Empty for other media types.
std::vector<std::string> GetDecoderIdList(Proc::MediaType mediaType);

// Codec ids of the given media type that have a decoder on this system, whatever the lists say:
// the names a user can put into the lists.
std::vector<std::string> GetPossibleDecoders(Proc::MediaType mediaType);

// True when AAC is offered and its decoder takes ADTS input (it lists MFAudioFormat_ADTS among
// its input types) and "aac_adts" is not black-listed.
bool ADTSDecoderRegistered();

// The decoder of a codec that GetDecoderIdList offers. The container name is accepted for
// callers that know it; every container is decoded by the same transform. Throws MFException
// when the codec has no allowed decoder, CodecException when the enumeration fails.
DecoderInfo GetDecoderInfo(const std::string& codecId, const std::string& containerName);

}  // namespace MF2FF
}  // namespace Quorlen::Proc::MediaFoundation
