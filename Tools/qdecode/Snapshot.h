// A decoded picture as a PNG image, for qdecode's snapshots: converted to RGB by libswscale as
// ffmpeg's own conversion for a PNG output does it (bicubic chroma, the picture's colour matrix,
// its range: limited or full), and encoded by libavcodec's PNG encoder. 8-bit pictures become
// RGB24, deeper ones RGB48 (16 bits a channel).
#pragma once

#include <cstdint>
#include <vector>

namespace Quorlen::Proc {
class IDataVideo;
}

namespace Quorlen::Tools {

// The PNG file's bytes. Throws Quorlen::Exception for a picture without a planar form (see
// PlanarFormatOf) or when the conversion or the encoder fails.
std::vector<uint8_t> EncodePng(const Proc::IDataVideo& frame);

}  // namespace Quorlen::Tools
