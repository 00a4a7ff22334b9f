// Decoded pictures and sample blocks as the bytes qdecode writes and hashes. Every operation
// checks the object's geometry (sizes, plane count, strides) against its format before reading a
// pixel, and throws Quorlen::Exception with a one-line description when they disagree.
#pragma once

#include <cstdint>
#include <vector>

#include "Quorlen/PixFmt.h"

namespace Quorlen::Proc {
class IDataAudio;
class IDataVideo;
}  // namespace Quorlen::Proc

namespace Quorlen::Tools {

// The planar format a picture of `format` is written in for Y4M and hashed in for md5 lines:
// planar formats are their own, semi-planar ones (NV12, NV21, P010, P016) become the planar
// format with the same samples; PIX_FMT_NONE for formats with no planar equivalent here.
PixFmt PlanarFormatOf(PixFmt format);

// Appends the picture's rows, plane after plane and without stride padding, in its own format.
void AppendNativePicture(const Proc::IDataVideo& frame, std::vector<uint8_t>& out);

// Appends the picture converted to PlanarFormatOf(its format): chroma de-interleaved, P010/P016
// samples shifted down to their significant bits. Throws when there is no planar format.
void AppendPlanarPicture(const Proc::IDataVideo& frame, std::vector<uint8_t>& out);

// The packed (interleaved) counterpart of an FFmpeg sample format; -1 for an unknown one.
int PackedSampleFormat(int sampleFormat);

// Appends the block's samples interleaved (channel after channel within each sample), in the
// packed counterpart of its sample format.
void AppendInterleavedSamples(const Proc::IDataAudio& block, std::vector<uint8_t>& out);

}  // namespace Quorlen::Tools
