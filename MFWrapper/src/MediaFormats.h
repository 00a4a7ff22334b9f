// The uncompressed Media Foundation formats the wrapper's converters take, and their host
// (FFmpeg) equivalents. Shared by the output type choice and the converters, so that the helper
// never picks a type a converter refuses.
#pragma once

#include <cstdint>

#include "Platform/Contracts.h"
#include "Platform/MediaFoundation.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace Quorlen::Proc::MediaFoundation::Detail {

// Packed sample format of an audio output type (Float with 32 bits; PCM with 8, 16 or 32 bits),
// AV_SAMPLE_FMT_NONE for anything else.
AVSampleFormat AudioSampleFormat(const GUID& subtype, UINT32 bitsPerSample);

// Pixel format of a video output type (NV12, I420/IYUV, P010; I422, I444, I210, I410 as
// yuv422p, yuv444p, yuv422p10le, yuv444p10le), AV_PIX_FMT_NONE otherwise.
AVPixelFormat VideoPixelFormat(const GUID& subtype);

// The Windows speaker mask of an FFmpeg channel layout (the first 18 speaker positions share
// their bits), 0 when the layout uses other positions.
UINT32 ToSpeakerMask(uint64_t channelLayout);

// The FFmpeg channel layout of a speaker mask for count channels: the mask itself when it names
// exactly count known positions, else FFmpeg's default layout for count, else 0.
uint64_t ToChannelLayout(UINT32 speakerMask, int count);

}  // namespace Quorlen::Proc::MediaFoundation::Detail
