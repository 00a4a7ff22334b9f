/*
 * Copies decoded pictures and audio blocks to the end of a byte vector, leaving out padding. For
 * pictures, CheckedPlanes first compares the frame with its pixel format and returns one PlaneRows
 * per plane; the row helpers then rely on those numbers without testing them again. The planar
 * path also splits interleaved chroma and shifts samples, while audio is checked and interleaved
 * in one function. Geometry checks finish before the first byte is appended, so an object that is
 * refused leaves the output as it was.
 */
#include "qdecode/MediaBytes.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "Quorlen/Proc/IDataAudio.h"
#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/Throw.h"

namespace Quorlen::Tools {

namespace {

// FFmpeg returns null for a format it does not know, and the callers build a std::string from the
// result.
const char* PixelFormatName(PixFmt format) {
    const char* name = av_get_pix_fmt_name(format);
    return name != nullptr ? name : "unknown";
}

// Where one plane's rows are and how many bytes of each row hold pixels.
struct PlaneRows {
    // Borrowed from the frame, so a PlaneRows must not outlive it.
    const uint8_t* data = nullptr;
    // Signed, because a picture may be stored bottom-up: `data` then points at the top row and the
    // next row lies at a lower address.
    int64_t stride = 0;
    size_t rowBytes = 0;
    int rows = 0;
};

// Checks run from the general to the particular: format, size, plane count, then each plane. Each
// step needs the one before it, since line sizes make sense only for a known format and a sane
// width.
std::vector<PlaneRows> CheckedPlanes(const Proc::IDataVideo& frame,
                                     const AVPixFmtDescriptor*& desc) {
    const PixFmt format = frame.GetPixelFormat();
    desc = av_pix_fmt_desc_get(format);
    // The planes of a hardware format hold surface handles, not pixels, so there would be no rows
    // to read.
    if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0) {
        QUORLEN_THROW(Quorlen::Exception, "picture has a pixel format that cannot be written (" +
                                              std::to_string(static_cast<int>(format)) + ")");
    }
    const int width = frame.GetWidth();
    const int height = frame.GetHeight();
    // The cap keeps every product below in range and refuses absurd geometry from a bad stream.
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536) {
        QUORLEN_THROW(Quorlen::Exception, "picture has an invalid size " + std::to_string(width) +
                                              "x" + std::to_string(height));
    }
    const int planes = av_pix_fmt_count_planes(format);
    // The count has to match before the loop below asks the frame for each plane by index.
    if (planes <= 0 || frame.GetPlaneCount() != planes) {
        QUORLEN_THROW(Quorlen::Exception, std::string("picture in ") + PixelFormatName(format) +
                                              " has " + std::to_string(frame.GetPlaneCount()) +
                                              " planes, the format has " + std::to_string(planes));
    }
    std::vector<PlaneRows> result(static_cast<size_t>(planes));
    for (int plane = 0; plane < planes; ++plane) {
        // This is the byte width of the plane's pixels, already subsampled. NV12 at width 1920
        // gives 1920 for plane 1, that is 960 pairs, and P010 gives 3840.
        const int lineSize = av_image_get_linesize(format, width, plane);
        // Only planes 1 and 2 carry chroma. Plane 3 is alpha and has full height, and the planes
        // of planar RGB are all full height.
        const bool chroma = (plane == 1 || plane == 2) && (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0;
        // The shift rounds up, so a 4:2:0 picture of height 5 has 3 chroma rows, not 2.
        const int rows = chroma ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
        PlaneRows& p = result[static_cast<size_t>(plane)];
        p.data = frame.GetData(plane);
        p.stride = frame.GetStride(plane);
        // FFmpeg reports an error as a negative size. It becomes 0 here so that the cast cannot
        // produce a huge count, and the test below still refuses it.
        p.rowBytes = lineSize > 0 ? static_cast<size_t>(lineSize) : 0;
        p.rows = rows;
        // The magnitude of the stride is compared, which admits bottom-up pictures but refuses
        // rows that would overlap.
        if (p.data == nullptr || lineSize <= 0 ||
            static_cast<uint64_t>(std::llabs(p.stride)) < p.rowBytes) {
            QUORLEN_THROW(Quorlen::Exception, "picture plane " + std::to_string(plane) +
                                                  " has no data or a stride of " +
                                                  std::to_string(p.stride) + " for " +
                                                  std::to_string(p.rowBytes) + " bytes a row");
        }
    }
    return result;
}

const uint8_t* Row(const PlaneRows& plane, int row) {
    // The product is computed in 64 bits and may be negative, which steps back through a bottom-up
    // picture.
    return plane.data + plane.stride * row;
}

void AppendRows(const PlaneRows& plane, std::vector<uint8_t>& out) {
    for (int row = 0; row < plane.rows; ++row) {
        const uint8_t* src = Row(plane, row);
        out.insert(out.end(), src, src + plane.rowBytes);
    }
}

// Splits the interleaved chroma plane of a semi-planar picture into two planes. `bytes` is the
// size of one sample, `shift` how far samples are moved down (P010 keeps its bits at the top).
void AppendSplitChroma(const PlaneRows& plane, int bytes, int shift, bool swapped,
                       std::vector<uint8_t>& out) {
    // A pair takes two samples of `bytes` each: 1920 bytes of NV12 or 3840 bytes of P010 both give
    // 960.
    const size_t samples = plane.rowBytes / static_cast<size_t>(2 * bytes);
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass writes the whole U plane and the second the whole V plane. NV21 stores V
        // first, so with `swapped` the first pass reads component 1 and the output order stays U,
        // V.
        const int component = swapped ? 1 - pass : pass;
        for (int row = 0; row < plane.rows; ++row) {
            const uint8_t* src = Row(plane, row);
            for (size_t i = 0; i < samples; ++i) {
                const uint8_t* sample = src + (2 * i + static_cast<size_t>(component)) * bytes;
                if (bytes == 1) {
                    out.push_back(sample[0]);
                } else {
                    // Samples are read and written low byte first whatever the host's byte order.
                    // P010 bytes C0 FF form 0xFFC0, shifted by 6 this is 1023, written as FF 03.
                    // `shift` has no effect on one-byte samples.
                    const unsigned value = (sample[0] | (sample[1] << 8)) >> shift;
                    out.push_back(static_cast<uint8_t>(value & 0xff));
                    out.push_back(static_cast<uint8_t>(value >> 8));
                }
            }
        }
    }
}

void AppendShiftedRows(const PlaneRows& plane, int shift, std::vector<uint8_t>& out) {
    for (int row = 0; row < plane.rows; ++row) {
        const uint8_t* src = Row(plane, row);
        // The condition i + 1 < rowBytes keeps the second byte of a sample inside the row.
        for (size_t i = 0; i + 1 < plane.rowBytes; i += 2) {
            const unsigned value = (src[i] | (src[i + 1] << 8)) >> shift;
            out.push_back(static_cast<uint8_t>(value & 0xff));
            out.push_back(static_cast<uint8_t>(value >> 8));
        }
    }
}

}  // namespace

PixFmt PlanarFormatOf(PixFmt format) {
    // These formats must be answered before the general test: FFmpeg flags them as planar too, so
    // they would come back unchanged.
    switch (format) {
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_NV21:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_P010LE:
            return AV_PIX_FMT_YUV420P10LE;
        case AV_PIX_FMT_P016LE:
            return AV_PIX_FMT_YUV420P16LE;
        default:
            break;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // Each of these flags means the bytes cannot be copied as little-endian planar samples: no
    // pixels in memory, swapped bytes, palette indices, or components packed at bit level.
    constexpr uint64_t refused = AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BE |
                                 AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM;
    if (desc == nullptr || (desc->flags & refused) != 0) {
        return PIX_FMT_NONE;
    }
    // One-component (gray) formats carry no planar flag but have a single plane.
    const bool planar = (desc->flags & AV_PIX_FMT_FLAG_PLANAR) != 0 || desc->nb_components == 1;
    return planar ? format : PIX_FMT_NONE;
}

void AppendNativePicture(const Proc::IDataVideo& frame, std::vector<uint8_t>& out) {
    const AVPixFmtDescriptor* desc = nullptr;
    // Planarity is not asked for here, so packed formats pass as well, as one plane of full rows.
    for (const PlaneRows& plane : CheckedPlanes(frame, desc)) {
        AppendRows(plane, out);
    }
}

void AppendPlanarPicture(const Proc::IDataVideo& frame, std::vector<uint8_t>& out) {
    const PixFmt format = frame.GetPixelFormat();
    if (PlanarFormatOf(format) == PIX_FMT_NONE) {
        QUORLEN_THROW(Quorlen::Exception, std::string("pictures in ") + PixelFormatName(format) +
                                              " have no planar form to write");
    }
    const AVPixFmtDescriptor* desc = nullptr;
    const std::vector<PlaneRows> planes = CheckedPlanes(frame, desc);
    // The cases must stay in step with the conversions in PlanarFormatOf. A format converted there
    // without a case here would fall to the default and be written with its chroma still
    // interleaved.
    switch (format) {
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_NV21:
            AppendRows(planes[0], out);
            AppendSplitChroma(planes[1], 1, 0, format == AV_PIX_FMT_NV21, out);
            return;
        case AV_PIX_FMT_P010LE:
            // P010 holds 10 bits at the top of 16, hence the shift of 6 for luma and chroma alike.
            AppendShiftedRows(planes[0], 6, out);
            AppendSplitChroma(planes[1], 2, 6, false, out);
            return;
        case AV_PIX_FMT_P016LE:
            // P016 uses all 16 bits, so luma is copied as it is and only the chroma is split.
            AppendRows(planes[0], out);
            AppendSplitChroma(planes[1], 2, 0, false, out);
            return;
        default:
            for (const PlaneRows& plane : planes) {
                AppendRows(plane, out);
            }
            return;
    }
}

int PackedSampleFormat(int sampleFormat) {
    // Tested before the cast, since FFmpeg's enum covers only 0 up to AV_SAMPLE_FMT_NB.
    if (sampleFormat < 0 || sampleFormat >= AV_SAMPLE_FMT_NB) {
        return -1;
    }
    return av_get_packed_sample_fmt(static_cast<AVSampleFormat>(sampleFormat));
}

void AppendInterleavedSamples(const Proc::IDataAudio& block, std::vector<uint8_t>& out) {
    const int format = block.GetSampleFormat();
    const int packed = PackedSampleFormat(format);
    // An unknown format leaves `bytes` at 0, so the single test below catches it, and past that
    // test `format` is known to be in range.
    const int bytes = packed < 0 ? 0 : av_get_bytes_per_sample(static_cast<AVSampleFormat>(packed));
    const int channels = block.GetChannelCount();
    const int count = block.GetSampleCount();
    if (bytes <= 0) {
        QUORLEN_THROW(Quorlen::Exception,
                      "audio block has an unknown sample format (" + std::to_string(format) + ")");
    }
    // 1024 channels is far beyond any real layout and keeps the products below in range.
    if (channels <= 0 || channels > 1024 || count < 0) {
        QUORLEN_THROW(Quorlen::Exception, "audio block has " + std::to_string(channels) +
                                              " channels and " + std::to_string(count) +
                                              " samples");
    }
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(format)) != 0;
    const int planes = planar ? channels : 1;
    // Size of one plane: 1024 stereo samples of 16 bits need 4096 bytes when packed, but 2048 in
    // each of two planes when planar.
    const size_t planeBytes = static_cast<size_t>(count) * static_cast<size_t>(bytes) *
                              (planar ? 1u : static_cast<size_t>(channels));
    // A longer line is accepted as padding. The sign is tested first because a negative size cast
    // to size_t would look large enough.
    if (block.GetPlaneCount() != planes || block.GetLineSize() < 0 ||
        static_cast<size_t>(block.GetLineSize()) < planeBytes) {
        QUORLEN_THROW(Quorlen::Exception,
                      "audio block has " + std::to_string(block.GetPlaneCount()) + " planes of " +
                          std::to_string(block.GetLineSize()) + " bytes for " +
                          std::to_string(count) + " samples of " + std::to_string(channels) +
                          " channels");
    }
    // Leaving before the pointers are fetched lets an empty block have null planes.
    if (count == 0) {
        return;
    }
    std::vector<const uint8_t*> data(static_cast<size_t>(planes));
    // All pointers are checked before the output grows, so a missing plane cannot leave half a
    // block behind.
    for (int plane = 0; plane < planes; ++plane) {
        data[static_cast<size_t>(plane)] = block.GetData(plane);
        if (data[static_cast<size_t>(plane)] == nullptr) {
            QUORLEN_THROW(Quorlen::Exception,
                          "audio block plane " + std::to_string(plane) + " has no data");
        }
    }
    if (!planar) {
        out.insert(out.end(), data[0], data[0] + planeBytes);
        return;
    }
    // The old size is kept as an offset and `dst` is taken only after the resize, which may move
    // the buffer.
    const size_t start = out.size();
    out.resize(start + planeBytes * static_cast<size_t>(channels));
    uint8_t* dst = out.data() + start;
    for (int i = 0; i < count; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            // Copying bytes works for each sample size and needs no alignment. With two channels
            // of 4 bytes, sample 1 of channel 0 lands 8 bytes after `start`.
            std::memcpy(dst, data[static_cast<size_t>(ch)] + static_cast<size_t>(i) * bytes,
                        static_cast<size_t>(bytes));
            dst += bytes;
        }
    }
}

}  // namespace Quorlen::Tools
