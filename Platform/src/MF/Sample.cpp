// Memory buffers and samples.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "Platform/Extensions.h"

using Microsoft::WRL::ComPtr;

namespace {

// The object and its bytes come in one allocation, the bytes after the object at the
// buffer's alignment: a media buffer per packet then costs one allocation, not two.
class MemoryBuffer final : public Platform::ComObject<IMFMediaBuffer> {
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
    STDMETHODIMP Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override {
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
    STDMETHODIMP Unlock() override {
        int locks = m_locks.load(std::memory_order_acquire);
        do {
            if (locks == 0) {
                return MF_E_INVALIDREQUEST;
            }
        } while (!m_locks.compare_exchange_weak(locks, locks - 1, std::memory_order_acq_rel));
        return S_OK;
    }
    STDMETHODIMP GetCurrentLength(DWORD* pcbCurrentLength) override {
        if (pcbCurrentLength == nullptr) {
            return E_POINTER;
        }
        *pcbCurrentLength = m_currentLength.load(std::memory_order_acquire);
        return S_OK;
    }
    STDMETHODIMP SetCurrentLength(DWORD cbCurrentLength) override {
        if (cbCurrentLength > m_maxLength) {
            return E_INVALIDARG;
        }
        m_currentLength.store(cbCurrentLength, std::memory_order_release);
        return S_OK;
    }
    STDMETHODIMP GetMaxLength(DWORD* pcbMaxLength) override {
        if (pcbMaxLength == nullptr) {
            return E_POINTER;
        }
        *pcbMaxLength = m_maxLength;
        return S_OK;
    }

  private:
    MemoryBuffer(BYTE* data, DWORD maxLength) : m_data(data), m_maxLength(maxLength) {}

    BYTE* const m_data;
    const DWORD m_maxLength;
    std::atomic<DWORD> m_currentLength{0};
    std::atomic<int> m_locks{0};
};

HRESULT CreateBuffer(DWORD maxLength, std::size_t alignment, IMFMediaBuffer** ppBuffer) {
    if (ppBuffer == nullptr) {
        return E_POINTER;
    }
    *ppBuffer = nullptr;
    return MemoryBuffer::Create(maxLength, alignment, ppBuffer);
}

// Copies the current bytes of `source` to `target` at `offset`; the caller checked the room.
HRESULT CopyBytes(IMFMediaBuffer* source, BYTE* target, DWORD room, DWORD* copied) {
    BYTE* data = nullptr;
    DWORD length = 0;
    HRESULT hr = source->Lock(&data, nullptr, &length);
    if (FAILED(hr)) {
        return hr;
    }
    if (length > room) {
        hr = MF_E_BUFFERTOOSMALL;
    } else if (length != 0) {
        std::memcpy(target, data, length);
    }
    source->Unlock();
    *copied = length;
    return hr;
}

// A sample's buffers, the first held inline: nearly every sample has exactly one, which then
// costs no allocation of its own.
class BufferList {
  public:
    std::size_t size() const { return m_first ? 1 + m_rest.size() : 0; }
    bool empty() const { return !m_first; }
    ComPtr<IMFMediaBuffer>& operator[](std::size_t index) {
        return index == 0 ? m_first : m_rest[index - 1];
    }
    const ComPtr<IMFMediaBuffer>& operator[](std::size_t index) const {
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
    ComPtr<IMFMediaBuffer> m_first;  // empty only when m_rest is
    std::vector<ComPtr<IMFMediaBuffer>> m_rest;
};

// A sample is used by one thread at a time (the transform contract hands it from the caller
// to the transform and back), yet every method may be called from any thread. Its critical
// sections are a few loads and stores, so an uncontended lock must cost next to nothing: a
// decoder calls a dozen of these per audio block, and std::mutex costs about fifty
// instructions a call there. Under contention the waiter yields rather than spins hot.
class SpinLock {
  public:
    void lock() noexcept {
        while (m_held.exchange(true, std::memory_order_acquire)) {
            while (m_held.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        }
    }
    void unlock() noexcept { m_held.store(false, std::memory_order_release); }

  private:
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

class Sample final : public Platform::AttributesImpl<IMFSample> {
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
    STDMETHODIMP GetSampleTime(LONGLONG* phnsSampleTime) override {
        return m_time.Get(MF_E_NO_SAMPLE_TIMESTAMP, phnsSampleTime);
    }
    STDMETHODIMP SetSampleTime(LONGLONG hnsSampleTime) override {
        m_time.Set(hnsSampleTime);
        return S_OK;
    }
    STDMETHODIMP GetSampleDuration(LONGLONG* phnsSampleDuration) override {
        return m_duration.Get(MF_E_NO_SAMPLE_DURATION, phnsSampleDuration);
    }
    STDMETHODIMP SetSampleDuration(LONGLONG hnsSampleDuration) override {
        m_duration.Set(hnsSampleDuration);
        return S_OK;
    }
    STDMETHODIMP GetBufferCount(DWORD* pdwBufferCount) override {
        if (pdwBufferCount == nullptr) {
            return E_POINTER;
        }
        *pdwBufferCount = m_bufferCount.load(std::memory_order_acquire);
        return S_OK;
    }
    STDMETHODIMP GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override {
        if (ppBuffer == nullptr) {
            return E_POINTER;
        }
        *ppBuffer = nullptr;
        std::lock_guard lock(m_mutex);
        if (dwIndex >= m_buffers.size()) {
            return E_INVALIDARG;
        }
        return m_buffers[dwIndex].CopyTo(ppBuffer);
    }
    // With several buffers, their bytes are joined into one new buffer that replaces them.
    STDMETHODIMP ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) override {
        if (ppBuffer == nullptr) {
            return E_POINTER;
        }
        *ppBuffer = nullptr;
        std::lock_guard lock(m_mutex);
        if (m_buffers.empty()) {
            return E_UNEXPECTED;
        }
        if (m_buffers.size() > 1) {
            DWORD total = 0;
            HRESULT hr = TotalLength(&total);
            if (FAILED(hr)) {
                return hr;
            }
            ComPtr<IMFMediaBuffer> joined;
            hr = MFCreateMemoryBuffer(total, joined.GetAddressOf());
            if (FAILED(hr)) {
                return hr;
            }
            hr = CopyInto(joined.Get());
            if (FAILED(hr)) {
                return hr;
            }
            BufferList single;
            single.push_back(joined.Get());
            m_buffers.swap(single);
            CountBuffers();
        }
        return m_buffers[0].CopyTo(ppBuffer);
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
        ComPtr<IMFMediaBuffer> removed;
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
    // After every change of m_buffers, under m_mutex.
    void CountBuffers() {
        m_bufferCount.store(static_cast<DWORD>(m_buffers.size()), std::memory_order_release);
    }

    HRESULT TotalLength(DWORD* total) const {
        DWORD sum = 0;
        for (std::size_t index = 0; index < m_buffers.size(); ++index) {
            DWORD length = 0;
            const HRESULT hr = m_buffers[index]->GetCurrentLength(&length);
            if (FAILED(hr)) {
                return hr;
            }
            if (length > DWORD(-1) - sum) {
                return E_INVALIDARG;  // more than a DWORD can count
            }
            sum += length;
        }
        *total = sum;
        return S_OK;
    }

    HRESULT CopyInto(IMFMediaBuffer* target) const {
        DWORD total = 0;
        HRESULT hr = TotalLength(&total);
        if (FAILED(hr)) {
            return hr;
        }
        BYTE* data = nullptr;
        DWORD maxLength = 0;
        hr = target->Lock(&data, &maxLength, nullptr);
        if (FAILED(hr)) {
            return hr;
        }
        DWORD offset = 0;
        if (total > maxLength) {
            hr = MF_E_BUFFERTOOSMALL;
        }
        for (std::size_t index = 0; index < m_buffers.size(); ++index) {
            if (FAILED(hr)) {
                break;
            }
            DWORD copied = 0;
            hr = CopyBytes(m_buffers[index].Get(), data + offset, maxLength - offset, &copied);
            offset += copied;
        }
        target->Unlock();
        if (SUCCEEDED(hr)) {
            hr = target->SetCurrentLength(offset);
        }
        return hr;
    }

    mutable SpinLock m_mutex;  // guards m_flags and m_buffers
    DWORD m_flags = 0;
    Timing m_time;
    Timing m_duration;
    BufferList m_buffers;
    // m_buffers.size(), read without the lock: a decoder's caller asks for it on every block.
    std::atomic<DWORD> m_bufferCount{0};
};

}  // namespace

HRESULT MFCreateSample(IMFSample** ppIMFSample) {
    if (ppIMFSample == nullptr) {
        return E_POINTER;
    }
    *ppIMFSample = nullptr;
    try {
        *ppIMFSample = Platform::MakeCom<Sample>().Detach();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
    return CreateBuffer(cbMaxLength, 16, ppBuffer);
}

HRESULT MFCreateAlignedMemoryBuffer(DWORD cbMaxLength, DWORD fAlignmentFlags,
                                    IMFMediaBuffer** ppBuffer) {
    const std::size_t alignment = std::size_t(fAlignmentFlags) + 1;
    if ((alignment & (alignment - 1)) != 0) {
        if (ppBuffer != nullptr) {
            *ppBuffer = nullptr;
        }
        return E_INVALIDARG;  // not one of the MF_*_BYTE_ALIGNMENT values
    }
    return CreateBuffer(cbMaxLength, std::max<std::size_t>(alignment, 16), ppBuffer);
}
