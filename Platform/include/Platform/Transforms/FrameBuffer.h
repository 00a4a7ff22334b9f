// Platform-only face of the video decoder transforms' output: the interface that their provided
// sample buffers answer beside IMFMediaBuffer, and the setting that makes them write into the
// caller's samples instead. The wrapper declares the parts it uses (the interface, the I4xx
// subtypes, the pixel-format and input-count attributes) itself, by the same GUIDs and slots
// (MFWrapper/src/PlatformSeam.h), and never includes this; neither does the plug-in (Windows has
// nothing like it).
#pragma once

#include "Platform/MediaFoundation.h"

struct AVFrame;

// Planar output subtypes for full-chroma pictures, FOURCC GUIDs under the names libyuv gives
// them (the Windows SDK names none of them). Each maps 1:1 onto a libavcodec pixel format, so a
// picture leaves the transform by reference: I422 yuv422p, I444 yuv444p (8 bits); I210
// yuv422p10le, I410 yuv444p10le (10 bits in the low bits of 16-bit little-endian samples). The
// contiguous layout is the luma plane (MF_MT_DEFAULT_STRIDE bytes a row), then Cb, then Cr, each
// with the luma stride divided by the horizontal subsampling, as I420 has it.
inline constexpr GUID MFVideoFormat_I422 =
    Platform::Detail::MediaTypeGuid(Platform::Detail::FourCC("I422"));
inline constexpr GUID MFVideoFormat_I444 =
    Platform::Detail::MediaTypeGuid(Platform::Detail::FourCC("I444"));
inline constexpr GUID MFVideoFormat_I210 =
    Platform::Detail::MediaTypeGuid(Platform::Detail::FourCC("I210"));
inline constexpr GUID MFVideoFormat_I410 =
    Platform::Detail::MediaTypeGuid(Platform::Detail::FourCC("I410"));

// {D3A1B6E2-7C4F-4E19-8B0D-5F2A9C61E7B4}
inline constexpr IID IID_IPlatformFrameBuffer = {
    0xD3A1B6E2, 0x7C4F, 0x4E19, {0x8B, 0x0D, 0x5F, 0x2A, 0x9C, 0x61, 0xE7, 0xB4}};

// The buffer of a sample that a video decoder transform provided
// (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES). It holds a reference to the decoded picture, so nothing
// is copied until someone locks it: Lock makes (once) and returns the picture contiguous in the
// layout of the transform's output type at the time of decoding (NV12, I420, P010, I422, I444,
// I210 or I410 with the MF_MT_DEFAULT_STRIDE of that type); GetCurrentLength and GetMaxLength
// give that layout's size.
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

// UINT32 that a video decoder transform keeps on its attribute store (IMFTransform::GetAttributes)
// while a decoder is open: the AVPixelFormat of the pictures its available output types describe.
// A picture no output type holds without loss (more than 10 bits, a chroma layout other than
// 4:2:0, 4:2:2 and 4:4:4, alpha, RGB) is not converted: the transform reports the stream change
// and then offers no output type at all, and this value says which pixel format was refused.
// {4B9E27C5-1D6A-4F83-A0E2-7C5D3B918F64}
inline constexpr GUID PLATFORM_MFT_DECODED_PIXEL_FORMAT = {
    0x4B9E27C5, 0x1D6A, 0x4F83, {0xA0, 0xE2, 0x7C, 0x5D, 0x3B, 0x91, 0x8F, 0x64}};

// UINT32 on a video decoder transform's output sample: how many input samples the picture was
// decoded from. 2 when its two fields came as two input samples (field pictures), so that the
// picture stands for two of the input's decoding times; 1 for a picture coded whole, however
// interlaced, and for each field that a codec outputs as a picture of its own. The field order
// stays MFSampleExtension_BottomFieldFirst's. Real Media Foundation sets no such attribute:
// readers take its absence as 1.
// {E537199F-4D49-4D77-952C-8B74C14A428A}
inline constexpr GUID PLATFORM_MFSampleExtension_InputSampleCount = {
    0xE537199F, 0x4D49, 0x4D77, {0x95, 0x2C, 0x8B, 0x74, 0xC1, 0x4A, 0x42, 0x8A}};
