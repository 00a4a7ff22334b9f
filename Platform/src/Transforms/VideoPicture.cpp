/*
 * Turns decoded libavutil pictures into the contiguous bytes of a Media Foundation video subtype,
 * and puts that work off until a caller locks the buffer. MakePictureLayout fixes strides and size
 * for a subtype and WritePicture fills a target of that size; both look the subtype up in one
 * table, so they agree on the planes. WritePicture copies planes when the formats match,
 * rearranges samples itself for three format pairs and leaves the rest to libswscale. FrameBuffer
 * guards its picture, layout and bytes with one mutex: the first successful Lock after a Reset
 * writes the bytes, and later ones reuse them.
 */
#include "VideoPicture.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace Platform::Transforms::Detail {

namespace {

struct SubtypeFormat {
    const GUID* subtype;
    AVPixelFormat format;
};

// Every output subtype and the pixel format its layout holds, sample for sample.
constexpr SubtypeFormat kSubtypeFormats[] = {
    {&MFVideoFormat_I420, AV_PIX_FMT_YUV420P},     {&MFVideoFormat_NV12, AV_PIX_FMT_NV12},
    {&MFVideoFormat_P010, AV_PIX_FMT_P010LE},      {&MFVideoFormat_I422, AV_PIX_FMT_YUV422P},
    {&MFVideoFormat_I444, AV_PIX_FMT_YUV444P},     {&MFVideoFormat_I210, AV_PIX_FMT_YUV422P10LE},
    {&MFVideoFormat_I410, AV_PIX_FMT_YUV444P10LE},
};

// An unknown subtype gives AV_PIX_FMT_NONE, for which libavutil has no descriptor;
// MakePictureLayout relies on that to hand back a layout of size 0.
AVPixelFormat FormatOf(REFGUID subtype) {
    for (const SubtypeFormat& entry : kSubtypeFormats) {
        if (*entry.subtype == subtype) {
            return entry.format;
        }
    }
    return AV_PIX_FMT_NONE;
}

// The full-range "J" formats lay their samples out as the plain ones.
int PlainFormat(int format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        default:
            return format;
    }
}

struct Planes {
    BYTE* luma;
    BYTE* chroma;   // Cb for the planar subtypes, interleaved CbCr otherwise
    BYTE* chromaV;  // planar subtypes only
    int lumaStride;
    int chromaStride;
};

// Places the planes back to back, with the strides and row counts that MakePictureLayout sums into
// the size, so the two must change together. For I420 at 640x480 luma starts at 0, Cb at 640 * 480
// = 307200 and Cr at 307200 + 320 * 240 = 384000. chromaV stays null for the two-plane subtypes.
Planes PlanesOf(const PictureLayout& layout, BYTE* target) {
    Planes planes{};
    planes.luma = target;
    planes.lumaStride = layout.stride;
    planes.chroma = target + size_t(layout.stride) * layout.height;
    planes.chromaStride = layout.chromaStride;
    if (av_pix_fmt_count_planes(FormatOf(layout.subtype)) == 3) {
        planes.chromaV = planes.chroma + size_t(layout.chromaStride) * layout.chromaRows;
    }
    return planes;
}

// The source offset is signed because a frame's linesize is negative when its rows run upwards in
// memory. Only rowBytes are written, so padding at the end of a target row keeps what it held.
void CopyRows(const uint8_t* source, int sourceStride, BYTE* target, int targetStride, int rowBytes,
              int rows) {
    for (int y = 0; y < rows; ++y) {
        std::memcpy(target + size_t(targetStride) * y, source + ptrdiff_t(sourceStride) * y,
                    size_t(rowBytes));
    }
}

// A picture already in the layout's pixel format: its planes row by row.
void CopyPlanes(const AVFrame& frame, const PictureLayout& layout, const Planes& planes) {
    const auto format = static_cast<AVPixelFormat>(PlainFormat(frame.format));
    BYTE* targets[3] = {planes.luma, planes.chroma, planes.chromaV};
    const int strides[3] = {planes.lumaStride, planes.chromaStride, planes.chromaStride};
    // The plane count ends the loop before the null chromaV of a two-plane format. Row lengths
    // come from the width, because the frame's stride and the layout's may differ.
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
        CopyRows(frame.data[plane], frame.linesize[plane], targets[plane], strides[plane],
                 av_image_get_linesize(format, layout.width, plane),
                 plane == 0 ? layout.height : layout.chromaRows);
    }
}

bool IsYuv420p8(int format) {
    return PlainFormat(format) == AV_PIX_FMT_YUV420P;
}

// libswscale for everything that is not a plain rearrangement; keeps the picture's range.
bool Convert(const AVFrame& frame, const PictureLayout& layout, const Planes& planes) {
    const AVPixelFormat target = FormatOf(layout.subtype);
    // WritePicture has already matched the sizes, so the picture is not scaled here; only its
    // pixel format changes.
    SwsContext* sws =
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                       layout.width, layout.height, target, SWS_POINT, nullptr, nullptr, nullptr);
    if (sws == nullptr) {
        return false;
    }
    int* inverse = nullptr;
    int* table = nullptr;
    int sourceRange = 0;
    int targetRange = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    // The source's range is passed for both sides, since with two different ranges libswscale
    // would rescale the sample values. When the details cannot be read, the conversion goes on
    // with the context's defaults.
    if (sws_getColorspaceDetails(sws, &inverse, &sourceRange, &table, &targetRange, &brightness,
                                 &contrast, &saturation) >= 0) {
        sws_setColorspaceDetails(sws, inverse, sourceRange, table, sourceRange, brightness,
                                 contrast, saturation);
    }
    uint8_t* targets[4] = {planes.luma, planes.chroma, planes.chromaV, nullptr};
    int strides[4] = {planes.lumaStride, planes.chromaStride, planes.chromaStride, 0};
    // Returns the number of rows written, or a negative value on failure, so only a positive
    // result counts as success.
    const int rows = sws_scale(sws, frame.data, frame.linesize, 0, frame.height, targets, strides);
    sws_freeContext(sws);
    return rows > 0;
}

}  // namespace

// Computes strides, chroma rows and total size from the pixel format's descriptor. I420 at 5x3
// gives stride 6, chromaStride 3, chromaRows 2 and size 6 * 3 + 2 * 3 * 2 = 30; P010 at 1920x1080
// gives stride 3840, chromaRows 540 and size 3840 * 1080 + 3840 * 540 = 6220800.
PictureLayout MakePictureLayout(REFGUID subtype, int width, int height) {
    PictureLayout layout;
    layout.subtype = subtype;
    layout.width = width;
    layout.height = height;
    const AVPixelFormat format = FormatOf(subtype);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor == nullptr) {
        return layout;  // no layout: nothing fits in it
    }
    // Rounds the depth up to whole bytes: 8 bits take 1, and 10 bits take (10 + 7) / 8 = 2.
    const int sampleBytes = (descriptor->comp[0].depth + 7) / 8;
    const bool interleavedChroma = av_pix_fmt_count_planes(format) == 2;
    layout.stride = ((width + 1) & ~1) * sampleBytes;
    layout.chromaStride =
        interleavedChroma ? layout.stride : layout.stride >> descriptor->log2_chroma_w;
    // Rounds up, so an odd height keeps a chroma row for its last luma row.
    layout.chromaRows = AV_CEIL_RSHIFT(height, int(descriptor->log2_chroma_h));
    layout.size = DWORD(layout.stride) * height +
                  (interleavedChroma ? 1 : 2) * DWORD(layout.chromaStride) * layout.chromaRows;
    return layout;
}

std::vector<GUID> SubtypesFor(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    constexpr uint64_t kRefused =
        AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
        AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;
    if (descriptor == nullptr || (descriptor->flags & kRefused) != 0) {
        return {};
    }
    // The deepest component decides, so a format with mixed depths is judged by its largest.
    int depth = 0;
    for (int c = 0; c < descriptor->nb_components; ++c) {
        depth = std::max(depth, int(descriptor->comp[c].depth));
    }
    if (depth > 10) {
        return {};
    }
    const bool deep = depth > 8;
    const bool gray = descriptor->nb_components == 1;
    const int chromaW = descriptor->log2_chroma_w;
    const int chromaH = descriptor->log2_chroma_h;
    // Gray has to be caught here: its chroma shifts are both 0, so it would otherwise pass for
    // 4:4:4 below.
    if (gray || (chromaW == 1 && chromaH == 1)) {
        if (deep) {
            return {MFVideoFormat_P010};
        }
        // NV12 comes first only for an NV12 picture, whose planes WritePicture can then copy as
        // they are. NV21 is also interleaved but takes the I420-first order, and reaches
        // libswscale in WritePicture.
        if (format == AV_PIX_FMT_NV12) {
            return {MFVideoFormat_NV12, MFVideoFormat_I420};
        }
        return {MFVideoFormat_I420, MFVideoFormat_NV12};
    }
    if (chromaW == 1 && chromaH == 0) {
        return {deep ? MFVideoFormat_I210 : MFVideoFormat_I422};
    }
    if (chromaW == 0 && chromaH == 0) {
        return {deep ? MFVideoFormat_I410 : MFVideoFormat_I444};
    }
    // Other subsamplings end here, such as 4:1:1 with shifts 2 and 0, or 4:4:0 with shifts 0 and
    // 1.
    return {};
}

namespace {

// The buffer of `frame` that holds the byte at `address`, or null. The look-up is libavutil's:
// a frame thread of libavcodec may have made the frame's buffer references, and handed the frame
// over through atomics that ThreadSanitizer does not see, so reading their fields here would be
// reported as a race with that thread.
const AVBufferRef* BufferHolding(const AVFrame& frame, uintptr_t address) {
    AVFrame probe = frame;  // shallow: only plane 0's pointer differs, nothing is freed
    probe.data[0] = reinterpret_cast<uint8_t*>(address);
    probe.extended_data = probe.data;  // where libavutil reads the plane's pointer
    probe.nb_samples = 0;              // looked up as a picture's plane
    return av_frame_get_plane_buffer(&probe, 0);
}

}  // namespace

// Works out the lowest and highest byte address of each plane from the format, size and linesize,
// then asks BufferHolding whether one buffer has both. It reads no samples, so it can run before
// anything touches the picture's data.
bool PlanesLieInBuffers(const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0 || frame.width <= 0 ||
        frame.height <= 0) {
        return false;
    }
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
        const int rowBytes = av_image_get_linesize(format, frame.width, plane);
        const int64_t stride = frame.linesize[plane];
        // Only planes 1 and 2 are subsampled; luma and a fourth plane, which holds alpha, have the
        // full height.
        const int rows = plane == 1 || plane == 2
                             ? AV_CEIL_RSHIFT(frame.height, desc->log2_chroma_h)
                             : frame.height;
        // A stride shorter than the row would make neighbouring rows overlap. The sign is dropped
        // because a negative stride is allowed.
        if (rowBytes <= 0 || frame.data[plane] == nullptr || std::abs(stride) < rowBytes) {
            return false;
        }
        // The first and the last byte of the rows, whichever way the rows run; as addresses,
        // since a pointer past its buffer is no valid pointer.
        const auto start = reinterpret_cast<uintptr_t>(frame.data[plane]);
        // With a negative stride data[plane] is the top row at the highest address, so the range
        // reaches down from it. For 480 rows of 640 bytes, stride -640 gives first = start -
        // 306560 and last = start + 639; stride 640 gives first = start and last = start + 306560
        // + 639.
        const uintptr_t first = start - uintptr_t(std::max<int64_t>(0, -stride * (rows - 1)));
        const uintptr_t last =
            start + uintptr_t(std::max<int64_t>(0, stride * (rows - 1))) + uintptr_t(rowBytes - 1);
        // Both in one buffer: a buffer is one range of bytes, so all between are in it too.
        const AVBufferRef* buffer = BufferHolding(frame, first);
        if (buffer == nullptr || buffer != BufferHolding(frame, last)) {
            return false;
        }
    }
    return true;
}

// Tries the cheapest way first: a plane copy, then the sample loops, then libswscale. The caller
// provides layout.size bytes at `target`; a frame of another size than the layout is refused
// before anything is written.
bool WritePicture(const AVFrame& frame, const PictureLayout& layout, BYTE* target) {
    if (frame.width != layout.width || frame.height != layout.height) {
        return false;
    }
    const Planes planes = PlanesOf(layout, target);
    const int width = layout.width;
    const int height = layout.height;
    // Rounds up like chromaRows: width 5 has 3 chroma samples, and 3 CbCr pairs fill the 6 bytes
    // that the even-rounded stride provides.
    const int chromaWidth = (width + 1) / 2;
    const int chromaRows = layout.chromaRows;
    const int format = frame.format;

    // Full-range J frames match here too, so their samples are copied with their values unchanged.
    if (PlainFormat(format) == FormatOf(layout.subtype)) {
        CopyPlanes(frame, layout, planes);
        return true;
    }
    // Luma is the same in both formats; only the separate Cb and Cr rows have to be woven into
    // CbCr pairs.
    if (layout.subtype == MFVideoFormat_NV12 && IsYuv420p8(format)) {
        CopyRows(frame.data[0], frame.linesize[0], planes.luma, planes.lumaStride, width, height);
        for (int y = 0; y < chromaRows; ++y) {
            const uint8_t* u = frame.data[1] + ptrdiff_t(frame.linesize[1]) * y;
            const uint8_t* v = frame.data[2] + ptrdiff_t(frame.linesize[2]) * y;
            BYTE* uv = planes.chroma + size_t(planes.chromaStride) * y;
            for (int x = 0; x < chromaWidth; ++x) {
                uv[2 * x] = u[x];
                uv[2 * x + 1] = v[x];
            }
        }
        return true;
    }
    // The reverse of the branch above: each CbCr pair is split into the two chroma planes.
    if (layout.subtype == MFVideoFormat_I420 && format == AV_PIX_FMT_NV12) {
        CopyRows(frame.data[0], frame.linesize[0], planes.luma, planes.lumaStride, width, height);
        for (int y = 0; y < chromaRows; ++y) {
            const uint8_t* uv = frame.data[1] + ptrdiff_t(frame.linesize[1]) * y;
            BYTE* u = planes.chroma + size_t(planes.chromaStride) * y;
            BYTE* v = planes.chromaV + size_t(planes.chromaStride) * y;
            for (int x = 0; x < chromaWidth; ++x) {
                u[x] = uv[2 * x];
                v[x] = uv[2 * x + 1];
            }
        }
        return true;
    }
    if (layout.subtype == MFVideoFormat_P010 && format == AV_PIX_FMT_YUV420P10LE) {
        // P010 keeps the ten bits at the top of each 16-bit little-endian word.
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = frame.data[0] + ptrdiff_t(frame.linesize[0]) * y;
            BYTE* out = planes.luma + size_t(planes.lumaStride) * y;
            for (int x = 0; x < width; ++x) {
                // Copied through a local because a row of bytes need not be aligned for uint16_t.
                // The shift by 6 moves ten bits to the top of sixteen: 512 becomes 32768 and 1023
                // becomes 65472.
                uint16_t value;
                std::memcpy(&value, row + 2 * x, 2);
                value = uint16_t(value << 6);
                std::memcpy(out + 2 * x, &value, 2);
            }
        }
        for (int y = 0; y < chromaRows; ++y) {
            const uint8_t* u = frame.data[1] + ptrdiff_t(frame.linesize[1]) * y;
            const uint8_t* v = frame.data[2] + ptrdiff_t(frame.linesize[2]) * y;
            BYTE* out = planes.chroma + size_t(planes.chromaStride) * y;
            for (int x = 0; x < chromaWidth; ++x) {
                uint16_t cb;
                uint16_t cr;
                std::memcpy(&cb, u + 2 * x, 2);
                std::memcpy(&cr, v + 2 * x, 2);
                cb = uint16_t(cb << 6);
                cr = uint16_t(cr << 6);
                // A CbCr pair takes four bytes here, Cb in the first two and Cr in the last two.
                std::memcpy(out + 4 * x, &cb, 2);
                std::memcpy(out + 4 * x + 2, &cr, 2);
            }
        }
        return true;
    }
    // Gray and 9-bit pictures, among others, end up here.
    return Convert(frame, layout, planes);
}

FrameBuffer::FrameBuffer() : m_frame(av_frame_alloc()) {
    if (!m_frame) {
        throw std::bad_alloc();
    }
}

FrameBuffer::~FrameBuffer() = default;

// The old reference is dropped first because av_frame_move_ref overwrites its destination without
// releasing it. m_bytes keeps its storage, and clearing m_written makes the next Lock fill it
// again. The lock count restarts at 0, so pointers from earlier Locks must no longer be in use.
void FrameBuffer::Reset(AVFrame* frame, const PictureLayout& layout) {
    std::lock_guard lock(m_mutex);
    av_frame_unref(m_frame.get());
    av_frame_move_ref(m_frame.get(), frame);
    m_layout = layout;
    m_written = false;
    m_currentLength = layout.size;
    m_locks = 0;
}

// With the default layout the size is 0, so a Lock before the next Reset succeeds without a write
// and reports zero lengths. m_bytes is left allocated for reuse.
void FrameBuffer::Clear() {
    std::lock_guard lock(m_mutex);
    av_frame_unref(m_frame.get());
    m_layout = PictureLayout{};
    m_written = false;
    m_currentLength = 0;
}

// Writes the picture on first use and counts every successful call. The mutex covers only the call
// itself, not later access through the returned pointer. On failure the pointer is null, the count
// is unchanged and m_written stays false, so another Lock tries again.
STDMETHODIMP FrameBuffer::Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) {
    if (ppbBuffer == nullptr) {
        return E_POINTER;
    }
    *ppbBuffer = nullptr;
    std::lock_guard lock(m_mutex);
    if (!m_written) {
        // The exception is turned into an HRESULT because it must not leave a COM method.
        try {
            m_bytes.resize(m_layout.size);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (m_layout.size != 0 && !WritePicture(*m_frame, m_layout, m_bytes.data())) {
            return E_OUTOFMEMORY;
        }
        m_written = true;
    }
    ++m_locks;
    *ppbBuffer = m_bytes.data();
    if (pcbMaxLength != nullptr) {
        *pcbMaxLength = m_layout.size;
    }
    if (pcbCurrentLength != nullptr) {
        *pcbCurrentLength = m_currentLength;
    }
    return S_OK;
}

// Only lowers the count; the bytes stay for the next Lock. Changes made through a locked pointer
// are not carried back to the frame that GetFrame returns.
STDMETHODIMP FrameBuffer::Unlock() {
    std::lock_guard lock(m_mutex);
    if (m_locks == 0) {
        return MF_E_INVALIDREQUEST;
    }
    --m_locks;
    return S_OK;
}

STDMETHODIMP FrameBuffer::GetCurrentLength(DWORD* pcbCurrentLength) {
    if (pcbCurrentLength == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(m_mutex);
    *pcbCurrentLength = m_currentLength;
    return S_OK;
}

// The limit is the layout's size, known from Reset on, so this works before the bytes exist. The
// value holds until the next Reset or Clear.
STDMETHODIMP FrameBuffer::SetCurrentLength(DWORD cbCurrentLength) {
    std::lock_guard lock(m_mutex);
    if (cbCurrentLength > m_layout.size) {
        return E_INVALIDARG;
    }
    m_currentLength = cbCurrentLength;
    return S_OK;
}

STDMETHODIMP FrameBuffer::GetMaxLength(DWORD* pcbMaxLength) {
    if (pcbMaxLength == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(m_mutex);
    *pcbMaxLength = m_layout.size;
    return S_OK;
}

// The buffer keeps ownership, and the same AVFrame object serves every picture: a later Reset or
// Clear changes what the returned pointer shows. A caller that needs the picture longer has to
// take its own reference.
STDMETHODIMP_(const AVFrame*) FrameBuffer::GetFrame() {
    std::lock_guard lock(m_mutex);
    return m_frame.get();
}

}  // namespace Platform::Transforms::Detail
