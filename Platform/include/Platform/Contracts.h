// Contracts beyond the Windows SDK that a Media Foundation platform may offer, and that the
// wrapper uses where one does: a media buffer that holds a decoded picture by reference, two
// attributes, four planar subtypes. The stand-in platform implements all of them; Windows' Media
// Foundation none, and there the wrapper takes its ordinary path: QueryInterface for the buffer
// interface fails, so pictures are locked and copied; a sample without the input-count attribute
// stands for one input sample; a transform without the pixel-format attribute gets the general
// refusal of a type it cannot convert.
//
// Why the declarations live here: a COM interface is its IID and its slots, and is declared once
// for everyone who implements or calls it (C++ allows no call through a second, look-alike
// type). The implementer is the stand-in platform, which sits below the wrapper and includes
// nothing of it; the user is the wrapper, which may include no stand-in-only header. So they are
// declared at the lower layer, in a header that holds the contracts alone, includes nothing but
// the seam (Platform/MediaFoundation.h) and compiles against the SDK as against the stand-in:
// the wrapper includes it on both roads, and no include points upward.
#pragma once

#include <cstdint>

#include "Platform/MediaFoundation.h"

struct AVFrame;

namespace Platform::Contracts {

// The media subtype GUID of a FOURCC code (its first character in the lowest byte).
constexpr GUID FourCCSubtype(const char (&code)[5]) {
    const auto byte = [&code](int i) { return static_cast<DWORD>(static_cast<uint8_t>(code[i])); };
    return {byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24,
            0x0000,
            0x0010,
            {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

}  // namespace Platform::Contracts

// Planar output subtypes for full-chroma pictures, FOURCC GUIDs under the names libyuv gives
// them (the Windows SDK names none of them). Each maps 1:1 onto a libavcodec pixel format, so a
// picture leaves the transform by reference: I422 yuv422p, I444 yuv444p (8 bits); I210
// yuv422p10le, I410 yuv444p10le (10 bits in the low bits of 16-bit little-endian samples). The
// contiguous layout is the luma plane (MF_MT_DEFAULT_STRIDE bytes a row), then Cb, then Cr, each
// with the luma stride divided by the horizontal subsampling, as I420 has it.
inline constexpr GUID MFVideoFormat_I422 = Platform::Contracts::FourCCSubtype("I422");
inline constexpr GUID MFVideoFormat_I444 = Platform::Contracts::FourCCSubtype("I444");
inline constexpr GUID MFVideoFormat_I210 = Platform::Contracts::FourCCSubtype("I210");
inline constexpr GUID MFVideoFormat_I410 = Platform::Contracts::FourCCSubtype("I410");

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
#if !defined(_WIN32)
PLATFORM_COM_INTERFACE(IPlatformFrameBuffer, IUnknown, IID_IPlatformFrameBuffer);
#endif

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
