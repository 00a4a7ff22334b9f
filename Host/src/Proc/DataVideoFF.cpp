/*
 * Wraps an AVFrame in a reference-counted picture whose time, duration, packet count and filler
 * mark are kept beside the frame, not in it. Create references the caller's frame and Adopt takes
 * it over; both go through Make, which validates the frame and sees that it owns its pixels.
 * CreateBySize allocates a new picture instead. Buffers may be shared with other frames, so pixels
 * are to be written through GetWritableData, which separates them first.
 */
#include "Quorlen/Proc/DataVideoFF.h"

#include <memory>
#include <stdexcept>

#include "FFmpegObjects.h"
#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Throw.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace Quorlen::Proc {

namespace {

using FFmpeg::FramePtr;

// The pixel format's description when the host can handle its pictures in memory.
const AVPixFmtDescriptor* MemoryFormat(int format) {
    // Checked as an int first: an out-of-range value is no AVPixelFormat at all.
    if (format < 0 || format >= AV_PIX_FMT_NB) {
        return nullptr;
    }
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    // A value in range can still have no description. Hardware formats are refused because their
    // data pointers do not lead to pixels in memory.
    if (description == nullptr || (description->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0) {
        return nullptr;
    }
    return description;
}

// Throws unless the frame has a positive size, a format with pixels in memory and a pointer for
// each plane of that format. NV12 has two planes, so data[0] and data[1] must be set and data[2]
// is not looked at.
void CheckVideoFrame(const AVFrame* frame) {
    if (frame == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "frame is NULL.");
    }
    if (frame->width <= 0 || frame->height <= 0 || MemoryFormat(frame->format) == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "frame is not a valid video frame.");
    }
    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame->format));
    for (int plane = 0; plane < planes; ++plane) {
        if (frame->data[plane] == nullptr) {
            QUORLEN_THROW_STD(std::invalid_argument, "frame lacks a plane of pixels.");
        }
    }
}

int FieldModeOf(const AVFrame& frame) {
    // The field order means something only for an interlaced frame, so this flag is tested first.
    if (!frame.interlaced_frame) {
        return FIELD_MODE_PROGRESSIVE;
    }
    return frame.top_field_first ? FIELD_MODE_TOP_FIRST : FIELD_MODE_BOTTOM_FIRST;
}

class DataVideoFFImpl final : public RefCounted<IDataVideo> {
  public:
    DataVideoFFImpl(FramePtr frame, int64_t time, int64_t duration, int fieldMode)
        : m_frame(std::move(frame)), m_time(time), m_duration(duration), m_fieldMode(fieldMode) {}

    int64_t GetDuration() const override { return m_duration; }
    void SetDuration(int64_t duration) override { m_duration = duration; }
    int64_t GetTime() const override { return m_time; }
    void SetTime(int64_t time) override { m_time = time; }

    const AVFrame* GetAVFrame() const override { return m_frame.get(); }
    int GetWidth() const override { return m_frame->width; }
    int GetHeight() const override { return m_frame->height; }
    PixFmt GetPixelFormat() const override { return static_cast<PixFmt>(m_frame->format); }
    int GetPlaneCount() const override { return av_pix_fmt_count_planes(GetPixelFormat()); }

    const uint8_t* GetData(int plane) const override {
        CheckPlane(plane);
        return m_frame->data[plane];
    }

    int GetStride(int plane) const override {
        CheckPlane(plane);
        return m_frame->linesize[plane];
    }

    uint8_t* GetWritableData(int plane) override {
        CheckPlane(plane);
        // When the buffers are shared, this moves the picture into new ones. The plane pointer is
        // therefore read after the call, and pointers or strides that a caller got earlier must be
        // fetched again.
        if (av_frame_make_writable(m_frame.get()) < 0) {
            QUORLEN_THROW(Exception, "Can't make picture writable");
        }
        return m_frame->data[plane];
    }

    int GetFieldMode() const override { return m_fieldMode; }

    void SetFieldMode(int mode) override {
        // Whatever value comes in is kept for GetFieldMode, but the frame's own flags can express
        // just the three modes below; with another value they stay as they were.
        m_fieldMode = mode;
        if (mode == FIELD_MODE_PROGRESSIVE || mode == FIELD_MODE_TOP_FIRST ||
            mode == FIELD_MODE_BOTTOM_FIRST) {
            m_frame->interlaced_frame = mode != FIELD_MODE_PROGRESSIVE;
            m_frame->top_field_first = mode == FIELD_MODE_TOP_FIRST;
        }
    }

    bool IsKeyFrame() const override { return m_frame->key_frame != 0; }
    void SetKeyFrame(bool key) override { m_frame->key_frame = key ? 1 : 0; }

    boost::rational<int> GetSampleAspectRatio() const override {
        const AVRational sar = m_frame->sample_aspect_ratio;
        // FFmpeg marks an unknown ratio with a zero numerator, which is returned as 0/1. The test
        // of the denominator also matters because boost::rational throws on zero.
        if (sar.num <= 0 || sar.den <= 0) {
            return {0, 1};
        }
        return {sar.num, sar.den};
    }

    void SetSampleAspectRatio(const boost::rational<int>& sar) override {
        m_frame->sample_aspect_ratio = AVRational{sar.numerator(), sar.denominator()};
    }

    Conf::ColorSpace GetColorSpace() const override {
        return FFmpeg::ValidColorSpace(m_frame->colorspace, m_frame->color_range,
                                       m_frame->color_primaries, m_frame->color_trc);
    }

    // Values FFmpeg does not define become "unspecified".
    void SetColorSpace(const Conf::ColorSpace& colorSpace) override {
        m_frame->colorspace =
            FFmpeg::EnumInRange(colorSpace.matrix, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
        m_frame->color_range =
            FFmpeg::EnumInRange(colorSpace.range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
        m_frame->color_primaries =
            FFmpeg::EnumInRange(colorSpace.primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
        m_frame->color_trc =
            FFmpeg::EnumInRange(colorSpace.transfer, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    }

    int GetPictureType() const override { return m_frame->pict_type; }
    int GetRepeatCount() const override { return m_frame->repeat_pict; }
    int GetPacketCount() const override { return m_packetCount; }
    // Counts below 1 are stored as 1, the value a new picture starts with.
    void SetPacketCount(int count) override { m_packetCount = count < 1 ? 1 : count; }
    void SetRepeatCount(int count) override { m_frame->repeat_pict = count < 0 ? 0 : count; }
    bool IsFiller() const override { return m_filler; }
    void SetFiller(bool filler) override { m_filler = filler; }

    // A shallow clone shares the pixel buffers by reference, a deep one has pixels of its own. The
    // AVFrame itself is separate in both cases, so changing the colour space or key frame mark of
    // one picture leaves the other alone.
    boost::intrusive_ptr<IDataVideo> CloneData(bool deep) const override {
        FramePtr copy(av_frame_alloc());
        if (copy == nullptr) {
            QUORLEN_THROW(Exception, "Can't allocate AVFrame");
        }
        if (!deep) {
            if (av_frame_ref(copy.get(), m_frame.get()) < 0) {
                QUORLEN_THROW(Exception, "Can't reference AVFrame");
            }
        } else {
            // av_frame_get_buffer works out the planes from these three fields, so they must be
            // set before it is called.
            copy->format = m_frame->format;
            copy->width = m_frame->width;
            copy->height = m_frame->height;
            // The order matters: buffers first, then the pixels, then the properties, which
            // av_frame_copy does not bring along. The chain stops at the first call that fails.
            if (av_frame_get_buffer(copy.get(), 0) < 0 ||
                av_frame_copy(copy.get(), m_frame.get()) < 0 ||
                av_frame_copy_props(copy.get(), m_frame.get()) < 0) {
                QUORLEN_THROW(Exception, "Can't copy picture");
            }
        }
        auto* clone = new DataVideoFFImpl(std::move(copy), m_time, m_duration, m_fieldMode);
        // The constructor does not take these two, so without these lines a clone would fall back
        // to their defaults.
        clone->m_packetCount = m_packetCount;
        clone->m_filler = m_filler;
        return clone;
    }

  private:
    void CheckPlane(int plane) const {
        // The bound is the plane count of the format, not the length of the frame's arrays: planar
        // 4:2:0 without alpha accepts 0 to 2 and throws for 3.
        if (plane < 0 || plane >= GetPlaneCount()) {
            QUORLEN_THROW_STD(std::out_of_range, "plane index out of range.");
        }
    }

    FramePtr m_frame;
    int64_t m_time;
    int64_t m_duration;
    int m_fieldMode;
    int m_packetCount = 1;
    bool m_filler = false;
};

boost::intrusive_ptr<IDataVideo> Make(FramePtr frame, int64_t time, int64_t duration) {
    // For Adopt this is the first check and the one that catches null. The frame is already owned
    // here, so a throw frees it.
    CheckVideoFrame(frame.get());
    // Pixels that the frame does not own would outlive their owner here: take a copy.
    if (frame->buf[0] == nullptr && av_frame_make_writable(frame.get()) < 0) {
        QUORLEN_THROW(Exception, "Can't copy picture");
    }
    // Worked out before the call below, where moving the frame into its argument may empty the
    // pointer before another argument is evaluated.
    const int fieldMode = FieldModeOf(*frame);
    return new DataVideoFFImpl(std::move(frame), time, duration, fieldMode);
}

}  // namespace

boost::intrusive_ptr<IDataVideo> DataVideoFF::Create(const AVFrame* frame, int64_t time,
                                                     int64_t duration) {
    CheckVideoFrame(frame);
    FramePtr copy(av_frame_alloc());
    // The caller keeps its own frame. The copy shares its buffers, or gets copied pixels where the
    // source is not reference counted.
    if (copy == nullptr || av_frame_ref(copy.get(), frame) < 0) {
        QUORLEN_THROW(Exception, "Can't reference AVFrame");
    }
    return Make(std::move(copy), time, duration);
}

boost::intrusive_ptr<IDataVideo> DataVideoFF::Adopt(AVFrame* frame, int64_t time,
                                                    int64_t duration) {
    // The frame is owned from this point, so the caller must not free it, even when Make throws.
    return Make(FramePtr(frame), time, duration);
}

boost::intrusive_ptr<IDataVideo> DataVideoFF::CreateBySize(int width, int height, PixFmt format) {
    // Positive sides are not enough: av_image_check_size also refuses sizes whose bytes could not
    // be addressed with an int.
    if (width <= 0 || height <= 0 || MemoryFormat(format) == nullptr ||
        av_image_check_size(width, height, 0, nullptr) < 0) {
        QUORLEN_THROW_STD(std::invalid_argument, "Invalid picture size or pixel format.");
    }
    FramePtr frame(av_frame_alloc());
    if (frame == nullptr) {
        QUORLEN_THROW(Exception, "Can't allocate AVFrame");
    }
    frame->width = width;
    frame->height = height;
    frame->format = format;
    // Alignment 0 lets FFmpeg choose one, so a stride can be larger than the bytes of a row. The
    // pixels are not filled in here; that is left to the caller.
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        QUORLEN_THROW(Exception, "Can't allocate picture");
    }
    // Neither time nor duration is known yet, so both start as NO_TIME for the caller to set.
    return new DataVideoFFImpl(std::move(frame), NO_TIME, NO_TIME, FIELD_MODE_PROGRESSIVE);
}

}  // namespace Quorlen::Proc
