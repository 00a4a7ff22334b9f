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
