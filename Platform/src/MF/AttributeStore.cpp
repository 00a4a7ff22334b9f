/*
 * Keeps typed values under GUID keys in a flat vector and converts them to and from PROPVARIANTs,
 * as the storage behind IMFAttributes-style calls. Writes reach the vector through an
 * update-or-append step that keeps keys unique, and reads look a key up linearly and copy the
 * value out. One recursive lock guards the items and may be held across calls with LockStore and
 * UnlockStore. Work that calls other objects, such as comparing, copying to another store or
 * querying a held interface, first takes a copy or reference and then runs without this method's
 * hold on the lock.
 */
#include "Platform/Ext/AttributeStore.h"

#include <cstring>
#include <cwchar>
#include <new>

using Microsoft::WRL::ComPtr;

namespace Platform {

namespace {

using Items = std::vector<AttributeStore::Item>;

// The returned pointer refers into the vector, so it is valid only until the items change; callers
// on a live store must keep its lock while using it.
const AttributeStore::Value* FindIn(const Items& items, REFGUID key) {
    for (const auto& item : items) {
        if (item.first == key) {
            return &item.second;
        }
    }
    return nullptr;
}

// Every item of `subset` is in `superset` with an equal type and value.
bool ContainedIn(const Items& subset, const Items& superset) {
    for (const auto& item : subset) {
        const AttributeStore::Value* other = FindIn(superset, item.first);
        // Values of different types are unequal even if their numbers agree: a UINT32 1 does not
        // match a UINT64 1.
        if (other == nullptr || !(*other == item.second)) {
            return false;
        }
    }
    return true;
}

// The item under `key` as a T; the caller holds the store's lock.
template <class T>
HRESULT FindTyped(const Items& items, REFGUID key, const T** typed) {
    // Separates an absent key from a key holding another type. On a type mismatch *typed is set to
    // null, so callers may use it only after success.
    const AttributeStore::Value* found = FindIn(items, key);
    if (found == nullptr) {
        return MF_E_ATTRIBUTENOTFOUND;
    }
    *typed = std::get_if<T>(found);
    return *typed == nullptr ? MF_E_INVALIDTYPE : S_OK;
}

// Copies for the caller to free with CoTaskMemFree; nullptr when out of memory.
LPWSTR TaskMemCopy(const std::wstring& text) {
    // The extra character is for the terminator: "abc" takes four wchar_t, and the copy below
    // moves all four.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) {
        std::wmemcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

UINT8* TaskMemCopy(const std::vector<UINT8>& bytes) {
    // An empty blob still gets a block, because CoTaskMemAlloc turns a zero-byte request into one
    // byte. A null result therefore means only that memory ran out.
    auto* copy = static_cast<UINT8*>(CoTaskMemAlloc(bytes.size()));
    if (copy != nullptr && !bytes.empty()) {
        std::memcpy(copy, bytes.data(), bytes.size());
    }
    return copy;
}

// Keys found on one side only are ignored, so the result does not depend on argument order, and
// two sets with no common key count as equal.
bool EqualWhereBothHave(const Items& a, const Items& b) {
    for (const auto& item : a) {
        const AttributeStore::Value* other = FindIn(b, item.first);
        if (other != nullptr && !(*other == item.second)) {
            return false;
        }
    }
    return true;
}

}  // namespace

const AttributeStore::Value* AttributeStore::Find(REFGUID key) const {
    return FindIn(m_items, key);
}

// Replaces in place, so an existing key keeps its index, or appends at the end. This search is
// what keeps keys unique, which Compare and DeleteItem rely on.
HRESULT AttributeStore::Set(REFGUID key, Value value) {
    try {
        std::lock_guard lock(m_mutex);
        for (auto& item : m_items) {
            if (item.first == key) {
                item.second = std::move(value);
                return S_OK;
            }
        }
        m_items.emplace_back(key, std::move(value));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Updates both keys in one pass; the caller must already hold the lock. Keys not found in the pass
// are appended afterwards, first key before second.
HRESULT AttributeStore::SetUINT32PairLocked(REFGUID firstKey, UINT32 first, REFGUID secondKey,
                                            UINT32 second) {
    bool firstSet = false;
    bool secondSet = false;
    for (auto& item : m_items) {
        if (item.first == firstKey) {
            Assign(&item.second, first);
            firstSet = true;
        }
        if (item.first == secondKey) {
            Assign(&item.second, second);
            secondSet = true;
        }
    }
    if (!firstSet) {
        const HRESULT hr = AppendLocked(firstKey, first);
        if (FAILED(hr)) {
            return hr;
        }
        // With equal keys and no existing item, the second value must overwrite the one just
        // appended; appending again would store a duplicate key. Setting K to 1 and K to 2 thus
        // leaves a single item with 2.
        if (secondKey == firstKey) {
            Assign(&m_items.back().second, second);
            return S_OK;
        }
    }
    return secondSet ? S_OK : AppendLocked(secondKey, second);
}

// Appends without searching, so the caller must hold the lock and know that the key is absent.
HRESULT AttributeStore::AppendLocked(REFGUID key, Value value) {
    try {
        m_items.emplace_back(key, std::move(value));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Spins until the owner changes from 0, meaning free, to this thread's value. Acquire order on
// success makes the previous holder's writes visible, provided it released the lock with release
// order.
void AttributeStore::RecursiveLock::LockContended(Owner self) noexcept {
    Owner none = 0;
    while (!m_owner.compare_exchange_weak(none, self, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
        // A failed exchange stores the current owner in none. Without this reset the next attempt
        // would compare against that owner and could take the lock while it is still held.
        none = 0;
        std::this_thread::yield();
    }
}

MF_ATTRIBUTE_TYPE AttributeStore::TypeOf(const Value& value) {
    // Indexed by the position of the alternative in Value, so this order must match the variant's
    // declaration and the case numbers in ToPropVariant.
    constexpr MF_ATTRIBUTE_TYPE kTypes[] = {
        MF_ATTRIBUTE_UINT32, MF_ATTRIBUTE_UINT64, MF_ATTRIBUTE_DOUBLE,  MF_ATTRIBUTE_GUID,
        MF_ATTRIBUTE_STRING, MF_ATTRIBUTE_BLOB,   MF_ATTRIBUTE_IUNKNOWN};
    return kTypes[value.index()];
}

// Copies the contents out of the variant, which stays the caller's to clear. Strings and blobs are
// duplicated, and an interface gains a reference.
HRESULT AttributeStore::ToValue(REFPROPVARIANT variant, Value* value) {
    try {
        switch (variant.vt) {
            case VT_UI4:
                *value = UINT32{variant.ulVal};
                return S_OK;
            case VT_UI8:
                *value = UINT64{variant.uhVal.QuadPart};
                return S_OK;
            case VT_R8:
                *value = variant.dblVal;
                return S_OK;
            case VT_CLSID:
                if (variant.puuid == nullptr) {
                    return E_INVALIDARG;
                }
                *value = *variant.puuid;
                return S_OK;
            case VT_LPWSTR:
                if (variant.pwszVal == nullptr) {
                    return E_INVALIDARG;
                }
                *value = std::wstring(variant.pwszVal);
                return S_OK;
            case VT_VECTOR | VT_UI1:
                // A null pointer is accepted with a zero count and yields an empty blob, the same
                // rule as in SetBlob.
                if (variant.caub.cElems != 0 && variant.caub.pElems == nullptr) {
                    return E_INVALIDARG;
                }
                *value = std::vector<UINT8>(variant.caub.pElems,
                                            variant.caub.pElems + variant.caub.cElems);
                return S_OK;
            case VT_UNKNOWN:
                // Null interfaces are refused here and in SetUnknown, because ToPropVariant and
                // GetUnknown call through the stored pointer without checking it.
                if (variant.punkVal == nullptr) {
                    return E_POINTER;
                }
                *value = ComPtr<IUnknown>(variant.punkVal);
                return S_OK;
            default:
                return MF_E_INVALIDTYPE;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT AttributeStore::ToPropVariant(const Value& value, PROPVARIANT* variant) {
    // Initialising first, and setting vt only after an allocation succeeds, leaves an empty
    // variant on failure, with no type tag over a pointer that was never filled in.
    PropVariantInit(variant);
    switch (value.index()) {
        case 0:
            variant->vt = VT_UI4;
            variant->ulVal = std::get<UINT32>(value);
            return S_OK;
        case 1:
            variant->vt = VT_UI8;
            variant->uhVal.QuadPart = std::get<UINT64>(value);
            return S_OK;
        case 2:
            variant->vt = VT_R8;
            variant->dblVal = std::get<double>(value);
            return S_OK;
        case 3: {
            auto* guid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
            if (guid == nullptr) {
                return E_OUTOFMEMORY;
            }
            *guid = std::get<GUID>(value);
            variant->vt = VT_CLSID;
            variant->puuid = guid;
            return S_OK;
        }
        case 4: {
            LPWSTR copy = TaskMemCopy(std::get<std::wstring>(value));
            if (copy == nullptr) {
                return E_OUTOFMEMORY;
            }
            variant->vt = VT_LPWSTR;
            variant->pwszVal = copy;
            return S_OK;
        }
        case 5: {
            const auto& bytes = std::get<std::vector<UINT8>>(value);
            UINT8* copy = TaskMemCopy(bytes);
            if (copy == nullptr) {
                return E_OUTOFMEMORY;
            }
            variant->vt = VT_VECTOR | VT_UI1;
            variant->caub.cElems = static_cast<ULONG>(bytes.size());
            variant->caub.pElems = copy;
            return S_OK;
        }
        default: {
            IUnknown* unknown = std::get<ComPtr<IUnknown>>(value).Get();
            // The variant gets its own reference, which the caller gives back with
            // PropVariantClear.
            unknown->AddRef();
            variant->vt = VT_UNKNOWN;
            variant->punkVal = unknown;
            return S_OK;
        }
    }
}

// Goes through the public interface, so it can read any IMFAttributes implementation. The count is
// taken once at the start, and a failure part way leaves the items read so far in the vector.
HRESULT AttributeStore::ReadAll(IMFAttributes* attributes, std::vector<Item>* items) {
    UINT32 count = 0;
    HRESULT hr = attributes->GetCount(&count);
    if (FAILED(hr)) {
        return hr;
    }
    items->clear();
    for (UINT32 i = 0; i < count; ++i) {
        GUID key = GUID_NULL;
        PROPVARIANT variant;
        PropVariantInit(&variant);
        hr = attributes->GetItemByIndex(i, &key, &variant);
        if (FAILED(hr)) {
            return hr;
        }
        Value value;
        hr = ToValue(variant, &value);
        // Cleared before the result is checked, so a value that cannot be converted is still
        // freed.
        PropVariantClear(&variant);
        if (FAILED(hr)) {
            return hr;
        }
        try {
            items->emplace_back(key, std::move(value));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// Copies everything under the lock, with interfaces gaining a reference. The copy can throw
// std::bad_alloc, which Compare and CopyAllItems turn into E_OUTOFMEMORY.
std::vector<AttributeStore::Item> AttributeStore::Snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_items;
}

HRESULT AttributeStore::GetItem(REFGUID key, PROPVARIANT* value) const {
    std::lock_guard lock(m_mutex);
    const Value* found = Find(key);
    if (found == nullptr) {
        return MF_E_ATTRIBUTENOTFOUND;
    }
    // A null value pointer makes this a plain test for whether the key exists.
    return value == nullptr ? S_OK : ToPropVariant(*found, value);
}

HRESULT AttributeStore::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) const {
    if (type == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(m_mutex);
    const Value* found = Find(key);
    if (found == nullptr) {
        return MF_E_ATTRIBUTENOTFOUND;
    }
    *type = TypeOf(*found);
    return S_OK;
}

HRESULT AttributeStore::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) const {
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = FALSE;
    Value theirs;
    if (FAILED(ToValue(value, &theirs))) {
        return S_OK;  // a value the store cannot hold equals none of its items
    }
    std::lock_guard lock(m_mutex);
    const Value* found = Find(key);
    *result = (found != nullptr && *found == theirs) ? TRUE : FALSE;
    return S_OK;
}

// Example: ours is {A=1} and theirs is {A=1, B=2}. Matching our items, the intersection or the
// smaller set gives TRUE; matching their items or all items gives FALSE.
HRESULT AttributeStore::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType,
                                BOOL* result) const {
    if (theirs == nullptr || result == nullptr) {
        return E_POINTER;
    }
    *result = FALSE;
    // Our items are copied before theirs are read, so no two stores are ever locked together.
    Items ours;
    Items other;
    try {
        ours = Snapshot();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = ReadAll(theirs, &other);
    if (FAILED(hr)) {
        return hr;
    }
    bool equal = false;
    switch (matchType) {
        case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
            equal = ContainedIn(ours, other);
            break;
        case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
            equal = ContainedIn(other, ours);
            break;
        case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
            // Because keys are unique, equal sizes plus containment in one direction already prove
            // that both sets are the same.
            equal = ours.size() == other.size() && ContainedIn(ours, other);
            break;
        case MF_ATTRIBUTES_MATCH_INTERSECTION:
            equal = EqualWhereBothHave(ours, other);
            break;
        case MF_ATTRIBUTES_MATCH_SMALLER:
            // On equal sizes ours counts as the smaller set; the direction makes no difference
            // then.
            equal =
                ours.size() <= other.size() ? ContainedIn(ours, other) : ContainedIn(other, ours);
            break;
        default:
            return E_INVALIDARG;
    }
    *result = equal ? TRUE : FALSE;
    return S_OK;
}

HRESULT AttributeStore::GetStringLength(REFGUID key, UINT32* length) const {
    if (length == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(m_mutex);
    const std::wstring* text = nullptr;
    const HRESULT hr = FindTyped(m_items, key, &text);
    if (FAILED(hr)) {
        return hr;
    }
    *length = static_cast<UINT32>(text->size());
    return S_OK;
}

HRESULT AttributeStore::GetString(REFGUID key, LPWSTR buffer, UINT32 bufferSize,
                                  UINT32* length) const {
    if (buffer == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(m_mutex);
    const std::wstring* text = nullptr;
    const HRESULT hr = FindTyped(m_items, key, &text);
    if (FAILED(hr)) {
        return hr;
    }
    // Written before the size check, so a caller whose buffer is too small learns the length to
    // retry with. For "abc", a bufferSize of 3 fails and reports 3, while 4 succeeds.
    if (length != nullptr) {
        *length = static_cast<UINT32>(text->size());
    }
    if (bufferSize < text->size() + 1) {
        return E_NOT_SUFFICIENT_BUFFER;
    }
    std::wmemcpy(buffer, text->c_str(), text->size() + 1);
    return S_OK;
}

HRESULT AttributeStore::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) const {
    if (value == nullptr) {
        return E_POINTER;
    }
    *value = nullptr;
    std::lock_guard lock(m_mutex);
    const std::wstring* text = nullptr;
    const HRESULT hr = FindTyped(m_items, key, &text);
    if (FAILED(hr)) {
        return hr;
    }
    // The copy is made under the lock because text points into the stored item. The caller frees
    // it with CoTaskMemFree.
    LPWSTR copy = TaskMemCopy(*text);
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    *value = copy;
    if (length != nullptr) {
        *length = static_cast<UINT32>(text->size());
    }
    return S_OK;
}

HRESULT AttributeStore::GetBlobSize(REFGUID key, UINT32* size) const {
    if (size == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(m_mutex);
    const std::vector<UINT8>* bytes = nullptr;
    const HRESULT hr = FindTyped(m_items, key, &bytes);
    if (FAILED(hr)) {
        return hr;
    }
    *size = static_cast<UINT32>(bytes->size());
    return S_OK;
}

HRESULT AttributeStore::GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* size) const {
    std::lock_guard lock(m_mutex);
    const std::vector<UINT8>* bytes = nullptr;
    const HRESULT hr = FindTyped(m_items, key, &bytes);
    if (FAILED(hr)) {
        return hr;
    }
    // Reported before the capacity check, so calling with a null buffer and size 0 on a non-empty
    // blob returns E_NOT_SUFFICIENT_BUFFER along with the size needed.
    if (size != nullptr) {
        *size = static_cast<UINT32>(bytes->size());
    }
    if (bufferSize < bytes->size()) {
        return E_NOT_SUFFICIENT_BUFFER;
    }
    // An empty blob needs no buffer, so null is an error only when there are bytes to copy.
    if (!bytes->empty()) {
        if (buffer == nullptr) {
            return E_POINTER;
        }
        std::memcpy(buffer, bytes->data(), bytes->size());
    }
    return S_OK;
}

HRESULT AttributeStore::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) const {
    if (buffer == nullptr || size == nullptr) {
        return E_POINTER;
    }
    *buffer = nullptr;
    *size = 0;
    std::lock_guard lock(m_mutex);
    const std::vector<UINT8>* bytes = nullptr;
    const HRESULT hr = FindTyped(m_items, key, &bytes);
    if (FAILED(hr)) {
        return hr;
    }
    // Even an empty blob produces a non-null block that the caller must free, with a size of 0.
    UINT8* copy = TaskMemCopy(*bytes);
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    *buffer = copy;
    *size = static_cast<UINT32>(bytes->size());
    return S_OK;
}

HRESULT AttributeStore::GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) const {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    ComPtr<IUnknown> unknown;
    {
        std::lock_guard lock(m_mutex);
        const ComPtr<IUnknown>* held = nullptr;
        const HRESULT hr = FindTyped(m_items, key, &held);
        if (FAILED(hr)) {
            return hr;
        }
        // Takes a reference under the lock, so the object survives if another thread deletes the
        // item before the query below.
        unknown = *held;
    }
    // Called after the scoped lock ends, since the object's QueryInterface is foreign code that
    // may call back into the store.
    return unknown->QueryInterface(riid, ppv);
}

HRESULT AttributeStore::SetItem(REFGUID key, REFPROPVARIANT value) {
    // Conversion finishes before the store is touched, so a rejected variant leaves any existing
    // item as it was.
    Value converted;
    const HRESULT hr = ToValue(value, &converted);
    if (FAILED(hr)) {
        return hr;
    }
    return Set(key, std::move(converted));
}

// Deleting a key that is not present also succeeds. Later items move down by one index.
HRESULT AttributeStore::DeleteItem(REFGUID key) {
    Value removed;  // destroyed after the lock: releasing an interface may call back in
    std::lock_guard lock(m_mutex);
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->first == key) {
            removed = std::move(it->second);
            m_items.erase(it);
            break;
        }
    }
    return S_OK;
}

HRESULT AttributeStore::DeleteAllItems() {
    // Declared before the guard so that it is destroyed after it: the swapped-out values, and any
    // interfaces among them, are released once the guard has let go.
    Items removed;
    std::lock_guard lock(m_mutex);
    removed.swap(m_items);
    return S_OK;
}

HRESULT AttributeStore::SetString(REFGUID key, LPCWSTR value) {
    if (value == nullptr) {
        return E_POINTER;
    }
    // Building the string can run out of memory before Set is entered, where Set's own handler
    // would not catch it.
    try {
        return Set(key, std::wstring(value));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT AttributeStore::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
    // Null is allowed for size 0 and stores an empty blob, which is still an item with a type.
    if (buffer == nullptr && size != 0) {
        return E_POINTER;
    }
    try {
        return Set(key, std::vector<UINT8>(buffer, buffer + size));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT AttributeStore::SetUnknown(REFGUID key, IUnknown* value) {
    if (value == nullptr) {
        return E_POINTER;
    }
    return Set(key, ComPtr<IUnknown>(value));
}

// Returns with the lock still held, so other threads wait until the matching UnlockStore. The
// owning thread can keep calling the store's methods because the lock is recursive.
HRESULT AttributeStore::LockStore() const {
    m_mutex.lock();
    // Count and owner change only while the lock is held, which is why they are updated after
    // taking it.
    ++m_storeLocks;
    m_storeLockOwner = RecursiveLock::Self();
    return S_OK;
}

HRESULT AttributeStore::UnlockStore() const {
    // The guard adds a temporary hold so the count and owner can be read consistently. After one
    // LockStore the holds go from 1 to 2 here, to 1 at the explicit unlock, and to 0 when the
    // guard ends.
    std::lock_guard lock(m_mutex);
    // Refuses a call without a matching LockStore, or from a thread other than the one that made
    // it, before any hold is given up.
    if (m_storeLocks == 0 || m_storeLockOwner != RecursiveLock::Self()) {
        return MF_E_INVALIDREQUEST;
    }
    --m_storeLocks;
    m_mutex.unlock();  // the hold taken by the matching LockStore
    return S_OK;
}

HRESULT AttributeStore::GetCount(UINT32* count) const {
    if (count == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(m_mutex);
    *count = static_cast<UINT32>(m_items.size());
    return S_OK;
}

// Indexes follow insertion order and can shift between calls when items are deleted, so a caller
// walking the store can hold it with LockStore. A null value pointer asks for the key alone.
HRESULT AttributeStore::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) const {
    if (key == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(m_mutex);
    if (index >= m_items.size()) {
        return E_INVALIDARG;
    }
    if (value != nullptr) {
        // Converted before the key is written, so a failed conversion leaves *key untouched.
        const HRESULT hr = ToPropVariant(m_items[index].second, value);
        if (FAILED(hr)) {
            return hr;
        }
    }
    *key = m_items[index].first;
    return S_OK;
}

HRESULT AttributeStore::CopyAllItems(IMFAttributes* destination) const {
    if (destination == nullptr) {
        return E_POINTER;
    }
    // Working from a snapshot avoids holding this lock while calling the destination. It also lets
    // a store be copied onto itself, since the items outlive the DeleteAllItems below.
    Items items;
    try {
        items = Snapshot();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = destination->DeleteAllItems();
    // The first failure, including one from DeleteAllItems, ends the copy. The destination was
    // emptied first, so it may be left with only the earlier items.
    for (const auto& item : items) {
        if (FAILED(hr)) {
            break;
        }
        PROPVARIANT variant;
        hr = ToPropVariant(item.second, &variant);
        if (SUCCEEDED(hr)) {
            hr = destination->SetItem(item.first, variant);
            // Frees the temporary copy whether or not SetItem succeeded; hr keeps SetItem's result
            // for the check at the top of the loop.
            PropVariantClear(&variant);
        }
    }
    return hr;
}

}  // namespace Platform
