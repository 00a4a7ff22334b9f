/*
 * Builds and holds the description of a video codec format: frame rate, pixel format, size, sample
 * aspect ratio, field order and colour space. The second Create checks the FFmpeg parameters and
 * hands them to Read, which turns unknown or out-of-range values into neutral defaults before they
 * are stored. The object then serves callers through plain getters and setters, Compare and
 * ToString. Copies are made through the interface's getters, so they do not depend on which class
 * implements the source.
 */
#include "Quorlen/Conf/FormatCodecVideoFF.h"

#include <sstream>
#include <stdexcept>

#include "FormatCodecBase.h"
#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Throw.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace Quorlen::Conf {

namespace {

// FFmpeg's 0/0 and other unknown rates become 0/1; boost::rational has no zero denominator.
boost::rational<int64_t> ToRational(AVRational value) {
    if (value.den == 0 || value.num == 0) {
        return {0, 1};
    }
    // boost::rational reduces the fraction and keeps the denominator positive, so 50/2 is stored
    // as 25/1 and equal rates compare equal.
    return {value.num, value.den};
}

// Takes a plain int because SetFieldOrder stores whatever it is given. Read stores AV_FIELD_*
// values that are matched here against FIELD_ORDER_*, so both sets must keep the same numbering.
const char* FieldOrderName(int order) {
    switch (order) {
        case FIELD_ORDER_PROGRESSIVE:
            return "progressive";
        case FIELD_ORDER_TT:
            return "top first";
        case FIELD_ORDER_BB:
            return "bottom first";
        case FIELD_ORDER_TB:
            return "top coded first, bottom shown first";
        case FIELD_ORDER_BT:
            return "bottom coded first, top shown first";
        default:
            return "unknown field order";
    }
}

class FormatCodecVideoImpl final : public Detail::FormatCodecBase<IFormatCodecVideo> {
  public:
    FormatCodecVideoImpl() = default;
    // Copying is possible only through the constructor that takes the interface, which Clone uses.
    FormatCodecVideoImpl(const FormatCodecVideoImpl&) = delete;
    FormatCodecVideoImpl& operator=(const FormatCodecVideoImpl&) = delete;

    // A deep copy of other's fields.
    explicit FormatCodecVideoImpl(const IFormatCodecVideo& other) {
        // A new field has to be added here, in Read and in Compare, or clones and comparisons will
        // silently miss it.
        CopyCodecFields(other);
        m_frameRate = other.GetFrameRate();
        m_pixelFormat = other.GetPixelFormat();
        m_width = other.GetWidth();
        m_height = other.GetHeight();
        m_sampleAspectRatio = other.GetSampleAspectRatio();
        m_fieldOrder = other.GetFieldOrder();
        m_colorSpace = other.GetColorSpace();
    }

    // Overwrites all fields. It does not look at codec_type, so the caller must have made sure
    // that the parameters describe video.
    void Read(const AVCodecParameters& parameters, const std::string& containerName,
              AVRational frameRate) {
        ReadCodecFields(parameters, containerName);
        m_frameRate = ToRational(frameRate);
        // AVCodecParameters keeps the format as a plain int, with -1 for unknown. The range is
        // checked before the cast so that no value outside the enumeration reaches m_pixelFormat.
        m_pixelFormat = parameters.format >= 0 && parameters.format < AV_PIX_FMT_NB
                            ? static_cast<PixFmt>(parameters.format)
                            : PIX_FMT_NONE;
        m_width = parameters.width;
        m_height = parameters.height;
        m_sampleAspectRatio = ToRational(parameters.sample_aspect_ratio);
        // AVFieldOrder has no count constant, so the limit is one past its last value,
        // AV_FIELD_BT.
        m_fieldOrder = FFmpeg::EnumInRange(FFmpeg::EnumFieldValue(parameters.field_order),
                                           AVFieldOrder(AV_FIELD_BT + 1), AV_FIELD_UNKNOWN);
        m_colorSpace = FFmpeg::ValidColorSpace(parameters.color_space, parameters.color_range,
                                               parameters.color_primaries, parameters.color_trc);
    }

    // Equality is exact, without tolerance: 30000/1001 and 30/1 differ. A format that is not a
    // video format fails the cast and compares unequal instead of throwing.
    bool Compare(const IFormat& other) const override {
        const auto* video = dynamic_cast<const IFormatCodecVideo*>(&other);
        return video != nullptr && CompareCodecFields(*video) &&
               m_frameRate == video->GetFrameRate() && m_pixelFormat == video->GetPixelFormat() &&
               m_width == video->GetWidth() && m_height == video->GetHeight() &&
               m_sampleAspectRatio == video->GetSampleAspectRatio() &&
               m_fieldOrder == video->GetFieldOrder() && m_colorSpace == video->GetColorSpace();
    }

    // After the common codec fields the text reads like ", 1920x1080, yuv420p, 25/1 fps, SAR 1:1,
    // progressive". The colour space is not printed, so two formats that Compare tells apart can
    // give the same text.
    std::string ToString() const override {
        std::ostringstream out;
        out << "video ";
        PrintCodecFields(out);
        out << ", " << m_width << "x" << m_height;
        // The name is null for PIX_FMT_NONE, and a null char pointer must not be streamed.
        const char* format = av_get_pix_fmt_name(m_pixelFormat);
        out << ", " << (format == nullptr ? "no pixel format" : format);
        out << ", " << m_frameRate.numerator() << "/" << m_frameRate.denominator() << " fps";
        // A zero numerator marks an unknown ratio, which is left out.
        if (m_sampleAspectRatio.numerator() != 0) {
            out << ", SAR " << m_sampleAspectRatio.numerator() << ":"
                << m_sampleAspectRatio.denominator();
        }
        out << ", " << FieldOrderName(m_fieldOrder);
        return out.str();
    }

    Proc::MediaType GetMediaType() const override { return Proc::MediaType::Video; }

    boost::rational<int64_t> GetFrameRate() const override { return m_frameRate; }
    void SetFrameRate(const boost::rational<int64_t>& rate) override { m_frameRate = rate; }
    PixFmt GetPixelFormat() const override { return m_pixelFormat; }
    void SetPixelFormat(PixFmt format) override { m_pixelFormat = format; }
    int GetWidth() const override { return m_width; }
    void SetWidth(int width) override { m_width = width; }
    int GetHeight() const override { return m_height; }
    void SetHeight(int height) override { m_height = height; }
    boost::rational<int64_t> GetSampleAspectRatio() const override { return m_sampleAspectRatio; }
    void SetSampleAspectRatio(const boost::rational<int64_t>& sar) override {
        m_sampleAspectRatio = sar;
    }
    int GetFieldOrder() const override { return m_fieldOrder; }
    void SetFieldOrder(int order) override { m_fieldOrder = order; }
    ColorSpace GetColorSpace() const override { return m_colorSpace; }
    void SetColorSpace(const ColorSpace& colorSpace) override { m_colorSpace = colorSpace; }

    boost::intrusive_ptr<IFormatCodecVideo> Clone() const override {
        // The cast selects the constructor that takes the interface; plain *this would pick the
        // deleted copy constructor.
        return new FormatCodecVideoImpl(static_cast<const IFormatCodecVideo&>(*this));
    }

  private:
    // 0/1 stands for an unknown rate, the same value ToRational gives.
    boost::rational<int64_t> m_frameRate{0, 1};
    PixFmt m_pixelFormat = PIX_FMT_NONE;
    int m_width = 0;
    int m_height = 0;
    boost::rational<int64_t> m_sampleAspectRatio{0, 1};
    int m_fieldOrder = FIELD_ORDER_UNKNOWN;
    ColorSpace m_colorSpace;
};

}  // namespace

boost::intrusive_ptr<IFormatCodecVideo> FormatCodecVideoFF::Create() {
    return new FormatCodecVideoImpl();
}

boost::intrusive_ptr<IFormatCodecVideo> FormatCodecVideoFF::Create(
    const AVCodecParameters* parameters, const std::string& containerName, AVRational frameRate) {
    if (parameters == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "parameters is NULL.");
    }
    if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) {
        QUORLEN_THROW_STD(std::invalid_argument, "parameters do not describe video.");
    }
    // The pointer has the concrete type because Read is called on the implementation, and it frees
    // the object if Read throws.
    boost::intrusive_ptr<FormatCodecVideoImpl> format(new FormatCodecVideoImpl());
    format->Read(*parameters, containerName, frameRate);
    return format;
}

}  // namespace Quorlen::Conf
