// Hides every decoder transform registered in the platform (its real libavcodec decoders among
// them) while alive, so that a test sees only the fakes it registers; restores them afterwards.
// Media Foundation is started first, because the start-up registers the platform's decoders.
#pragma once

#include <string>
#include <vector>

#include "HiddenDecoders.h"
#include "MFWrapper/MFStartuper.h"
#include "Platform/Extensions.h"

namespace MFWrapperTest {

class IsolatedDecoders {
  public:
    IsolatedDecoders() = default;
    IsolatedDecoders(const IsolatedDecoders&) = delete;
    IsolatedDecoders& operator=(const IsolatedDecoders&) = delete;

  private:
    Quorlen::Proc::MediaFoundation::MFStartuper m_startuper;
    TestSupport::HiddenDecoders m_hidden;
};

// Registers a transform as decoder of a category with several input types while alive (the
// class itself must be creatable, e.g. through a FakeTransformRegistration that does not
// register as decoder).
class DecoderRegistration {
  public:
    DecoderRegistration(const CLSID& clsid, const GUID& category, const std::wstring& name,
                        std::vector<MFT_REGISTER_TYPE_INFO> inputs,
                        std::vector<MFT_REGISTER_TYPE_INFO> outputs);
    ~DecoderRegistration();
    DecoderRegistration(const DecoderRegistration&) = delete;
    DecoderRegistration& operator=(const DecoderRegistration&) = delete;

  private:
    CLSID m_clsid;
};

}  // namespace MFWrapperTest
