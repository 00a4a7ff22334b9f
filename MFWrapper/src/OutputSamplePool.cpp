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
#include "OutputSamplePoolSteps.h"

namespace Quorlen::Proc::MediaFoundation::MF2FF {

using Microsoft::WRL::ComPtr;

namespace {
// A decoder has one block in the transform and the one its reader holds, a few more while a
// packet gives several; samples beyond these are not kept.
constexpr size_t kKeptSamples = 8;

// The spare's value once the pool has let the sample go: a reference given back then is dropped.
constexpr uintptr_t kClosed = 1;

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

// Starts a cache line: a packet runs it whole, and fewer lines hold it so.
[[gnu::aligned(64)]] void OutputSamplePool::GiveBack(AVFrame* frame) {
    Hold* const hold = static_cast<Hold*>(av_buffer_get_opaque(frame->buf[0]));
    uintptr_t none = 0;
    // A spare already there cannot be (one block is lent at a time); closed: the pool has gone.
    if (!hold->spare.compare_exchange_strong(none, reinterpret_cast<uintptr_t>(frame),
                                             std::memory_order_acq_rel)) {
        av_frame_free(&frame);
    }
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
    m_slots.push_back(
        Slot{sample.Get(), buffer.Get(), bytes, bytes->data, hold.release(), true, nullptr});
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

AVFrame* OutputSamplePool::NewFrame(const Slot& slot) {
    AVFrame* frame = av_frame_alloc();
    if (frame != nullptr) {
        frame->buf[0] = av_buffer_ref(slot.bytes);
    }
    if (frame == nullptr || frame->buf[0] == nullptr) {
        av_frame_free(&frame);
        QUORLEN_THROW(MFException, "Cannot reference the audio sample");
    }
    return frame;
}

bool OutputSamplePool::HoldsItsBuffer(const Slot& slot, IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    return SUCCEEDED(sample->GetBufferByIndex(0, buffer.GetAddressOf())) &&
           buffer.Get() == slot.buffer;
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
    return RenewInline(sample, filled, length);
}

}  // namespace Quorlen::Proc::MediaFoundation::MF2FF
