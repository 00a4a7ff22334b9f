// The platform's own memory buffer and sample. The decoder transforms call a sample of theirs
// directly (OwnSample), not through its interface: a transform makes a dozen calls to its input
// and output samples for every audio block. MFCreateSample and MFCreateMemoryBuffer make these.
// The methods a decoder's caller uses on every block are [[gnu::hot]]: the linker keeps them
// together with the transforms' per-block code, so that they share cache lines, which the
// codec's own code evicts between blocks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <typeinfo>
#include <vector>

#include "Platform/Extensions.h"

namespace Platform::MediaObjects {

// The classes of the platform's own objects are hidden: OwnSample and OwnBuffer then find their
// tables of virtual functions without the GOT.
#pragma GCC visibility push(hidden)

// The object and its bytes come in one allocation, the bytes after the object at the
// buffer's alignment: a media buffer per packet then costs one allocation, not two.
// Aligned to a line of cache, so that the fields a decoder reads on every block (after the
// table of virtual functions and the reference count) lie in one line.
class alignas(64) MemoryBuffer final : public ComObject<IMFMediaBuffer> {
  public:
    static HRESULT Create(DWORD maxLength, std::size_t alignment, IMFMediaBuffer** ppBuffer) {
        const std::size_t offset = (sizeof(MemoryBuffer) + alignment - 1) / alignment * alignment;
        void* storage = nullptr;
        if (posix_memalign(&storage, std::max(alignment, alignof(MemoryBuffer)),
                           offset + maxLength) != 0) {
            return E_OUTOFMEMORY;
        }
        *ppBuffer = ::new (storage) MemoryBuffer(static_cast<BYTE*>(storage) + offset, maxLength);
        return S_OK;
    }
    // Only for the storage Create took; `delete this` of the last Release comes here.
    static void operator delete(void* storage) { std::free(storage); }

    // The lock count and the length are atomics, not under a mutex: a decoder calls these
    // several times for every audio block.
    [[gnu::hot]] STDMETHODIMP Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength,
                                   DWORD* pcbCurrentLength) override {
        if (ppbBuffer == nullptr) {
            return E_POINTER;
        }
        m_locks.fetch_add(1, std::memory_order_acq_rel);
        *ppbBuffer = m_data;
        if (pcbMaxLength != nullptr) {
            *pcbMaxLength = m_maxLength;
        }
        if (pcbCurrentLength != nullptr) {
            *pcbCurrentLength = m_currentLength.load(std::memory_order_acquire);
        }
        return S_OK;
    }
    [[gnu::hot]] STDMETHODIMP Unlock() override {
        int locks = m_locks.load(std::memory_order_acquire);
        do {
            if (locks == 0) {
                return MF_E_INVALIDREQUEST;
            }
        } while (!m_locks.compare_exchange_weak(locks, locks - 1, std::memory_order_acq_rel));
        return S_OK;
    }
    [[gnu::hot]] STDMETHODIMP GetCurrentLength(DWORD* pcbCurrentLength) override {
        if (pcbCurrentLength == nullptr) {
            return E_POINTER;
        }
        *pcbCurrentLength = m_currentLength.load(std::memory_order_acquire);
        return S_OK;
    }
    [[gnu::hot]] STDMETHODIMP SetCurrentLength(DWORD cbCurrentLength) override {
        if (cbCurrentLength > m_maxLength) {
            return E_INVALIDARG;
        }
        m_currentLength.store(cbCurrentLength, std::memory_order_release);
        return S_OK;
    }
    [[gnu::hot]] STDMETHODIMP GetMaxLength(DWORD* pcbMaxLength) override {
        if (pcbMaxLength == nullptr) {
            return E_POINTER;
        }
        *pcbMaxLength = m_maxLength;
        return S_OK;
    }

    // The bytes and their room, for the platform's own code: they stay where they are for the
    // buffer's life, so reading them needs neither Lock nor Unlock (whose count only makes an
    // unmatched Unlock fail).
    BYTE* Data() const { return m_data; }
    DWORD MaxLength() const { return m_maxLength; }
    DWORD CurrentLength() const { return m_currentLength.load(std::memory_order_acquire); }

  private:
    MemoryBuffer(BYTE* data, DWORD maxLength) : m_data(data), m_maxLength(maxLength) {}

    BYTE* const m_data;
    const DWORD m_maxLength;
    std::atomic<DWORD> m_currentLength{0};
    std::atomic<int> m_locks{0};
};

// A sample's buffers, the first held inline: nearly every sample has exactly one, which then
// costs no allocation of its own.
class BufferList {
  public:
    std::size_t size() const { return m_first ? 1 + m_rest.size() : 0; }
    bool empty() const { return !m_first; }
    // The buffer at `index`, nullptr past the end.
    IMFMediaBuffer* At(std::size_t index) const {
        if (index == 0) [[likely]] {
            return m_first.Get();
        }
        return index - 1 < m_rest.size() ? m_rest[index - 1].Get() : nullptr;
    }
    Microsoft::WRL::ComPtr<IMFMediaBuffer>& operator[](std::size_t index) {
        return index == 0 ? m_first : m_rest[index - 1];
    }
    const Microsoft::WRL::ComPtr<IMFMediaBuffer>& operator[](std::size_t index) const {
        return index == 0 ? m_first : m_rest[index - 1];
    }
    // Throws std::bad_alloc when a buffer after the first cannot be kept.
    void push_back(IMFMediaBuffer* buffer) {
        if (!m_first) {
            m_first = buffer;
        } else {
            m_rest.emplace_back(buffer);
        }
    }
    void erase(std::size_t index) {
        if (index != 0) {
            m_rest.erase(m_rest.begin() + std::ptrdiff_t(index - 1));
            return;
        }
        if (m_rest.empty()) {
            m_first.Reset();
            return;
        }
        m_first = std::move(m_rest.front());
        m_rest.erase(m_rest.begin());
    }
    void swap(BufferList& other) noexcept {
        m_first.Swap(other.m_first);
        m_rest.swap(other.m_rest);
    }

  private:
    Microsoft::WRL::ComPtr<IMFMediaBuffer> m_first;  // empty only when m_rest is
    std::vector<Microsoft::WRL::ComPtr<IMFMediaBuffer>> m_rest;
};

// A sample is used by one thread at a time (the transform contract hands it from the caller
// to the transform and back), yet every method may be called from any thread. Its critical
// sections are a few loads and stores, so an uncontended lock must cost next to nothing: a
// decoder calls a dozen of these per audio block, and std::mutex costs about fifty
// instructions a call there. Under contention the waiter yields rather than spins hot.
class SpinLock {
  public:
    void lock() noexcept {
        if (m_held.exchange(true, std::memory_order_acquire)) {
            LockContended();
        }
    }
    void unlock() noexcept { m_held.store(false, std::memory_order_release); }

  private:
    [[gnu::cold, gnu::noinline]] void LockContended() noexcept {
        do {
            while (m_held.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        } while (m_held.exchange(true, std::memory_order_acquire));
    }

    std::atomic<bool> m_held{false};
};

// A sample's time or its duration, read and set without a lock: a decoder reads and sets both on
// every sample. Once set, a value can only be replaced, never removed, so a reader that sees it
// set reads a value that some call set.
class Timing {
  public:
    // `missing` while no value was set.
    HRESULT Get(HRESULT missing, LONGLONG* value) const {
        if (value == nullptr) {
            return E_POINTER;
        }
        if (!m_set.load(std::memory_order_acquire)) {
            return missing;
        }
        *value = m_value.load(std::memory_order_relaxed);
        return S_OK;
    }
    void Set(LONGLONG value) {
        m_value.store(value, std::memory_order_relaxed);
        m_set.store(true, std::memory_order_release);
    }

  private:
    std::atomic<LONGLONG> m_value{0};
    std::atomic<bool> m_set{false};
};

// Aligned to a line of cache: the attribute store fills the first line, and what a decoder
// reads and sets on every block (lock, buffer count, times, first buffer) the second.
class alignas(64) Sample final : public AttributesImpl<IMFSample> {
  public:
    STDMETHODIMP GetSampleFlags(DWORD* pdwSampleFlags) override {
        if (pdwSampleFlags == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(m_mutex);
        *pdwSampleFlags = m_flags;
        return S_OK;
    }
    STDMETHODIMP SetSampleFlags(DWORD dwSampleFlags) override {
        std::lock_guard lock(m_mutex);
        m_flags = dwSampleFlags;
        return S_OK;
    }
    [[gnu::hot]] STDMETHODIMP GetSampleTime(LONGLONG* phnsSampleTime) override {
        return m_time.Get(MF_E_NO_SAMPLE_TIMESTAMP, phnsSampleTime);
    }
    [[gnu::hot]] STDMETHODIMP SetSampleTime(LONGLONG hnsSampleTime) override {
        m_time.Set(hnsSampleTime);
        return S_OK;
    }
    [[gnu::hot]] STDMETHODIMP GetSampleDuration(LONGLONG* phnsSampleDuration) override {
        return m_duration.Get(MF_E_NO_SAMPLE_DURATION, phnsSampleDuration);
    }
    [[gnu::hot]] STDMETHODIMP SetSampleDuration(LONGLONG hnsSampleDuration) override {
        m_duration.Set(hnsSampleDuration);
        return S_OK;
    }
    [[gnu::hot]] STDMETHODIMP GetBufferCount(DWORD* pdwBufferCount) override {
        if (pdwBufferCount == nullptr) {
            return E_POINTER;
        }
        *pdwBufferCount = m_bufferCount.load(std::memory_order_acquire);
        return S_OK;
    }
    [[gnu::hot]] STDMETHODIMP GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override {
        if (ppBuffer == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(m_mutex);
        IMFMediaBuffer* buffer = m_buffers.At(dwIndex);
        *ppBuffer = buffer;
        if (buffer == nullptr) {
            return E_INVALIDARG;
        }
        buffer->AddRef();
        return S_OK;
    }
    // With several buffers, their bytes are joined into one new buffer that replaces them.
    STDMETHODIMP ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) override {
        if (ppBuffer == nullptr) {
            return E_POINTER;
        }
        *ppBuffer = nullptr;
        return UseContiguousBuffer([ppBuffer](IMFMediaBuffer* buffer) {
            buffer->AddRef();
            *ppBuffer = buffer;
            return S_OK;
        });
    }
    // Calls use(buffer) with ConvertToContiguousBuffer's buffer, under the sample's lock and
    // without a reference of its own: the sample's keeps the buffer alive, as buffers leave a
    // sample only under the lock. `use` must call none of the sample's buffer methods (they take
    // the lock); its times and attributes do not.
    template <class Use>
    [[gnu::always_inline]] HRESULT UseContiguousBuffer(Use&& use) {
        std::lock_guard lock(m_mutex);
        // The count, not the list's size: it lies in the line of the lock and the first
        // buffer (the list's other vector does not), and under the lock it is the size.
        if (m_bufferCount.load(std::memory_order_relaxed) != 1) [[unlikely]] {
            const HRESULT hr = JoinBuffers();
            if (FAILED(hr)) {
                return hr;
            }
        }
        return use(m_buffers.At(0));
    }
    STDMETHODIMP AddBuffer(IMFMediaBuffer* pBuffer) override {
        if (pBuffer == nullptr) {
            return E_POINTER;
        }
        try {
            std::lock_guard lock(m_mutex);
            m_buffers.push_back(pBuffer);
            CountBuffers();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    STDMETHODIMP RemoveBufferByIndex(DWORD dwIndex) override {
        Microsoft::WRL::ComPtr<IMFMediaBuffer> removed;
        std::lock_guard lock(m_mutex);
        if (dwIndex >= m_buffers.size()) {
            return E_INVALIDARG;
        }
        removed = std::move(m_buffers[dwIndex]);
        m_buffers.erase(dwIndex);
        CountBuffers();
        return S_OK;
    }
    STDMETHODIMP RemoveAllBuffers() override {
        BufferList removed;
        std::lock_guard lock(m_mutex);
        removed.swap(m_buffers);
        CountBuffers();
        return S_OK;
    }
    STDMETHODIMP GetTotalLength(DWORD* pcbTotalLength) override {
        if (pcbTotalLength == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(m_mutex);
        return TotalLength(pcbTotalLength);
    }
    STDMETHODIMP CopyToBuffer(IMFMediaBuffer* pBuffer) override {
        if (pBuffer == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(m_mutex);
        return CopyInto(pBuffer);
    }

  private:
    // Makes m_buffers one buffer with the bytes of all; E_UNEXPECTED when it holds none. Under
    // m_mutex. Out of the way of the usual sample, which holds one buffer.
    [[gnu::noinline]] HRESULT JoinBuffers();

    // After every change of m_buffers, under m_mutex.
    void CountBuffers() {
        m_bufferCount.store(static_cast<DWORD>(m_buffers.size()), std::memory_order_release);
    }

    HRESULT TotalLength(DWORD* total) const;
    HRESULT CopyInto(IMFMediaBuffer* target) const;

    mutable SpinLock m_mutex;  // guards m_flags and m_buffers
    // m_buffers.size(), read without the lock: a decoder's caller asks for it on every block.
    std::atomic<DWORD> m_bufferCount{0};
    Timing m_time;
    Timing m_duration;
    BufferList m_buffers;
    DWORD m_flags = 0;
};

#pragma GCC visibility pop

// Lock and Unlock as the transforms use them, without either call for the platform's own buffer.
inline HRESULT LockBytes(MemoryBuffer* buffer, BYTE** data, DWORD* maxLength,
                         DWORD* currentLength) {
    *data = buffer->Data();
    if (maxLength != nullptr) {
        *maxLength = buffer->MaxLength();
    }
    if (currentLength != nullptr) {
        *currentLength = buffer->CurrentLength();
    }
    return S_OK;
}
inline void UnlockBytes(MemoryBuffer*) {}
inline HRESULT LockBytes(IMFMediaBuffer* buffer, BYTE** data, DWORD* maxLength,
                         DWORD* currentLength) {
    return buffer->Lock(data, maxLength, currentLength);
}
inline void UnlockBytes(IMFMediaBuffer* buffer) {
    buffer->Unlock();
}

// use(buffer) with the sample's contiguous buffer: the platform's own sample lends it under its
// lock (see Sample::UseContiguousBuffer), any other gives it by ConvertToContiguousBuffer.
template <class Use>
[[gnu::always_inline]] inline HRESULT UseContiguousBuffer(Sample* sample, Use&& use) {
    return sample->UseContiguousBuffer(use);
}
template <class Use>
HRESULT UseContiguousBuffer(IMFSample* sample, Use&& use) {
    Microsoft::WRL::ComPtr<IMFMediaBuffer> media;
    const HRESULT hr = sample->ConvertToContiguousBuffer(media.GetAddressOf());
    return FAILED(hr) ? hr : use(media.Get());
}

// GetUINT32 of two keys, each with its result; under one hold of the store's lock for the
// platform's own sample.
inline void GetUINT32Pair(Sample* sample, REFGUID firstKey, UINT32* first, HRESULT* firstResult,
                          REFGUID secondKey, UINT32* second, HRESULT* secondResult) {
    sample->Store().GetUINT32Pair(firstKey, first, firstResult, secondKey, second, secondResult);
}
inline void GetUINT32Pair(IMFAttributes* attributes, REFGUID firstKey, UINT32* first,
                          HRESULT* firstResult, REFGUID secondKey, UINT32* second,
                          HRESULT* secondResult) {
    *firstResult = attributes->GetUINT32(firstKey, first);
    *secondResult = attributes->GetUINT32(secondKey, second);
}
// SetUINT32 of the first key, then of the second; the first failure.
inline HRESULT SetUINT32Pair(Sample* sample, REFGUID firstKey, UINT32 first, REFGUID secondKey,
                             UINT32 second) {
    return sample->Store().SetUINT32Pair(firstKey, first, secondKey, second);
}
inline HRESULT SetUINT32Pair(IMFAttributes* attributes, REFGUID firstKey, UINT32 first,
                             REFGUID secondKey, UINT32 second) {
    const HRESULT hr = attributes->SetUINT32(firstKey, first);
    return FAILED(hr) ? hr : attributes->SetUINT32(secondKey, second);
}

// The sample behind `sample` when it is the platform's own, so that its calls can be bound
// statically; nullptr for any other implementation. A decoder asks this of two objects in each
// of its calls of a block, so the check must read nothing beyond the object's first word: the
// pointer to its table of virtual functions is compared with the address of the class's table
// (the classes are final, and hidden in this library, which makes all their objects, so each
// has one table, reached without the GOT). typeid would also read the table's type information
// entry, a line of data that is rarely in the cache. With another C++ ABI the check is typeid's.
#if defined(__GXX_ABI_VERSION)
namespace Detail {
// The tables as the Itanium C++ ABI names them: an object's pointer holds the address of the
// third entry, after the offset to the top and the type information.
[[gnu::visibility("hidden")]] extern const void* const kSampleTable[] asm(
    "_ZTVN8Platform12MediaObjects6SampleE");
[[gnu::visibility("hidden")]] extern const void* const kMemoryBufferTable[] asm(
    "_ZTVN8Platform12MediaObjects12MemoryBufferE");
// Whether `object` (a pointer to a polymorphic object) has the table whose start is `table`.
inline bool HasTable(const void* object, const void* const* table) {
    const void* const* held = nullptr;
    std::memcpy(&held, object, sizeof(held));
    return held == table + 2;
}
}  // namespace Detail
inline Sample* OwnSample(IMFSample* sample) {
    return Detail::HasTable(sample, Detail::kSampleTable) ? static_cast<Sample*>(sample) : nullptr;
}
inline MemoryBuffer* OwnBuffer(IMFMediaBuffer* buffer) {
    return Detail::HasTable(buffer, Detail::kMemoryBufferTable) ? static_cast<MemoryBuffer*>(buffer)
                                                                : nullptr;
}
#else
inline Sample* OwnSample(IMFSample* sample) {
    return typeid(*sample) == typeid(Sample) ? static_cast<Sample*>(sample) : nullptr;
}
inline MemoryBuffer* OwnBuffer(IMFMediaBuffer* buffer) {
    return typeid(*buffer) == typeid(MemoryBuffer) ? static_cast<MemoryBuffer*>(buffer) : nullptr;
}
#endif

}  // namespace Platform::MediaObjects
