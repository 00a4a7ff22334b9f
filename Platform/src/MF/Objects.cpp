// Attribute stores, media types and collections.
#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "Platform/Extensions.h"

using Microsoft::WRL::ComPtr;

namespace {

// Builds the attribute stores, media types and collections that the MFCreate functions at the end
// hand out, each with one reference that the caller must release. Attribute stores and media types
// both keep their data in the store that AttributesImpl supplies. A media type adds no state of
// its own: it answers from its attributes at the time of the call, so setting an attribute changes
// what it reports. A collection holds a reference to each element in a vector, and its methods
// touch that vector only under its mutex.
class Attributes final : public Platform::AttributesImpl<IMFAttributes> {};

class MediaType final : public Platform::AttributesImpl<IMFMediaType> {
  public:
    STDMETHODIMP GetMajorType(GUID* pguidMajorType) override {
        if (pguidMajorType == nullptr) {
            return E_POINTER;
        }
        return m_attributes.GetGUID(MF_MT_MAJOR_TYPE, pguidMajorType);
    }

    // MF_MT_COMPRESSED decides when present; otherwise a type whose samples are not all
    // independent counts as compressed.
    STDMETHODIMP IsCompressedFormat(BOOL* pfCompressed) override {
        if (pfCompressed == nullptr) {
            return E_POINTER;
        }
        // The same variable serves both lookups, so it is read only after a lookup that succeeded.
        UINT32 value = 0;
        if (SUCCEEDED(m_attributes.GetUINT32(MF_MT_COMPRESSED, &value))) {
            *pfCompressed = value != 0 ? TRUE : FALSE;
        } else {
            // A type with neither attribute ends up compressed. With MF_MT_COMPRESSED absent,
            // MF_MT_ALL_SAMPLES_INDEPENDENT = 1 gives FALSE, while 0 or a failed lookup gives
            // TRUE.
            const bool independent =
                SUCCEEDED(m_attributes.GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &value)) &&
                value != 0;
            *pfCompressed = independent ? FALSE : TRUE;
        }
        return S_OK;
    }

    // Compares copies of both attribute sets and reports each kind of match as a flag. A mismatch
    // is still a success code (S_FALSE), so a caller that tests only SUCCEEDED must read the flags
    // to learn the outcome.
    STDMETHODIMP IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) override {
        if (pIMediaType == nullptr || pdwFlags == nullptr) {
            return E_POINTER;
        }
        *pdwFlags = 0;
        std::vector<Platform::AttributeStore::Item> ours;
        std::vector<Platform::AttributeStore::Item> theirs;
        try {
            ours = m_attributes.Snapshot();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // The other type is read through its interface, as it need not be a MediaType from this
        // library.
        const HRESULT hr = Platform::AttributeStore::ReadAll(pIMediaType, &theirs);
        if (FAILED(hr)) {
            return hr;
        }
        // The pointer returned leads into the vector searched, so neither vector may change while
        // results of this search are in use.
        auto find = [](const std::vector<Platform::AttributeStore::Item>& items,
                       REFGUID key) -> const Platform::AttributeStore::Value* {
            for (const auto& item : items) {
                if (item.first == key) {
                    return &item.second;
                }
            }
            return nullptr;
        };
        // A key absent from both sides counts as equal: two types without MF_MT_USER_DATA still
        // get the user data flag. A key on one side only is a difference.
        auto same = [&](REFGUID key) {
            const auto* a = find(ours, key);
            const auto* b = find(theirs, key);
            return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && *a == *b);
        };
        const auto* ourMajor = find(ours, MF_MT_MAJOR_TYPE);
        // Both sides need a major type to be comparable at all; the flags are already zero on this
        // path.
        if (ourMajor == nullptr || find(theirs, MF_MT_MAJOR_TYPE) == nullptr) {
            return E_INVALIDARG;
        }
        if (same(MF_MT_MAJOR_TYPE)) {
            *pdwFlags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
        }
        if (same(MF_MT_SUBTYPE)) {
            *pdwFlags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
        }
        if (same(MF_MT_USER_DATA)) {
            *pdwFlags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        }
        bool dataEqual = true;
        // Walking both sides catches attributes that only one has. If ours holds A and B and
        // theirs A, B and C, the pass over ours finds no difference and the pass over theirs finds
        // C missing.
        for (const auto* side : {&ours, &theirs}) {
            for (const auto& item : *side) {
                // User data is left out because it has its own flag. Major type and subtype are
                // not, so a different subtype clears the format data flag as well.
                if (item.first != MF_MT_USER_DATA && !same(item.first)) {
                    dataEqual = false;
                }
            }
        }
        if (dataEqual) {
            *pdwFlags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;
        }
        constexpr DWORD kAll = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                               MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        return *pdwFlags == kAll ? S_OK : S_FALSE;
    }

    // Format-block representations (AM_MEDIA_TYPE and the like) do not exist on this platform.
    STDMETHODIMP GetRepresentation(GUID, LPVOID* ppvRepresentation) override {
        // The output is cleared even though the call fails, so a caller that ignores the result
        // holds no stray pointer.
        if (ppvRepresentation != nullptr) {
            *ppvRepresentation = nullptr;
        }
        return MF_E_UNSUPPORTED_REPRESENTATION;
    }
    STDMETHODIMP FreeRepresentation(GUID, LPVOID) override {
        return MF_E_UNSUPPORTED_REPRESENTATION;
    }
};

class Collection final : public Platform::ComObject<IMFCollection> {
  public:
    STDMETHODIMP GetElementCount(DWORD* pcElements) override {
        if (pcElements == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(m_mutex);
        *pcElements = static_cast<DWORD>(m_elements.size());
        return S_OK;
    }
    STDMETHODIMP GetElement(DWORD index, IUnknown** ppUnkElement) override {
        if (ppUnkElement == nullptr) {
            return E_POINTER;
        }
        *ppUnkElement = nullptr;
        std::lock_guard lock(m_mutex);
        if (index >= m_elements.size()) {
            return E_INVALIDARG;
        }
        // CopyTo adds the caller's reference while the lock is held, so a concurrent removal
        // cannot release the element first.
        return m_elements[index].CopyTo(ppUnkElement);
    }
    STDMETHODIMP AddElement(IUnknown* pUnkElement) override {
        // The largest DWORD lies past the end, and InsertElementAt turns that into an append.
        return InsertElementAt(DWORD(-1), pUnkElement);
    }
    STDMETHODIMP RemoveElement(DWORD index, IUnknown** ppUnkElement) override {
        if (ppUnkElement == nullptr) {
            return E_POINTER;
        }
        *ppUnkElement = nullptr;
        std::lock_guard lock(m_mutex);
        if (index >= m_elements.size()) {
            return E_INVALIDARG;
        }
        *ppUnkElement = m_elements[index].Detach();
        // Detach has already passed the collection's reference to the caller, so the slot is null
        // and erasing it releases nothing. Later elements move down by one index.
        m_elements.erase(m_elements.begin() + index);
        return S_OK;
    }
    STDMETHODIMP InsertElementAt(DWORD index, IUnknown* pUnknown) override {
        if (pUnknown == nullptr) {
            return E_POINTER;
        }
        try {
            std::lock_guard lock(m_mutex);
            // An index past the end is clamped, not refused as in GetElement and RemoveElement:
            // with 3 elements, index 7 inserts at 3.
            const size_t at = std::min<size_t>(index, m_elements.size());
            m_elements.insert(m_elements.begin() + static_cast<std::ptrdiff_t>(at),
                              ComPtr<IUnknown>(pUnknown));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    STDMETHODIMP RemoveAllElements() override {
        // Declared before the lock, so it is destroyed after the unlock. The elements' final
        // Release calls then run outside the mutex, and one that calls back into this collection
        // does not deadlock.
        std::vector<ComPtr<IUnknown>> removed;
        std::lock_guard lock(m_mutex);
        removed.swap(m_elements);
        return S_OK;
    }

  private:
    std::mutex m_mutex;
    std::vector<ComPtr<IUnknown>> m_elements;
};

// Turns a failed allocation into E_OUTOFMEMORY, so that std::bad_alloc does not leave the creation
// functions; the output is then null.
template <class Object, class Interface>
HRESULT CreateInto(Interface** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    try {
        *out = Platform::MakeCom<Object>().Detach();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace

// The unnamed second argument has no effect on the store created.
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32) {
    return CreateInto<Attributes>(ppMFAttributes);
}

HRESULT MFCreateMediaType(IMFMediaType** ppMFType) {
    return CreateInto<MediaType>(ppMFType);
}

HRESULT MFCreateCollection(IMFCollection** ppIMFCollection) {
    return CreateInto<Collection>(ppIMFCollection);
}
