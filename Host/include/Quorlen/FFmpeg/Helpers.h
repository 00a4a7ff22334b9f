// Small FFmpeg utilities the host offers its plug-ins: pixel-format facts, packet allocation,
// rescaling, and the mapping between host codec ids and FFmpeg's AVCodecID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Quorlen/Conf/ColorSpace.h"
#include "Quorlen/PixFmt.h"
#include "Quorlen/Utils/CheckedMath.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavcodec/packet.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

struct AVFormatContext;

namespace Quorlen::FFmpeg {

// FFmpeg's description of format (its first field is the name); null for an unknown format.
const AVPixFmtDescriptor* GetPixelFormatDescription(PixFmt format);

// The largest bit depth of any component of format; 0 for an unknown format.
int GetPixelChannelMaximalBits(PixFmt format);

// A new packet with a payload of size zeroed bytes and FFmpeg's zero padding after it; null when
// it cannot be allocated. Free it with av_packet_free, or hand it to DataPacketFF::Create.
AVPacket* CreatePacket(size_t size);

// AvRescale beyond its common case (out of line).
int64_t AvRescaleOtherwise(int64_t a, int64_t b, int64_t c);

// a * b / c rounded to the nearest, halves away from zero, as av_rescale does; negative b or c
// are handled by their signs (av_rescale refuses them). A zero c gives 0, not av_rescale's
// INT64_MIN; a result that does not fit gives INT64_MIN, as in av_rescale. The common case (a and
// b not negative, c positive, a * b + c / 2 fits: time stamps and sample counts per item) is one
// division, inline.
inline int64_t AvRescale(int64_t a, int64_t b, int64_t c) {
    int64_t product = 0;
    int64_t rounded = 0;
    if (a >= 0 && b >= 0 && c > 0 && !Utils::MulOverflows(a, b, &product) &&
        !Utils::AddOverflows(product, c / 2, &rounded)) {
        return rounded / c;
    }
    return AvRescaleOtherwise(a, b, c);
}

// Host codec id (FFmpeg codec name) to AVCodecID; AV_CODEC_ID_NONE when no codec has that name.
AVCodecID ToAVCodecID(const std::string& codecId);

// AVCodecID to host codec id; IFormatCodec::CODEC_ID_NONE ("") for AV_CODEC_ID_NONE and ids
// FFmpeg does not describe.
std::string ToCodecID(AVCodecID id);

// Where a file's time line starts on its container's clock, in microseconds: the earliest start
// of its streams, so that a recording whose clock starts late (MPEG-TS at 3600 s, a program
// stream at 0.5 s, a wrapped 33-bit clock) begins at 0 and one offset serves all its streams.
// An audio stream that starts before 0 by no more than its codec delay (Opus's pre-skip, which
// Matroska writes as a negative first time, rounded to its clock) starts at 0: those samples
// are priming before the content, not content. Streams without a start time do not count; 0
// when none has one.
int64_t FileStartTime(const AVFormatContext& context);

// value as an Enum when it is one of FFmpeg's values below end, else fallback.
template <class Enum>
Enum EnumInRange(int value, Enum end, Enum fallback) {
    return value >= 0 && value < static_cast<int>(end) ? static_cast<Enum>(value) : fallback;
}

// An enumeration field FFmpeg filled in (from a file, often unchecked), read as its int: loading
// a number outside the enumeration's values as the C++ enum type is undefined behaviour.
template <class Enum>
int EnumFieldValue(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(int));
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// The colour description of FFmpeg's four fields (of AVCodecParameters or AVFrame); values
// FFmpeg does not define become "unspecified".
Conf::ColorSpace ValidColorSpace(const AVColorSpace& matrix, const AVColorRange& range,
                                 const AVColorPrimaries& primaries,
                                 const AVColorTransferCharacteristic& transfer);

}  // namespace Quorlen::FFmpeg
