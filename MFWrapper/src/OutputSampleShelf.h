// The shared part of an OutputSamplePool: the samples that came back.
#pragma once

#include <mutex>
#include <vector>

#include "MFWrapper/OutputSamplePool.h"

namespace Quorlen::Proc::MediaFoundation::MF2FF {

class OutputSamplePool::Shelf {
  public:
    explicit Shelf(DWORD capacity) : m_capacity(capacity) {}

    // A sample that came back, or null.
    Microsoft::WRL::ComPtr<IMFSample> Take();
    // Keeps `sample` (its buffer's length set to 0) unless the pool is gone or holds enough, or
    // the sample no longer has one buffer of the pool's capacity. `onlyBuffer`, when given, is
    // what the caller knows to be the sample's one buffer, so that the sample is not asked.
    void Give(Microsoft::WRL::ComPtr<IMFSample> sample, IMFMediaBuffer* onlyBuffer = nullptr);
    // The pool went: frees what is kept and keeps nothing from now on.
    void Close();

  private:
    const DWORD m_capacity;
    std::mutex m_mutex;
    std::vector<Microsoft::WRL::ComPtr<IMFSample>> m_free;
    bool m_closed = false;
};

}  // namespace Quorlen::Proc::MediaFoundation::MF2FF
