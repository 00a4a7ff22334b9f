// What the wrapper takes from a Media Foundation platform beyond the Windows SDK, declared by the
// wrapper itself so that its source needs nothing but Platform/MediaFoundation.h and compiles
// unchanged against the SDK and against the stand-in. Every item is optional and is named by its
// GUID alone: an interface a media buffer may answer to QueryInterface, attributes a transform or
// a sample may carry, planar subtypes a transform may offer.
//
// Why the declarations live here and not in the platform: the stand-in platform sits below the
// wrapper and knows nothing of it, and the wrapper may include no header that exists only in the
// stand-in. A COM contract is its IID and its slot order, not a C++ type, so the stand-in
// implements these with declarations of its own that carry the same GUIDs and slots
// (Platform/Transforms/FrameBuffer.h), and the wrapper's tests check that the two agree. No
// include points upward, and none points into the stand-in.
//
// Where a platform offers none of it (Windows' Media Foundation): QueryInterface fails, so the
// converters lock the buffer and copy; a sample without the input-count attribute stands for one
// input sample; a transform without the pixel-format attribute gets the general refusal.
#pragma once

#include <cstdint>

#include "Platform/MediaFoundation.h"

struct AVFrame;

namespace Quorlen::Proc::MediaFoundation::Detail {

// The subtype GUID of a FOURCC code ("I422" as four bytes, first in the lowest).
constexpr GUID FourCCSubtype(const char (&code)[5]) {
    const auto byte = [&code](int i) { return static_cast<DWORD>(static_cast<uint8_t>(code[i])); };
    return {byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24,
            0x0000,
            0x0010,
            {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Planar full-chroma subtypes under the names libyuv gives them (the SDK names none of them):
// I422 yuv422p, I444 yuv444p (8 bits); I210 yuv422p10le, I410 yuv444p10le (10 bits in the low
// bits of 16-bit little-endian samples). Contiguous: the luma plane (MF_MT_DEFAULT_STRIDE bytes a
// row), then Cb, then Cr, each with the luma stride divided by the horizontal subsampling.
inline constexpr GUID kVideoFormatI422 = FourCCSubtype("I422");
inline constexpr GUID kVideoFormatI444 = FourCCSubtype("I444");
inline constexpr GUID kVideoFormatI210 = FourCCSubtype("I210");
inline constexpr GUID kVideoFormatI410 = FourCCSubtype("I410");

// A media buffer that holds a decoded picture by reference and makes the contiguous copy only
// when locked. Slot 3, after IUnknown's: the picture, valid while the buffer lives (av_frame_ref
// it to keep it longer), in the decoder's pixel format, which need not be the output type's.
// {D3A1B6E2-7C4F-4E19-8B0D-5F2A9C61E7B4}
inline constexpr IID kIID_DecodedFrameBuffer = {
    0xD3A1B6E2, 0x7C4F, 0x4E19, {0x8B, 0x0D, 0x5F, 0x2A, 0x9C, 0x61, 0xE7, 0xB4}};
struct IDecodedFrameBuffer : public IUnknown {
    virtual const AVFrame* STDMETHODCALLTYPE GetFrame() = 0;

  protected:
    ~IDecodedFrameBuffer() = default;
};

// UINT32 on a video decoder transform's attributes while a decoder is open: the AVPixelFormat of
// its pictures; set when it offers no output type because none holds them without loss.
// {4B9E27C5-1D6A-4F83-A0E2-7C5D3B918F64}
inline constexpr GUID kTransformDecodedPixelFormat = {
    0x4B9E27C5, 0x1D6A, 0x4F83, {0xA0, 0xE2, 0x7C, 0x5D, 0x3B, 0x91, 0x8F, 0x64}};

// UINT32 on a decoded video sample: how many input samples the picture was decoded from (2 when
// its two fields came as two input samples); absent means 1.
// {E537199F-4D49-4D77-952C-8B74C14A428A}
inline constexpr GUID kSampleInputSampleCount = {
    0xE537199F, 0x4D49, 0x4D77, {0x95, 0x2C, 0x8B, 0x74, 0xC1, 0x4A, 0x42, 0x8A}};

}  // namespace Quorlen::Proc::MediaFoundation::Detail
