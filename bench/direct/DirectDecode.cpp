// The yardstick for whole-process timing of `qdecode FILE --format null`: the smallest program
// that decodes the same stream with libavformat and libavcodec alone, with the thread count the
// road gives the transform and the same output (audio converted to interleaved float by
// swresample, video pictures taken by reference), and throws the result away.
//
//   DirectDecode [--audio | --video] FILE
//
// Picks the file's best stream of the kind (video by default, as qdecode does); prints the item
// count on standard error. Exit status 1 when the file cannot be decoded.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace {

int Fail(const char* what, const char* path) {
    std::fprintf(stderr, "DirectDecode: %s: %s\n", what, path);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool audio = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--audio") == 0) {
            audio = true;
        } else if (std::strcmp(argv[i], "--video") == 0) {
            audio = false;
        } else {
            path = argv[i];
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr, "usage: DirectDecode [--audio | --video] FILE\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0) {
        return Fail("cannot open", path);
    }
    if (avformat_find_stream_info(format, nullptr) < 0) {
        return Fail("no stream information", path);
    }
    const int index = av_find_best_stream(format, audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO,
                                          -1, -1, nullptr, 0);
    if (index < 0) {
        return Fail("no such stream", path);
    }
    const AVStream* stream = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (context == nullptr || avcodec_parameters_to_context(context, stream->codecpar) < 0) {
        return Fail("no decoder", path);
    }
    context->pkt_timebase = stream->time_base;
    // What the road's transforms use: the hardware threads (at most 8) for H.265, libavcodec's
    // automatic count otherwise.
    context->thread_count = stream->codecpar->codec_id == AV_CODEC_ID_HEVC
                                ? std::min(static_cast<int>(std::thread::hardware_concurrency()), 8)
                                : 0;
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        return Fail("cannot open the decoder", path);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwrContext* resampler = nullptr;
    std::vector<float> pcm;
    long items = 0;
    bool failed = false;
    const auto receive = [&] {
        while (!failed && avcodec_receive_frame(context, frame) == 0) {
            ++items;
            if (audio) {
                if (resampler == nullptr &&
                    (swr_alloc_set_opts2(&resampler, &frame->ch_layout, AV_SAMPLE_FMT_FLT,
                                         frame->sample_rate, &frame->ch_layout,
                                         static_cast<AVSampleFormat>(frame->format),
                                         frame->sample_rate, 0, nullptr) < 0 ||
                     swr_init(resampler) < 0)) {
                    failed = true;
                }
                if (!failed) {
                    pcm.resize(static_cast<size_t>(frame->nb_samples) *
                               frame->ch_layout.nb_channels);
                    uint8_t* target[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
                    swr_convert(resampler, target, frame->nb_samples,
                                const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
                }
            }
            av_frame_unref(frame);
        }
    };
    while (!failed && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(context, packet);
            receive();
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    receive();
    std::fprintf(stderr, "%ld %s\n", items, audio ? "blocks" : "pictures");
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return failed ? Fail("cannot convert the samples", path) : 0;
}
