/*
 * Gives read access to a media buffer's bytes through a scoped lock, or to the picture behind it
 * when the buffer answers to IPlatformFrameBuffer.
 */
#include "SampleAccess.h"

#include "MFWrapper/MFException.h"
#include "Platform/Contracts.h"
#include "Quorlen/Proc/IData.h"

namespace Quorlen::Proc::MediaFoundation::Detail {

LockedBuffer::LockedBuffer(IMFMediaBuffer* buffer) : m_buffer(buffer) {
    // A throw here leaves no object, so the destructor does not unlock a buffer that was not
    // locked.
    QUORLEN_THROW_IF_FAILED(buffer->Lock(&m_data, nullptr, &m_length), "Cannot lock media buffer");
}

LockedBuffer::~LockedBuffer() {
    m_buffer->Unlock();
}

const AVFrame* PlatformFrameOf(IMFMediaBuffer* buffer) {
    Microsoft::WRL::ComPtr<IPlatformFrameBuffer> frameBuffer;
    if (buffer == nullptr ||
        FAILED(buffer->QueryInterface(IID_IPlatformFrameBuffer,
                                      reinterpret_cast<void**>(frameBuffer.GetAddressOf())))) {
        return nullptr;
    }
    // The sample keeps the buffer, and so the picture, alive after this reference goes.
    return frameBuffer->GetFrame();
}

}  // namespace Quorlen::Proc::MediaFoundation::Detail
