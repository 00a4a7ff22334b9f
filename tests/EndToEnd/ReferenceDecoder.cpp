/*
 * Decodes one audio or video stream of a file straight through libavformat and libavcodec, giving
 * results that other decoding can be compared with. Both entry points build a Decoder, which opens
 * the file and codec in its constructor, and pass Run a callback that turns each frame into an MD5
 * and picture data, or into appended PCM. Run reads the input to its end, so a Decoder serves one
 * pass. Failures that are checked throw std::runtime_error, and the unique_ptr deleters release
 * what was opened by then.
 */
#include "ReferenceDecoder.h"

#include <cstring>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include "Quorlen/FFmpeg/Helpers.h"

namespace Quorlen::Tests {

namespace {

// These deleters take the pointer by value because the FFmpeg free functions want its address and
// null it; what gets nulled is the local copy.
struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
    throw std::runtime_error("reference decoder: " + path + ": " + what);
}

class Decoder {
  public:
    Decoder(const std::string& path, AVMediaType type, int index) : m_path(path) {
        AVFormatContext* input = nullptr;
        if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) {
            Fail(path, "cannot open");
        }
        // Owned from here on, so a Fail further down still closes the file.
        m_input.reset(input);
        if (avformat_find_stream_info(input, nullptr) < 0) {
            Fail(path, "no stream information");
        }
        int seen = 0;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            // The type test comes first, so seen counts matching streams only: with video, audio,
            // audio, asking for audio index 1 picks stream 2.
            if (input->streams[i]->codecpar->codec_type == type && seen++ == index) {
                m_stream = input->streams[i];
                break;
            }
        }
        if (m_stream == nullptr) {
            Fail(path, "no such stream");
        }
        const AVCodec* codec = avcodec_find_decoder(m_stream->codecpar->codec_id);
        if (codec == nullptr) {
            Fail(path, "no decoder");
        }
        m_codec.reset(avcodec_alloc_context3(codec));
        avcodec_parameters_to_context(m_codec.get(), m_stream->codecpar);
        // Gives the decoder the unit of the packet times, which it needs when it has to adjust
        // them, as when trimming audio samples.
        m_codec->pkt_timebase = m_stream->time_base;
        m_codec->thread_count = 1;
        if (avcodec_open2(m_codec.get(), codec, nullptr) < 0) {
            Fail(path, "cannot open the decoder");
        }
    }

    // Calls onFrame for every decoded frame, in output order, then drains.
    template <class OnFrame>
    void Run(OnFrame onFrame) {
        std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
        std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
        // Takes frames until the decoder has none ready, since one packet may yield none or
        // several. The frame is unreferenced after each callback, so onFrame must copy what it
        // wants to keep.
        auto receive = [&] {
            while (avcodec_receive_frame(m_codec.get(), frame.get()) == 0) {
                onFrame(*frame, Time(*frame));
                av_frame_unref(frame.get());
            }
        };
        while (av_read_frame(m_input.get(), packet.get()) >= 0) {
            if (packet->stream_index == m_stream->index) {
                // Corrupt packets are skipped as a player would; the tests use clean files.
                avcodec_send_packet(m_codec.get(), packet.get());
                receive();
            }
            av_packet_unref(packet.get());
        }
        // A null packet starts draining; without it the frames still held back, for reordering for
        // example, would be lost.
        avcodec_send_packet(m_codec.get(), nullptr);
        receive();
    }

    // On the file's time line, as the host's file source presents it: the container's clock
    // less the file's start.
    int64_t Time(const AVFrame& frame) const {
        // A frame without a time gives INT64_MIN. Otherwise, in a 1/90000 time base, 135000
        // becomes 1500000 microseconds, and a file start of 1400000 leaves 100000.
        const int64_t ts = frame.best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) {
            return INT64_MIN;
        }
        const int64_t start = Quorlen::FFmpeg::FileStartTime(*m_input);
        return av_rescale_q(ts, m_stream->time_base, AVRational{1, 1000000}) - start;
    }

  private:
    std::string m_path;
    std::unique_ptr<AVFormatContext, InputCloser> m_input;
    std::unique_ptr<AVCodecContext, CodecCloser> m_codec;
    // Points into m_input, which owns the stream, so it must not be used after the input is
    // closed.
    AVStream* m_stream = nullptr;
};

std::string Hex(const uint8_t digest[16]) {
    static const char hex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        // High four bits first: byte 0xa7 becomes "a7".
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    return text;
}

std::string PlanarMd5(const std::string& path, const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // Packed formats with several components are refused; single-component ones such as grey pass,
    // as they have just one plane to hash.
    if (desc == nullptr ||
        ((desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 && desc->nb_components != 1)) {
        Fail(path, std::string("not a planar picture: ") + av_get_pix_fmt_name(format));
    }
    std::unique_ptr<AVMD5, decltype(&av_free)> md5(av_md5_alloc(), &av_free);
    av_md5_init(md5.get());
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
        const int bytes = av_image_get_linesize(format, frame.width, plane);
        // Planes 1 and 2 may be subsampled vertically, rounding up: 1081 rows in 4:2:0 give 541
        // chroma rows. Luma and an alpha plane keep the full height.
        const int rows = (plane == 1 || plane == 2)
                             ? AV_CEIL_RSHIFT(frame.height, desc->log2_chroma_h)
                             : frame.height;
        for (int row = 0; row < rows; ++row) {
            // Steps by linesize but hashes only the visible bytes, so row padding cannot change
            // the digest.
            av_md5_update(md5.get(),
                          frame.data[plane] + static_cast<ptrdiff_t>(row) * frame.linesize[plane],
                          static_cast<size_t>(bytes));
        }
    }
    uint8_t digest[16];
    av_md5_final(md5.get(), digest);
    return Hex(digest);
}

}  // namespace

std::vector<ReferencePicture> DecodeReferenceVideo(const std::string& path, int index) {
    Decoder decoder(path, AVMEDIA_TYPE_VIDEO, index);
    std::vector<ReferencePicture> pictures;
    decoder.Run([&](const AVFrame& frame, int64_t time) {
        // top_field_first counts only when the frame is marked interlaced.
        const int fieldMode = !frame.interlaced_frame ? 0 : frame.top_field_first ? 1 : 2;
        pictures.push_back(ReferencePicture{time, frame.width, frame.height, frame.format,
                                            PlanarMd5(path, frame), fieldMode, frame.repeat_pict});
    });
    return pictures;
}

ReferenceAudio DecodeReferenceAudio(const std::string& path, int index, int outputFormat) {
    Decoder decoder(path, AVMEDIA_TYPE_AUDIO, index);
    ReferenceAudio audio;
    std::unique_ptr<SwrContext, SwrFree> swr;
    decoder.Run([&](const AVFrame& frame, int64_t time) {
        const auto in = static_cast<AVSampleFormat>(frame.format);
        const AVSampleFormat out = av_get_packed_sample_fmt(
            outputFormat < 0 ? in : static_cast<AVSampleFormat>(outputFormat));
        // The first frame sets the format, with rate 0 meaning none seen yet; later frames must
        // match its rate and channel count.
        if (audio.sampleRate == 0) {
            audio.sampleRate = frame.sample_rate;
            audio.channels = frame.ch_layout.nb_channels;
            audio.sampleFormat = out;
        }
        if (frame.sample_rate != audio.sampleRate ||
            frame.ch_layout.nb_channels != audio.channels) {
            Fail(path, "audio format changes");
        }
        audio.blockTimes.push_back(time);
        audio.blockSamples.push_back(frame.nb_samples);
        const int bytes = av_get_bytes_per_sample(out);
        // For example, 1024 stereo samples of 16 bits take 1024 * 2 * 2 = 4096 bytes.
        const size_t size = static_cast<size_t>(frame.nb_samples) * audio.channels * bytes;
        const size_t start = audio.pcm.size();
        audio.pcm.resize(start + size);
        // Taken after the resize, which may move the buffer.
        uint8_t* dst = audio.pcm.data() + start;
        if (av_get_packed_sample_fmt(in) == out) {
            // Packing only: copy the samples channel by channel into place.
            const bool planar = av_sample_fmt_is_planar(in) != 0;
            for (int i = 0; i < frame.nb_samples; ++i) {
                for (int ch = 0; ch < audio.channels; ++ch) {
                    // For sample 3, channel 1 of 16-bit stereo, planar input is read at byte 6 of
                    // plane 1, interleaved input at byte (3 * 2 + 1) * 2 = 14.
                    const uint8_t* src =
                        planar ? frame.extended_data[ch] + static_cast<size_t>(i) * bytes
                               : frame.extended_data[0] +
                                     (static_cast<size_t>(i) * audio.channels + ch) * bytes;
                    std::memcpy(dst, src, static_cast<size_t>(bytes));
                    dst += bytes;
                }
            }
            // Ends this frame's callback only; decoding goes on.
            return;
        }
        // Made at the first frame that needs another sample type, then reused.
        if (!swr) {
            SwrContext* context = nullptr;
            // A shallow copy: swresample only reads the layout.
            AVChannelLayout layout = frame.ch_layout;
            if (swr_alloc_set_opts2(&context, &layout, out, frame.sample_rate, &layout, in,
                                    frame.sample_rate, 0, nullptr) < 0 ||
                swr_init(context) < 0) {
                // Not yet owned by swr, so it is freed by hand before Fail throws.
                swr_free(&context);
                Fail(path, "cannot convert samples");
            }
            swr.reset(context);
        }
        uint8_t* outPlanes[1] = {dst};
        // Input and output rates are equal, so as many samples must come out as went in; an error
        // code, being negative, fails the same test.
        if (swr_convert(swr.get(), outPlanes, frame.nb_samples,
                        const_cast<const uint8_t**>(frame.extended_data),
                        frame.nb_samples) != frame.nb_samples) {
            Fail(path, "sample conversion lost samples");
        }
    });
    return audio;
}

}  // namespace Quorlen::Tests
