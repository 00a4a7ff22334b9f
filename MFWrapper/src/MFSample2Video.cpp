/*
 * Turns decoded Media Foundation video samples into the program's video frames. Size, stride,
 * visible area, rate, aspect and field order are read once from the decoder's output type and
 * checked there, so the conversion of a sample can rely on them. A sample whose single buffer
 * wraps a matching platform frame is used by reference; otherwise the visible part is copied plane
 * by plane from a contiguous buffer. Attributes on the sample are applied last and take precedence
 * over what the type or the picture said.
 */
#include "MFWrapper/MFSample2Video.h"

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "MFWrapper/MFAttributes.h"
#include "MFWrapper/MFException.h"
#include "MediaFormats.h"
#include "Platform/Contracts.h"
#include "Quorlen/Proc/DataVideoFF.h"
#include "SampleAccess.h"

namespace Quorlen::Proc::MediaFoundation::MF2FF {

using boost::intrusive_ptr;
using Microsoft::WRL::ComPtr;

namespace {

// Where one plane of a contiguous picture lies and how much of each line is picture.
struct Plane {
    // Rows and bytes per row cover picture data only, while the stride may include padding. The
    // offset counts from the start of the contiguous buffer.
    int rows = 0;
    int rowBytes = 0;
    int64_t stride = 0;
    int64_t offset = 0;
};

// Only the first count entries are filled: two with interleaved chroma, three with separate Cb and
// Cr.
struct Planes {
    std::array<Plane, 3> planes{};
    int count = 0;
    int64_t size = 0;
};

// How a contiguous picture of an output pixel format is laid out: the bytes of one sample, the
// chroma subsampling, and whether Cb and Cr share one interleaved plane (NV12, P010) or have
// one plane each (I420, I422, I444, I210, I410).
struct Geometry {
    int sampleBytes = 1;
    int chromaShiftW = 1;
    int chromaShiftH = 1;
    bool interleavedChroma = false;
};

// A format without a descriptor keeps the defaults, which are one byte a sample, chroma halved
// both ways and separate planes.
Geometry GeometryOf(PixFmt format) {
    Geometry geometry;
    if (const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format)) {
        // Rounds the bit depth up to whole bytes: 8 bits give 15 / 8 = 1, 10 bits give 17 / 8 = 2.
        geometry.sampleBytes = (desc->comp[0].depth + 7) / 8;
        geometry.chromaShiftW = desc->log2_chroma_w;
        geometry.chromaShiftH = desc->log2_chroma_h;
        geometry.interleavedChroma = av_pix_fmt_count_planes(format) == 2;
    }
    return geometry;
}

// The smallest stride that holds one line of every plane.
int64_t MinimalStride(PixFmt format, int width) {
    const Geometry g = GeometryOf(format);
    const int64_t chroma = AV_CEIL_RSHIFT(width, g.chromaShiftW);
    // Odd widths need the rounding. At width 5 with halved 8-bit chroma there are 3 chroma
    // columns: interleaved they take 6 bytes, and separate planes need a luma stride of 6 so that
    // half of it holds 3.
    return g.interleavedChroma ? 2 * chroma * g.sampleBytes
                               : (chroma << g.chromaShiftW) * g.sampleBytes;
}

// A planar layout's chroma planes have the luma stride divided by the horizontal subsampling.
Planes LayoutOf(PixFmt format, int width, int height, int64_t stride) {
    // Interleaved chroma keeps the luma stride. NV12 at 1920x1088 with stride 1920 has 2088960
    // luma bytes, then 544 chroma rows, 3133440 bytes in all. I420 at 640x480 with stride 640 has
    // chroma planes of 76800 bytes at offsets 307200 and 384000, 460800 in all.
    const Geometry g = GeometryOf(format);
    const int cw = AV_CEIL_RSHIFT(width, g.chromaShiftW);
    const int ch = AV_CEIL_RSHIFT(height, g.chromaShiftH);
    const int64_t lumaSize = stride * height;
    Planes layout;
    layout.planes[0] = {height, width * g.sampleBytes, stride, 0};
    if (g.interleavedChroma) {
        layout.planes[1] = {ch, 2 * cw * g.sampleBytes, stride, lumaSize};
        layout.count = 2;
        layout.size = lumaSize + stride * ch;
    } else {
        const int64_t chromaStride = stride >> g.chromaShiftW;
        layout.planes[1] = {ch, cw * g.sampleBytes, chromaStride, lumaSize};
        layout.planes[2] = {ch, cw * g.sampleBytes, chromaStride, lumaSize + chromaStride * ch};
        layout.count = 3;
        layout.size = lumaSize + 2 * chromaStride * ch;
    }
    return layout;
}

// The part of a picture that is shown, in luma samples.
struct Area {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The visible part of a width x height picture. MF_MT_MINIMUM_DISPLAY_APERTURE gives it where
// the decoder pads its pictures (Windows' H.264 decoder: 1920x1088 with 1080 lines shown); an
// aperture that does not lie inside the picture, or that cuts a chroma sample, is ignored.
Area VisibleArea(const MFMediaType& type, PixFmt format, int width, int height) {
    const Area whole{0, 0, width, height};
    const Geometry g = GeometryOf(format);
    if (const auto blob = type.GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE)) {
        MFVideoArea aperture{};
        // The blob must have exactly the size of the structure. It is copied out, not cast, since
        // a byte vector does not promise the structure's alignment.
        if (blob->size() != sizeof(aperture)) {
            return whole;
        }
        std::memcpy(&aperture, blob->data(), sizeof(aperture));
        // Only the whole part of each offset is used. The values are widened to 64 bits so that
        // adding offset and extent cannot overflow before the comparison.
        const int64_t left = aperture.OffsetX.value;
        const int64_t top = aperture.OffsetY.value;
        const int64_t w = aperture.Area.cx;
        const int64_t h = aperture.Area.cy;
        if (left < 0 || top < 0 || w <= 0 || h <= 0 || left + w > width || top + h > height ||
            left % (int64_t{1} << g.chromaShiftW) != 0 ||
            top % (int64_t{1} << g.chromaShiftH) != 0) {
            return whole;
        }
        return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(w),
                static_cast<int>(h)};
    }
    return whole;
}

int FieldModeOfInterlaceMode(UINT32 mode) {
    switch (mode) {
        case MFVideoInterlace_FieldInterleavedUpperFirst:
        case MFVideoInterlace_FieldSingleUpper:
            return FIELD_MODE_TOP_FIRST;
        case MFVideoInterlace_FieldInterleavedLowerFirst:
        case MFVideoInterlace_FieldSingleLower:
            return FIELD_MODE_BOTTOM_FIRST;
        // Modes that name no fixed field order, mixed content among them, count as progressive
        // here. A sample that carries its own interlace flag still overrides this.
        default:
            return FIELD_MODE_PROGRESSIVE;
    }
}

}  // namespace

std::unique_ptr<MFSample2Video> MFSample2Video::Create(
    const intrusive_ptr<Conf::IFormatCodecVideo>& format, IMFMediaType* type) {
    if (type == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "MFSample2Video needs an output media type");
    }
    const MFMediaType output(type, true);
    const auto subtype = output.GetGUID(MF_MT_SUBTYPE);
    const PixFmt pixelFormat = subtype ? Detail::VideoPixelFormat(*subtype) : PIX_FMT_NONE;
    if (pixelFormat == PIX_FMT_NONE) {
        QUORLEN_THROW(MFException, "Unsupported video output media type");
    }

    int64_t width = 0;
    int64_t height = 0;
    // The frame size attribute holds the width in the upper 32 bits. The codec format is asked
    // only when the attribute cannot be read, not when it holds a bad size.
    if (const auto size = output.GetUINT64(MF_MT_FRAME_SIZE)) {
        width = static_cast<UINT32>(*size >> 32);
        height = static_cast<UINT32>(*size);
    } else if (format) {
        width = format->GetWidth();
        height = format->GetHeight();
    }
    // Limits that keep every plane offset and size within 32-bit buffer lengths.
    constexpr int64_t kMaxDimension = 16384;
    // With the stride limit below, luma takes at most 65536 * 16384 = 1073741824 bytes. Three
    // planes of that size make 3221225472, still under 4294967296.
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
        QUORLEN_THROW(MFException, "Video output media type has no valid frame size");
    }

    const int64_t minimalStride = MinimalStride(pixelFormat, static_cast<int>(width));
    int64_t stride = minimalStride;
    if (const auto typeStride = output.GetUINT32(MF_MT_DEFAULT_STRIDE)) {
        // The attribute is unsigned but carries a signed stride. A bottom-up picture has a
        // negative one, which falls below the minimum and is refused; only a missing attribute
        // leaves the minimal stride in place.
        stride = static_cast<int32_t>(*typeStride);
    }
    if (stride < minimalStride || stride > 4 * kMaxDimension) {
        QUORLEN_THROW(MFException, "Video output media type has an unsupported stride");
    }

    std::unique_ptr<MFSample2Video> converter(new MFSample2Video());
    const Area visible =
        VisibleArea(output, pixelFormat, static_cast<int>(width), static_cast<int>(height));
    // Both sizes are kept: the whole frame tells where planes lie in the buffer, the visible area
    // what a frame shows.
    converter->m_frameWidth = static_cast<int>(width);
    converter->m_frameHeight = static_cast<int>(height);
    converter->m_left = visible.left;
    converter->m_top = visible.top;
    converter->m_width = visible.width;
    converter->m_height = visible.height;
    converter->m_pixelFormat = pixelFormat;
    converter->m_stride = static_cast<int>(stride);
    if (const auto rate = output.GetUINT64(MF_MT_FRAME_RATE)) {
        const auto num = static_cast<UINT32>(*rate >> 32);
        const auto den = static_cast<UINT32>(*rate);
        // A zero denominator would make boost::rational throw, so an incomplete rate is passed
        // over and the converter goes on without one.
        if (num > 0 && den > 0) {
            converter->m_frameRate = boost::rational<int64_t>(num, den);
        }
    }
    if (const auto aspect = output.GetUINT64(MF_MT_PIXEL_ASPECT_RATIO)) {
        const auto num = static_cast<UINT32>(*aspect >> 32);
        const auto den = static_cast<UINT32>(*aspect);
        // The aspect is held in int, unlike the rate, so parts above 2147483647 are passed over
        // instead of turning negative.
        constexpr auto kMax = static_cast<UINT32>(std::numeric_limits<int>::max());
        if (num > 0 && den > 0 && num <= kMax && den <= kMax) {
            converter->m_pixelAspect =
                boost::rational<int>(static_cast<int>(num), static_cast<int>(den));
        }
    }
    if (const auto mode = output.GetUINT32(MF_MT_INTERLACE_MODE)) {
        converter->m_typeFieldMode = FieldModeOfInterlaceMode(*mode);
    }
    if (const auto range = output.GetUINT32(MF_MT_VIDEO_NOMINAL_RANGE)) {
        constexpr UINT32 kFullRange = 1;     // MFNominalRange_0_255
        constexpr UINT32 kLimitedRange = 2;  // MFNominalRange_16_235
        // 0 stands for an unstated range and makes Convert leave the range of the frame alone.
        converter->m_colorRange = *range == kFullRange      ? AVCOL_RANGE_JPEG
                                  : *range == kLimitedRange ? AVCOL_RANGE_MPEG
                                                            : 0;
    }
    return converter;
}

// Counts the padded picture, not the shown one: NV12 with 1088 lines at width and stride 1920
// needs 3133440 bytes, although 1080 visible lines would need only 3110400.
int64_t MFSample2Video::GetPictureSize() const {
    return LayoutOf(m_pixelFormat, m_frameWidth, m_frameHeight, m_stride).size;
}

// The sample's own flag decides, and the type's mode is used only when that flag cannot be read.
// An interlaced sample that does not say which field comes first counts as top field first.
int MFSample2Video::FieldMode(IMFSample* sample) const {
    UINT32 interlaced = 0;
    if (FAILED(sample->GetUINT32(MFSampleExtension_Interlaced, &interlaced))) {
        return m_typeFieldMode;
    }
    if (interlaced == 0) {
        return FIELD_MODE_PROGRESSIVE;
    }
    UINT32 bottomFirst = 0;
    if (FAILED(sample->GetUINT32(MFSampleExtension_BottomFieldFirst, &bottomFirst))) {
        bottomFirst = 0;
    }
    return bottomFirst != 0 ? FIELD_MODE_BOTTOM_FIRST : FIELD_MODE_TOP_FIRST;
}

intrusive_ptr<IDataVideo> MFSample2Video::CopyPicture(IMFSample* sample) const {
    ComPtr<IMFMediaBuffer> buffer;
    QUORLEN_THROW_IF_FAILED(sample->ConvertToContiguousBuffer(buffer.GetAddressOf()),
                            "Cannot get contiguous sample buffer");
    const Detail::LockedBuffer bytes(buffer.Get());
    // Where the planes lie comes from the whole picture; what is copied, from its visible part.
    const Planes layout = LayoutOf(m_pixelFormat, m_frameWidth, m_frameHeight, m_stride);
    // A longer buffer is accepted. A shorter one is refused here because the row copies below do
    // no bounds checks of their own.
    if (static_cast<int64_t>(bytes.length()) < layout.size) {
        QUORLEN_THROW(MFException, "Video sample buffer is smaller than one picture");
    }
    // Only the row counts and row lengths of this layout are used. Its offsets would be wrong for
    // the buffer, where chroma starts after all the lines, hidden ones included.
    const Planes visible = LayoutOf(m_pixelFormat, m_width, m_height, m_stride);
    const Geometry g = GeometryOf(m_pixelFormat);
    intrusive_ptr<IDataVideo> frame = DataVideoFF::CreateBySize(m_width, m_height, m_pixelFormat);
    for (int p = 0; p < layout.count; ++p) {
        const Plane& plane = layout.planes[p];
        const int shiftW = p == 0 ? 0 : g.chromaShiftW;
        const int shiftH = p == 0 ? 0 : g.chromaShiftH;
        // An interleaved chroma plane holds Cb and Cr side by side: two samples a column.
        const int columnBytes = g.sampleBytes * (p > 0 && g.interleavedChroma ? 2 : 1);
        uint8_t* to = frame->GetWritableData(p);
        const int toStride = frame->GetStride(p);
        // Skips to the first visible sample. For NV12 with stride 1920, top 8 and left 4, luma
        // starts 8 * 1920 + 4 bytes into its plane, and chroma 4 * 1920 + 2 * 2 bytes into its
        // own.
        const BYTE* from = bytes.data() + plane.offset + (m_top >> shiftH) * plane.stride +
                           (m_left >> shiftW) * columnBytes;
        // Goes row by row because the strides of source and destination may differ; the padding at
        // the end of a line is not copied.
        for (int row = 0; row < visible.planes[p].rows; ++row) {
            std::memcpy(to + static_cast<int64_t>(row) * toStride, from + row * plane.stride,
                        visible.planes[p].rowBytes);
        }
    }
    ++m_copies;
    return frame;
}

// A null sample throws, while a sample without buffers, or whose buffers cannot be counted, gives
// null. The order matters: the frame is obtained first, and the sample's attributes are then laid
// over it.
intrusive_ptr<IDataVideo> MFSample2Video::Convert(IMFSample* sample) const {
    if (sample == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "MFSample2Video::Convert needs a sample");
    }
    DWORD count = 0;
    if (FAILED(sample->GetBufferCount(&count)) || count == 0) {
        return nullptr;
    }

    int64_t duration = Detail::SampleDurationUs(sample);
    if (duration == NO_TIME && m_frameRate.numerator() > 0) {
        // One frame at the type's rate, in microseconds and rounded down: 30000/1001 gives
        // 1001000000 / 30000 = 33366. With neither a sample duration nor a rate, NO_TIME is passed
        // on.
        duration = 1000000 * m_frameRate.denominator() / m_frameRate.numerator();
    }
    const int64_t time = Detail::SampleTimeUs(sample);

    intrusive_ptr<IDataVideo> frame;
    if (count == 1) {
        ComPtr<IMFMediaBuffer> buffer;
        if (SUCCEEDED(sample->GetBufferByIndex(0, buffer.GetAddressOf()))) {
            const AVFrame* picture = Detail::PlatformFrameOf(buffer.Get());
            // A picture in another layout than the output type's (10-bit planar under P010, say)
            // is copied through Lock instead, so that frames match the reported format.
            if (picture != nullptr && picture->format == m_pixelFormat &&
                picture->width == m_width && picture->height == m_height &&
                m_width == m_frameWidth && m_height == m_frameHeight) {
                frame = DataVideoFF::Create(picture, time, duration);
            }
        }
    }
    const bool copied = !frame;
    if (copied) {
        frame = CopyPicture(sample);
        frame->SetTime(time);
        frame->SetDuration(duration);
        // Only a copied frame takes the aspect ratio from the type; a picture used by reference is
        // left with its own.
        if (m_pixelAspect.numerator() > 0) {
            frame->SetSampleAspectRatio(m_pixelAspect);
        }
    }
    // A picture taken by reference keeps the decoder's own key flag unless the sample says.
    UINT32 cleanPoint = 0;
    if (SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &cleanPoint))) {
        frame->SetKeyFrame(cleanPoint != 0);
    } else if (copied) {
        frame->SetKeyFrame(false);
    }
    frame->SetFieldMode(FieldMode(sample));
    if (m_colorRange != 0) {
        // The color space is read, changed and written back, so its other members stay as the
        // frame had them.
        Conf::ColorSpace colorSpace = frame->GetColorSpace();
        colorSpace.range = m_colorRange;
        frame->SetColorSpace(colorSpace);
    }
    // Field order and field packets travel apart: the second says how many decoding times the
    // picture stands for.
    UINT32 inputSamples = 1;
    // Only a count of exactly 2 is passed on; a missing attribute or another value leaves the
    // frame's packet count untouched.
    if (SUCCEEDED(sample->GetUINT32(PLATFORM_MFSampleExtension_InputSampleCount, &inputSamples)) &&
        inputSamples == 2) {
        frame->SetPacketCount(2);
    }
    UINT32 repeatFirst = 0;
    // When the sample does not carry the flag, the frame's repeat count stays as it is. An
    // explicit 0 takes back only a count of 1.
    if (SUCCEEDED(sample->GetUINT32(MFSampleExtension_RepeatFirstField, &repeatFirst))) {
        if (repeatFirst != 0) {
            frame->SetRepeatCount(1);
        } else if (frame->GetRepeatCount() == 1) {
            frame->SetRepeatCount(0);  // frame doubling and tripling (2, 4) are kept
        }
    }
    return frame;
}

void MFSample2Video::UpdateFormatCodec(const intrusive_ptr<Conf::IFormatCodecVideo>& format) const {
    if (!format) {
        QUORLEN_THROW_STD(std::invalid_argument,
                          "MFSample2Video::UpdateFormatCodec needs a format");
    }
    // Reports the visible size, which is the size of the frames Convert delivers, and not the
    // padded size of the decoder's buffers. An unknown rate leaves the one already in the format.
    format->SetWidth(m_width);
    format->SetHeight(m_height);
    format->SetPixelFormat(m_pixelFormat);
    if (m_frameRate.numerator() > 0) {
        format->SetFrameRate(m_frameRate);
    }
}

}  // namespace Quorlen::Proc::MediaFoundation::MF2FF
