// Decoder registrations hidden from enumeration while alive, so that a test sees only the
// decoders it registers itself: the classes chosen are unregistered (by class id, so every
// registration of such a class goes) and registered again as they were afterwards. Media
// Foundation must be started before and stay started until after.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/Extensions.h"

namespace TestSupport {

class HiddenDecoders {
  public:
    // Whether a class registered as decoder of `category` for `input` is to be hidden.
    using Selector = std::function<bool(const GUID& category, const MFT_REGISTER_TYPE_INFO& input)>;

    // Hides every audio and video decoder, or, with `select`, the classes it picks.
    explicit HiddenDecoders(const Selector& select = {});
    ~HiddenDecoders();
    HiddenDecoders(const HiddenDecoders&) = delete;
    HiddenDecoders& operator=(const HiddenDecoders&) = delete;

  private:
    struct Hidden {
        CLSID clsid;
        GUID category;
        std::wstring name;
        std::vector<MFT_REGISTER_TYPE_INFO> inputs;
        std::vector<MFT_REGISTER_TYPE_INFO> outputs;
    };
    std::vector<Hidden> m_hidden;
};

}  // namespace TestSupport
