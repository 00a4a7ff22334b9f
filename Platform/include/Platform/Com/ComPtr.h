// COM smart pointer with the interface of Microsoft::WRL::ComPtr (<wrl/client.h> on Windows): one
// reference per pointer, released on reset, reassignment and destruction.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "Platform/Com/Unknown.h"

namespace Microsoft::WRL {

template <class T>
class ComPtr;

namespace Details {
// What `&ptr` gives: releases the pointer and lets an out parameter fill it again.
template <class T>
class ComPtrRef {
  public:
    using InterfaceType = typename T::InterfaceType;
    explicit ComPtrRef(T* ptr) : m_ptr(ptr) {}
    // Converting to an out parameter drops the held reference at once, before the callee runs, so
    // the old object is gone even if the call then fails.
    operator InterfaceType**() const { return m_ptr->ReleaseAndGetAddressOf(); }
    operator void**() const { return reinterpret_cast<void**>(m_ptr->ReleaseAndGetAddressOf()); }
    // Does not release: As takes the ComPtr itself this way and empties it when it is ready to.
    operator T*() const { return m_ptr; }
    // Reads without releasing. IID_PPV_ARGS applies decltype to this expression to find the
    // interface type, so it must give a plain interface pointer.
    InterfaceType* operator*() const { return m_ptr->Get(); }
    InterfaceType** ReleaseAndGetAddressOf() const { return m_ptr->ReleaseAndGetAddressOf(); }

  private:
    T* m_ptr;
};
}  // namespace Details

// m_ptr is either null or stands for one reference that this object must release. Nothing here
// locks, so threads that share one ComPtr need their own synchronisation.
template <class T>
class ComPtr {
  public:
    using InterfaceType = T;

    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Adds a reference of its own and leaves the caller's untouched; use Attach for a pointer
    // whose reference is to be handed over.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(U* other) noexcept : m_ptr(other) {
        InternalAddRef();
    }
    ComPtr(const ComPtr& other) noexcept : m_ptr(other.m_ptr) { InternalAddRef(); }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& other) noexcept : m_ptr(other.Get()) {
        InternalAddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    // Goes through Detach because ComPtr<U> is another class, whose m_ptr is private here. The
    // reference moves and the count stays the same.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(ComPtr<U>&& other) noexcept : m_ptr(other.Detach()) {}
    ~ComPtr() noexcept { InternalRelease(); }

    ComPtr& operator=(std::nullptr_t) noexcept {
        InternalRelease();
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr& operator=(U* other) noexcept {
        // The temporary takes its reference before the old one is released, when the temporary
        // dies after the swap. Assigning the pointer already held thus goes from a count of 1 to 2
        // and back to 1, never through 0.
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(const ComPtr& other) noexcept {
        ComPtr(other).Swap(*this);
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr& operator=(const ComPtr<U>& other) noexcept {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        // The source is emptied into the temporary first, so moving a pointer onto itself puts the
        // same value back.
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr& operator=(ComPtr<U>&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }

    void Swap(ComPtr& other) noexcept { std::swap(m_ptr, other.m_ptr); }
    void Swap(ComPtr&& other) noexcept { std::swap(m_ptr, other.m_ptr); }

    explicit operator bool() const noexcept { return m_ptr != nullptr; }
    T* Get() const noexcept { return m_ptr; }
    T* operator->() const noexcept { return m_ptr; }
    // Taking the address gives the releasing proxy, not a ComPtr*; GetThis gives the plain
    // address.
    Details::ComPtrRef<ComPtr<T>> operator&() noexcept {
        return Details::ComPtrRef<ComPtr<T>>(this);
    }
    const ComPtr* GetThis() const noexcept { return this; }
    ComPtr* GetThis() noexcept { return this; }

    // Keeps the held reference, unlike the & operator. Use it to read the slot or pass it as an
    // input array; a callee that overwrites a filled slot would lose the reference.
    T* const* GetAddressOf() const noexcept { return &m_ptr; }
    T** GetAddressOf() noexcept { return &m_ptr; }
    // The slot is null when its address is handed out, so a callee that writes nothing leaves an
    // empty pointer.
    T** ReleaseAndGetAddressOf() noexcept {
        InternalRelease();
        return &m_ptr;
    }
    // Takes over a reference the caller owns; the current pointer is released.
    void Attach(T* other) noexcept {
        if (m_ptr != nullptr) {
            m_ptr->Release();
        }
        // No AddRef here: the reference that came with the pointer becomes this object's.
        m_ptr = other;
    }
    // Gives up the reference without releasing it.
    T* Detach() noexcept { return std::exchange(m_ptr, nullptr); }
    // Returns the count the release left, 0 when the pointer was empty.
    unsigned long Reset() noexcept { return InternalRelease(); }

    HRESULT CopyTo(T** ptr) const noexcept {
        if (ptr == nullptr) {
            return E_POINTER;
        }
        // The caller gets a reference of its own and must release it. An empty pointer copies out
        // null with S_OK, whereas the overloads that query an interface answer E_POINTER.
        InternalAddRef();
        *ptr = m_ptr;
        return S_OK;
    }
    HRESULT CopyTo(REFIID riid, void** ptr) const noexcept {
        if (ptr == nullptr) {
            return E_POINTER;
        }
        *ptr = nullptr;
        if (m_ptr == nullptr) {
            return E_POINTER;
        }
        return m_ptr->QueryInterface(riid, ptr);
    }
    template <class U>
    HRESULT CopyTo(U** ptr) const noexcept {
        return CopyTo(::Platform::InterfaceTraits<U>::Iid(), reinterpret_cast<void**>(ptr));
    }

    template <class U>
    HRESULT As(ComPtr<U>* other) const noexcept {
        if (other == nullptr) {
            return E_POINTER;
        }
        // An empty source still clears the destination, so no earlier object is left there to be
        // taken for the result. Otherwise the reference that QueryInterface adds belongs to the
        // destination.
        if (m_ptr == nullptr) {
            other->Reset();
            return E_POINTER;
        }
        return m_ptr->QueryInterface(::Platform::InterfaceTraits<U>::Iid(),
                                     reinterpret_cast<void**>(other->ReleaseAndGetAddressOf()));
    }
    template <class U>
    HRESULT As(Details::ComPtrRef<ComPtr<U>> other) const noexcept {
        // The cast picks the proxy's non-releasing conversion, so As(&other) and
        // As(other.GetThis()) behave alike.
        return As(static_cast<ComPtr<U>*>(other));
    }
    // For an interface id known only at run time; the result is held as IUnknown whatever riid was
    // asked for.
    HRESULT AsIID(REFIID riid, ComPtr<IUnknown>* other) const noexcept {
        if (other == nullptr) {
            return E_POINTER;
        }
        if (m_ptr == nullptr) {
            other->Reset();
            return E_POINTER;
        }
        return m_ptr->QueryInterface(riid,
                                     reinterpret_cast<void**>(other->ReleaseAndGetAddressOf()));
    }

  private:
    void InternalAddRef() const noexcept {
        if (m_ptr != nullptr) {
            m_ptr->AddRef();
        }
    }
    unsigned long InternalRelease() noexcept {
        unsigned long count = 0;
        // The member is cleared before Release, since the last Release may run a destructor that
        // comes back to this pointer; it then finds it empty and cannot release twice.
        if (T* temp = std::exchange(m_ptr, nullptr)) {
            count = temp->Release();
        }
        return count;
    }

    T* m_ptr = nullptr;
};

// Compares addresses only. Two interfaces of one COM object may have different addresses; to test
// for the same object, query both for IUnknown first.
template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
    return a.Get() == b.Get();
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) noexcept {
    return a.Get() == nullptr;
}
template <class T, class U>
bool operator==(const ComPtr<T>& a, U* b) noexcept {
    return a.Get() == b;
}

}  // namespace Microsoft::WRL

namespace Platform::Detail {
// The overload IID_PPV_ARGS(&ptr) selects for a ComPtr; the conversion releases what ptr held
// before the call is made.
template <class T>
void** PpvArgs(Microsoft::WRL::Details::ComPtrRef<T> ref) {
    return static_cast<void**>(ref);
}
}  // namespace Platform::Detail
