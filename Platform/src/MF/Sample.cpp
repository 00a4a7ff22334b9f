// Memory buffers and samples: what is not inline in SampleObjects.h.
#include "SampleObjects.h"

#include <cstring>

using Microsoft::WRL::ComPtr;

namespace Platform::MediaObjects {

namespace {

// Creates samples and memory buffers, and gathers the bytes of a sample's buffers into one.
// Joining measures the total, allocates a buffer of that size, copies each buffer in list order
// and only then replaces the list. The Sample methods here expect the caller to hold the sample's
// lock; as that lock is not recursive, they must not call a method that takes it.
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
    // Checked again under Lock, since the length may have changed after the total was measured;
    // without this the memcpy could run past the target.
    if (length > room) {
        hr = MF_E_BUFFERTOOSMALL;
    } else if (length != 0) {
        std::memcpy(target, data, length);
    }
    source->Unlock();
    *copied = length;
    return hr;
}

}  // namespace

HRESULT Sample::JoinBuffers() {
    if (m_buffers.empty()) {
        return E_UNEXPECTED;
    }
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
    // The list changes only after everything that can fail, so an error leaves the sample as it
    // was. The old buffers are released when `single` goes out of scope.
    BufferList single;
    single.push_back(joined.Get());
    m_buffers.swap(single);
    CountBuffers();
    return S_OK;
}

HRESULT Sample::TotalLength(DWORD* total) const {
    DWORD sum = 0;
    for (std::size_t index = 0; index < m_buffers.size(); ++index) {
        DWORD length = 0;
        const HRESULT hr = m_buffers[index]->GetCurrentLength(&length);
        if (FAILED(hr)) {
            return hr;
        }
        // Compares with the space left, as the sum itself would wrap: at 0xFFFFFFF0 there is room
        // for 15 more, and adding 16 would give 0.
        if (length > DWORD(-1) - sum) {
            return E_INVALIDARG;  // more than a DWORD can count
        }
        sum += length;
    }
    *total = sum;
    return S_OK;
}

HRESULT Sample::CopyInto(IMFMediaBuffer* target) const {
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
    // Records the error instead of returning, so that the Unlock below is still reached.
    if (total > maxLength) {
        hr = MF_E_BUFFERTOOSMALL;
    }
    for (std::size_t index = 0; index < m_buffers.size(); ++index) {
        if (FAILED(hr)) {
            break;
        }
        DWORD copied = 0;
        // Buffers of 100 and 50 bytes going into 200 land at offsets 0 and 100, with room for 200
        // and then 100, and the final length is 150.
        hr = CopyBytes(m_buffers[index].Get(), data + offset, maxLength - offset, &copied);
        offset += copied;
    }
    target->Unlock();
    if (SUCCEEDED(hr)) {
        // Set only on success; after a failure the target keeps its old length, though some of its
        // bytes may be overwritten.
        hr = target->SetCurrentLength(offset);
    }
    return hr;
}

}  // namespace Platform::MediaObjects

using Platform::MediaObjects::CreateBuffer;
using Platform::MediaObjects::Sample;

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
    // The flag is the alignment minus one: 7 gives 8, a power of two, while 5 gives 6, and 6 & 5
    // is 4, so it is refused.
    const std::size_t alignment = std::size_t(fAlignmentFlags) + 1;
    if ((alignment & (alignment - 1)) != 0) {
        if (ppBuffer != nullptr) {
            *ppBuffer = nullptr;
        }
        return E_INVALIDARG;  // not one of the MF_*_BYTE_ALIGNMENT values
    }
    // Smaller alignments are raised to the 16 that MFCreateMemoryBuffer uses, which satisfies them
    // too.
    return CreateBuffer(cbMaxLength, std::max<std::size_t>(alignment, 16), ppBuffer);
}
