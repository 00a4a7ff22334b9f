// Reference counting shared by every host object. Objects derive from IRefCountable and are held
// through boost::intrusive_ptr; a new object starts at zero so that the first intrusive_ptr takes
// the first reference, and the Release that brings the count to zero deletes it.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

namespace Quorlen {

class IRefCountable {
  public:
    virtual ~IRefCountable() = default;        // slot 0
    virtual uint32_t AddRef() const = 0;       // slot 1
    virtual uint32_t GetRefCount() const = 0;  // slot 2
    virtual uint32_t Release() const = 0;      // slot 3: deletes the object at zero
};

// The counter that concrete classes hold as a member and forward the IRefCountable slots to.
// Thread safe: counts are atomic, the release that reaches zero sees every earlier write.
class RefCountImpl {
  public:
    RefCountImpl() = default;
    RefCountImpl(const RefCountImpl&) : m_count(0) {}  // a copied object starts unreferenced
    RefCountImpl& operator=(const RefCountImpl&) { return *this; }

    uint32_t AddRefImpl() const { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t GetRefCountImpl() const { return m_count.load(std::memory_order_acquire); }
    // Returns the count after the release; the caller deletes the object when it is 0.
    uint32_t ReleaseImpl() const {
        // The caller's reference is the only one: nobody else can take one meanwhile, so no
        // read-modify-write is needed (it would wait for every store before it). The acquire
        // load sees every earlier holder's release, as the decrement would.
        if (m_count.load(std::memory_order_acquire) == 1) {
            m_count.store(0, std::memory_order_relaxed);
            return 0;
        }
        return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }
    // Gives an unreferenced object (just made, or taken back for reuse) its maker's reference,
    // which the maker hands out through intrusive_ptr(object, false): a plain store where
    // AddRefImpl is an atomic increment. Only while no other thread can reach the object.
    void TakeFirstImpl() const { m_count.store(1, std::memory_order_relaxed); }

  private:
    mutable std::atomic<uint32_t> m_count{0};
};

inline void intrusive_ptr_add_ref(const IRefCountable* object) {
    object->AddRef();
}
inline void intrusive_ptr_release(const IRefCountable* object) {
    object->Release();
}

// Implements the four IRefCountable slots with a RefCountImpl member; for classes that are the
// final implementation of an interface: `class BlobFF final : public RefCounted<IBlob>`.
template <class Interface>
class RefCounted : public Interface {
  public:
    using Interface::Interface;
    uint32_t AddRef() const override { return m_refCount.AddRefImpl(); }
    uint32_t GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    uint32_t Release() const override {
        const uint32_t count = m_refCount.ReleaseImpl();
        if (count == 0) {
            delete this;
        }
        return count;
    }

  private:
    RefCountImpl m_refCount;
};

}  // namespace Quorlen
