// Turns the transform's decoded video samples into host frames. The transform driver makes one
// converter per output media type (Create) and converts every output sample with it.
//
// Two kinds of sample are taken. A sample whose single buffer is the platform's frame buffer
// (the transform provided it and it holds the decoded picture) becomes a host frame over that
// same picture, by reference, without copying a pixel, when the picture is in the output type's
// pixel format and size. Any other sample (and such a picture in another layout, 10-bit planar
// under a P010 type for instance) is read as one contiguous picture in the output type's layout
// (NV12, I420, P010, I422, I444, I210 or I410 with MF_MT_DEFAULT_STRIDE; the planar ones with
// chroma planes of that stride divided by the horizontal subsampling) and copied into a new host
// frame, so that every frame matches the format UpdateFormatCodec reports (yuv422p, yuv444p,
// yuv422p10le and yuv444p10le for the full-chroma subtypes).
#pragma once

#include <cstdint>
#include <memory>

#include <boost/intrusive_ptr.hpp>
#include <boost/rational.hpp>

#include "Platform/MediaFoundation.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"
#include "Quorlen/PixFmt.h"
#include "Quorlen/Proc/IDataVideo.h"

namespace Quorlen::Proc::MediaFoundation::MF2FF {

class MFSample2Video {
  public:
    // A converter for samples of the output type. The frame size comes from MF_MT_FRAME_SIZE, or
    // from format when the type lacks it; the host frames hold its visible part, the type's
    // MF_MT_MINIMUM_DISPLAY_APERTURE when it has one that lies inside the frame, else the whole
    // frame. Throws
    // std::invalid_argument for a null type and MFException for a type it cannot convert (other
    // subtype, no size, a stride too small).
    static std::unique_ptr<MFSample2Video> Create(
        const boost::intrusive_ptr<Conf::IFormatCodecVideo>& format, IMFMediaType* type);

    // A new host frame of the sample: time = sample time / 10 (microseconds; NO_TIME when the
    // sample has none); duration = sample duration / 10, else one frame period of the type's
    // frame rate, else NO_TIME; key frame from MFSampleExtension_CleanPoint (a picture taken by
    // reference keeps the decoder's flag when the sample does not say); field mode 0
    // (progressive), 1 (top field first) or 2 (bottom field first) from
    // MFSampleExtension_Interlaced and MFSampleExtension_BottomFieldFirst, or from the type's
    // MF_MT_INTERLACE_MODE when the sample does not say; packet count 2 when the platform's
    // PLATFORM_MFSampleExtension_InputSampleCount says the picture came as two field packets, 1
    // otherwise (also when absent); repeat count 1 with MFSampleExtension_RepeatFirstField (a
    // sample that says 0 clears a repeated first field, not a frame doubling or tripling).
    // Empty when the sample holds no buffer.
    // Throws std::invalid_argument for a null sample, MFException for a buffer smaller than one
    // picture, CodecException for a failed buffer call.
    boost::intrusive_ptr<IDataVideo> Convert(IMFSample* sample) const;

    // Writes the output's width, height, pixel format and, when the type has one, frame rate
    // into format. Throws std::invalid_argument for an empty format.
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecVideo>& format) const;

    // The host frames' size (the visible part).
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    PixFmt GetPixelFormat() const { return m_pixelFormat; }
    // Bytes from one luma line to the next in a contiguous picture.
    int GetStride() const { return m_stride; }
    // Bytes of one contiguous picture (the whole frame size).
    int64_t GetPictureSize() const;
    // How many pictures Convert copied (those it could not take by reference).
    uint64_t GetCopyCount() const { return m_copies; }

  private:
    MFSample2Video() = default;

    boost::intrusive_ptr<IDataVideo> CopyPicture(IMFSample* sample) const;
    int FieldMode(IMFSample* sample) const;

    // The whole picture as the transform lays it out (MF_MT_FRAME_SIZE), and the part of it that
    // becomes the host frame (the display aperture; the whole picture when it has none).
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    int m_left = 0;
    int m_top = 0;
    int m_width = 0;
    int m_height = 0;
    PixFmt m_pixelFormat = PIX_FMT_NONE;
    int m_stride = 0;
    boost::rational<int64_t> m_frameRate{0, 1};
    boost::rational<int> m_pixelAspect{0, 1};
    int m_typeFieldMode = FIELD_MODE_PROGRESSIVE;
    // FFmpeg's AVColorRange for MF_MT_VIDEO_NOMINAL_RANGE (full 0-255, limited 16-235); 0 when
    // the type does not say. The frames' pixel formats carry no range (YUV 4:2:0 whatever the
    // range), so without it full-range pictures would read as limited.
    int m_colorRange = 0;
    mutable uint64_t m_copies = 0;
};

}  // namespace Quorlen::Proc::MediaFoundation::MF2FF
