/*
 * Wraps FFmpeg lookups and arithmetic so that unknown or extreme input gives a defined result. It
 * covers pixel format queries, packet allocation, time rescaling, conversion between codec names
 * and ids, the start time of a file and the checking of colour fields. The functions keep no state
 * and report failure through their return values, such as null, 0 or a "none" id.
 */
#include "Quorlen/FFmpeg/Helpers.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/Utils/CheckedMath.h"

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavcodec/defs.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace Quorlen::FFmpeg {

// Returns null for an unknown format. The descriptor belongs to FFmpeg and must not be freed.
const AVPixFmtDescriptor* GetPixelFormatDescription(PixFmt format) {
    return av_pix_fmt_desc_get(format);
}

// Gives the depth of the deepest component, not the sum: RGB565 with 5, 6 and 5 bits gives 6. An
// unknown format gives 0.
int GetPixelChannelMaximalBits(PixFmt format) {
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
    if (description == nullptr) {
        return 0;
    }
    int bits = 0;
    for (int i = 0; i < description->nb_components; ++i) {
        bits = std::max(bits, description->comp[i].depth);
    }
    return bits;
}

// Returns a zero-filled packet that the caller must release with av_packet_free, or null when the
// size is too large or memory runs out.
AVPacket* CreatePacket(size_t size) {
    // av_new_packet takes an int and adds the padding to it, so the sum has to fit.
    if (size > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        return nullptr;
    }
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        return nullptr;
    }
    if (av_new_packet(packet, static_cast<int>(size)) < 0) {
        av_packet_free(&packet);
        return nullptr;
    }
    if (size != 0) {
        std::memset(packet->data, 0, size);
    }
    return packet;
}

namespace {

// -value, with INT64_MIN (which has no negation) taken as -INT64_MAX.
int64_t Negate(int64_t value) {
    return value == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max()
                                                        : -value;
}

}  // namespace

int64_t AvRescaleOtherwise(int64_t a, int64_t b, int64_t c) {
    // A zero divisor has no quotient; 0 keeps callers' arithmetic defined.
    if (c == 0) {
        return 0;
    }
    // av_rescale takes only a non-negative b and a positive c: move their signs onto a.
    if (c < 0) {
        c = Negate(c);
        a = Negate(a);
    }
    if (b < 0) {
        b = Negate(b);
        a = Negate(a);
    }
    // Where a * b + c / 2 fits, one division gives av_rescale's result (its own arithmetic takes
    // a long way for an a beyond 32 bits, as time stamps in fine time bases soon are).
    const int64_t magnitude = a < 0 ? Negate(a) : a;
    int64_t product = 0;
    int64_t rounded = 0;
    if (!Utils::MulOverflows(magnitude, b, &product) &&
        !Utils::AddOverflows(product, c / 2, &rounded)) {
        // Working on the magnitude rounds halves away from zero. For a = -7, b = 1, c = 2 the
        // product 7 plus 1 is 8, the quotient 4 and the result -4.
        const int64_t quotient = rounded / c;
        return a < 0 ? -quotient : quotient;
    }
    return av_rescale(a, b, c);
}

// Accepts FFmpeg's descriptor names, the same ones ToCodecID returns; an unknown name gives
// AV_CODEC_ID_NONE.
AVCodecID ToAVCodecID(const std::string& codecId) {
    if (codecId.empty()) {
        return AV_CODEC_ID_NONE;
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codecId.c_str());
    return descriptor == nullptr ? AV_CODEC_ID_NONE : descriptor->id;
}

std::string ToCodecID(AVCodecID id) {
    if (id == AV_CODEC_ID_NONE) {
        return Conf::IFormatCodec::CODEC_ID_NONE;
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
    return descriptor == nullptr ? Conf::IFormatCodec::CODEC_ID_NONE : descriptor->name;
}

// Gives the earliest stream start in microseconds. Streams without a start time are passed over,
// and 0 is returned if none has one.
int64_t FileStartTime(const AVFormatContext& context) {
    constexpr AVRational MICROSECONDS = {1, 1000000};
    bool found = false;
    int64_t earliest = 0;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        if (stream.start_time == AV_NOPTS_VALUE) {
            continue;
        }
        int64_t start = av_rescale_q(stream.start_time, stream.time_base, MICROSECONDS);
        const AVCodecParameters& codec = *stream.codecpar;
        // A negative audio start no longer than the encoder's priming is taken as 0, so that it
        // does not pull the file's start below zero. With 1024 samples at 48000 Hz and a 1/1000
        // time base the limit is 21333 + 1000 + 1 = 22334, so -21000 becomes 0 while -500000
        // stays.
        if (start < 0 && codec.codec_type == AVMEDIA_TYPE_AUDIO && codec.initial_padding > 0 &&
            codec.sample_rate > 0) {
            // One tick of the container's clock for its rounding of the delay.
            const int64_t priming = av_rescale(codec.initial_padding, 1000000, codec.sample_rate) +
                                    av_rescale_q(1, stream.time_base, MICROSECONDS) + 1;
            if (-start <= priming) {
                start = 0;
            }
        }
        if (!found || start < earliest) {
            earliest = start;
            found = true;
        }
    }
    return found ? earliest : 0;
}

Conf::ColorSpace ValidColorSpace(const AVColorSpace& matrix, const AVColorRange& range,
                                 const AVColorPrimaries& primaries,
                                 const AVColorTransferCharacteristic& transfer) {
    // Each field has its own count as the limit and its own UNSPECIFIED value as the fallback, so
    // one bad field leaves the others intact. The order must match the members of ColorSpace.
    return {EnumInRange(EnumFieldValue(matrix), AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED),
            EnumInRange(EnumFieldValue(range), AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED),
            EnumInRange(EnumFieldValue(primaries), AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED),
            EnumInRange(EnumFieldValue(transfer), AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED)};
}

}  // namespace Quorlen::FFmpeg
