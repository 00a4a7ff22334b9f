// Output samples for a transform that writes into the caller's samples, recycled: the transform
// driver gives the transform one, and the host block made from it (MFSample2Audio::Lend) keeps it
// until the block goes, when it comes back here to be given out again. Thus the block holds the
// transform's bytes without a copy, and a steady decode allocates no samples.
//
// Thread safe: blocks are released on any thread, also after the pool's owner has gone (samples
// that come back then are freed).
#pragma once

#include <memory>

#include "Platform/MediaFoundation.h"

namespace Quorlen::Proc::MediaFoundation::MF2FF {

class OutputSamplePool {
  public:
    // Samples with one memory buffer of `capacity` bytes each.
    explicit OutputSamplePool(DWORD capacity);
    ~OutputSamplePool();
    OutputSamplePool(const OutputSamplePool&) = delete;
    OutputSamplePool& operator=(const OutputSamplePool&) = delete;

    // A sample whose one buffer holds `capacity` bytes, current length 0: one that came back, or
    // a new one. Throws CodecException when none can be made.
    Microsoft::WRL::ComPtr<IMFSample> Take();
    // Takes `sample` back for a later Take. The pool keeps a few; more are freed. The caller must
    // not use the sample afterwards. Never throws.
    void Give(Microsoft::WRL::ComPtr<IMFSample> sample);

    DWORD GetCapacity() const { return m_capacity; }

    // The part of the pool that the samples given out return to; it lives as long as the pool or
    // the last sample out, whichever is later.
    class Shelf;
    const std::shared_ptr<Shelf>& GetShelf() const { return m_shelf; }

  private:
    const DWORD m_capacity;
    std::shared_ptr<Shelf> m_shelf;
};

}  // namespace Quorlen::Proc::MediaFoundation::MF2FF
