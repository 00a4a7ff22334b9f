#include "IsolatedDecoders.h"

#include <cstring>
#include <stdexcept>

using Microsoft::WRL::ComPtr;

namespace MFWrapperTest {

namespace {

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

}  // namespace

IsolatedDecoders::IsolatedDecoders() {
    for (const GUID& category : {MFT_CATEGORY_VIDEO_DECODER, MFT_CATEGORY_AUDIO_DECODER}) {
        IMFActivate** array = nullptr;
        UINT32 count = 0;
        if (FAILED(MFTEnumEx(category, MFT_ENUM_FLAG_ALL, nullptr, nullptr, &array, &count))) {
            throw std::runtime_error("IsolatedDecoders: MFTEnumEx failed");
        }
        for (UINT32 i = 0; i < count; ++i) {
            ComPtr<IMFActivate> activate;
            activate.Attach(array[i]);
            Hidden hidden{CLSID_NULL, category, {}, {}, {}};
            activate->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &hidden.clsid);
            LPWSTR name = nullptr;
            UINT32 length = 0;
            if (SUCCEEDED(
                    activate->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length))) {
                hidden.name.assign(name, length);
                CoTaskMemFree(name);
            }
            hidden.inputs = TypesOf(activate.Get(), MFT_INPUT_TYPES_Attributes);
            hidden.outputs = TypesOf(activate.Get(), MFT_OUTPUT_TYPES_Attributes);
            m_hidden.push_back(std::move(hidden));
        }
        CoTaskMemFree(array);
    }
    for (const Hidden& hidden : m_hidden) {
        MFTUnregisterLocalByCLSID(hidden.clsid);
    }
}

IsolatedDecoders::~IsolatedDecoders() {
    for (const Hidden& hidden : m_hidden) {
        MFTRegisterLocalByCLSID(hidden.clsid, hidden.category, hidden.name.c_str(), 0,
                                static_cast<UINT32>(hidden.inputs.size()), hidden.inputs.data(),
                                static_cast<UINT32>(hidden.outputs.size()), hidden.outputs.data());
    }
}

DecoderRegistration::DecoderRegistration(const CLSID& clsid, const GUID& category,
                                         const std::wstring& name,
                                         std::vector<MFT_REGISTER_TYPE_INFO> inputs,
                                         std::vector<MFT_REGISTER_TYPE_INFO> outputs)
    : m_clsid(clsid) {
    if (FAILED(MFTRegisterLocalByCLSID(clsid, category, name.c_str(), 0,
                                       static_cast<UINT32>(inputs.size()), inputs.data(),
                                       static_cast<UINT32>(outputs.size()), outputs.data()))) {
        throw std::runtime_error("DecoderRegistration: MFTRegisterLocalByCLSID failed");
    }
}

DecoderRegistration::~DecoderRegistration() {
    MFTUnregisterLocalByCLSID(m_clsid);
}

}  // namespace MFWrapperTest
