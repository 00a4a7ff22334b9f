// Format description of a compressed (or raw) video stream.
#pragma once

#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>
#include <boost/rational.hpp>

#include "Quorlen/Conf/ColorSpace.h"
#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/PixFmt.h"

namespace Quorlen::Conf {

// Values of IFormatCodecVideo::GetFieldOrder: FFmpeg's AVFieldOrder numbers.
enum FieldOrder : int {
    FIELD_ORDER_UNKNOWN = 0,
    FIELD_ORDER_PROGRESSIVE = 1,
    FIELD_ORDER_TT = 2,  // top field coded and shown first
    FIELD_ORDER_BB = 3,  // bottom coded and shown first
    FIELD_ORDER_TB = 4,  // top coded first, bottom shown first
    FIELD_ORDER_BT = 5,  // bottom coded first, top shown first
};

class IFormatCodecVideo : public virtual IFormatCodec {
  public:
    // FFmpeg codec names.
    static inline const std::string CODEC_ID_H264 = "h264";
    static inline const std::string CODEC_ID_H265 = "hevc";
    static inline const std::string CODEC_ID_MPEG2 = "mpeg2video";
    static inline const std::string CODEC_ID_MPEG4 = "mpeg4";
    static inline const std::string CODEC_ID_VC1 = "vc1";
    static inline const std::string CODEC_ID_WMV3 = "wmv3";
    static inline const std::string CODEC_ID_MJPEG = "mjpeg";
    static inline const std::string CODEC_ID_VP8 = "vp8";
    static inline const std::string CODEC_ID_VP9 = "vp9";
    static inline const std::string CODEC_ID_AV1 = "av1";
    static inline const std::string CODEC_ID_RAWVIDEO = "rawvideo";

    // Frames per second; 0/1 when unknown.
    virtual boost::rational<int64_t> GetFrameRate() const = 0;
    virtual void SetFrameRate(const boost::rational<int64_t>& rate) = 0;
    // Pixel format of the decoded pictures; PIX_FMT_NONE (-1) when unknown.
    virtual PixFmt GetPixelFormat() const = 0;
    virtual void SetPixelFormat(PixFmt format) = 0;
    virtual int GetWidth() const = 0;
    virtual void SetWidth(int width) = 0;
    virtual int GetHeight() const = 0;
    virtual void SetHeight(int height) = 0;
    // Width / height of one pixel; 0/1 when unknown.
    virtual boost::rational<int64_t> GetSampleAspectRatio() const = 0;
    virtual void SetSampleAspectRatio(const boost::rational<int64_t>& sar) = 0;
    // A FieldOrder value.
    virtual int GetFieldOrder() const = 0;
    virtual void SetFieldOrder(int order) = 0;
    virtual ColorSpace GetColorSpace() const = 0;
    virtual void SetColorSpace(const ColorSpace& colorSpace) = 0;
    // An independent copy (extradata copied).
    virtual boost::intrusive_ptr<IFormatCodecVideo> Clone() const = 0;
};

}  // namespace Quorlen::Conf
