#include "MFWrapper/OutputSamplePool.h"

#include <mutex>
#include <utility>
#include <vector>

#include "MFWrapper/MFException.h"
#include "OutputSampleShelf.h"

namespace Quorlen::Proc::MediaFoundation::MF2FF {

using Microsoft::WRL::ComPtr;

namespace {
// A decoder has one block in the transform and the one its reader holds, a few more while a
// packet gives several; samples beyond these are freed when they come back.
constexpr size_t kKeptSamples = 8;
}  // namespace

ComPtr<IMFSample> OutputSamplePool::Shelf::Take() {
    std::lock_guard lock(m_mutex);
    if (m_free.empty()) {
        return nullptr;
    }
    ComPtr<IMFSample> sample = std::move(m_free.back());
    m_free.pop_back();
    return sample;
}

void OutputSamplePool::Shelf::Give(ComPtr<IMFSample> sample, IMFMediaBuffer* onlyBuffer) {
    if (!sample) {
        return;
    }
    ComPtr<IMFMediaBuffer> buffer(onlyBuffer);
    // A sample that no longer has the one buffer it was made with is not reused.
    DWORD count = 1;
    if (!buffer && (FAILED(sample->GetBufferCount(&count)) || count != 1 ||
                    FAILED(sample->GetBufferByIndex(0, buffer.GetAddressOf())))) {
        return;
    }
    DWORD capacity = 0;
    if (FAILED(buffer->GetMaxLength(&capacity)) || capacity < m_capacity ||
        FAILED(buffer->SetCurrentLength(0))) {
        return;
    }
    std::lock_guard lock(m_mutex);
    if (!m_closed && m_free.size() < kKeptSamples) {
        m_free.push_back(std::move(sample));
    }
}

void OutputSamplePool::Shelf::Close() {
    std::vector<ComPtr<IMFSample>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_free);
    }
}

OutputSamplePool::OutputSamplePool(DWORD capacity)
    : m_capacity(capacity), m_shelf(std::make_shared<Shelf>(capacity)) {}

OutputSamplePool::~OutputSamplePool() {
    m_shelf->Close();
}

ComPtr<IMFSample> OutputSamplePool::Take() {
    if (ComPtr<IMFSample> sample = m_shelf->Take()) {
        return sample;
    }
    ComPtr<IMFSample> sample;
    QUORLEN_THROW_IF_FAILED(MFCreateSample(sample.GetAddressOf()), "Cannot create sample");
    ComPtr<IMFMediaBuffer> buffer;
    QUORLEN_THROW_IF_FAILED(MFCreateMemoryBuffer(m_capacity, buffer.GetAddressOf()),
                            "Cannot create media buffer");
    QUORLEN_THROW_IF_FAILED(sample->AddBuffer(buffer.Get()), "Cannot add media buffer");
    return sample;
}

void OutputSamplePool::Give(ComPtr<IMFSample> sample) {
    m_shelf->Give(std::move(sample));
}

}  // namespace Quorlen::Proc::MediaFoundation::MF2FF
