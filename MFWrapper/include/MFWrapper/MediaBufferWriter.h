// Filling the media buffers of a sample: the transform driver writes each compressed packet into
// a new input sample with WriteBlob and sizes its output sample's buffer with SetSize. Also the
// packet flags that become sample attributes.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "Platform/MediaFoundation.h"
#include "Quorlen/Proc/IBlob.h"

namespace Quorlen::Proc::MediaFoundation {

// Holds its own reference to the sample. Failed Media Foundation calls throw CodecException with
// the HRESULT; sizes beyond 32 bits throw MFException.
class MediaBufferWriter {
  public:
    // Throws std::invalid_argument for a null sample.
    explicit MediaBufferWriter(IMFSample* sample);

    // Makes the sample hold exactly one buffer of at least size bytes whose current length is
    // size; a buffer that is already large enough is kept. With preserve true the bytes the
    // sample held (up to size) are kept, otherwise the content is unspecified.
    void SetSize(size_t size, bool preserve);

    // Appends a new buffer holding a copy of the blob's bytes (current length = its size).
    // Throws std::invalid_argument for an empty pointer.
    void WriteBlob(const boost::intrusive_ptr<IBlob>& data);
    // The same for size bytes at data (data may be null only when size is 0).
    void Write(const uint8_t* data, size_t size);
    // Makes the sample hold exactly a copy of size bytes at data in one buffer (its buffer kept
    // when it is large enough, as SetSize does): for a sample used again.
    void Rewrite(const uint8_t* data, size_t size);
    // Rewrite without a writer object, for the transform driver's every packet: a sample of one
    // buffer that holds the bytes costs one lock and no other call. Throws std::invalid_argument
    // for a null sample, else as Rewrite.
    static void Rewrite(IMFSample* sample, const uint8_t* data, size_t size);

  private:
    // SetSize, giving the sample's one buffer.
    Microsoft::WRL::ComPtr<IMFMediaBuffer> Resize(size_t size, bool preserve);
    // Rewrite's general path: the buffer resized (or replaced), then filled.
    [[gnu::cold, gnu::noinline]] static void RewriteResized(IMFSample* sample, const uint8_t* data,
                                                            size_t size);

    Microsoft::WRL::ComPtr<IMFSample> m_sample;
};

// The input sample the transform driver fills with packet after packet, once the transform has
// let it go: the sample and, from its first refill on, its one buffer, kept locked while held,
// so that a refill is a copy and a length instead of a buffer look-up, a lock and an unlock.
// This relies on what a transform does with an input sample: it reads it and may keep it, but
// does not change its buffers (nor its attributes); a sample whose buffer count changed all the
// same is refilled through Rewrite's general path. For one thread at a time.
class ReusableInputSample {
  public:
    ReusableInputSample() = default;
    ReusableInputSample(const ReusableInputSample&) = delete;
    ReusableInputSample& operator=(const ReusableInputSample&) = delete;
    // Unlocks the kept buffer.
    ~ReusableInputSample();

    // Packet flags not known to be on the sample (RefillFor then sets them).
    static constexpr int kUnknownFlags = -1;

    // Holds `sample` from now on (empty: none), letting the previous one and its buffer go.
    // `flags` are the packet flags its attributes carry, as SetPacketFlags set them.
    void Hold(Microsoft::WRL::ComPtr<IMFSample> sample, int flags = kUnknownFlags);
    void Reset() { Hold(nullptr); }
    // Gives the sample up (its buffer unlocked); empty when none is held.
    Microsoft::WRL::ComPtr<IMFSample> TakeSample();
    IMFSample* Get() const { return m_sample.Get(); }
    explicit operator bool() const { return static_cast<bool>(m_sample); }
    // True when this holds the only reference to the sample (the transform let it go). COM
    // gives the count only as what AddRef and Release return: one of each.
    bool IsUnshared() const;
    // Makes the held sample hold exactly a copy of size bytes in one buffer, as
    // MediaBufferWriter::Rewrite does (a buffer too small is replaced, and the new one kept).
    // Throws std::invalid_argument when no sample is held, else as Rewrite.
    void Refill(const uint8_t* data, size_t size);
    // The held sample made the next packet's, the transform driver's every packet in one call:
    // the sample time and duration (100-ns units; the duration and the packet flags, as
    // SetPacketFlags sets them, only when they differ from the last packet's), and a copy of the
    // bytes as Refill makes it. Returns the sample; null, with nothing changed, when no sample is
    // held or another holds it too (IsUnshared; `keptByNobody` says the transform keeps no input,
    // which spares the look). Throws as Refill does, and CodecException when a time or a flag
    // cannot be set (the duration and the flags are set again at the next packet).
    IMFSample* RefillFor(const uint8_t* data, size_t size, LONGLONG time, LONGLONG duration,
                         int flags, bool keptByNobody);

  private:
    // Lets the kept buffer go, unlocked.
    void LetBufferGo();
    // The bodies of IsUnshared and Refill, inlined into them and into RefillFor.
    [[gnu::always_inline]] inline bool IsUnsharedInline() const;
    [[gnu::always_inline]] inline void RefillInline(const uint8_t* data, size_t size);
    // RefillFor's setting of a duration or flags that differ from the held sample's.
    [[gnu::cold, gnu::noinline]] void Relabel(LONGLONG duration, int flags);
    // Rewrite's general path, then the sample's one buffer locked and kept.
    [[gnu::noinline]] void RefillAndKeep(const uint8_t* data, size_t size);

    Microsoft::WRL::ComPtr<IMFSample> m_sample;
    Microsoft::WRL::ComPtr<IMFMediaBuffer> m_buffer;  // locked while kept
    BYTE* m_bytes = nullptr;
    DWORD m_room = 0;
    int m_flags = kUnknownFlags;  // what the held sample's attributes say
    // The held sample's duration as RefillFor set it, when m_durationKnown.
    LONGLONG m_duration = 0;
    bool m_durationKnown = false;
};

namespace MF2FF {

// Packet flag bit values, as the transform driver passes them.
inline constexpr int PACKET_FLAG_KEY_FRAME = 1;
inline constexpr int PACKET_FLAG_DISCONTINUITY = 2;

// Bit 1 (key frame) sets MFSampleExtension_CleanPoint to 1, bit 2 sets
// MFSampleExtension_Discontinuity to 1; a clear bit removes its attribute, so a reused sample
// never keeps an old flag. Other bits are ignored. Throws std::invalid_argument for a null sample
// and CodecException when an attribute cannot be changed.
void SetPacketFlags(IMFSample* sample, int flags);

}  // namespace MF2FF
}  // namespace Quorlen::Proc::MediaFoundation
