/*
 * Takes a snapshot of the registered video and audio decoders, unregisters the chosen classes and
 * registers them again from the snapshot on destruction. The constructor copies out class id,
 * category, name and type lists, because the activation objects are released during the
 * enumeration and the destructor has nothing else to work from. Selection collects class ids first
 * and picks the entries in a second pass.
 */
#include "HiddenDecoders.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

using Microsoft::WRL::ComPtr;

namespace TestSupport {

namespace {

// The attribute is a packed array of type infos with its size in bytes: at 32 bytes an entry, a
// 64-byte blob gives two. If it cannot be read, the list is empty.
std::vector<MFT_REGISTER_TYPE_INFO> TypesOf(IMFActivate* activate, const GUID& key) {
    UINT8* blob = nullptr;
    UINT32 size = 0;
    std::vector<MFT_REGISTER_TYPE_INFO> types;
    if (SUCCEEDED(activate->GetAllocatedBlob(key, &blob, &size))) {
        types.resize(size / sizeof(MFT_REGISTER_TYPE_INFO));
        std::memcpy(types.data(), blob, types.size() * sizeof(MFT_REGISTER_TYPE_INFO));
        CoTaskMemFree(blob);
    }
    return types;
}

std::wstring NameOf(IMFActivate* activate) {
    LPWSTR name = nullptr;
    UINT32 length = 0;
    if (FAILED(activate->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length))) {
        return {};
    }
    std::wstring result(name, length);
    CoTaskMemFree(name);
    return result;
}

}  // namespace

HiddenDecoders::HiddenDecoders(const Selector& select) {
    std::vector<Hidden> registered;
    // Class ids rather than entries, so that a class picked through one registration also brings
    // in its others, even those enumerated earlier or in the other category.
    std::vector<CLSID> chosen;
    for (const GUID& category : {MFT_CATEGORY_VIDEO_DECODER, MFT_CATEGORY_AUDIO_DECODER}) {
        IMFActivate** array = nullptr;
        UINT32 count = 0;
        if (FAILED(MFTEnumEx(category, MFT_ENUM_FLAG_ALL, nullptr, nullptr, &array, &count))) {
            throw std::runtime_error("HiddenDecoders: MFTEnumEx failed");
        }
        for (UINT32 i = 0; i < count; ++i) {
            ComPtr<IMFActivate> activate;
            // Attach takes over the reference MFTEnumEx handed out without adding one; the array
            // holding the pointers is freed separately below.
            activate.Attach(array[i]);
            Hidden entry{CLSID_NULL, category, NameOf(activate.Get()), {}, {}};
            activate->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &entry.clsid);
            entry.inputs = TypesOf(activate.Get(), MFT_INPUT_TYPES_Attributes);
            entry.outputs = TypesOf(activate.Get(), MFT_OUTPUT_TYPES_Attributes);
            // Without a selector an entry is chosen even if its input list is empty; with one, an
            // empty list never matches.
            if (!select || std::any_of(entry.inputs.begin(), entry.inputs.end(),
                                       [&](const MFT_REGISTER_TYPE_INFO& input) {
                                           return select(category, input);
                                       })) {
                chosen.push_back(entry.clsid);
            }
            registered.push_back(std::move(entry));
        }
        CoTaskMemFree(array);
    }
    for (Hidden& entry : registered) {
        if (std::find(chosen.begin(), chosen.end(), entry.clsid) != chosen.end()) {
            m_hidden.push_back(std::move(entry));
        }
    }
    for (const Hidden& entry : m_hidden) {
        MFTUnregisterLocalByCLSID(entry.clsid);
    }
}

HiddenDecoders::~HiddenDecoders() {
    for (const Hidden& entry : m_hidden) {
        MFTRegisterLocalByCLSID(entry.clsid, entry.category, entry.name.c_str(), 0,
                                static_cast<UINT32>(entry.inputs.size()), entry.inputs.data(),
                                static_cast<UINT32>(entry.outputs.size()), entry.outputs.data());
    }
}

}  // namespace TestSupport
