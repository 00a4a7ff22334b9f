// Transform registration by class id and the enumeration that hands out activation objects.
#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Platform/Extensions.h"

using Microsoft::WRL::ComPtr;

namespace {

// Creates the transform through the class registry on first use and keeps it until shut down.
class TransformActivate final : public Platform::AttributesImpl<IMFActivate> {
  public:
    explicit TransformActivate(REFCLSID clsid) : m_clsid(clsid) {}

    // Each call hands out another reference to the same object until it is detached, so callers
    // that activate twice share one transform and its state.
    STDMETHODIMP ActivateObject(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        // Held across the creation as well, so two threads that activate at once cannot each
        // create an object.
        std::lock_guard lock(m_mutex);
        if (!m_object) {
            const HRESULT hr =
                CoCreateInstance(m_clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                 reinterpret_cast<void**>(m_object.ReleaseAndGetAddressOf()));
            // A failed creation leaves m_object empty, and the next call tries again.
            if (FAILED(hr)) {
                return hr;
            }
        }
        // An interface the transform lacks fails here, yet the created object stays cached for a
        // later call with another riid.
        return m_object->QueryInterface(riid, ppv);
    }
    // Releases the object; a later ActivateObject creates a new one.
    STDMETHODIMP ShutdownObject() override { return DetachObject(); }
    STDMETHODIMP DetachObject() override {
        ComPtr<IUnknown> released;  // released after the lock: its destructor may call back in
        std::lock_guard lock(m_mutex);
        released.Swap(m_object);
        return S_OK;
    }

  private:
    const CLSID m_clsid;
    std::mutex m_mutex;
    ComPtr<IUnknown> m_object;
};

// One registered transform. The pair of clsid and category identifies it, so one class may stand
// in several categories.
struct Registration {
    CLSID clsid;
    GUID category;
    std::wstring name;
    UINT32 flags;
    std::vector<MFT_REGISTER_TYPE_INFO> inputs;
    std::vector<MFT_REGISTER_TYPE_INFO> outputs;
};

// Guards the list below. It is held for searching and changing the list, not while activation
// objects are made.
std::mutex g_mutex;
// Built on first use, so a registration made during static initialization finds a constructed
// list. Callers hold g_mutex for as long as they use the reference.
std::vector<Registration>& Registrations() {
    static std::vector<Registration> registrations;
    return registrations;
}

// Both GUIDs must fit the same registered type. GUID_NULL is a wildcard on the wanted side only:
// audio with a null subtype fits a registered audio/AAC pair. An empty registered list fits
// nothing but a null `wanted`.
bool Matches(const std::vector<MFT_REGISTER_TYPE_INFO>& registered,
             const MFT_REGISTER_TYPE_INFO* wanted) {
    if (wanted == nullptr) {
        return true;
    }
    return std::any_of(registered.begin(), registered.end(), [wanted](const auto& type) {
        return (wanted->guidMajorType == GUID_NULL ||
                wanted->guidMajorType == type.guidMajorType) &&
               (wanted->guidSubtype == GUID_NULL || wanted->guidSubtype == type.guidSubtype);
    });
}

// Reduces the flags to exactly one kind, hardware before asynchronous before synchronous. An entry
// flagged both hardware and asynchronous counts as hardware, so asking for asynchronous transforms
// alone does not find it.
UINT32 KindOf(UINT32 registeredFlags) {
    if (registeredFlags & MFT_ENUM_FLAG_HARDWARE) {
        return MFT_ENUM_FLAG_HARDWARE;
    }
    if (registeredFlags & MFT_ENUM_FLAG_ASYNCMFT) {
        return MFT_ENUM_FLAG_ASYNCMFT;
    }
    return MFT_ENUM_FLAG_SYNCMFT;
}

// The first failing step ends the chain, and *activate is set only when every attribute was
// stored.
HRESULT MakeActivate(const Registration& entry, ComPtr<IMFActivate>* activate) {
    ComPtr<IMFActivate> object = Platform::MakeCom<TransformActivate>(entry.clsid);
    HRESULT hr = object->SetString(MFT_FRIENDLY_NAME_Attribute, entry.name.c_str());
    if (SUCCEEDED(hr)) {
        hr = object->SetGUID(MFT_TRANSFORM_CLSID_Attribute, entry.clsid);
    }
    if (SUCCEEDED(hr)) {
        // The types are stored as a raw array: two types of two 16-byte GUIDs each make a blob of
        // 64 bytes. The sizeof operand is not evaluated, so an empty vector is not indexed.
        hr = object->SetBlob(MFT_INPUT_TYPES_Attributes,
                             reinterpret_cast<const UINT8*>(entry.inputs.data()),
                             static_cast<UINT32>(entry.inputs.size() * sizeof(entry.inputs[0])));
    }
    if (SUCCEEDED(hr)) {
        hr = object->SetBlob(MFT_OUTPUT_TYPES_Attributes,
                             reinterpret_cast<const UINT8*>(entry.outputs.data()),
                             static_cast<UINT32>(entry.outputs.size() * sizeof(entry.outputs[0])));
    }
    if (SUCCEEDED(hr)) {
        *activate = std::move(object);
    }
    return hr;
}

}  // namespace

HRESULT MFTRegisterLocalByCLSID(REFCLSID clisdMFT, REFGUID guidCategory, LPCWSTR pszName,
                                UINT32 Flags, UINT32 cInputTypes,
                                const MFT_REGISTER_TYPE_INFO* pInputTypes, UINT32 cOutputTypes,
                                const MFT_REGISTER_TYPE_INFO* pOutputTypes) {
    if ((cInputTypes != 0 && pInputTypes == nullptr) ||
        (cOutputTypes != 0 && pOutputTypes == nullptr)) {
        return E_POINTER;
    }
    try {
        // The strings and type lists are copied before the lock is taken, so the caller's arrays
        // need not outlive the call. A null array with count 0 gives an empty list.
        Registration entry{clisdMFT,
                           guidCategory,
                           pszName != nullptr ? pszName : L"",
                           Flags,
                           {pInputTypes, pInputTypes + cInputTypes},
                           {pOutputTypes, pOutputTypes + cOutputTypes}};
        std::lock_guard lock(g_mutex);
        auto& registrations = Registrations();
        // Registering the same class in the same category again replaces the entry in its old
        // place, so enumeration order does not change and no duplicate appears.
        auto same = std::find_if(registrations.begin(), registrations.end(), [&](const auto& r) {
            return r.clsid == clisdMFT && r.category == guidCategory;
        });
        if (same != registrations.end()) {
            *same = std::move(entry);
        } else {
            registrations.push_back(std::move(entry));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Removes the class from all its categories at once; an id that was not registered gives the
// not-found error.
HRESULT MFTUnregisterLocalByCLSID(CLSID clsidMFT) {
    std::lock_guard lock(g_mutex);
    auto& registrations = Registrations();
    const auto removed =
        std::erase_if(registrations, [&](const auto& r) { return r.clsid == clsidMFT; });
    return removed != 0 ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

HRESULT MFTEnumEx(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO* pInputType,
                  const MFT_REGISTER_TYPE_INFO* pOutputType, IMFActivate*** pppMFTActivate,
                  UINT32* pnumMFTActivate) {
    if (pppMFTActivate == nullptr || pnumMFTActivate == nullptr) {
        return E_POINTER;
    }
    *pppMFTActivate = nullptr;
    *pnumMFTActivate = 0;
    // Without flags only synchronous transforms are found; asynchronous and hardware ones must be
    // asked for.
    if (Flags == 0) {
        Flags = MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;
    }
    std::vector<ComPtr<IMFActivate>> found;
    try {
        // Matching entries are copied under the lock and turned into objects after it, so a
        // concurrent unregistration cannot invalidate what the second loop reads.
        std::vector<Registration> matching;
        {
            std::lock_guard lock(g_mutex);
            for (const Registration& entry : Registrations()) {
                const bool transcodeOnly = (entry.flags & MFT_ENUM_FLAG_TRANSCODE_ONLY) != 0;
                // Flags that name no kind match nothing. A transcode-only entry needs its own flag
                // in addition to its kind. Results keep registration order.
                if (entry.category == guidCategory && (Flags & KindOf(entry.flags)) != 0 &&
                    (!transcodeOnly || (Flags & MFT_ENUM_FLAG_TRANSCODE_ONLY) != 0) &&
                    Matches(entry.inputs, pInputType) && Matches(entry.outputs, pOutputType)) {
                    matching.push_back(entry);
                }
            }
        }
        for (const Registration& entry : matching) {
            ComPtr<IMFActivate> activate;
            const HRESULT hr = MakeActivate(entry, &activate);
            // One failure fails the whole enumeration: `found` releases the objects made so far,
            // and the outputs stay null and 0.
            if (FAILED(hr)) {
                return hr;
            }
            found.push_back(std::move(activate));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // No match is a success with a null array and count 0, so callers must check the count.
    if (found.empty()) {
        return S_OK;
    }
    // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of pointers
    auto** array = static_cast<IMFActivate**>(CoTaskMemAlloc(found.size() * sizeof(IMFActivate*)));
    if (array == nullptr) {
        return E_OUTOFMEMORY;
    }
    // Detaching passes each reference to the array without a release. It comes after the
    // allocation so that a failed one still leaves `found` to clean up. The caller releases each
    // element and frees the array with CoTaskMemFree.
    for (size_t i = 0; i < found.size(); ++i) {
        array[i] = found[i].Detach();
    }
    *pppMFTActivate = array;
    *pnumMFTActivate = static_cast<UINT32>(found.size());
    return S_OK;
}
