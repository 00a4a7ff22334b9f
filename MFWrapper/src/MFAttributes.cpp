/*
 * Wraps a Media Foundation attribute store so that callers get C++ values and exceptions instead
 * of HRESULTs, and can print a whole store as text. Writing and reading treat trouble differently:
 * a setter throws, while a getter answers with an empty optional. The media type wrapper adds a
 * typed pointer to the same COM object and reuses the attribute methods on it. Printing walks the
 * items by index and picks the form of each value from its variant type and, for some numbers,
 * from its key.
 */
#include "MFWrapper/MFAttributes.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "GuidNames.h"
#include "MFWrapper/MFException.h"
#include "Text.h"

namespace Quorlen::Proc::MediaFoundation {

using Microsoft::WRL::ComPtr;

namespace {

// Blobs are shown up to this many bytes.
constexpr UINT32 kBlobBytesShown = 32;

// Gives the setters a borrowed pointer and turns an empty wrapper into std::invalid_argument
// before anything is dereferenced. The wrapper keeps the reference, so the result must not be
// released.
IMFAttributes* Require(const ComPtr<IMFAttributes>& attributes) {
    if (!attributes) {
        QUORLEN_THROW_STD(std::invalid_argument, "MFAttributes holds no attribute store");
    }
    return attributes.Get();
}

bool IsSizeKey(const GUID& key) {
    return key == MF_MT_FRAME_SIZE;
}

bool IsRatioKey(const GUID& key) {
    return key == MF_MT_FRAME_RATE || key == MF_MT_PIXEL_ASPECT_RATIO;
}

// Falls back to the registry form when the lookup gives an empty name, so an unknown GUID still
// prints as something that can be searched for.
void PrintGuid(std::ostream& out, const GUID& guid) {
    const std::string name = Detail::GuidName(guid);
    out << (name.empty() ? Detail::GuidRegistryForm(guid) : name);
}

// The variant type decides which union member may be read, so the key is looked at only inside a
// case. Types without a case print their number in decimal and do not fail.
void PrintValue(std::ostream& out, const GUID& key, const PROPVARIANT& value) {
    switch (value.vt) {
        case VT_UI4:
            // Strides are stored unsigned but may be negative: 4294966016 is printed as -1280.
            if (key == MF_MT_DEFAULT_STRIDE) {
                out << static_cast<int32_t>(value.ulVal);
            } else if (key == MF_MT_AUDIO_CHANNEL_MASK) {
                char text[16];
                std::snprintf(text, sizeof(text), "0x%X", static_cast<unsigned>(value.ulVal));
                out << text;
            } else {
                out << value.ulVal;
            }
            break;
        case VT_UI8: {
            const UINT64 packed = value.uhVal.QuadPart;
            // Sizes and ratios share one layout, first number in the upper 32 bits.
            // 0x0000078000000438 under the frame size key gives 1920 and 1080, printed as
            // 1920x1080.
            const auto high = static_cast<UINT32>(packed >> 32);
            const auto low = static_cast<UINT32>(packed);
            if (IsSizeKey(key)) {
                out << high << 'x' << low;
            } else if (IsRatioKey(key)) {
                out << high << '/' << low;
            } else {
                out << packed;
            }
            break;
        }
        case VT_R8:
            out << value.dblVal;
            break;
        case VT_CLSID:
            PrintGuid(out, *value.puuid);
            break;
        case VT_LPWSTR:
            out << '"' << Detail::ToUtf8(value.pwszVal != nullptr ? value.pwszVal : L"") << '"';
            break;
        case VT_VECTOR | VT_UI1: {
            out << '<' << value.caub.cElems << " bytes";
            const UINT32 shown = std::min<UINT32>(value.caub.cElems, kBlobBytesShown);
            if (shown > 0) {
                out << ':';
            }
            for (UINT32 i = 0; i < shown; ++i) {
                // A blank, two hex digits and the terminating zero fill the four characters
                // exactly.
                char text[4];
                std::snprintf(text, sizeof(text), " %02x", value.caub.pElems[i]);
                out << text;
            }
            if (shown < value.caub.cElems) {
                out << " ...";
            }
            out << '>';
            break;
        }
        case VT_UNKNOWN:
            out << "<IUnknown>";
            break;
        default:
            out << "<type " << value.vt << '>';
            break;
    }
}

}  // namespace

MFAttributes::MFAttributes(IMFAttributes* attributes, bool addRef) {
    Reset(attributes, addRef);
}

MFAttributes MFAttributes::Create(UINT32 initialSize) {
    IMFAttributes* attributes = nullptr;
    QUORLEN_THROW_IF_FAILED(MFCreateAttributes(&attributes, initialSize),
                            "Cannot create attributes");
    return MFAttributes(attributes, false);
}

// With addRef the ComPtr assignment takes a reference of its own and the caller keeps his. Without
// it Attach takes over the caller's reference, which he must then not release. Either way the
// store held before is let go.
void MFAttributes::Reset(IMFAttributes* attributes, bool addRef) {
    if (addRef) {
        m_attributes = attributes;
    } else {
        m_attributes.Attach(attributes);
    }
}

// The conversion keeps the bit pattern, so -1 is stored as 4294967295 and a reader has to cast
// back to a signed type.
void MFAttributes::SetInt(const GUID& key, int value) {
    SetUINT32(key, static_cast<UINT32>(value));
}

void MFAttributes::SetUINT32(const GUID& key, UINT32 value) {
    QUORLEN_THROW_IF_FAILED(Require(m_attributes)->SetUINT32(key, value), "Cannot set attribute");
}

void MFAttributes::SetUINT64(const GUID& key, UINT64 value) {
    QUORLEN_THROW_IF_FAILED(Require(m_attributes)->SetUINT64(key, value), "Cannot set attribute");
}

void MFAttributes::SetGUID(const GUID& key, const GUID& value) {
    QUORLEN_THROW_IF_FAILED(Require(m_attributes)->SetGUID(key, value), "Cannot set attribute");
}

void MFAttributes::SetBlob(const GUID& key, const uint8_t* data, size_t size) {
    IMFAttributes* attributes = Require(m_attributes);
    // The store takes a 32-bit length. Without this check a size of 4294967312 would be cut to 16
    // and only the start of the blob stored.
    if (size > std::numeric_limits<UINT32>::max()) {
        QUORLEN_THROW(MFException, "Attribute blob is too large");
    }
    QUORLEN_THROW_IF_FAILED(attributes->SetBlob(key, data, static_cast<UINT32>(size)),
                            "Cannot set attribute");
}

// The width goes into the upper half of the value and the height into the lower, the order in
// which the printing code and the video converter take it apart.
void MFAttributes::SetSize(const GUID& key, UINT32 width, UINT32 height) {
    SetUINT64(key, Pack2UINT32AsUINT64(width, height));
}

void MFAttributes::SetRatio(const GUID& key, UINT32 numerator, UINT32 denominator) {
    SetUINT64(key, Pack2UINT32AsUINT64(numerator, denominator));
}

// An empty wrapper, an absent key and a key that holds another type all give nullopt, so a caller
// cannot tell them apart by the result. The other getters follow the same rule.
std::optional<UINT32> MFAttributes::GetUINT32(const GUID& key) const {
    UINT32 value = 0;
    if (!m_attributes || FAILED(m_attributes->GetUINT32(key, &value))) {
        return std::nullopt;
    }
    return value;
}

std::optional<UINT64> MFAttributes::GetUINT64(const GUID& key) const {
    UINT64 value = 0;
    if (!m_attributes || FAILED(m_attributes->GetUINT64(key, &value))) {
        return std::nullopt;
    }
    return value;
}

std::optional<GUID> MFAttributes::GetGUID(const GUID& key) const {
    GUID value = GUID_NULL;
    if (!m_attributes || FAILED(m_attributes->GetGUID(key, &value))) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<uint8_t>> MFAttributes::GetBlob(const GUID& key) const {
    UINT8* data = nullptr;
    UINT32 size = 0;
    if (!m_attributes || FAILED(m_attributes->GetAllocatedBlob(key, &data, &size))) {
        return std::nullopt;
    }
    std::vector<uint8_t> blob(data, data + size);
    // GetAllocatedBlob hands over memory from the COM task allocator; it is freed only after the
    // vector has its own copy.
    CoTaskMemFree(data);
    return blob;
}

// Asks for the item's type and drops it, so true means only that the key exists. A getter for
// another type still returns nullopt for it.
bool MFAttributes::Has(const GUID& key) const {
    MF_ATTRIBUTE_TYPE type;
    return m_attributes && SUCCEEDED(m_attributes->GetItemType(key, &type));
}

std::ostream& operator<<(std::ostream& out, const MFAttributes& attributes) {
    IMFAttributes* store = attributes.Get();
    if (store == nullptr) {
        return out << "NULL";
    }
    // The text is built in a stream of its own, so number formatting such as std::hex set on the
    // caller's stream does not change the values.
    std::ostringstream text;
    // Held across the walk so that the count and the items agree.
    const bool locked = SUCCEEDED(store->LockStore());
    UINT32 count = 0;
    if (FAILED(store->GetCount(&count))) {
        count = 0;
    }
    bool first = true;
    for (UINT32 i = 0; i < count; ++i) {
        GUID key = GUID_NULL;
        PROPVARIANT value;
        PropVariantInit(&value);
        if (FAILED(store->GetItemByIndex(i, &key, &value))) {
            continue;
        }
        // The separator is written before an item and not after it, so an item that could not be
        // read leaves no stray "; " behind.
        if (!first) {
            text << "; ";
        }
        first = false;
        PrintGuid(text, key);
        text << '=';
        PrintValue(text, key, value);
        // Frees what GetItemByIndex allocated for strings, GUIDs and blobs, and releases an
        // interface pointer. It has to follow the printing, which reads through those pointers.
        PropVariantClear(&value);
    }
    if (locked) {
        store->UnlockStore();
    }
    const std::string printed = text.str();
    return out << (printed.empty() ? "(none)" : printed);
}

MFMediaType::MFMediaType(IMFMediaType* type, bool addRef) {
    if (addRef) {
        m_type = type;
    } else {
        m_type.Attach(type);
    }
    // The attribute view shares the type's reference count through one more reference.
    Reset(m_type.Get(), true);
}

MFMediaType MFMediaType::Create() {
    IMFMediaType* type = nullptr;
    QUORLEN_THROW_IF_FAILED(MFCreateMediaType(&type), "Cannot create media type");
    return MFMediaType(type, false);
}

std::ostream& operator<<(std::ostream& out, const MFMediaType& type) {
    return out << static_cast<const MFAttributes&>(type);
}

}  // namespace Quorlen::Proc::MediaFoundation
