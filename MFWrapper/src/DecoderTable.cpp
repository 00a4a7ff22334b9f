/*
 * Finds out which codecs of the table have a registered Media Foundation decoder and describes the
 * one to use. Two process-wide lists, set by RegisterDecoders and read under a mutex, narrow the
 * choice; until they are set, the whole table is allowed. Queries look up the codec, check the
 * lists where they apply and enumerate the platform's decoders anew, so no result is cached. A
 * DecoderInfo keeps only identifying values, and GetActivateObject enumerates again to turn them
 * into an activation object.
 */
#include "MFWrapper/DecoderTable.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include <glog/logging.h>

#include "CodecTable.h"
#include "MFWrapper/MFException.h"
#include "Text.h"

namespace Quorlen::Proc::MediaFoundation {

using Microsoft::WRL::ComPtr;

namespace {

// The pseudo codec name of the black list that hides the AAC decoder's ADTS input.
constexpr std::string_view kHideAdtsInput = "aac_adts";

// The driver calls transforms synchronously, so asynchronous and hardware ones are not offered.
constexpr UINT32 kEnumFlags =
    MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;

// The mutex guards both vectors. The names are lower case because they are compared exactly with
// the table's ids.
struct Lists {
    std::mutex mutex;
    std::vector<std::string> white;  // lower case
    std::vector<std::string> black;  // lower case
};

Lists& CodecLists() {
    static Lists lists;
    return lists;
}

std::vector<std::string> Lowered(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        out.push_back(Detail::ToLowerAscii(name));
    }
    return out;
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// An empty white list allows everything, and the black list wins over the white one. With white
// {h264, aac} and black {aac}, h264 passes, aac fails on the black list and vp9 fails on the white
// one. The id must be lower case, as the table's are.
bool Allowed(std::string_view codecId) {
    Lists& lists = CodecLists();
    std::lock_guard lock(lists.mutex);
    return (lists.white.empty() || Contains(lists.white, codecId)) &&
           !Contains(lists.black, codecId);
}

// The pseudo name is no id of the table, so blacklisting it leaves aac itself allowed and only
// changes what ADTSDecoderRegistered answers.
bool AdtsHidden() {
    Lists& lists = CodecLists();
    std::lock_guard lock(lists.mutex);
    return Contains(lists.black, kHideAdtsInput);
}

// A misspelt name would otherwise silently offer nothing (white list) or too much (black list).
void WarnAboutUnknownNames(const std::vector<std::string>& names, bool blackList) {
    for (const std::string& name : names) {
        const bool known =
            Detail::FindCodec(name) != nullptr || (blackList && name == kHideAdtsInput);
        if (!known) {
            LOG(WARNING) << "Unknown decoder name in the codec " << (blackList ? "black" : "white")
                         << " list: \"" << name << "\"";
        }
    }
}

const GUID& MajorType(Proc::MediaType mediaType) {
    return mediaType == Proc::MediaType::Video ? MFMediaType_Video : MFMediaType_Audio;
}

// The activation objects of the decoders that take the subtype, in the platform's order.
std::vector<ComPtr<IMFActivate>> Enumerate(const GUID& category, const GUID& majorType,
                                           const GUID& subtype) {
    const MFT_REGISTER_TYPE_INFO input = {majorType, subtype};
    IMFActivate** array = nullptr;
    UINT32 count = 0;
    // The null output type leaves the decoder's output unrestricted. Finding no decoder is not a
    // failure: the result is then empty.
    QUORLEN_THROW_IF_FAILED(MFTEnumEx(category, kEnumFlags, &input, nullptr, &array, &count),
                            "Cannot enumerate Media Foundation decoders");
    std::vector<ComPtr<IMFActivate>> found;
    found.reserve(count);
    for (UINT32 i = 0; i < count; ++i) {
        ComPtr<IMFActivate> activate;
        // Attach takes over the reference the array already holds; an assignment would add a
        // second one and leak the object.
        activate.Attach(array[i]);
        found.push_back(std::move(activate));
    }
    CoTaskMemFree(array);
    return found;
}

CLSID ClassIdOf(IMFActivate* activate) {
    CLSID clsid = CLSID_NULL;
    if (FAILED(activate->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid))) {
        clsid = CLSID_NULL;
    }
    return clsid;
}

std::string FriendlyNameOf(IMFActivate* activate) {
    LPWSTR name = nullptr;
    UINT32 length = 0;
    if (FAILED(activate->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length))) {
        return {};
    }
    std::string text = Detail::ToUtf8(std::wstring_view(name, length));
    CoTaskMemFree(name);
    return text;
}

// Reads the input types the decoder was registered with from its activation object, so no
// transform has to be created. A missing attribute counts as not taking the type.
bool TakesInput(IMFActivate* activate, const GUID& majorType, const GUID& subtype) {
    UINT8* blob = nullptr;
    UINT32 size = 0;
    if (FAILED(activate->GetAllocatedBlob(MFT_INPUT_TYPES_Attributes, &blob, &size))) {
        return false;
    }
    bool found = false;
    // The blob is an array of pairs of 16-byte GUIDs: 96 bytes give 3 types, and a remainder
    // shorter than one 32-byte entry is ignored.
    const UINT32 count = size / sizeof(MFT_REGISTER_TYPE_INFO);
    for (UINT32 i = 0; i < count && !found; ++i) {
        MFT_REGISTER_TYPE_INFO type;
        std::memcpy(&type, blob + i * sizeof(MFT_REGISTER_TYPE_INFO), sizeof(type));
        found = type.guidMajorType == majorType && type.guidSubtype == subtype;
    }
    CoTaskMemFree(blob);
    return found;
}

struct Found {
    ComPtr<IMFActivate> activate;
    DecoderInfo info;
};

// The decoders that take a codec's subtype, whatever the lists say.
std::vector<ComPtr<IMFActivate>> DecodersOf(const Detail::CodecEntry& entry) {
    return Enumerate(Detail::DecoderCategory(entry.mediaType), MajorType(entry.mediaType),
                     entry.subtype);
}

// The decoder of a codec, whatever the lists say.
std::optional<Found> FindDecoder(const Detail::CodecEntry& entry) {
    std::vector<ComPtr<IMFActivate>> decoders = DecodersOf(entry);
    if (decoders.empty()) {
        return std::nullopt;
    }
    // The platform's first choice stands for the codec; the others are released with the vector.
    ComPtr<IMFActivate> first = std::move(decoders.front());
    DecoderInfo info(std::string(entry.codecId), entry.mediaType,
                     Detail::DecoderCategory(entry.mediaType), entry.subtype,
                     ClassIdOf(first.Get()), FriendlyNameOf(first.Get()));
    return Found{std::move(first), std::move(info)};
}

std::vector<std::string> Ids(Proc::MediaType mediaType, bool applyLists) {
    std::vector<std::string> ids;
    if (mediaType != Proc::MediaType::Video && mediaType != Proc::MediaType::Audio) {
        return ids;
    }
    for (const Detail::CodecEntry& entry : Detail::Codecs()) {
        if (entry.mediaType != mediaType) {
            continue;
        }
        if (applyLists && !Allowed(entry.codecId)) {
            continue;
        }
        // Whether one is registered is all: its class and name are read when it is used.
        if (!DecodersOf(entry).empty()) {
            ids.emplace_back(entry.codecId);
        }
    }
    return ids;
}

}  // namespace

DecoderInfo::DecoderInfo(std::string codecId, Proc::MediaType mediaType, const GUID& category,
                         const GUID& subtype, const CLSID& classId, std::string friendlyName)
    : m_codecId(std::move(codecId)),
      m_mediaType(mediaType),
      m_category(category),
      m_subtype(subtype),
      m_classId(classId),
      m_friendlyName(std::move(friendlyName)) {}

// Picks the decoder by its stored class id rather than by position, as registrations may have
// changed since the info was made. Throws MFException when that class is gone.
ComPtr<IMFActivate> DecoderInfo::GetActivateObject() const {
    // A new enumeration gives new activation objects: sharing one would share its transform.
    for (ComPtr<IMFActivate>& activate : Enumerate(m_category, MajorType(m_mediaType), m_subtype)) {
        if (ClassIdOf(activate.Get()) == m_classId) {
            return std::move(activate);
        }
    }
    QUORLEN_THROW(MFException,
                  "The decoder transform of codec " + m_codecId + " is no longer registered");
}

namespace MF2FF {

// Replaces both lists; nothing is merged with earlier ones. Lowering and warning come before the
// lock, and both lists change under one lock, so Allowed never sees a new white list with an old
// black one.
void RegisterDecoders(const std::vector<std::string>& whiteList,
                      const std::vector<std::string>& blackList) {
    std::vector<std::string> white = Lowered(whiteList);
    std::vector<std::string> black = Lowered(blackList);
    WarnAboutUnknownNames(white, false);
    WarnAboutUnknownNames(black, true);
    Lists& lists = CodecLists();
    std::lock_guard lock(lists.mutex);
    lists.white = std::move(white);
    lists.black = std::move(black);
}

std::vector<std::string> GetDecoderIdList(Proc::MediaType mediaType) {
    return Ids(mediaType, true);
}

std::vector<std::string> GetPossibleDecoders(Proc::MediaType mediaType) {
    return Ids(mediaType, false);
}

// Needs aac to be allowed, its ADTS input not hidden, and ADTS among the registered input types of
// the first AAC decoder. A later decoder that takes ADTS does not count, since GetDecoderInfo
// describes the first.
bool ADTSDecoderRegistered() {
    const Detail::CodecEntry* aac = Detail::FindCodec("aac");
    if (aac == nullptr || AdtsHidden() || !Allowed(aac->codecId)) {
        return false;
    }
    const std::optional<Found> decoder = FindDecoder(*aac);
    return decoder && TakesInput(decoder->activate.Get(), MFMediaType_Audio, MFAudioFormat_ADTS);
}

// Throws MFException with a message of its own for an id not in the table, a codec the lists
// disable and a codec without a registered decoder. The id is matched as given, so "AAC" is
// unknown here although the lists accept it.
DecoderInfo GetDecoderInfo(const std::string& codecId, const std::string& /*containerName*/) {
    const Detail::CodecEntry* entry = Detail::FindCodec(codecId);
    if (entry == nullptr) {
        QUORLEN_THROW(MFException, "No Media Foundation decoder is known for codec " + codecId);
    }
    if (!Allowed(entry->codecId)) {
        QUORLEN_THROW(MFException, "The Media Foundation decoder of codec " + codecId +
                                       " is disabled by the codec lists");
    }
    std::optional<Found> decoder = FindDecoder(*entry);
    if (!decoder) {
        QUORLEN_THROW(MFException,
                      "No Media Foundation decoder is registered for codec " + codecId);
    }
    return std::move(decoder->info);
}

}  // namespace MF2FF
}  // namespace Quorlen::Proc::MediaFoundation
