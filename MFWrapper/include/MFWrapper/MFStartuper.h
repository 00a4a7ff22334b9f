// Keeps Media Foundation started for as long as it lives. The plug-in's registration holds one
// for the duration of Registrator, and every decoder holds one for its whole life, so the
// platform is never shut down under a transform that is still in use.
#pragma once

#include "Platform/MediaFoundation.h"

namespace Quorlen::Proc::MediaFoundation {

class MFStartuper {
  public:
    // Starts Media Foundation (MFStartup); a failure is remembered, not thrown.
    MFStartuper();
    // Shuts Media Foundation down (MFShutdown) when the start-up succeeded.
    ~MFStartuper();
    MFStartuper(const MFStartuper&) = delete;
    MFStartuper& operator=(const MFStartuper&) = delete;

    // True when Media Foundation can be used while this object lives.
    bool Check() const { return SUCCEEDED(m_result); }
    // What MFStartup answered.
    HRESULT GetResult() const { return m_result; }

  private:
    HRESULT m_result;
};

}  // namespace Quorlen::Proc::MediaFoundation
