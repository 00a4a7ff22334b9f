// COM object model of the stand-in platform: IUnknown, IClassFactory, the class registry behind
// CoCreateInstance, task memory, and the operating-system version check that the plug-in asks.
#pragma once

#include <type_traits>

#include "Platform/Com/Types.h"

namespace Platform {
// IID and base interface of each interface declared by the platform; used by ComPtr::As,
// IID_PPV_ARGS and ComObject's QueryInterface (the real platform uses __uuidof instead).
template <class Interface>
struct InterfaceTraits;
}  // namespace Platform

#define PLATFORM_COM_INTERFACE(Interface, BaseInterface, iid) \
    template <>                                               \
    struct Platform::InterfaceTraits<Interface> {             \
        using Base = BaseInterface;                           \
        static constexpr const GUID& Iid() { return iid; }    \
    }

inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) = 0;
    STDMETHOD_(ULONG, AddRef)() = 0;
    STDMETHOD_(ULONG, Release)() = 0;

  protected:
    // Objects are destroyed by their last Release, never through an interface pointer.
    ~IUnknown() = default;
};

struct IClassFactory : public IUnknown {
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    STDMETHOD(LockServer)(BOOL fLock) = 0;

  protected:
    ~IClassFactory() = default;
};

PLATFORM_COM_INTERFACE(IUnknown, void, IID_IUnknown);
PLATFORM_COM_INTERFACE(IClassFactory, IUnknown, IID_IClassFactory);

enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_ALL =
        CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};
using CLSCTX = tagCLSCTX;

enum tagREGCLS {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
};
using REGCLS = tagREGCLS;

enum tagCOINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};
using COINIT = tagCOINIT;

// The platform has no apartments: initialisation always succeeds and nothing requires it.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

// Creates an object of a class registered with CoRegisterClassObject. Answers
// CLASS_E_NOAGGREGATION for an outer object and REGDB_E_CLASSNOTREG for an unknown class or a
// context without CLSCTX_INPROC_SERVER.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                         LPVOID* ppv);
// The registry holds a reference to the factory until CoRevokeClassObject with the cookie.
// Registering a class id again hides the earlier registration until the later one is revoked.
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                              LPDWORD lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);

// Memory that crosses an interface boundary (enumeration arrays, allocated strings and blobs).
LPVOID CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// Answers "Windows 8 or later" unless a test changed the answer (Platform/Extensions.h).
bool IsWindows8OrGreater();
bool IsWindows7OrGreater();

namespace Platform::Detail {
template <class T>
void** PpvArgs(T** pp) {
    static_assert(std::is_base_of_v<IUnknown, T>, "IID_PPV_ARGS needs a COM interface pointer");
    return reinterpret_cast<void**>(pp);
}
}  // namespace Platform::Detail

#define IID_PPV_ARGS(ppType)                                                          \
    ::Platform::InterfaceTraits<std::remove_cv_t<                                     \
        std::remove_pointer_t<std::remove_reference_t<decltype(*(ppType))>>>>::Iid(), \
        ::Platform::Detail::PpvArgs(ppType)
