// Decoded pictures in the layouts of the video output types (I420, NV12, P010 for 4:2:0; I422,
// I444, I210, I410 for full chroma), and the media buffer that carries a picture by reference
// until someone locks it.
#pragma once

#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "DecoderTransform.h"
#include "Platform/Extensions.h"
#include "Platform/Transforms/FrameBuffer.h"

namespace Platform::Transforms::Detail {

// The contiguous layout of one picture of an output type: the luma plane with `stride` bytes a
// row, then the chroma plane(s) of chromaRows rows: one interleaved plane of `stride` bytes a row
// (NV12, P010), or Cb then Cr of chromaStride bytes a row (the planar subtypes). The stride is
// the width rounded up to even, times the bytes of a sample, so that the chroma planes of I420,
// I422 and I210 have half of it; 4:4:4 chroma planes have all of it.
struct PictureLayout {
    GUID subtype = GUID_NULL;
    int width = 0;
    int height = 0;
    int stride = 0;
    int chromaStride = 0;
    int chromaRows = 0;
    DWORD size = 0;
};
PictureLayout MakePictureLayout(REFGUID subtype, int width, int height);

// The output subtypes that hold pictures of a pixel format without loss, the preferred one
// first. 4:2:0 (and gray, which gains neutral chroma): the native 8-bit layout, then the other
// one; P010 for 9 and 10 bits. 4:2:2 and 4:4:4: I422/I444 for 8 bits, I210/I410 for 9 and 10.
// Empty for every other format (more than 10 bits, other chroma layouts, alpha, RGB, hardware
// formats): such pictures are refused, not converted.
std::vector<GUID> SubtypesFor(AVPixelFormat format);

// Whether every plane the picture's format and size describe lies inside one of its reference-
// counted buffers. A decoder can label a picture with one format while its buffers hold another
// (libavcodec's AV1 decoder over libdav1d does when a stream's sequence header changes the format
// under frame threads); such a picture cannot be read safely. False for a picture without
// buffers or with an unknown format.
bool PlanesLieInBuffers(const AVFrame& frame);

// Writes the picture into `target` (layout.size bytes) in the layout. False when the
// conversion could not be set up (out of memory, a pixel format libswscale does not read).
bool WritePicture(const AVFrame& frame, const PictureLayout& layout, BYTE* target);

// IMFMediaBuffer over a reference to a decoded picture (see IPlatformFrameBuffer).
class FrameBuffer final : public ComObject<IMFMediaBuffer, IPlatformFrameBuffer> {
  public:
    // Throws std::bad_alloc.
    FrameBuffer();
    ~FrameBuffer() override;

    // Takes over the reference of `frame` (which is left empty) and forgets the previous one.
    void Reset(AVFrame* frame, const PictureLayout& layout);
    // Lets go of the picture while the buffer waits for reuse.
    void Clear();

    STDMETHODIMP Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override;
    STDMETHODIMP Unlock() override;
    STDMETHODIMP GetCurrentLength(DWORD* pcbCurrentLength) override;
    STDMETHODIMP SetCurrentLength(DWORD cbCurrentLength) override;
    STDMETHODIMP GetMaxLength(DWORD* pcbMaxLength) override;
    STDMETHODIMP_(const AVFrame*) GetFrame() override;

  private:
    std::mutex m_mutex;
    FramePtr m_frame;
    PictureLayout m_layout;
    std::vector<BYTE> m_bytes;  // the locked form, kept for the next picture's
    bool m_written = false;
    DWORD m_currentLength = 0;
    int m_locks = 0;
};

}  // namespace Platform::Transforms::Detail
