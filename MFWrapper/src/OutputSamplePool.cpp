#include "MFWrapper/OutputSamplePool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include "MFWrapper/MFException.h"

namespace Quorlen::Proc::MediaFoundation::MF2FF {

using Microsoft::WRL::ComPtr;

namespace {
// A decoder has one block in the transform and the one its reader holds, a few more while a
// packet gives several; samples beyond these are not kept.
constexpr size_t kKeptSamples = 8;

// The spare's value once the pool has let the sample go: a reference given back then is dropped.
constexpr uintptr_t kClosed = 1;

}  // namespace

// What the pool's reference over a kept sample's bytes holds; it unlocks the buffer and lets the
// sample go when the last reference goes. `spare` is the block frame given back for the next Lend
// (an AVFrame* whose buf[0] is a reference to these bytes, 0 for none, kClosed once the pool is
// done with the sample): one word, so that a frame given back on another thread while the pool
// goes is either taken by the pool or freed by the giver, and nobody touches the hold after its
// last reference may have gone.
struct OutputSamplePool::Hold {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    std::atomic<uintptr_t> spare{0};

    ~Hold() { buffer->Unlock(); }
    static void Free(void* opaque, uint8_t*) { delete static_cast<Hold*>(opaque); }
};

namespace {

ComPtr<IMFSample> NewSample(DWORD capacity, ComPtr<IMFMediaBuffer>* buffer) {
    ComPtr<IMFSample> sample;
    QUORLEN_THROW_IF_FAILED(MFCreateSample(sample.GetAddressOf()), "Cannot create sample");
    QUORLEN_THROW_IF_FAILED(MFCreateMemoryBuffer(capacity, buffer->GetAddressOf()),
                            "Cannot create media buffer");
    QUORLEN_THROW_IF_FAILED(sample->AddBuffer(buffer->Get()), "Cannot add media buffer");
    return sample;
}
}  // namespace

OutputSamplePool::OutputSamplePool(DWORD capacity) : m_capacity(capacity) {
    m_slots.reserve(kKeptSamples);
}

OutputSamplePool::~OutputSamplePool() {
    for (Slot& slot : m_slots) {
        Close(slot);
    }
}

void OutputSamplePool::Close(Slot& slot) {
    slot.handout.Reset();
    // Before the pool's own reference goes, which may be the last one.
    auto* spare = reinterpret_cast<AVFrame*>(slot.hold->spare.exchange(kClosed));
    av_frame_free(&spare);
    av_buffer_unref(&slot.bytes);
}

void OutputSamplePool::GiveBack(AVFrame* frame) {
    Hold* const hold = static_cast<Hold*>(av_buffer_get_opaque(frame->buf[0]));
    uintptr_t none = 0;
    // A spare already there cannot be (one block is lent at a time); closed: the pool has gone.
    if (!hold->spare.compare_exchange_strong(none, reinterpret_cast<uintptr_t>(frame),
                                             std::memory_order_acq_rel)) {
        av_frame_free(&frame);
    }
}

OutputSamplePool::Slot* OutputSamplePool::Find(IMFSample* sample) {
    for (Slot& slot : m_slots) {
        if (slot.sample == sample) {
            return &slot;
        }
    }
    return nullptr;
}

ComPtr<IMFSample> OutputSamplePool::TakeInline() {
    for (Slot& slot : m_slots) {
        // A count of 1 is the pool's own, 2 with a spare given back: every other reference has
        // gone (atomically, so the bytes are no longer read by whichever thread held the block).
        // The spare is read first: one given back after that is seen the next time.
        const int own = slot.hold->spare.load(std::memory_order_acquire) != 0 ? 2 : 1;
        if (!slot.out && av_buffer_get_ref_count(slot.bytes) == own &&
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

ComPtr<IMFSample> OutputSamplePool::TakeNew() {
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMFSample> sample = NewSample(m_capacity, &buffer);
    if (m_slots.size() >= kKeptSamples) {
        return sample;
    }
    auto hold = std::make_unique<Hold>();
    hold->sample = sample;
    hold->buffer = buffer;
    BYTE* data = nullptr;
    if (FAILED(buffer->Lock(&data, nullptr, nullptr))) {
        return sample;  // lent as a sample of its own (the hold's Unlock finds nothing)
    }
    AVBufferRef* bytes = av_buffer_create(data, m_capacity, &Hold::Free, hold.get(), 0);
    if (bytes == nullptr) {
        return sample;  // unlocked by the hold; an unkept sample serves as well
    }
    m_slots.push_back(Slot{sample.Get(), buffer.Get(), bytes, hold.release(), true, nullptr});
    return sample;
}

void OutputSamplePool::Forget(Slot& slot) {
    Close(slot);
    if (&slot != &m_slots.back()) {
        slot = std::move(m_slots.back());
    }
    m_slots.pop_back();
}

void OutputSamplePool::Give(ComPtr<IMFSample> sample) {
    if (Slot* slot = Find(sample.Get())) {
        slot->out = false;
        Keep(*slot, sample);
    }
}

void OutputSamplePool::Keep(Slot& slot, ComPtr<IMFSample>& sample) {
    if (!slot.handout && sample.Get() == slot.sample) {
        slot.handout = std::move(sample);
    }
}

bool OutputSamplePool::HoldsItsBuffer(const Slot& slot, IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    return SUCCEEDED(sample->GetBufferByIndex(0, buffer.GetAddressOf())) &&
           buffer.Get() == slot.buffer;
}

AVFrame* OutputSamplePool::LendInline(IMFSample* sample, DWORD* length, Slot** kept) {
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
    if (frame == nullptr) {
        frame = av_frame_alloc();
        if (frame != nullptr) {
            frame->buf[0] = av_buffer_ref(slot->bytes);
        }
        if (frame == nullptr || frame->buf[0] == nullptr) {
            av_frame_free(&frame);
            QUORLEN_THROW(MFException, "Cannot reference the audio sample");
        }
    }
    frame->buf[0]->data = slot->bytes->data;
    frame->buf[0]->size = current;
    *length = current;
    return frame;
}

ComPtr<IMFSample> OutputSamplePool::Take() {
    return TakeInline();
}

AVFrame* OutputSamplePool::Lend(IMFSample* sample, DWORD* length) {
    Slot* kept = nullptr;
    return LendInline(sample, length, &kept);
}

AVFrame* OutputSamplePool::Renew(ComPtr<IMFSample>& sample, ComPtr<IMFSample>& filled,
                                 DWORD* length) {
    ComPtr<IMFSample> next = TakeInline();
    filled = std::exchange(sample, std::move(next));
    Slot* kept = nullptr;
    AVFrame* const frame = LendInline(filled.Get(), length, &kept);
    if (kept != nullptr) {
        Keep(*kept, filled);
    }
    return frame;
}

}  // namespace Quorlen::Proc::MediaFoundation::MF2FF
