// The pool's hot steps, for the wrapper's own sources: the pool's sources, and the audio
// converter's Reference, which has the pool's Renew inline (one call fewer per block).
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include "MFWrapper/MFException.h"
#include "MFWrapper/OutputSamplePool.h"

namespace Quorlen::Proc::MediaFoundation::MF2FF {

// What the pool's reference over a kept sample's bytes holds; it unlocks the buffer and lets the
// sample go when the last reference goes. `spare` is the block frame given back for the next Lend
// (an AVFrame* whose buf[0] is a reference to these bytes, 0 for none, kClosed once the pool is
// done with the sample): one word, so that a frame given back on another thread while the pool
// goes is either taken by the pool or freed by the giver, and nobody touches the hold after its
// last reference may have gone.
struct OutputSamplePool::Hold {
    Microsoft::WRL::ComPtr<IMFSample> sample;
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    std::atomic<uintptr_t> spare{0};

    ~Hold() { buffer->Unlock(); }
    static void Free(void* opaque, uint8_t*) { delete static_cast<Hold*>(opaque); }
};

inline OutputSamplePool::Slot* OutputSamplePool::Find(IMFSample* sample) {
    for (Slot& slot : m_slots) {
        if (slot.sample == sample) {
            return &slot;
        }
    }
    return nullptr;
}

inline Microsoft::WRL::ComPtr<IMFSample> OutputSamplePool::TakeInline() {
    for (Slot& slot : m_slots) {
        // A sample handed out is not looked at further (its hold and counts are other lines).
        if (slot.out) {
            continue;
        }
        // A count of 1 is the pool's own, 2 with a spare given back: every other reference has
        // gone (atomically, so the bytes are no longer read by whichever thread held the block).
        // The spare is read first: one given back after that is seen the next time.
        const int own = slot.hold->spare.load(std::memory_order_acquire) != 0 ? 2 : 1;
        if (av_buffer_get_ref_count(slot.bytes) == own &&
            SUCCEEDED(slot.buffer->SetCurrentLength(0))) {
            slot.out = true;
            if (slot.handout) [[likely]] {
                return std::move(slot.handout);
            }
            return slot.sample;
        }
    }
    return TakeNew();
}

inline void OutputSamplePool::Keep(Slot& slot, Microsoft::WRL::ComPtr<IMFSample>& sample) {
    if (!slot.handout && sample.Get() == slot.sample) {
        slot.handout = std::move(sample);
    }
}

inline AVFrame* OutputSamplePool::LendInline(IMFSample* sample, DWORD* length, Slot** kept) {
    *length = 0;
    *kept = nullptr;
    Slot* const slot = Find(sample);
    if (slot == nullptr) {
        return nullptr;
    }
    const bool taken = slot->out;
    slot->out = false;
    // A transform may have replaced the sample's buffer: then the pool's bytes are not the
    // sample's, and the sample is forgotten (freed when it has no more users). Take emptied the
    // pool's buffer, so bytes in it are the transform's output written there; only an empty one
    // needs the closer look (a transform that put a buffer of its own into the sample leaves
    // the pool's empty), which costs a reference taken and dropped.
    DWORD count = 0;
    DWORD current = 0;
    if (FAILED(sample->GetBufferCount(&count)) || count != 1 ||
        FAILED(slot->buffer->GetCurrentLength(&current)) || current > m_capacity ||
        (current == 0 && !HoldsItsBuffer(*slot, sample))) [[unlikely]] {
        Forget(*slot);
        return nullptr;
    }
    *kept = slot;
    if (current == 0) {
        return nullptr;
    }
    // The frame the last block gave back, else a new one with a new reference. After a Take no
    // block holds the bytes (Take saw to that) and none was made since, so nobody can give a
    // frame back meanwhile: the spare is this thread's, and taking it needs no exchange.
    AVFrame* frame = nullptr;
    if (taken) [[likely]] {
        frame = reinterpret_cast<AVFrame*>(slot->hold->spare.load(std::memory_order_relaxed));
        if (frame != nullptr) {
            slot->hold->spare.store(0, std::memory_order_relaxed);
        }
    } else {
        frame =
            reinterpret_cast<AVFrame*>(slot->hold->spare.exchange(0, std::memory_order_acquire));
    }
    if (frame == nullptr) [[unlikely]] {
        frame = NewFrame(*slot);
    }
    frame->buf[0]->data = slot->data;
    frame->buf[0]->size = current;
    *length = current;
    return frame;
}

inline AVFrame* OutputSamplePool::RenewInline(Microsoft::WRL::ComPtr<IMFSample>& sample,
                                              Microsoft::WRL::ComPtr<IMFSample>& filled,
                                              DWORD* length) {
    Microsoft::WRL::ComPtr<IMFSample> next = TakeInline();
    filled = std::exchange(sample, std::move(next));
    Slot* kept = nullptr;
    AVFrame* const frame = LendInline(filled.Get(), length, &kept);
    if (kept != nullptr) {
        Keep(*kept, filled);
    }
    return frame;
}

}  // namespace Quorlen::Proc::MediaFoundation::MF2FF
