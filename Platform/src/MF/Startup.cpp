// Media Foundation start-up and shut-down, counted, with a result that tests can force.
#include <atomic>
#include <mutex>

#include "Platform/Extensions.h"
#include "Platform/Transforms/DecoderTransforms.h"

namespace {
std::mutex g_mutex;
int g_startups = 0;
std::atomic<HRESULT> g_forcedResult{S_OK};
}  // namespace

namespace Platform::Testing {
void SetStartupResultForTesting(HRESULT hr) {
    g_forcedResult.store(hr);
}
int StartupCount() {
    std::lock_guard lock(g_mutex);
    return g_startups;
}
}  // namespace Platform::Testing

HRESULT MFStartup(ULONG Version, DWORD) {
    if (Version != MF_VERSION) {
        return MF_E_BAD_STARTUP_VERSION;
    }
    const HRESULT forced = g_forcedResult.load();
    if (FAILED(forced)) {
        return forced;
    }
    {
        std::lock_guard lock(g_mutex);
        ++g_startups;
    }
    // The decoder transforms become creatable and enumerable with the first start-up.
    Platform::Transforms::RegisterDecoderTransforms();
    return S_OK;
}

HRESULT MFShutdown() {
    std::lock_guard lock(g_mutex);
    if (g_startups == 0) {
        return MF_E_INVALIDREQUEST;
    }
    --g_startups;
    return S_OK;
}
