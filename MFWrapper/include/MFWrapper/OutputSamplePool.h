// Output samples for a transform that writes into the caller's samples, recycled: the transform
// driver gives the transform one, and the host block made from it (MFSample2Audio::Reference)
// holds a reference to its bytes; the pool hands the sample out again only once no block holds
// it. Thus the block holds the transform's bytes without a copy, and a steady decode allocates
// neither samples nor a buffer per sample.
//
// Each kept sample has its one buffer locked for as long as the pool or a block holds it, and one
// AVBufferRef of the pool's over those bytes; a block takes a reference of that (av_buffer_ref),
// and the sample is free again when the pool's is the only reference left (the count is atomic).
// A block gives its frame, with that reference, back when it goes (GiveBack) rather than
// emptying it, and the next block of the sample takes that one: no reference is allocated or
// freed and no frame described per block. The sample is then free when the pool's and the one
// given back are the only references.
//
// Take, Give and Lend are for one thread at a time (the pool's owner); blocks are released on any
// thread, also after the pool has gone (the last reference then unlocks and frees the sample).
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/MediaFoundation.h"

struct AVBufferRef;
struct AVFrame;

namespace Quorlen::Proc::MediaFoundation::MF2FF {

class OutputSamplePool {
  public:
    // Samples with one memory buffer of `capacity` bytes each.
    explicit OutputSamplePool(DWORD capacity);
    ~OutputSamplePool();
    OutputSamplePool(const OutputSamplePool&) = delete;
    OutputSamplePool& operator=(const OutputSamplePool&) = delete;

    // A sample whose one buffer holds `capacity` bytes, current length 0: a kept one that no
    // block holds any longer, or a new one. Throws CodecException when none can be made.
    Microsoft::WRL::ComPtr<IMFSample> Take();
    // Takes `sample`, one that Take gave and that makes no block, back for a later Take. Samples
    // that are not the pool's are freed. Never throws.
    void Give(Microsoft::WRL::ComPtr<IMFSample> sample);
    // A frame whose buf[0] is a reference to the bytes of `sample` (a sample Take gave), the
    // reference's size the buffer's current length, which also goes to `length`; for
    // DataAudioFF::CreateOnLentFrame, which describes the frame. The sample goes back to the pool
    // at once and is handed out again when that reference and any made from it are gone (or only
    // that reference is left, its frame given back with GiveBack). Null (length 0) when the
    // sample is not the pool's or no longer has the one buffer it was made with (then the pool
    // forgets it), and when its length is 0. The frame is the one given back for the sample if
    // there is one, else a new one; throws MFException when none can be made.
    AVFrame* Lend(IMFSample* sample, DWORD* length);
    // Take and Lend in one call, for the transform driver's every block: `sample`, one Take gave
    // and the transform filled, is replaced by the next Take's sample (taken first, so that a
    // failure to make one leaves `sample` as it was) and moves to `filled`; then it is lent as Lend
    // lends it. A sample the pool keeps takes the caller's reference back from `filled`, which
    // is then empty (the sample lives on in the pool for as long as the pool does), so that the
    // sample's next Take hands that reference out again instead of adding and dropping one.
    AVFrame* Renew(Microsoft::WRL::ComPtr<IMFSample>& sample,
                   Microsoft::WRL::ComPtr<IMFSample>& filled, DWORD* length);
    // Takes back a frame Lend gave (DataAudioFF::GiveBack) for the sample's next Lend: on any
    // thread, also after the pool has gone or forgot the sample (the frame is then freed).
    // Never throws.
    static void GiveBack(AVFrame* frame);

    DWORD GetCapacity() const { return m_capacity; }

  private:
    // The audio converter's Reference has Renew inline (RenewInline).
    friend class MFSample2Audio;

    struct Hold;
    struct Slot {
        IMFSample* sample;       // held by the slot's buffer reference
        IMFMediaBuffer* buffer;  // the same
        AVBufferRef* bytes;      // the pool's reference over the locked buffer
        uint8_t* data;           // bytes->data, where every lent frame's reference points
        Hold* hold;              // what bytes holds, alive while bytes is
        bool out;                // handed out by Take and not yet back
        // A reference to the sample given back with it (Renew, Give), for Take to hand out.
        Microsoft::WRL::ComPtr<IMFSample> handout;
    };
    // The bodies of Take and Lend, inlined into them and into Renew. LendInline gives the
    // sample's slot in `kept` when the pool still keeps the sample, else null.
    [[gnu::always_inline]] inline Microsoft::WRL::ComPtr<IMFSample> TakeInline();
    [[gnu::always_inline]] inline AVFrame* LendInline(IMFSample* sample, DWORD* length,
                                                      Slot** kept);
    // Renew's body. Defined, as TakeInline and LendInline, in the wrapper's sources
    // (OutputSamplePoolSteps.h).
    [[gnu::always_inline]] inline AVFrame* RenewInline(Microsoft::WRL::ComPtr<IMFSample>& sample,
                                                       Microsoft::WRL::ComPtr<IMFSample>& filled,
                                                       DWORD* length);
    // Takes `sample`'s reference into the slot's handout when it has none (emptying `sample`).
    static void Keep(Slot& slot, Microsoft::WRL::ComPtr<IMFSample>& sample);
    // A new frame whose buf[0] is a new reference to the slot's bytes (the first Lend of a
    // sample, or one whose last block did not give its frame back); throws MFException.
    [[gnu::cold, gnu::noinline]] static AVFrame* NewFrame(const Slot& slot);
    // Whether the sample's first buffer is still the slot's.
    [[gnu::cold, gnu::noinline]] static bool HoldsItsBuffer(const Slot& slot, IMFSample* sample);
    // Take's sample when no kept one is free: a new one, kept while there are few.
    [[gnu::noinline]] Microsoft::WRL::ComPtr<IMFSample> TakeNew();
    // Closes the slot and removes it from the kept ones.
    [[gnu::cold, gnu::noinline]] void Forget(Slot& slot);
    // The slot of `sample`, or null.
    Slot* Find(IMFSample* sample);
    // Lets the slot's sample go: its spare and the pool's reference are dropped.
    static void Close(Slot& slot);

    const DWORD m_capacity;
    std::vector<Slot> m_slots;
};

}  // namespace Quorlen::Proc::MediaFoundation::MF2FF
