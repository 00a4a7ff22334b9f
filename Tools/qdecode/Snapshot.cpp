#include "qdecode/Snapshot.h"

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/Throw.h"
#include "qdecode/MediaBytes.h"

namespace Quorlen::Tools {

namespace {

struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

[[noreturn]] void Fail(const std::string& what) {
    QUORLEN_THROW(Quorlen::Exception, "cannot make a PNG image: " + what);
}

// The picture in RGB, converted as ffmpeg's scale filter converts it for a PNG output: the
// program's default bicubic scaler, the colour matrix the picture states (BT.601 when it states
// none) and its range, from the range the picture states or the pixel format's own.
std::unique_ptr<AVFrame, FrameDeleter> ToRgb(const Proc::IDataVideo& frame) {
    const PixFmt planar = PlanarFormatOf(frame.GetPixelFormat());
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(planar);
    if (planar == PIX_FMT_NONE || desc == nullptr) {
        const char* name = av_get_pix_fmt_name(frame.GetPixelFormat());
        Fail(std::string("no conversion for pictures in ") + (name != nullptr ? name : "?"));
    }
    // The planar form is what libavcodec decodes to; the scaler then takes the same path as for
    // ffmpeg's own pictures (NV12 and P010 would take other ones).
    std::vector<uint8_t> bytes;
    AppendPlanarPicture(frame, bytes);
    const int width = frame.GetWidth();
    const int height = frame.GetHeight();
    uint8_t* source[4] = {};
    int sourceStrides[4] = {};
    if (av_image_fill_arrays(source, sourceStrides, bytes.data(), planar, width, height, 1) < 0) {
        Fail("bad picture geometry");
    }
    const AVPixelFormat rgb = desc->comp[0].depth > 8 ? AV_PIX_FMT_RGB48BE : AV_PIX_FMT_RGB24;
    std::unique_ptr<SwsContext, SwsDeleter> scaler(sws_getContext(
        width, height, planar, width, height, rgb, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) {
        Fail("no conversion to RGB");
    }
    int* inverse = nullptr;
    int* table = nullptr;
    int sourceFull = 0;
    int destinationFull = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    sws_getColorspaceDetails(scaler.get(), &inverse, &sourceFull, &table, &destinationFull,
                             &brightness, &contrast, &saturation);
    const Conf::ColorSpace colour = frame.GetColorSpace();
    const int* coefficients = sws_getCoefficients(colour.matrix);
    if (colour.range == AVCOL_RANGE_JPEG || colour.range == AVCOL_RANGE_MPEG) {
        sourceFull = colour.range == AVCOL_RANGE_JPEG ? 1 : 0;
    }
    sws_setColorspaceDetails(scaler.get(), coefficients, sourceFull, coefficients, destinationFull,
                             brightness, contrast, saturation);

    std::unique_ptr<AVFrame, FrameDeleter> out(av_frame_alloc());
    if (!out) {
        Fail("out of memory");
    }
    out->format = rgb;
    out->width = width;
    out->height = height;
    if (av_frame_get_buffer(out.get(), 0) < 0) {
        Fail("out of memory");
    }
    if (sws_scale(scaler.get(), source, sourceStrides, 0, height, out->data, out->linesize) !=
        height) {
        Fail("the conversion to RGB failed");
    }
    const boost::rational<int> sar = frame.GetSampleAspectRatio();
    if (sar.numerator() > 0 && sar.denominator() > 0) {
        out->sample_aspect_ratio = AVRational{sar.numerator(), sar.denominator()};
    }
    return out;
}

}  // namespace

std::vector<uint8_t> EncodePng(const Proc::IDataVideo& frame) {
    const std::unique_ptr<AVFrame, FrameDeleter> rgb = ToRgb(frame);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr) {
        Fail("libavcodec has no PNG encoder");
    }
    std::unique_ptr<AVCodecContext, CodecDeleter> encoder(avcodec_alloc_context3(codec));
    if (!encoder) {
        Fail("out of memory");
    }
    encoder->width = rgb->width;
    encoder->height = rgb->height;
    encoder->pix_fmt = static_cast<AVPixelFormat>(rgb->format);
    encoder->time_base = AVRational{1, 25};
    encoder->sample_aspect_ratio = rgb->sample_aspect_ratio;
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0) {
        Fail("the PNG encoder does not open");
    }
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!packet || avcodec_send_frame(encoder.get(), rgb.get()) < 0 ||
        avcodec_receive_packet(encoder.get(), packet.get()) < 0) {
        Fail("the PNG encoder failed");
    }
    return std::vector<uint8_t>(packet->data, packet->data + packet->size);
}

}  // namespace Quorlen::Tools
