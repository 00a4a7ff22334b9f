// The class registry behind CoCreateInstance: class factories registered by class id, each held
// by one reference until it is revoked.
#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "Platform/Extensions.h"

using Microsoft::WRL::ComPtr;

namespace {

// One registered factory. The cookie identifies it for revocation, and the context is a bit mask
// of the CLSCTX values it serves.
struct Registration {
    DWORD cookie;
    CLSID clsid;
    DWORD context;
    ComPtr<IUnknown> factory;
};

// Process-wide list in registration order, guarded by one mutex. The same class id may appear more
// than once, because adding never replaces an earlier entry.
class ClassRegistry {
  public:
    static ClassRegistry& Instance() {
        static ClassRegistry registry;
        return registry;
    }

    DWORD Add(REFCLSID clsid, DWORD context, IUnknown* factory) {
        std::lock_guard lock(m_mutex);
        // Incrementing first makes the first cookie 1, so the 0 that CoRegisterClassObject writes
        // up front does not match an early registration.
        const DWORD cookie = ++m_lastCookie;
        m_entries.push_back({cookie, clsid, context, ComPtr<IUnknown>(factory)});
        return cookie;
    }

    bool Remove(DWORD cookie) {
        ComPtr<IUnknown> released;  // released outside the lock: a factory may call back in
        {
            std::lock_guard lock(m_mutex);
            auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                   [cookie](const Registration& r) { return r.cookie == cookie; });
            if (it == m_entries.end()) {
                return false;
            }
            // The reference is moved out before the erase, so erasing the entry releases nothing
            // while the mutex is held.
            released = std::move(it->factory);
            m_entries.erase(it);
        }
        return true;
    }

    // The latest registration of the class id that serves the context.
    ComPtr<IUnknown> Find(REFCLSID clsid, DWORD context) const {
        std::lock_guard lock(m_mutex);
        // Walks backwards so that newer entries win. With cookies 1 and 2 registered for one class
        // and context, 2 is found; once 2 is revoked, 1 is found again.
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
            if (it->clsid == clsid && (it->context & context) != 0) {
                // Returns a new reference taken under the lock, so the factory outlives a
                // revocation on another thread.
                return it->factory;
            }
        }
        return nullptr;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<Registration> m_entries;
    DWORD m_lastCookie = 0;
};

// Adapts a creation function to IClassFactory, passing the requested interface id and output
// pointer straight through.
class FunctionClassFactory final : public Platform::ComObject<IClassFactory> {
  public:
    explicit FunctionClassFactory(std::function<HRESULT(REFIID, void**)> create)
        : m_create(std::move(create)) {}

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        // Exceptions must not cross the COM boundary, so they become HRESULTs here. An empty
        // function also ends up as E_FAIL, through std::bad_function_call.
        try {
            return m_create(riid, ppv);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  private:
    std::function<HRESULT(REFIID, void**)> m_create;
};

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD,
                              LPDWORD lpdwRegister) {
    if (pUnk == nullptr || lpdwRegister == nullptr) {
        return E_POINTER;
    }
    *lpdwRegister = 0;
    if (dwClsContext == 0) {
        return E_INVALIDARG;
    }
    try {
        *lpdwRegister = ClassRegistry::Instance().Add(rclsid, dwClsContext, pUnk);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    return ClassRegistry::Instance().Remove(dwRegister) ? S_OK : CO_E_OBJNOTREG;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    ComPtr<IUnknown> factory = ClassRegistry::Instance().Find(rclsid, dwClsContext);
    if (!factory) {
        return REGDB_E_CLASSNOTREG;
    }
    // Runs after Find has dropped the registry lock, so the factory may call back into the
    // registry.
    return factory->QueryInterface(riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    // Only in-process creation is offered. A mask such as CLSCTX_ALL passes because it includes
    // the in-process bit, while CLSCTX_LOCAL_SERVER alone is refused.
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    ComPtr<IClassFactory> factory;
    const HRESULT hr = CoGetClassObject(rclsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                        reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(hr)) {
        // A registered object without IClassFactory cannot create anything, so the caller sees the
        // class as not registered.
        return hr == E_NOINTERFACE ? REGDB_E_CLASSNOTREG : hr;
    }
    return factory->CreateInstance(nullptr, riid, ppv);
}

namespace Platform {
ComPtr<IClassFactory> CreateClassFactory(std::function<HRESULT(REFIID, void**)> create) {
    return MakeCom<FunctionClassFactory>(std::move(create));
}
}  // namespace Platform
