// Process-wide state of the COM stand-in: the live object and task memory counts, apartments,
// and the operating-system version that tests may change.
#include <atomic>
#include <cstdlib>

#include "Platform/Extensions.h"

namespace {
std::atomic<long> g_liveObjects{0};
std::atomic<long> g_liveTaskMemory{0};
std::atomic<bool> g_windows8OrGreater{true};
}  // namespace

namespace Platform::Detail {
void ComObjectCreated() noexcept {
    g_liveObjects.fetch_add(1, std::memory_order_relaxed);
}
void ComObjectDestroyed() noexcept {
    g_liveObjects.fetch_sub(1, std::memory_order_relaxed);
}
}  // namespace Platform::Detail

namespace Platform::Testing {
long LiveComObjectCount() {
    return g_liveObjects.load();
}
long LiveTaskMemoryBlocks() {
    return g_liveTaskMemory.load();
}
void SetWindowsVersionForTesting(bool windows8OrGreater) {
    g_windows8OrGreater.store(windows8OrGreater);
}
}  // namespace Platform::Testing

HRESULT CoInitializeEx(LPVOID, DWORD) {
    return S_OK;
}
void CoUninitialize() {}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    // A zero-byte request still gives a distinct block, as the real allocator does.
    void* block = std::malloc(cb == 0 ? 1 : cb);
    if (block != nullptr) {
        g_liveTaskMemory.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

void CoTaskMemFree(LPVOID pv) {
    if (pv != nullptr) {
        g_liveTaskMemory.fetch_sub(1, std::memory_order_relaxed);
        std::free(pv);
    }
}

bool IsWindows8OrGreater() {
    return g_windows8OrGreater.load();
}
bool IsWindows7OrGreater() {
    return true;
}
