// Implementation of IUnknown shared by every COM object of the platform, its transforms and the
// test doubles: an atomic reference count, QueryInterface over the listed interfaces and their
// bases, and registration in the live-object count that the tests' leak check reads.
//
//   class Sample final : public Platform::ComObject<IMFSample> { ... };
//   ComPtr<Sample> sample = Platform::MakeCom<Sample>(args...);
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "Platform/MediaFoundation.h"

namespace Platform {

namespace Detail {
void ComObjectCreated() noexcept;
void ComObjectDestroyed() noexcept;

template <class I>
bool QueryChain(I* object, REFIID riid, void** ppv) {
    if (riid == InterfaceTraits<I>::Iid()) {
        *ppv = object;
        return true;
    }
    using Base = typename InterfaceTraits<I>::Base;
    if constexpr (!std::is_void_v<Base> && !std::is_same_v<Base, IUnknown>) {
        return QueryChain<Base>(static_cast<Base*>(object), riid, ppv);
    } else {
        return false;
    }
}

template <class First, class... Rest>
struct FirstOf {
    using Type = First;
};
}  // namespace Detail

// A new object starts with one reference, which MakeCom hands to a ComPtr.
template <class... Interfaces>
class ComObject : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0, "a COM object implements at least one interface");
    using Primary = typename Detail::FirstOf<Interfaces...>::Type;

  public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        bool found = false;
        if (riid == IID_IUnknown) {
            // One IUnknown pointer per object, so that identity comparisons work.
            *ppv = static_cast<IUnknown*>(static_cast<Primary*>(this));
            found = true;
        } else {
            found =
                (Detail::QueryChain<Interfaces>(static_cast<Interfaces*>(this), riid, ppv) || ...);
        }
        if (!found) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) {
            delete this;
        }
        return count;
    }

  protected:
    ComObject() noexcept { Detail::ComObjectCreated(); }
    virtual ~ComObject() { Detail::ComObjectDestroyed(); }

  private:
    std::atomic<ULONG> m_refCount{1};
};

// Creates a COM object and hands its first reference to the returned pointer. Throws what the
// constructor throws (std::bad_alloc among others); COM entry points catch it.
template <class T, class... Args>
Microsoft::WRL::ComPtr<T> MakeCom(Args&&... args) {
    Microsoft::WRL::ComPtr<T> object;
    object.Attach(new T(std::forward<Args>(args)...));
    return object;
}

}  // namespace Platform
