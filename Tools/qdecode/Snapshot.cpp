#include "qdecode/Snapshot.h"

#include <memory>
#include <string>

#ifndef _WIN32
#include <dlfcn.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/Throw.h"
#include "qdecode/MediaBytes.h"

namespace Quorlen::Tools {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    QUORLEN_THROW(Quorlen::Exception, "cannot make a PNG image: " + what);
}

// The scaler's functions qdecode calls. Elsewhere than on Windows libswscale is loaded when the
// first picture is converted rather than with the program: a library the program starts with is
// one more object in nearly every symbol look-up of the hundred-odd libraries FFmpeg brings, and
// only --snapshot needs it (the platform loads it with the plug-in anyway, so this finds it there).
struct Scaler {
    decltype(&sws_getContext) getContext = nullptr;
    decltype(&sws_freeContext) freeContext = nullptr;
    decltype(&sws_getColorspaceDetails) getColorspaceDetails = nullptr;
    decltype(&sws_setColorspaceDetails) setColorspaceDetails = nullptr;
    decltype(&sws_getCoefficients) getCoefficients = nullptr;
    decltype(&sws_scale) scale = nullptr;
};

#ifdef _WIN32
Scaler LoadScaler() {
    return {sws_getContext,           sws_freeContext,     sws_getColorspaceDetails,
            sws_setColorspaceDetails, sws_getCoefficients, sws_scale};
}
#else
template <typename Function>
void Find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr) {
        Fail(std::string("libswscale has no ") + name);
    }
}

Scaler LoadScaler() {
    // The major version qdecode was compiled against, as the link would have named it.
    const char* const file = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);  // kept to the end of the process
    if (library == nullptr) {
        const char* error = dlerror();
        Fail(std::string("cannot load ") + file + ": " + (error != nullptr ? error : "?"));
    }
    Scaler scaler;
    Find(library, "sws_getContext", scaler.getContext);
    Find(library, "sws_freeContext", scaler.freeContext);
    Find(library, "sws_getColorspaceDetails", scaler.getColorspaceDetails);
    Find(library, "sws_setColorspaceDetails", scaler.setColorspaceDetails);
    Find(library, "sws_getCoefficients", scaler.getCoefficients);
    Find(library, "sws_scale", scaler.scale);
    return scaler;
}
#endif

const Scaler& TheScaler() {
    static const Scaler scaler = LoadScaler();  // a failed load throws and is tried again
    return scaler;
}

struct SwsDeleter {
    void operator()(SwsContext* context) const { TheScaler().freeContext(context); }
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
    const Scaler& sws = TheScaler();
    std::unique_ptr<SwsContext, SwsDeleter> scaler(sws.getContext(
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
    sws.getColorspaceDetails(scaler.get(), &inverse, &sourceFull, &table, &destinationFull,
                             &brightness, &contrast, &saturation);
    const Conf::ColorSpace colour = frame.GetColorSpace();
    const int* coefficients = sws.getCoefficients(colour.matrix);
    if (colour.range == AVCOL_RANGE_JPEG || colour.range == AVCOL_RANGE_MPEG) {
        sourceFull = colour.range == AVCOL_RANGE_JPEG ? 1 : 0;
    }
    sws.setColorspaceDetails(scaler.get(), coefficients, sourceFull, coefficients, destinationFull,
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
    if (sws.scale(scaler.get(), source, sourceStrides, 0, height, out->data, out->linesize) !=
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
