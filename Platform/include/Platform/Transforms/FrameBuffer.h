// Platform-only face of the video decoder transforms' output: the setting that makes them write
// into the caller's samples instead of providing their own. The contracts their provided samples
// keep (IPlatformFrameBuffer, the I4xx subtypes, the pixel-format and input-count attributes) are
// declared in Platform/Contracts.h, which the wrapper includes too; the wrapper never includes
// this header, nor does the plug-in.
#pragma once

#include "Platform/Contracts.h"
#include "Platform/MediaFoundation.h"

// UINT32 on a video decoder transform's attribute store (IMFTransform::GetAttributes): non-zero
// turns provided samples off. The transform then reports the size of one picture in
// MFT_OUTPUT_STREAM_INFO::cbSize and copies each picture into the caller's sample buffer in the
// output type's layout. Read at every GetOutputStreamInfo and ProcessOutput call.
// {8C2E4F71-A5D3-4B6E-9F18-3D7C0B5A2E96}
inline constexpr GUID PLATFORM_MFT_WRITE_TO_CALLER_SAMPLES = {
    0x8C2E4F71, 0xA5D3, 0x4B6E, {0x9F, 0x18, 0x3D, 0x7C, 0x0B, 0x5A, 0x2E, 0x96}};
