// Platform-only face of the video decoder transforms' output: the interface that their provided
// sample buffers answer beside IMFMediaBuffer, and the setting that makes them write into the
// caller's samples instead. The wrapper's converters include this to take decoded pictures by
// reference; the plug-in never does (Windows has nothing like it).
#pragma once

#include "Platform/MediaFoundation.h"

struct AVFrame;

// {D3A1B6E2-7C4F-4E19-8B0D-5F2A9C61E7B4}
inline constexpr IID IID_IPlatformFrameBuffer = {
    0xD3A1B6E2, 0x7C4F, 0x4E19, {0x8B, 0x0D, 0x5F, 0x2A, 0x9C, 0x61, 0xE7, 0xB4}};

// The buffer of a sample that a video decoder transform provided
// (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES). It holds a reference to the decoded picture, so nothing
// is copied until someone locks it: Lock makes (once) and returns the picture contiguous in the
// layout of the transform's output type at the time of decoding (NV12, I420 or P010 with the
// MF_MT_DEFAULT_STRIDE of that type); GetCurrentLength and GetMaxLength give that layout's size.
struct IPlatformFrameBuffer : public IUnknown {
    // The decoded picture, valid while the buffer lives; av_frame_ref it to keep it longer. Its
    // pixel format is the decoder's (yuv420p, nv12, yuv420p10le, ...), which need not be the
    // output type's layout; width, height, times and field flags are those of the picture.
    STDMETHOD_(const AVFrame*, GetFrame)() = 0;

  protected:
    ~IPlatformFrameBuffer() = default;
};
PLATFORM_COM_INTERFACE(IPlatformFrameBuffer, IUnknown, IID_IPlatformFrameBuffer);

// UINT32 on a video decoder transform's attribute store (IMFTransform::GetAttributes): non-zero
// turns provided samples off. The transform then reports the size of one picture in
// MFT_OUTPUT_STREAM_INFO::cbSize and copies each picture into the caller's sample buffer in the
// output type's layout. Read at every GetOutputStreamInfo and ProcessOutput call.
// {8C2E4F71-A5D3-4B6E-9F18-3D7C0B5A2E96}
inline constexpr GUID PLATFORM_MFT_WRITE_TO_CALLER_SAMPLES = {
    0x8C2E4F71, 0xA5D3, 0x4B6E, {0x9F, 0x18, 0x3D, 0x7C, 0x0B, 0x5A, 0x2E, 0x96}};

// UINT32 on a video decoder transform's output sample: how many input samples the picture was
// decoded from. 2 when its two fields came as two input samples (field pictures), so that the
// picture stands for two of the input's decoding times; 1 for a picture coded whole, however
// interlaced, and for each field that a codec outputs as a picture of its own. The field order
// stays MFSampleExtension_BottomFieldFirst's. Real Media Foundation sets no such attribute:
// readers take its absence as 1.
// {E537199F-4D49-4D77-952C-8B74C14A428A}
inline constexpr GUID PLATFORM_MFSampleExtension_InputSampleCount = {
    0xE537199F, 0x4D49, 0x4D77, {0x95, 0x2C, 0x8B, 0x74, 0xC1, 0x4A, 0x42, 0x8A}};
