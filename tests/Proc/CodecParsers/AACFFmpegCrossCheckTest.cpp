// The AAC utilities against FFmpeg, which no one here wrote: real streams made at test time with
// libavcodec's AAC encoder, framed by libavformat's ADTS muxer, read back by libavcodec's ADTS
// header parser and converted by its aac_adtstoasc bit-stream filter. Our ADTS headers must be
// byte for byte the muxer's (it writes adts_buffer_fullness 0x7FF, as we do, so every byte is
// compared), and we must read every header FFmpeg reads.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AACTestUtil.h"

extern "C" {
#include <libavcodec/adts_parser.h>
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace Quorlen::Proc::CodecParsers::Test {
namespace {

// Compares the project's AAC header conversions with FFmpeg's in both directions. Encode produces
// an AudioSpecificConfig and raw packets, MuxADTS frames them into memory, and SplitFrames cuts
// the result into frames that the tests set against the project's own output. Two tests use real
// encoder output, one uses hand-written configurations with a PCE, and the last walks through
// header field values without any stream. The helpers report trouble with EXPECT and carry on, so
// a test has to ASSERT on what they return before it indexes into it. The small deleters tie
// FFmpeg's objects to unique_ptr.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
// FFmpeg's free functions take the address of a pointer and null it. Here that is the deleter's
// own parameter, so nothing outside is changed.
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct BSFFree {
    void operator()(AVBSFContext* b) const { av_bsf_free(&b); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// What one encoder run leaves behind. If the encoder is not found or does not open, extradata and
// packets stay empty, and the callers check for that.
struct Encoded {
    // The AudioSpecificConfig, kept outside the packets because the packets carry no ADTS header.
    Bytes extradata;
    // FFmpeg's profile number, one less than the MPEG-4 object type: LC is 1 here and object type
    // 2 in the config.
    int profile = 0;
    int sampleRate = 0;
    std::vector<PacketPtr> packets;
    AVRational timeBase{1, 1};
};

struct EncodeCase {
    const char* name;
    int sampleRate;
    const char* layout;
    int profile;
    // Makes the encoder describe the channels in a program config element even where the table has
    // an entry for the layout, as it has for stereo.
    bool forcePCE;
    uint8_t channelConfig;  // what the standard's table gives for the layout, 0 with a PCE
};

std::string AvError(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof(text));
    return text;
}

// Encodes eight frames of a tone (a different one on each channel) with libavcodec's encoder.
Encoded Encode(const EncodeCase& c) {
    Encoded result;
    // Chosen by name to get libavcodec's own encoder; a lookup by codec id could return another
    // AAC encoder built into the library.
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    EXPECT_NE(codec, nullptr);
    if (!codec) {
        return result;
    }
    std::unique_ptr<AVCodecContext, CodecContextFree> ctx(avcodec_alloc_context3(codec));
    ctx->sample_rate = c.sampleRate;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    EXPECT_EQ(av_channel_layout_from_string(&ctx->ch_layout, c.layout), 0) << c.layout;
    ctx->profile = c.profile;
    // 32 kbit/s for each channel, so 64000 for stereo and 192000 for 5.1. The layout must be set
    // before this line.
    ctx->bit_rate = 32000 * ctx->ch_layout.nb_channels;
    // One tick is one sample, which lets pts below simply count samples.
    ctx->time_base = AVRational{1, c.sampleRate};
    // The global header flag asks for the configuration in extradata. Bit-exact mode keeps the
    // library's identification out of the stream.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_BITEXACT;
    ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (c.forcePCE) {
        // Private options are read when the codec opens, so this has to come before avcodec_open2.
        // Its result is not checked here, but a PCE case expects channel configuration 0 and would
        // fail if the option had no effect.
        av_opt_set_int(ctx->priv_data, "aac_pce", 1, 0);
    }
    const int opened = avcodec_open2(ctx.get(), codec, nullptr);
    EXPECT_EQ(opened, 0) << AvError(opened);
    if (opened < 0) {
        return result;
    }
    // Taken only after opening, because that is when the encoder writes its extradata and settles
    // its parameters.
    result.extradata.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
    result.profile = ctx->profile;
    result.sampleRate = ctx->sample_rate;
    result.timeBase = ctx->time_base;

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    int64_t pts = 0;
    // Collects whatever packets are ready and stops when the encoder wants more input or is
    // finished. Each clone holds its own reference to the data, so the one working packet can be
    // emptied and reused.
    auto drain = [&] {
        while (avcodec_receive_packet(ctx.get(), packet.get()) == 0) {
            result.packets.emplace_back(av_packet_clone(packet.get()));
            av_packet_unref(packet.get());
        }
    };
    for (int n = 0; n < 8; ++n) {
        // The encoder sets frame_size when it opens. The number of packets need not equal the
        // eight frames, as the encoder delays its output; the tests therefore compare with
        // packets.size().
        frame->nb_samples = ctx->frame_size;
        frame->format = ctx->sample_fmt;
        frame->sample_rate = ctx->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        // The buffer size is derived from the sample count, format and channel layout, so all
        // three must be set first. They are set again in each round because av_frame_unref resets
        // the frame.
        EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
        for (int ch = 0; ch < ctx->ch_layout.nb_channels; ++ch) {
            // The format is planar, with one plane of floats per channel. The data array has eight
            // plane pointers, just enough for 7.1, the widest layout used here.
            float* samples = reinterpret_cast<float*>(frame->data[ch]);
            for (int i = 0; i < frame->nb_samples; ++i) {
                // Time runs on from pts instead of restarting at zero, so the tone has no jump at
                // a frame boundary.
                const double t = double(pts + i) / c.sampleRate;
                // Channel 0 gets 220 Hz, channel 1 gets 440 Hz, and so on up to 1760 Hz for the
                // eighth.
                samples[i] = float(0.3 * std::sin(2 * M_PI * (220.0 * (ch + 1)) * t));
            }
        }
        frame->pts = pts;
        pts += frame->nb_samples;
        EXPECT_EQ(avcodec_send_frame(ctx.get(), frame.get()), 0);
        // The encoder holds its own reference if it still needs the samples. The frame must be
        // empty again before the next av_frame_get_buffer, or the old buffer would leak.
        av_frame_unref(frame.get());
        drain();
    }
    // A null frame starts flushing; without it and the second drain the packets still held in the
    // encoder would be lost.
    avcodec_send_frame(ctx.get(), nullptr);
    drain();
    return result;
}

// Write callback for the muxer's output; opaque is the Bytes to append to. Returning the full size
// tells FFmpeg that everything was written.
int AppendToVector(void* opaque, uint8_t* data, int size) {
    auto* out = static_cast<Bytes*>(opaque);
    out->insert(out->end(), data, data + size);
    return size;
}

// The muxer's output for the packets, or the error it gave.
struct Muxed {
    int error = 0;
    Bytes bytes;
};

// Runs the ADTS muxer in memory. A refusal by avformat_write_header is returned in `error` for the
// caller to judge, with bytes left as they are; later failures are reported on the spot. The
// headers are built from extradata, while sampleRate and channels only fill in the stream
// parameters.
Muxed MuxADTS(const Bytes& extradata, int sampleRate, int channels,
              const std::vector<PacketPtr>& packets, AVRational timeBase) {
    Muxed result;
    AVFormatContext* oc = nullptr;
    EXPECT_EQ(avformat_alloc_output_context2(&oc, nullptr, "adts", nullptr), 0);
    // Frees the context on every way out, together with the stream and the extradata attached to
    // it.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(
        oc, [](AVFormatContext* f) { avformat_free_context(f); });
    AVStream* stream = avformat_new_stream(oc, nullptr);
    stream->time_base = timeBase;
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = sampleRate;
    av_channel_layout_default(&par->ch_layout, channels);
    // Must come from FFmpeg's allocator, since the context frees it. The zeroed padding is there
    // for bit readers that read past the end.
    par->extradata =
        static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(par->extradata, extradata.data(), extradata.size());
    par->extradata_size = static_cast<int>(extradata.size());

    const int bufferSize = 4096;
    // Also from FFmpeg's allocator, because the I/O context may replace this buffer with another.
    auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
    AVIOContext* io =
        avio_alloc_context(buffer, bufferSize, 1, &result.bytes, nullptr, AppendToVector, nullptr);
    oc->pb = io;
    // Marks pb as supplied by the caller, so libavformat does not try to close it.
    oc->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;

    result.error = avformat_write_header(oc, nullptr);
    if (result.error >= 0) {
        for (const PacketPtr& p : packets) {
            // The stream index and the timestamps are changed on a clone, as the tests still
            // compare against the original packets.
            PacketPtr copy(av_packet_clone(p.get()));
            copy->stream_index = 0;
            // Writing the header may have given the stream another time base, so the conversion
            // uses the value it has now.
            av_packet_rescale_ts(copy.get(), timeBase, stream->time_base);
            EXPECT_EQ(av_write_frame(oc, copy.get()), 0);
        }
        EXPECT_EQ(av_write_trailer(oc), 0);
    }
    // The flush passes the last buffered bytes to result.bytes and has to precede the frees. The
    // buffer is freed through io, since it may no longer be the one allocated above, and
    // avio_context_free does not free it.
    avio_flush(io);
    av_freep(&io->buffer);
    avio_context_free(&io);
    // The guard still has to free oc, which must not be left pointing at the freed I/O context.
    oc->pb = nullptr;
    return result;
}

// Splits ADTS frames by their frame_length.
std::vector<Bytes> SplitFrames(const Bytes& stream) {
    std::vector<Bytes> frames;
    size_t at = 0;
    // Seven bytes is the smallest ADTS header, and the length field lies within them.
    while (at + 7 <= stream.size()) {
        // The 13-bit length is spread over three bytes: two bits, eight bits and three bits.
        // Length 2061 is stored as 1, 1 and 5, which gives 2048 + 8 + 5. It counts the header as
        // well as the payload.
        const size_t length = (size_t(stream[at + 3] & 3) << 11) | (size_t(stream[at + 4]) << 3) |
                              (stream[at + 5] >> 5);
        // A length below 7 could not even cover the header, and zero would keep the loop in place
        // for ever.
        if (length < 7 || at + length > stream.size()) {
            ADD_FAILURE() << "bad frame length at " << at;
            break;
        }
        frames.emplace_back(stream.begin() + at, stream.begin() + at + length);
        at += length;
    }
    // Fails as well when a tail too short for a header is left over.
    EXPECT_EQ(at, stream.size());
    return frames;
}

// FFmpeg's public ADTS header parser over a padded copy (its bit reader may read ahead).
int FFmpegParse(const Bytes& header, uint32_t* samples, uint8_t* frames) {
    Bytes padded(header);
    padded.resize(header.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    return av_adts_header_parse(padded.data(), samples, frames);
}

// The extradata that aac_adtstoasc makes from the first ADTS frame.
Bytes FFmpegADTSToASC(const Bytes& frame) {
    const AVBitStreamFilter* filter = av_bsf_get_by_name("aac_adtstoasc");
    EXPECT_NE(filter, nullptr);
    AVBSFContext* raw = nullptr;
    EXPECT_EQ(av_bsf_alloc(filter, &raw), 0);
    std::unique_ptr<AVBSFContext, BSFFree> bsf(raw);
    // The filter checks the codec id in av_bsf_init, so the input parameters have to be filled in
    // before it.
    bsf->par_in->codec_type = AVMEDIA_TYPE_AUDIO;
    bsf->par_in->codec_id = AV_CODEC_ID_AAC;
    EXPECT_EQ(av_bsf_init(bsf.get()), 0);
    PacketPtr in(av_packet_alloc());
    EXPECT_EQ(av_new_packet(in.get(), static_cast<int>(frame.size())), 0);
    std::memcpy(in->data, frame.data(), frame.size());
    EXPECT_EQ(av_bsf_send_packet(bsf.get(), in.get()), 0);
    PacketPtr out(av_packet_alloc());
    EXPECT_EQ(av_bsf_receive_packet(bsf.get(), out.get()), 0);
    size_t size = 0;
    // The filter learns the configuration from the first packet, after init, and so attaches it to
    // the output packet as side data. The output parameters are used only if there is none.
    const uint8_t* side = av_packet_get_side_data(out.get(), AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (side) {
        return Bytes(side, side + size);
    }
    return Bytes(bsf->par_out->extradata, bsf->par_out->extradata + bsf->par_out->extradata_size);
}

boost::intrusive_ptr<IDataPacket> ToDataPacket(const AVPacket* p) {
    // Works on a clone, so the packet passed in stays with its owner.
    return DataPacketFF::Create(av_packet_clone(p), MediaType::Audio, p->pts, p->dts, p->duration);
}

// The rates include both ends of the sampling index table, 96000 at index 0 and 7350 at index 12.
// Channel configuration equals the channel count up to 6, but 7 stands for the eight channels of
// 7.1.
const EncodeCase kEncodeCases[] = {
    {"lc_mono_7350", 7350, "mono", FF_PROFILE_AAC_LOW, false, 1},
    {"lc_mono_8000", 8000, "mono", FF_PROFILE_AAC_LOW, false, 1},
    {"lc_stereo_22050", 22050, "stereo", FF_PROFILE_AAC_LOW, false, 2},
    {"lc_stereo_44100", 44100, "stereo", FF_PROFILE_AAC_LOW, false, 2},
    {"lc_stereo_96000", 96000, "stereo", FF_PROFILE_AAC_LOW, false, 2},
    {"lc_5.1_48000", 48000, "5.1", FF_PROFILE_AAC_LOW, false, 6},
    {"lc_5.1_32000", 32000, "5.1", FF_PROFILE_AAC_LOW, false, 6},
    {"lc_7.1_48000", 48000, "7.1", FF_PROFILE_AAC_LOW, false, 7},
    {"main_stereo_44100", 44100, "stereo", FF_PROFILE_AAC_MAIN, false, 2},
    // Channel layouts written with a program config element.
    {"lc_stereo_pce_48000", 48000, "stereo", FF_PROFILE_AAC_LOW, true, 0},
    {"lc_5.1_pce_44100", 44100, "5.1", FF_PROFILE_AAC_LOW, true, 0},
    {"lc_quad_pce_16000", 16000, "quad", FF_PROFILE_AAC_LOW, true, 0},
};

// Takes each case through the whole circle: config to ADTS header, header onto the packet, header
// parsed and removed again, and the first frame turned back into a config.
TEST(AACAgainstFFmpeg, HeadersFromExtradataAreTheMuxersByteForByte) {
    // The log level is global to FFmpeg; this keeps the encoder's warnings out of the test output.
    av_log_set_level(AV_LOG_ERROR);
    for (const EncodeCase& c : kEncodeCases) {
        SCOPED_TRACE(c.name);
        const Encoded enc = Encode(c);
        ASSERT_FALSE(enc.packets.empty());
        const int channels = [&] {
            AVChannelLayout layout{};
            av_channel_layout_from_string(&layout, c.layout);
            return layout.nb_channels;
        }();

        // The encoder's description, read and converted by us.
        const AudioSpecificConfig asc =
            DataToAudioSpecificConfig(enc.extradata.data(), enc.extradata.size());
        EXPECT_EQ(asc.objectType, enc.profile + 1);
        EXPECT_EQ(asc.sampleRate, static_cast<uint32_t>(c.sampleRate));
        EXPECT_EQ(asc.samplingIndex, SampleRateToSamplingIndex(c.sampleRate));
        EXPECT_EQ(asc.channelConfig, c.channelConfig);
        // Configuration 0 means that the layout is described by a PCE, so the two must go
        // together.
        EXPECT_EQ(asc.pce != nullptr, c.channelConfig == 0);
        // The encoder appends the backward-compatible SBR signalling (syncExtensionType 0x2B7,
        // sbrPresentFlag 0), which the record does not keep; what comes before it is ours.
        const Bytes ourASC = ToBytes(AudioSpecificConfigToData(asc));
        // Guards the slice of extradata taken in the next comparison.
        ASSERT_LE(ourASC.size(), enc.extradata.size());
        EXPECT_EQ(ToHex(ourASC),
                  ToHex(Bytes(enc.extradata.begin(), enc.extradata.begin() + ourASC.size())));
        // Made from the full extradata, appended signalling included, so the conversion has to
        // cope with trailing bytes. It serves as a template for all frames, in which only the
        // length changes.
        const auto ourHeader = ASCtoADTS(ToBlob(enc.extradata));

        const Muxed muxed =
            MuxADTS(enc.extradata, c.sampleRate, channels, enc.packets, enc.timeBase);
        ASSERT_EQ(muxed.error, 0) << AvError(muxed.error);
        const std::vector<Bytes> frames = SplitFrames(muxed.bytes);
        ASSERT_EQ(frames.size(), enc.packets.size());

        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const Bytes& frame = frames[i];
            const AVPacket* packet = enc.packets[i].get();
            // Everything the muxer put in front of the payload: 7 bytes for a plain header, more
            // when a PCE follows it.
            const size_t headerSize = frame.size() - static_cast<size_t>(packet->size);
            ASSERT_GE(frame.size(), static_cast<size_t>(packet->size));
            const Bytes ffHeader(frame.begin(), frame.begin() + headerSize);

            // FFmpeg's muxer writes the PCE in front of the first frame only.
            const bool withPCE = headerSize > 7;
            EXPECT_EQ(withPCE, c.channelConfig == 0 && i == 0);
            const Bytes ours =
                ToBytes(SetADTSFrameLength(ourHeader, static_cast<unsigned>(frame.size())));
            // Our header always has the PCE behind it when the config has one, while later frames
            // carry only the first 7 bytes. So just headerSize bytes are compared.
            EXPECT_EQ(ToHex(Bytes(ours.begin(), ours.begin() + headerSize)), ToHex(ffHeader));
            if (withPCE) {
                // In the first frame the sizes must match too; otherwise surplus bytes of ours
                // would be cut off above and go unnoticed.
                EXPECT_EQ(ours.size(), headerSize);
            }
            // The whole frame, as InsertADTSHeader makes it.
            const auto framed = InsertADTSHeader(ToDataPacket(packet), ourHeader, withPCE);
            EXPECT_EQ(ToHex(PayloadOf(framed)), ToHex(frame));

            // FFmpeg's header parser and ours agree on the header.
            uint32_t samples = 0;
            uint8_t rawBlocks = 0;
            EXPECT_EQ(FFmpegParse(frame, &samples, &rawBlocks), 0);
            // The parser reports the number of raw data blocks, not the header field, which holds
            // one less. Each block stands for 1024 samples.
            EXPECT_EQ(rawBlocks, 1);
            EXPECT_EQ(samples, 1024u);
            const ADTSHeader h = DataToADTSHeader(frame.data(), frame.size());
            EXPECT_EQ(h.objectType, enc.profile + 1);
            EXPECT_EQ(h.sampleRate, static_cast<uint32_t>(c.sampleRate));
            EXPECT_EQ(h.channelConfig, c.channelConfig);
            EXPECT_EQ(h.protectionAbsent, 1);
            // In later frames of a PCE case the configuration is still 0 but no PCE follows, so
            // h.pce has to be null there.
            EXPECT_EQ(h.pce != nullptr, withPCE);
            if (withPCE) {
                EXPECT_EQ(ToHex(ToBytes(h.pce)), ToHex(ToBytes(asc.pce)));
            }
            // A PCE counts as part of the header, so this size is also where the payload starts.
            EXPECT_EQ(GetADTSHeaderSize(frame.data(), frame.size()), headerSize);

            // Taking the header off gives the encoder's packet back.
            const auto bare = RemoveADTSHeader(ToDataPacket(framed->GetAVPacket()));
            EXPECT_EQ(ToHex(PayloadOf(bare)), ToHex(ToBytes(packet->data, packet->size)));
        }

        // Back to an AudioSpecificConfig: ours and aac_adtstoasc's from the first frame.
        const Bytes ffASC = FFmpegADTSToASC(frames[0]);
        EXPECT_EQ(ToHex(ToBytes(ADTStoASC(ToBlob(frames[0])))), ToHex(ffASC));
        // Both results lack the SBR signalling at the end of the encoder's extradata, so they are
        // compared with ourASC and not with enc.extradata.
        EXPECT_EQ(ToHex(ffASC), ToHex(ourASC));
    }
}

// FFmpeg's muxer carries LTP (object type 4) as ADTS profile 3; our conversion keeps to object
// types 1 to 3 and refuses it, but reads the frames FFmpeg writes.
TEST(AACAgainstFFmpeg, LTPFramesReadButLTPIsNotConvertedToADTS) {
    av_log_set_level(AV_LOG_ERROR);
    const EncodeCase c{"ltp_stereo_48000", 48000, "stereo", FF_PROFILE_AAC_LTP, false, 2};
    const Encoded enc = Encode(c);
    // Empty extradata means the encoder did not open, and nothing below could be tested.
    ASSERT_FALSE(enc.extradata.empty());
    EXPECT_EQ(DataToAudioSpecificConfig(enc.extradata.data(), enc.extradata.size()).objectType, 4);
    EXPECT_QUORLEN_THROW(ASCtoADTS(ToBlob(enc.extradata)),
                         "Given MPEG-4 AOT is not allowed in ADTS");

    const Muxed muxed = MuxADTS(enc.extradata, 48000, 2, enc.packets, enc.timeBase);
    ASSERT_EQ(muxed.error, 0) << AvError(muxed.error);
    const std::vector<Bytes> frames = SplitFrames(muxed.bytes);
    ASSERT_EQ(frames.size(), enc.packets.size());
    for (const Bytes& frame : frames) {
        uint32_t samples = 0;
        uint8_t blocks = 0;
        EXPECT_EQ(FFmpegParse(frame, &samples, &blocks), 0);
        const ADTSHeader h = DataToADTSHeader(frame.data(), frame.size());
        // The two-bit profile field holds 3, and the object type is one more.
        EXPECT_EQ(h.objectType, 4);
        EXPECT_EQ(h.sampleRate, 48000u);
        EXPECT_EQ(h.channelConfig, 2);
        // Written back as it was read (profile 3), frame length apart.
        const auto back =
            SetADTSFrameLength(ADTSHeaderToData(h), static_cast<unsigned>(frame.size()));
        // Comparing with exactly 7 bytes also shows that nothing was added after the fixed header.
        EXPECT_EQ(ToHex(ToBytes(back)), ToHex(Bytes(frame.begin(), frame.begin() + 7)));
    }
}

// Made-up extradata with channel configuration 0 and a PCE that needs fill bits in both places
// (PCE B), framed by FFmpeg's muxer without an encoder: the PCE's fill must sit where FFmpeg
// puts it, at the raw data block's byte boundary.
TEST(AACAgainstFFmpeg, MadeUpPCEIsPlacedAsTheMuxerPlacesIt) {
    const struct {
        const char* name;
        const char* asc;
    } cases[] = {
        {"pce_a", "11 80 04 C8 05 00 01 08 80 00"},
        {"pce_b", "11 80 15 04 40 25 08 EC 02 50 18 02 68 69"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes asc = Hex(c.asc);
        av_log_set_level(AV_LOG_ERROR);
        std::vector<PacketPtr> packets;
        for (int i = 0; i < 2; ++i) {
            PacketPtr p(av_packet_alloc());
            ASSERT_EQ(av_new_packet(p.get(), 5), 0);
            // The payload is arbitrary: the muxer puts a header in front of it without decoding
            // it.
            std::memcpy(p->data, Hex("21 10 04 05 60").data(), 5);
            // Timestamps 0 and 1024 in a time base of 1/48000, one AAC frame apart.
            p->pts = p->dts = i * 1024;
            p->duration = 1024;
            packets.push_back(std::move(p));
        }
        const Muxed muxed = MuxADTS(asc, 48000, 6, packets, AVRational{1, 48000});
        ASSERT_EQ(muxed.error, 0) << AvError(muxed.error);
        const std::vector<Bytes> frames = SplitFrames(muxed.bytes);
        ASSERT_EQ(frames.size(), 2u);
        const auto framed =
            InsertADTSHeader(ToDataPacket(packets[0].get()), ASCtoADTS(ToBlob(asc)), true);
        // The first frame is the one with the PCE, hence the `true` passed to InsertADTSHeader
        // above.
        EXPECT_EQ(ToHex(PayloadOf(framed)), ToHex(frames[0]));
        // Both conversions must return the configuration unchanged, so fill bits put in the wrong
        // place would show here too.
        EXPECT_EQ(ToHex(FFmpegADTSToASC(frames[0])), ToHex(asc));
        EXPECT_EQ(ToHex(ToBytes(ADTStoASC(ToBlob(frames[0])))), ToHex(asc));
    }
}

// Every combination of the header's fields, read by FFmpeg's parser and by ours. FFmpeg refuses
// the reserved indices 13 and 14, which we read with rate 0; we refuse a CRC with more than one
// raw data block, whose positions FFmpeg's parser does not read either. Otherwise both accept
// the same headers.
TEST(AACAgainstFFmpeg, WeReadEveryHeaderFFmpegReads) {
    // 2 * 4 * 16 * 8 * 6 * 4 = 24576 headers in all.
    for (unsigned protectionAbsent = 0; protectionAbsent <= 1; ++protectionAbsent) {
        for (unsigned profile = 0; profile <= 3; ++profile) {
            for (unsigned index = 0; index <= 15; ++index) {
                for (unsigned cc = 0; cc <= 7; ++cc) {
                    // 0 and 6 are too short for any header, 7 is a bare header, 9 leaves room for
                    // a CRC, and 8191 is the largest 13-bit value. Only 7 bytes are passed in, so
                    // the larger lengths also show that a header is accepted without its payload.
                    for (unsigned length : {0u, 6u, 7u, 9u, 1000u, 8191u}) {
                        for (unsigned blocks = 0; blocks <= 3; ++blocks) {
                            Bytes h(7);
                            h[0] = 0xFF;
                            h[1] = static_cast<uint8_t>(0xF0 | protectionAbsent);
                            // Profile 1, index 4 and channel configuration 2 give 0x40 | 0x10 | 0
                            // = 0x50. The low two bits of the configuration go into the next byte,
                            // as 0x80.
                            h[2] = static_cast<uint8_t>((profile << 6) | (index << 2) | (cc >> 2));
                            h[3] = static_cast<uint8_t>(((cc & 3) << 6) | (length >> 11));
                            h[4] = static_cast<uint8_t>(length >> 3);
                            // The cast drops the bits already stored in h[3]: 8191 >> 3 is 1023,
                            // which becomes 0xFF. For 1000 the three length bytes hold 0, 0x7D and
                            // 0x1F.
                            h[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
                            // The low five bits here and the upper six of h[6] are the buffer
                            // fullness, all ones as in the muxer's headers.
                            h[6] = static_cast<uint8_t>(0xFC | blocks);
                            uint32_t samples = 0;
                            uint8_t frames = 0;
                            const bool ffmpeg = FFmpegParse(h, &samples, &frames) == 0;
                            const bool ours =
                                !Catch([&] { DataToADTSHeader(h.data(), h.size()); }).threw;
                            // FFmpeg's verdict is the rule, and the branches below state the two
                            // departures from it. Index 15 has no branch, so there both parsers
                            // must agree.
                            bool expected = ffmpeg;
                            if (index == 13 || index == 14) {
                                // FFmpeg's refusal says nothing about the other fields here, so
                                // our conditions are written out: a length of at least 7, and no
                                // CRC unless there is a single block.
                                expected = length >= 7 && (protectionAbsent || blocks == 0);
                                EXPECT_FALSE(ffmpeg);
                            } else if (!protectionAbsent && blocks > 0 && ffmpeg) {
                                expected = false;
                            }
                            EXPECT_EQ(ours, expected) << ToHex(h) << " ffmpeg " << ffmpeg;
                            if (ffmpeg) {
                                // A field value of 3 means four blocks and 4096 samples.
                                EXPECT_EQ(frames, blocks + 1);
                                EXPECT_EQ(samples, 1024u * (blocks + 1));
                            }
                            if (ours) {
                                // Parsed a second time because the call inside Catch only showed
                                // whether it throws and dropped the result.
                                const ADTSHeader r = DataToADTSHeader(h.data(), h.size());
                                EXPECT_EQ(r.objectType, profile + 1);
                                EXPECT_EQ(r.samplingIndex, index);
                                EXPECT_EQ(r.channelConfig, cc);
                                EXPECT_EQ(r.protectionAbsent, protectionAbsent);
                            }
                            // Stops at the first bad header, since one broken rule would otherwise
                            // be reported for thousands of combinations.
                            if (HasFailure()) {
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace Quorlen::Proc::CodecParsers::Test
