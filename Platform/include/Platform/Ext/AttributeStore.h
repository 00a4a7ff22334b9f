// The typed key-value store behind every IMFAttributes of the platform (attribute stores, media
// types, samples, activation objects), and AttributesImpl, which implements the IMFAttributes
// methods of a COM object over one. Items keep the order in which their keys were first set.
// Thread safe: every call takes the store's recursive lock, which LockStore also holds.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Ext/ComObject.h"
#include "Platform/MediaFoundation.h"

namespace Platform {

class AttributeStore {
  public:
    // Alternatives in the order of MF_ATTRIBUTE_TYPE's use in the store.
    using Value = std::variant<UINT32, UINT64, double, GUID, std::wstring, std::vector<UINT8>,
                               Microsoft::WRL::ComPtr<IUnknown>>;
    using Item = std::pair<GUID, Value>;

    AttributeStore() = default;
    AttributeStore(const AttributeStore&) = delete;
    AttributeStore& operator=(const AttributeStore&) = delete;

    // The IMFAttributes methods, with their results.
    HRESULT GetItem(REFGUID key, PROPVARIANT* value) const;
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) const;
    HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) const;
    HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType, BOOL* result) const;
    HRESULT GetUINT32(REFGUID key, UINT32* value) const { return GetTyped(key, value); }
    HRESULT GetUINT64(REFGUID key, UINT64* value) const { return GetTyped(key, value); }
    HRESULT GetDouble(REFGUID key, double* value) const { return GetTyped(key, value); }
    HRESULT GetGUID(REFGUID key, GUID* value) const { return GetTyped(key, value); }
    HRESULT GetStringLength(REFGUID key, UINT32* length) const;
    HRESULT GetString(REFGUID key, LPWSTR buffer, UINT32 bufferSize, UINT32* length) const;
    HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) const;
    HRESULT GetBlobSize(REFGUID key, UINT32* size) const;
    HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* size) const;
    HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) const;
    HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) const;
    HRESULT SetItem(REFGUID key, REFPROPVARIANT value);
    HRESULT DeleteItem(REFGUID key);
    HRESULT DeleteAllItems();
    HRESULT SetUINT32(REFGUID key, UINT32 value) { return SetScalar(key, value); }
    // Two UINT32 reads, each with GetUINT32's result, and SetUINT32 of the first key and then
    // of the second (the first failure is the result), under one hold of the lock and in one
    // pass over the items: a decoder reads two marks of every input sample and sets two on
    // every output.
    [[gnu::hot]] void GetUINT32Pair(REFGUID firstKey, UINT32* first, HRESULT* firstResult,
                                    REFGUID secondKey, UINT32* second, HRESULT* secondResult) const;
    [[gnu::always_inline]] HRESULT SetUINT32Pair(REFGUID firstKey, UINT32 first, REFGUID secondKey,
                                                 UINT32 second);
    HRESULT SetUINT64(REFGUID key, UINT64 value) { return SetScalar(key, value); }
    HRESULT SetDouble(REFGUID key, double value) { return SetScalar(key, value); }
    HRESULT SetGUID(REFGUID key, REFGUID value) { return SetScalar(key, GUID(value)); }
    HRESULT SetString(REFGUID key, LPCWSTR value);
    HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size);
    HRESULT SetUnknown(REFGUID key, IUnknown* value);
    HRESULT LockStore() const;
    // MF_E_INVALIDREQUEST unless this thread holds the store through LockStore.
    HRESULT UnlockStore() const;
    HRESULT GetCount(UINT32* count) const;
    HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) const;
    HRESULT CopyAllItems(IMFAttributes* destination) const;

    // A copy of every item, for comparisons and printing.
    std::vector<Item> Snapshot() const;

    // Conversions between PROPVARIANT and Value; MF_E_INVALIDTYPE for a variant type the store
    // does not carry.
    static HRESULT ToValue(REFPROPVARIANT variant, Value* value);
    static HRESULT ToPropVariant(const Value& value, PROPVARIANT* variant);
    static MF_ATTRIBUTE_TYPE TypeOf(const Value& value);
    // The items of any IMFAttributes, read through its interface.
    static HRESULT ReadAll(IMFAttributes* attributes, std::vector<Item>* items);

  private:
    HRESULT Set(REFGUID key, Value value);
    // Numbers and GUIDs are read and set several times on every sample a decoder passes: these
    // are inline in the IMFAttributes methods, and an item that holds one of the same type
    // already takes the new value in place, without a Value made and moved in.
    template <class T>
    HRESULT SetScalar(REFGUID key, T value) {
        std::lock_guard lock(m_mutex);
        for (auto& item : m_items) {
            if (item.first == key) {
                Assign(&item.second, value);
                return S_OK;
            }
        }
        return AppendLocked(key, value);
    }
    template <class T>
    static void Assign(Value* held, T value) {
        if (T* typed = std::get_if<T>(held)) {
            *typed = value;
        } else {
            Replace(held, value);
        }
    }
    // A value of another type gives way to a scalar, which cannot throw; out of line, as it
    // destroys any alternative (strings, blobs, objects), which takes much code and is rare.
    template <class T>
    [[gnu::cold, gnu::noinline]] static void Replace(Value* held, T value) {
        *held = value;
    }
    template <class T>
    HRESULT GetTyped(REFGUID key, T* value) const {
        if (value == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(m_mutex);
        for (const auto& item : m_items) {
            if (item.first == key) {
                return Read(item.second, value);
            }
        }
        return MF_E_ATTRIBUTENOTFOUND;
    }
    template <class T>
    static HRESULT Read(const Value& held, T* value) {
        const T* typed = std::get_if<T>(&held);
        if (typed == nullptr) {
            return MF_E_INVALIDTYPE;
        }
        *value = *typed;
        return S_OK;
    }
    // SetUINT32Pair's search, for a store that does not hold the two keys first (the first
    // call on a sample, cold); the caller holds m_mutex.
    [[gnu::cold, gnu::noinline]] HRESULT SetUINT32PairLocked(REFGUID firstKey, UINT32 first,
                                                             REFGUID secondKey, UINT32 second);
    // Adds an item under a key the store does not hold; the caller holds m_mutex.
    [[gnu::noinline]] HRESULT AppendLocked(REFGUID key, Value value);
    const Value* Find(REFGUID key) const;

    // A store is nearly always used by one thread at a time, and a call holds it for a lookup
    // in a few items: an uncontended hold must cost next to nothing (samples pass several of
    // these calls per audio block, std::recursive_mutex costs about seventy instructions a
    // call). Recursive, as LockStore holds it across calls and a copy may call back in; a
    // waiter yields rather than spins hot.
    class RecursiveLock {
      public:
        // Unique among the threads alive, never 0; read inline where the platform can (the
        // thread pointer), not by a call into the C library on every hold.
        using Owner = std::uintptr_t;
        static Owner Self() noexcept {
#if defined(__x86_64__) && __has_builtin(__builtin_thread_pointer)
            return reinterpret_cast<Owner>(__builtin_thread_pointer());
#else
            return static_cast<Owner>(pthread_self());
#endif
        }

        void lock() noexcept {
            const Owner self = Self();
            // Only this thread can have stored its own id.
            if (m_owner.load(std::memory_order_relaxed) == self) {
                ++m_depth;
                return;
            }
            Owner none = 0;
            if (!m_owner.compare_exchange_strong(none, self, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
                LockContended(self);
            }
            m_depth = 1;
        }
        void unlock() noexcept {
            if (--m_depth == 0) {
                m_owner.store(0, std::memory_order_release);
            }
        }

      private:
        [[gnu::cold, gnu::noinline]] void LockContended(Owner self) noexcept;

        std::atomic<Owner> m_owner{0};
        int m_depth = 0;  // changed by the owner only
    };

    mutable RecursiveLock m_mutex;
    // Holds of LockStore; changed only under m_mutex, so UnlockStore can refuse an unmatched call.
    mutable int m_storeLocks = 0;
    mutable RecursiveLock::Owner m_storeLockOwner = 0;
    std::vector<Item> m_items;
};

inline void AttributeStore::GetUINT32Pair(REFGUID firstKey, UINT32* first, HRESULT* firstResult,
                                          REFGUID secondKey, UINT32* second,
                                          HRESULT* secondResult) const {
    *firstResult = first == nullptr ? E_POINTER : MF_E_ATTRIBUTENOTFOUND;
    *secondResult = second == nullptr ? E_POINTER : MF_E_ATTRIBUTENOTFOUND;
    std::lock_guard lock(m_mutex);
    for (const auto& item : m_items) {
        if (item.first == firstKey && first != nullptr) {
            *firstResult = Read(item.second, first);
        }
        if (item.first == secondKey && second != nullptr) {
            *secondResult = Read(item.second, second);
        }
    }
}

inline HRESULT AttributeStore::SetUINT32Pair(REFGUID firstKey, UINT32 first, REFGUID secondKey,
                                             UINT32 second) {
    std::lock_guard lock(m_mutex);
    // The two keys where a first call of this kind put them, as on every sample a decoder
    // delivers into again: no search.
    if (m_items.size() >= 2 && m_items[0].first == firstKey && m_items[1].first == secondKey)
        [[likely]] {
        Assign(&m_items[0].second, first);
        Assign(&m_items[1].second, second);
        return S_OK;
    }
    return SetUINT32PairLocked(firstKey, first, secondKey, second);
}

// IMFAttributes for a COM object whose first interface derives from it:
//   class MediaType final : public AttributesImpl<IMFMediaType> { ... };
template <class... Interfaces>
class AttributesImpl : public ComObject<Interfaces...> {
  public:
    STDMETHODIMP GetItem(REFGUID key, PROPVARIANT* value) override {
        return m_attributes.GetItem(key, value);
    }
    STDMETHODIMP GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
        return m_attributes.GetItemType(key, type);
    }
    STDMETHODIMP CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) override {
        return m_attributes.CompareItem(key, value, result);
    }
    STDMETHODIMP Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType,
                         BOOL* result) override {
        return m_attributes.Compare(theirs, matchType, result);
    }
    STDMETHODIMP GetUINT32(REFGUID key, UINT32* value) override {
        return m_attributes.GetUINT32(key, value);
    }
    STDMETHODIMP GetUINT64(REFGUID key, UINT64* value) override {
        return m_attributes.GetUINT64(key, value);
    }
    STDMETHODIMP GetDouble(REFGUID key, double* value) override {
        return m_attributes.GetDouble(key, value);
    }
    STDMETHODIMP GetGUID(REFGUID key, GUID* value) override {
        return m_attributes.GetGUID(key, value);
    }
    STDMETHODIMP GetStringLength(REFGUID key, UINT32* length) override {
        return m_attributes.GetStringLength(key, length);
    }
    STDMETHODIMP GetString(REFGUID key, LPWSTR buffer, UINT32 bufferSize, UINT32* length) override {
        return m_attributes.GetString(key, buffer, bufferSize, length);
    }
    STDMETHODIMP GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override {
        return m_attributes.GetAllocatedString(key, value, length);
    }
    STDMETHODIMP GetBlobSize(REFGUID key, UINT32* size) override {
        return m_attributes.GetBlobSize(key, size);
    }
    STDMETHODIMP GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* size) override {
        return m_attributes.GetBlob(key, buffer, bufferSize, size);
    }
    STDMETHODIMP GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
        return m_attributes.GetAllocatedBlob(key, buffer, size);
    }
    STDMETHODIMP GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) override {
        return m_attributes.GetUnknown(key, riid, ppv);
    }
    STDMETHODIMP SetItem(REFGUID key, REFPROPVARIANT value) override {
        return m_attributes.SetItem(key, value);
    }
    STDMETHODIMP DeleteItem(REFGUID key) override { return m_attributes.DeleteItem(key); }
    STDMETHODIMP DeleteAllItems() override { return m_attributes.DeleteAllItems(); }
    STDMETHODIMP SetUINT32(REFGUID key, UINT32 value) override {
        return m_attributes.SetUINT32(key, value);
    }
    STDMETHODIMP SetUINT64(REFGUID key, UINT64 value) override {
        return m_attributes.SetUINT64(key, value);
    }
    STDMETHODIMP SetDouble(REFGUID key, double value) override {
        return m_attributes.SetDouble(key, value);
    }
    STDMETHODIMP SetGUID(REFGUID key, REFGUID value) override {
        return m_attributes.SetGUID(key, value);
    }
    STDMETHODIMP SetString(REFGUID key, LPCWSTR value) override {
        return m_attributes.SetString(key, value);
    }
    STDMETHODIMP SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
        return m_attributes.SetBlob(key, buffer, size);
    }
    STDMETHODIMP SetUnknown(REFGUID key, IUnknown* value) override {
        return m_attributes.SetUnknown(key, value);
    }
    STDMETHODIMP LockStore() override { return m_attributes.LockStore(); }
    STDMETHODIMP UnlockStore() override { return m_attributes.UnlockStore(); }
    STDMETHODIMP GetCount(UINT32* count) override { return m_attributes.GetCount(count); }
    STDMETHODIMP GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
        return m_attributes.GetItemByIndex(index, key, value);
    }
    STDMETHODIMP CopyAllItems(IMFAttributes* destination) override {
        return m_attributes.CopyAllItems(destination);
    }

    // The store itself, for the platform's own callers of its calls that IMFAttributes lacks.
    AttributeStore& Store() { return m_attributes; }

  protected:
    AttributeStore m_attributes;
};

}  // namespace Platform
