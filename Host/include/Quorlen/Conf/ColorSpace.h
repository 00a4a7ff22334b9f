// Colour description of pictures, in FFmpeg's numbers (AVColorSpace, AVColorRange,
// AVColorPrimaries, AVColorTransferCharacteristic). The defaults are FFmpeg's "unspecified".
#pragma once

namespace Quorlen::Conf {

struct ColorSpace {
    int matrix = 2;     // AVCOL_SPC_UNSPECIFIED
    int range = 0;      // AVCOL_RANGE_UNSPECIFIED
    int primaries = 2;  // AVCOL_PRI_UNSPECIFIED
    int transfer = 2;   // AVCOL_TRC_UNSPECIFIED

    friend bool operator==(const ColorSpace&, const ColorSpace&) = default;
};

}  // namespace Quorlen::Conf
