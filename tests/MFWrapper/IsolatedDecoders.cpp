/*
 * Ties the process-local registration of a decoder transform to an object's lifetime: the
 * constructor registers the class, the destructor removes it by the CLSID kept in between.
 */
#include "IsolatedDecoders.h"

#include <stdexcept>

using Microsoft::WRL::ComPtr;

namespace MFWrapperTest {

DecoderRegistration::DecoderRegistration(const CLSID& clsid, const GUID& category,
                                         const std::wstring& name,
                                         std::vector<MFT_REGISTER_TYPE_INFO> inputs,
                                         std::vector<MFT_REGISTER_TYPE_INFO> outputs)
    : m_clsid(clsid) {
    if (FAILED(MFTRegisterLocalByCLSID(clsid, category, name.c_str(), 0,
                                       static_cast<UINT32>(inputs.size()), inputs.data(),
                                       static_cast<UINT32>(outputs.size()), outputs.data()))) {
        // Throwing here means the destructor does not run, so a failed registration is not
        // followed by an unregister call.
        throw std::runtime_error("DecoderRegistration: MFTRegisterLocalByCLSID failed");
    }
}

DecoderRegistration::~DecoderRegistration() {
    MFTUnregisterLocalByCLSID(m_clsid);
}

}  // namespace MFWrapperTest
