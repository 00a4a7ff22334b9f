// Pixel formats of the host: FFmpeg's AVPixelFormat numbers, so that a value passes to and from
// libavutil unchanged. -1 (PIX_FMT_NONE) means no pixel format.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace Quorlen {

using PixFmt = AVPixelFormat;

inline constexpr PixFmt PIX_FMT_NONE = AV_PIX_FMT_NONE;

}  // namespace Quorlen
