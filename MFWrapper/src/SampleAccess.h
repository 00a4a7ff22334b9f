// Reading decoded samples: times in host units, locked buffers, and the platform's frame buffer.
#pragma once

#include <cstdint>

#include "Platform/MediaFoundation.h"
#include "Quorlen/Proc/IData.h"

struct AVFrame;

namespace Quorlen::Proc::MediaFoundation::Detail {

// 100-nanosecond units to microseconds; NO_TIME when the sample has no time or duration. Inline:
// every audio block asks for both.
inline int64_t SampleTimeUs(IMFSample* sample) {
    LONGLONG time = 0;
    return SUCCEEDED(sample->GetSampleTime(&time)) ? time / 10 : Proc::NO_TIME;
}
inline int64_t SampleDurationUs(IMFSample* sample) {
    LONGLONG duration = 0;
    return SUCCEEDED(sample->GetSampleDuration(&duration)) ? duration / 10 : Proc::NO_TIME;
}

// Lock of a media buffer, released on every way out. Throws CodecException when Lock fails.
class LockedBuffer {
  public:
    explicit LockedBuffer(IMFMediaBuffer* buffer);
    ~LockedBuffer();
    LockedBuffer(const LockedBuffer&) = delete;
    LockedBuffer& operator=(const LockedBuffer&) = delete;

    const BYTE* data() const { return m_data; }
    DWORD length() const { return m_length; }

  private:
    IMFMediaBuffer* m_buffer;
    BYTE* m_data = nullptr;
    DWORD m_length = 0;
};

// The decoded picture a platform frame buffer (IPlatformFrameBuffer, Platform/Contracts.h) holds,
// borrowed while the buffer lives; null for any other buffer, and so for every buffer of a
// platform that has no such interface.
const AVFrame* PlatformFrameOf(IMFMediaBuffer* buffer);

}  // namespace Quorlen::Proc::MediaFoundation::Detail
