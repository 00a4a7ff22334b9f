#include "SampleAccess.h"

#include "MFWrapper/MFException.h"
#include "Platform/Contracts.h"
#include "Quorlen/Proc/IData.h"

namespace Quorlen::Proc::MediaFoundation::Detail {

int64_t SampleTimeUs(IMFSample* sample) {
    LONGLONG time = 0;
    return SUCCEEDED(sample->GetSampleTime(&time)) ? time / 10 : Proc::NO_TIME;
}

int64_t SampleDurationUs(IMFSample* sample) {
    LONGLONG duration = 0;
    return SUCCEEDED(sample->GetSampleDuration(&duration)) ? duration / 10 : Proc::NO_TIME;
}

LockedBuffer::LockedBuffer(IMFMediaBuffer* buffer) : m_buffer(buffer) {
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
