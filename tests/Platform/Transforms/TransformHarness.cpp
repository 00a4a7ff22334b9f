/*
 * Runs a fixture through a registered decoder transform as its client would, and separately
 * through libavcodec, so a test can compare the two. Demux fills a Stream with packets timed in
 * 100 ns units; StartTransform describes it as an input type, activates a decoder and starts a
 * Client on it. Feed and Drain both end in PullOutputs, which renegotiates on a stream change and
 * records each output with checksums. ReferenceDecode makes the same kind of records, using
 * ToLayout for pictures, and ExpectSameOutputs compares them. Start must precede Feed, and Drain
 * must precede Stop if the last outputs matter.
 */
#include "TransformHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include "ForeignSamples.h"
#include "Platform/Transforms/FrameBuffer.h"

using Microsoft::WRL::ComPtr;

namespace TransformTests {

namespace {

// The unit of Media Foundation sample times. Packets, samples and the reference decoder all use
// it, so times compare without further conversion.
constexpr AVRational kHundredNanoseconds = {1, 10000000};

// Rounds to the nearest unit: 3003 ticks of 1/90000 s are 333666.67 units and give 333667. A
// missing timestamp has to be caught first, because rescaling AV_NOPTS_VALUE would yield an
// ordinary-looking number.
int64_t To100ns(int64_t value, AVRational timeBase) {
    return value == AV_NOPTS_VALUE ? kNoTime : av_rescale_q(value, timeBase, kHundredNanoseconds);
}

// Decides which attribute of the input type carries a video codec's extradata: the sequence header
// for these codecs, the user data for the others.
bool UsesSequenceHeader(AVCodecID codec) {
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC ||
           codec == AV_CODEC_ID_MPEG2VIDEO || codec == AV_CODEC_ID_VC1 || codec == AV_CODEC_ID_WMV3;
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves Check alone. The caller
// carries on with its next line, so a failed step is reported but does not stop the sequence.
void Check(HRESULT hr, const char* what) {
    ASSERT_TRUE(SUCCEEDED(hr)) << what << " failed: 0x" << std::hex << static_cast<uint32_t>(hr);
}

// An attribute that is not set reads as 0, so a missing flag and a cleared one are the same to the
// tests.
bool Flag(IMFSample* sample, REFGUID key) {
    return MFGetAttributeUINT32(sample, key, 0) != 0;
}

}  // namespace

// The build may name the fixtures directory by macro. Without it the directory is found from this
// source's own path, which works only while that path still resolves from where the test runs.
std::string FixturePath(const std::string& name) {
#ifdef QUORLEN_FIXTURES_DIR
    return std::string(QUORLEN_FIXTURES_DIR) + "/media/" + name;
#else
    // tests/Platform/Transforms/ -> tests/fixtures/media/
    const std::filesystem::path tests =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    return (tests / "fixtures" / "media" / name).string();
#endif
}

// Takes over the parameters and leaves null behind, so that the two destructors do not free the
// same block.
Stream::Stream(Stream&& other) noexcept
    : parameters(std::exchange(other.parameters, nullptr)),
      frameRate(other.frameRate),
      declareFieldOrder(other.declareFieldOrder),
      packets(std::move(other.packets)) {}

Stream::~Stream() {
    // Accepts a null pointer, which is what a moved-from stream or one whose file did not open
    // has.
    avcodec_parameters_free(&parameters);
}

// Reads one stream of a fixture into memory. A failure is recorded in the test and gives a stream
// without packets, whose parameters may be null, so callers have to check the packets before they
// use it. With annexB, H.264 and HEVC packets are rewritten with start codes; other codecs ignore
// the flag.
Stream Demux(const std::string& fixture, AVMediaType type, bool annexB) {
    Stream stream;
    AVFormatContext* format = nullptr;
    const std::string path = FixturePath(fixture);
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return stream;
    }
    AVBSFContext* filter = nullptr;
    AVPacket* packet = av_packet_alloc();
    // Shared by each exit after the file is open. The filter is still null on some of them, which
    // av_bsf_free allows.
    auto finish = [&] {
        av_packet_free(&packet);
        av_bsf_free(&filter);
        avformat_close_input(&format);
    };
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, type, -1, -1, nullptr, 0)
                          : -1;
    if (index < 0) {
        ADD_FAILURE() << "no stream of the type in " << fixture;
        finish();
        return stream;
    }
    AVStream* source = format->streams[index];
    // The average rate is preferred; the stream's base rate stands in when the container gives no
    // average.
    stream.frameRate =
        source->avg_frame_rate.num > 0 ? source->avg_frame_rate : source->r_frame_rate;
    stream.parameters = avcodec_parameters_alloc();
    avcodec_parameters_copy(stream.parameters, source->codecpar);
    const AVCodecID codec = source->codecpar->codec_id;
    if (annexB && (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC)) {
        const AVBitStreamFilter* annexBFilter =
            av_bsf_get_by_name(codec == AV_CODEC_ID_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb");
        if (annexBFilter == nullptr || av_bsf_alloc(annexBFilter, &filter) < 0) {
            ADD_FAILURE() << "no Annex B filter";
            finish();
            return stream;
        }
        // The filter reads its input parameters and time base in av_bsf_init, so both must be set
        // before that call.
        avcodec_parameters_copy(filter->par_in, source->codecpar);
        filter->time_base_in = source->time_base;
        if (av_bsf_init(filter) < 0) {
            ADD_FAILURE() << "cannot start the Annex B filter";
            finish();
            return stream;
        }
    }
    // Copies the bytes, so the packet can be unreferenced straight afterwards. A duration of 0
    // means unknown to libavformat and becomes kNoTime, not a zero length.
    auto keep = [&](const AVPacket& p) {
        Packet kept;
        kept.data.assign(p.data, p.data + p.size);
        kept.time = To100ns(p.pts, source->time_base);
        kept.duration = p.duration > 0 ? To100ns(p.duration, source->time_base) : kNoTime;
        kept.key = (p.flags & AV_PKT_FLAG_KEY) != 0;
        stream.packets.push_back(std::move(kept));
    };
    // Empties the filter after each packet sent, since it may refuse another while output is
    // waiting. It reuses the packet variable, which av_bsf_send_packet has left blank.
    auto drainFilter = [&] {
        while (av_bsf_receive_packet(filter, packet) == 0) {
            keep(*packet);
            av_packet_unref(packet);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        // The file's other streams are read too; their packets must be unreferenced here or their
        // data would leak.
        if (packet->stream_index != index) {
            av_packet_unref(packet);
            continue;
        }
        if (filter != nullptr) {
            av_bsf_send_packet(filter, packet);  // takes the reference
            drainFilter();
        } else {
            keep(*packet);
            av_packet_unref(packet);
        }
    }
    if (filter != nullptr) {
        // A null packet marks the end of input and makes the filter release what it still holds.
        av_bsf_send_packet(filter, nullptr);
        drainFilter();
        // The filter also converts the extradata. Taking its output parameters keeps the sequence
        // header in the input type in the same Annex B form as the packets.
        avcodec_parameters_copy(stream.parameters, filter->par_out);
    }
    finish();
    return stream;
}

// Some codecs share a subtype: AAC and AAC in LATM differ only in the payload type that
// MakeInputType sets, and MPEG audio layers 1 and 2 are not told apart. An unlisted codec gives
// GUID_NULL.
GUID SubtypeOf(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_H264:
            return MFVideoFormat_H264;
        case AV_CODEC_ID_HEVC:
            return MFVideoFormat_HEVC;
        case AV_CODEC_ID_MPEG2VIDEO:
            return MFVideoFormat_MPEG2;
        case AV_CODEC_ID_MPEG4:
            return MFVideoFormat_MP4V;
        case AV_CODEC_ID_VC1:
            return MFVideoFormat_WVC1;
        case AV_CODEC_ID_WMV3:
            return MFVideoFormat_WMV3;
        case AV_CODEC_ID_MJPEG:
            return MFVideoFormat_MJPG;
        case AV_CODEC_ID_VP8:
            return MFVideoFormat_VP80;
        case AV_CODEC_ID_VP9:
            return MFVideoFormat_VP90;
        case AV_CODEC_ID_AV1:
            return MFVideoFormat_AV1;
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AAC_LATM:
            return MFAudioFormat_AAC;
        case AV_CODEC_ID_MP3:
            return MFAudioFormat_MP3;
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2:
            return MFAudioFormat_MPEG;
        case AV_CODEC_ID_AC3:
            return MFAudioFormat_Dolby_AC3;
        case AV_CODEC_ID_EAC3:
            return MFAudioFormat_Dolby_DDPlus;
        case AV_CODEC_ID_FLAC:
            return MFAudioFormat_FLAC;
        case AV_CODEC_ID_ALAC:
            return MFAudioFormat_ALAC;
        case AV_CODEC_ID_OPUS:
            return MFAudioFormat_Opus;
        case AV_CODEC_ID_VORBIS:
            return MFAudioFormat_Vorbis;
        case AV_CODEC_ID_PCM_S16LE:
            return MFAudioFormat_PCM;
        case AV_CODEC_ID_PCM_F32LE:
            return MFAudioFormat_Float;
        default:
            return GUID_NULL;
    }
}

// Describes the stream as a demuxer would to a decoder, leaving out what the container did not
// tell. For AAC it also looks at the first packet, so the packets must have been read already.
ComPtr<IMFMediaType> MakeInputType(const Stream& stream) {
    const AVCodecParameters& par = *stream.parameters;
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
    const std::vector<uint8_t> extradata(par.extradata, par.extradata + par.extradata_size);
    type->SetGUID(MF_MT_SUBTYPE, SubtypeOf(par.codec_id));
    if (par.codec_type == AVMEDIA_TYPE_VIDEO) {
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        if (par.width > 0 && par.height > 0) {
            MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, par.width, par.height);
        }
        if (stream.frameRate.num > 0 && stream.frameRate.den > 0) {
            MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, stream.frameRate.num,
                                stream.frameRate.den);
        }
        static const std::pair<AVFieldOrder, UINT32> kInterlaceModes[] = {
            {AV_FIELD_PROGRESSIVE, MFVideoInterlace_Progressive},
            // As the wrapper maps them: FFmpeg writes TB for top field first, BT for bottom.
            {AV_FIELD_TT, MFVideoInterlace_FieldInterleavedUpperFirst},
            {AV_FIELD_TB, MFVideoInterlace_FieldInterleavedUpperFirst},
            {AV_FIELD_BB, MFVideoInterlace_FieldInterleavedLowerFirst},
            {AV_FIELD_BT, MFVideoInterlace_FieldInterleavedLowerFirst},
        };
        // An order missing from the table, such as unknown, leaves the interlace mode unset, as
        // does a stream whose declareFieldOrder is off.
        for (const auto& [order, mode] : kInterlaceModes) {
            if (par.field_order == order && stream.declareFieldOrder) {
                type->SetUINT32(MF_MT_INTERLACE_MODE, mode);
            }
        }
        // An unknown aspect ratio has a numerator of 0, which is no usable ratio, so square pixels
        // are declared instead.
        const AVRational aspect =
            par.sample_aspect_ratio.num > 0 ? par.sample_aspect_ratio : AVRational{1, 1};
        MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, aspect.num, aspect.den);
        if (!extradata.empty()) {
            type->SetBlob(
                UsesSequenceHeader(par.codec_id) ? MF_MT_MPEG_SEQUENCE_HEADER : MF_MT_USER_DATA,
                extradata.data(), UINT32(extradata.size()));
        }
        return type;
    }
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, par.sample_rate);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, par.ch_layout.nb_channels);
    // The mask member of the layout's union holds a speaker mask only in native order; in other
    // orders those bytes mean something else or nothing.
    if (par.ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
        type->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, UINT32(par.ch_layout.u.mask));
    }
    if (par.bit_rate > 0) {
        type->SetUINT32(MF_MT_AVG_BITRATE, UINT32(par.bit_rate));
    }
    if (par.codec_id == AV_CODEC_ID_PCM_S16LE || par.codec_id == AV_CODEC_ID_PCM_F32LE) {
        type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, par.bits_per_coded_sample);
        type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, par.block_align);
    }
    if (par.codec_id == AV_CODEC_ID_AAC || par.codec_id == AV_CODEC_ID_AAC_LATM) {
        // An ADTS frame starts with twelve set bits. A packet starting FF F1 passes, as F1 & F0 is
        // F0, and gets payload type 1; raw AAC fails and gets 0. LATM is known from the codec id
        // and gets 3 whatever its bytes are.
        const bool adts = !stream.packets.empty() && stream.packets[0].data.size() >= 2 &&
                          stream.packets[0].data[0] == 0xFF &&
                          (stream.packets[0].data[1] & 0xF0) == 0xF0;
        const UINT32 payload = par.codec_id == AV_CODEC_ID_AAC_LATM ? 3 : (adts ? 1 : 0);
        type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, payload);
        type->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0x29);
        // HEAACWAVEINFO after WAVEFORMATEX: wPayloadType, wAudioProfileLevelIndication,
        // wStructType, wReserved1, dwReserved2; then the AudioSpecificConfig.
        std::vector<uint8_t> userData = {uint8_t(payload), 0, 0x29, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // LATM carries its configuration within the stream, so its blob stays at the 12 header
        // bytes. Otherwise the extradata follows them: a 2-byte AudioSpecificConfig gives a blob
        // of 14 bytes.
        if (payload != 3) {
            userData.insert(userData.end(), extradata.begin(), extradata.end());
        }
        type->SetBlob(MF_MT_USER_DATA, userData.data(), UINT32(userData.size()));
    } else if (!extradata.empty()) {
        type->SetBlob(MF_MT_USER_DATA, extradata.data(), UINT32(extradata.size()));
    }
    return type;
}

// Returns the first decoder enumerated for the stream's subtype, counting those registered only
// within this process. Reads the parameters unchecked, so the stream must have been demuxed
// successfully.
ComPtr<IMFActivate> FindDecoder(const Stream& stream) {
    const bool video = stream.parameters->codec_type == AVMEDIA_TYPE_VIDEO;
    const MFT_REGISTER_TYPE_INFO input = {video ? MFMediaType_Video : MFMediaType_Audio,
                                          SubtypeOf(stream.parameters->codec_id)};
    IMFActivate** array = nullptr;
    UINT32 count = 0;
    EXPECT_EQ(
        MFTEnumEx(video ? MFT_CATEGORY_VIDEO_DECODER : MFT_CATEGORY_AUDIO_DECODER,
                  MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT, &input, nullptr, &array, &count),
        S_OK);
    ComPtr<IMFActivate> found;
    for (UINT32 i = 0; i < count; ++i) {
        if (!found) {
            // Assigning to the ComPtr adds a reference, so the one kept survives the Release
            // below. The caller owns each reference in the array as well as the array itself.
            found = array[i];
        }
        array[i]->Release();
    }
    CoTaskMemFree(array);
    EXPECT_TRUE(found) << "no decoder registered for the stream";
    return found;
}

// Takes null, so a failed FindDecoder ends in a recorded failure and an empty pointer, not a
// crash.
ComPtr<IMFTransform> ActivateTransform(IMFActivate* activate) {
    ComPtr<IMFTransform> transform;
    if (activate == nullptr) {
        ADD_FAILURE() << "no decoder class to activate";
        return transform;
    }
    EXPECT_EQ(activate->ActivateObject(IID_IMFTransform,
                                       reinterpret_cast<void**>(transform.GetAddressOf())),
              S_OK);
    return transform;
}

// The client is null when no transform could be made, so tests must check it. The activation
// object is returned too, because the test shuts the transform down through it after Stop.
StartedTransform StartTransform(const Stream& stream, ClientOptions options) {
    StartedTransform started;
    started.activate = FindDecoder(stream);
    ComPtr<IMFTransform> transform = ActivateTransform(started.activate.Get());
    if (!transform) {
        return started;
    }
    started.client = std::make_unique<Client>(std::move(transform), options);
    const ComPtr<IMFMediaType> inputType = MakeInputType(stream);
    started.client->Start(inputType.Get());
    return started;
}

Client::Client(ComPtr<IMFTransform> transform, ClientOptions options)
    : m_transform(std::move(transform)), m_options(options) {}

Client::~Client() = default;

// Brings the transform to where it takes input: settings, input type, output type, then the
// streaming messages. It is called once, before the first Feed.
void Client::Start(IMFMediaType* inputType, const std::vector<uint8_t>& extradata) {
    ComPtr<IMFAttributes> settings;
    Check(m_transform->GetAttributes(settings.GetAddressOf()), "GetAttributes");
    Check(settings->SetUINT32(CODECAPI_AVDecNumWorkerThreads, UINT32(m_options.threads)),
          "thread count");
    // Has to be set before NegotiateOutput, which asks whether the transform provides its samples
    // and expects the answer to follow this option.
    if (m_options.callerSamples) {
        Check(settings->SetUINT32(PLATFORM_MFT_WRITE_TO_CALLER_SAMPLES, 1), "caller samples");
    }
    GUID major = GUID_NULL;
    inputType->GetGUID(MF_MT_MAJOR_TYPE, &major);
    // NegotiateOutput picks the type index and reads the frame size by this flag, so it is settled
    // first.
    m_video = major == MFMediaType_Video;
    Check(m_transform->SetInputType(0, inputType, 0), "SetInputType");
    NegotiateOutput();
    DWORD status = 0;
    Check(m_transform->GetInputStatus(0, &status), "GetInputStatus");
    EXPECT_EQ(status, DWORD(MFT_INPUT_STATUS_ACCEPT_DATA));
    Check(m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), "BEGIN_STREAMING");
    Check(m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), "START_OF_STREAM");
    // Sends the codec configuration as a packet of its own ahead of the stream, at time 0 and with
    // no length. Feed also collects any output it causes.
    if (m_options.feedExtradataFirst && !extradata.empty()) {
        Packet configuration;
        configuration.data = extradata;
        configuration.time = 0;
        configuration.duration = 0;
        Feed(configuration);
    }
}

// Chooses an output type and prepares for it. It runs at the start and again on each stream
// change, so whatever depends on the format is replaced here: subtype, size, and the caller's
// sample and buffer.
void Client::NegotiateOutput() {
    ComPtr<IMFMediaType> type;
    // Takes the transform's first offer, except for audio with preferPcm16, which counts on the
    // second offer being 16-bit PCM.
    const DWORD index = (!m_video && m_options.preferPcm16) ? 1 : 0;
    Check(m_transform->GetOutputAvailableType(0, index, type.GetAddressOf()),
          "GetOutputAvailableType");
    Check(m_transform->SetOutputType(0, type.Get(), 0), "SetOutputType");
    type->GetGUID(MF_MT_SUBTYPE, &m_subtype);
    UINT32 width = 0;
    UINT32 height = 0;
    if (m_video) {
        MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height);
    }
    m_width = int(width);
    m_height = int(height);
    MFT_OUTPUT_STREAM_INFO info = {};
    Check(m_transform->GetOutputStreamInfo(0, &info), "GetOutputStreamInfo");
    m_provides = (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
    // Video is expected to come in the transform's own samples unless the client asked to supply
    // them; audio is expected to be written to the client's sample.
    EXPECT_EQ(m_provides, m_video && !m_options.callerSamples);
    m_outputSample.Reset();
    if (!m_provides) {
        // One sample and buffer per format, reused for every output, as the driver does.
        const DWORD size =
            m_options.outputBufferSize != 0 ? m_options.outputBufferSize : info.cbSize;
        EXPECT_GT(size, 0u);
        m_outputSample = NewSample();
        Check(m_outputSample->AddBuffer(NewBuffer(size).Get()), "AddBuffer");
    }
}

// Serves both input samples and the reused output sample, so foreignSamples makes the transform
// meet a foreign implementation on either side. NewBuffer does the same for buffers.
ComPtr<IMFSample> Client::NewSample() const {
    if (m_options.foreignSamples) {
        return Platform::MakeCom<ForeignSample>();
    }
    ComPtr<IMFSample> sample;
    Check(MFCreateSample(sample.GetAddressOf()), "MFCreateSample");
    return sample;
}

ComPtr<IMFMediaBuffer> Client::NewBuffer(DWORD maxLength) const {
    if (m_options.foreignBuffers) {
        return Platform::MakeCom<ForeignBuffer>(maxLength);
    }
    ComPtr<IMFMediaBuffer> buffer;
    Check(MFCreateMemoryBuffer(maxLength, buffer.GetAddressOf()), "MFCreateMemoryBuffer");
    return buffer;
}

// Defined here with the sample's constructor because both report through Check, which is local to
// this source.
ForeignBuffer::ForeignBuffer(DWORD maxLength) {
    Check(MFCreateMemoryBuffer(maxLength, m_inner.GetAddressOf()), "MFCreateMemoryBuffer");
}

ForeignSample::ForeignSample() {
    Check(MFCreateSample(m_inner.GetAddressOf()), "MFCreateSample");
}

// Wraps a copy of the packet in a new sample. The returned pointer is the sole reference to it,
// which is what lets a test count those a transform has kept.
ComPtr<IMFSample> Client::InputSample(const Packet& packet) const {
    const ComPtr<IMFSample> sample = NewSample();
    // (offset, size) of the bytes of each buffer.
    const size_t whole = packet.data.size();
    std::vector<std::pair<size_t, size_t>> parts = {{0, whole}};
    // Cuts the packet into two buffers to test input that is not contiguous: 5 bytes become (0, 2)
    // and (2, 3). A packet under 2 bytes stays whole, as one half would be empty.
    if (m_options.splitInput && whole >= 2) {
        parts = {{0, whole / 2}, {whole / 2, whole - whole / 2}};
    }
    for (const auto& [offset, size] : parts) {
        const ComPtr<IMFMediaBuffer> buffer = NewBuffer(DWORD(size));
        BYTE* data = nullptr;
        Check(buffer->Lock(&data, nullptr, nullptr), "Lock");
        // An empty packet's data() may be null, which memcpy does not allow even for 0 bytes.
        if (size != 0) {
            std::memcpy(data, packet.data.data() + offset, size);
        }
        buffer->Unlock();
        // A new buffer's current length is 0, so without this the transform would see no data.
        buffer->SetCurrentLength(DWORD(size));
        sample->AddBuffer(buffer.Get());
    }
    // An unknown time is left unset, not written as a number, so the transform sees a sample
    // without a timestamp. The duration is treated likewise.
    if (packet.time != kNoTime) {
        sample->SetSampleTime(packet.time);
    }
    if (packet.duration != kNoTime) {
        sample->SetSampleDuration(packet.duration);
    }
    sample->SetUINT32(MFSampleExtension_CleanPoint, packet.key ? 1 : 0);
    return sample;
}

// Gives the transform one packet and takes all output that is ready. Start must have been called.
void Client::Feed(const Packet& packet) {
    const ComPtr<IMFSample> sample = InputSample(packet);
    HRESULT hr = m_transform->ProcessInput(0, sample.Get(), 0);
    // A full transform accepts input again once its output is drained, so one retry is enough; a
    // second refusal fails the test below. Invalid stream data is tolerated, since a decoder may
    // rightly reject a packet.
    if (hr == MF_E_NOTACCEPTING) {
        PullOutputs();
        hr = m_transform->ProcessInput(0, sample.Get(), 0);
    }
    EXPECT_TRUE(SUCCEEDED(hr) || hr == MF_E_INVALID_STREAM_DATA)
        << "ProcessInput: 0x" << std::hex << uint32_t(hr);
    PullOutputs();
}

// Calls ProcessOutput until the transform wants more input, recording each sample. The count
// bounds the loop, so a transform that keeps producing fails the test and does not hang it.
void Client::PullOutputs() {
    for (int guard = 0; guard < 10000; ++guard) {
        MFT_OUTPUT_DATA_BUFFER buffer = {};
        // Set anew on each round, because a stream change in the previous round may have replaced
        // the output sample.
        buffer.pSample = m_provides ? nullptr : m_outputSample.Get();
        DWORD status = 0;
        const HRESULT hr = m_transform->ProcessOutput(0, 1, &buffer, &status);
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) {
            // A call that yields nothing must leave the sample pointer as it was given.
            EXPECT_EQ(buffer.pSample, m_provides ? nullptr : m_outputSample.Get());
            return;
        }
        // This result brings no sample. The new format has to be agreed before the next call, and
        // the size is noted afterwards so that it is the new one.
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
            EXPECT_EQ(status, DWORD(MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS));
            NegotiateOutput();
            m_streamChanges.emplace_back(m_width, m_height);
            continue;
        }
        ASSERT_EQ(hr, S_OK) << "ProcessOutput: 0x" << std::hex << uint32_t(hr);
        ASSERT_NE(buffer.pSample, nullptr);
        if (m_provides) {
            ComPtr<IMFSample> provided;
            // The transform hands over its reference with a provided sample. Attach adopts it
            // without adding another, so the sample is released at the end of the block.
            provided.Attach(buffer.pSample);
            Record(provided.Get());
        } else {
            Record(buffer.pSample);
        }
    }
    ADD_FAILURE() << "ProcessOutput never asked for more input";
}

// Copies out everything a test may look at, since the client's sample is overwritten by the next
// output. Attributes of the sample that are missing leave the field's default or read as false or
// 0.
void Client::Record(IMFSample* sample) {
    Output output;
    LONGLONG value = 0;
    if (SUCCEEDED(sample->GetSampleTime(&value))) {
        output.time = value;
    }
    if (SUCCEEDED(sample->GetSampleDuration(&value))) {
        output.duration = value;
    }
    output.cleanPoint = Flag(sample, MFSampleExtension_CleanPoint);
    output.discontinuity = Flag(sample, MFSampleExtension_Discontinuity);
    output.interlaced = Flag(sample, MFSampleExtension_Interlaced);
    output.bottomFieldFirst = Flag(sample, MFSampleExtension_BottomFieldFirst);
    output.repeatFirstField = Flag(sample, MFSampleExtension_RepeatFirstField);
    if (FAILED(
            sample->GetUINT32(PLATFORM_MFSampleExtension_InputSampleCount, &output.inputSamples))) {
        output.inputSamples = 0;
    }
    // Format and size come from the last negotiation, not from the sample. For audio, width and
    // height are 0.
    output.subtype = m_subtype;
    output.width = m_width;
    output.height = m_height;
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    // A provided buffer also gives access to the decoded frame, so its planes are checksummed
    // directly. With caller samples frameChecksum stays unset, and comparisons must leave it out.
    if (m_provides) {
        ComPtr<IPlatformFrameBuffer> frameBuffer;
        ASSERT_EQ(buffer.As(&frameBuffer), S_OK) << "a provided buffer holds the picture";
        output.frameChecksum = FrameChecksum(*frameBuffer->GetFrame());
    }
    BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
    // For video just the checksum of the locked bytes is kept; audio keeps its samples too, so
    // tests can examine them.
    if (m_video) {
        output.layoutChecksum = Md5(data, length);
    } else {
        output.pcm.assign(data, data + length);
        output.layoutChecksum = Md5(data, length);
    }
    buffer->Unlock();
    m_outputs.push_back(std::move(output));
}

// Ends the stream and collects the outputs the decoder was still holding back for reordering or
// delay.
void Client::Drain() {
    Check(m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), "END_OF_STREAM");
    Check(m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), "DRAIN");
    PullOutputs();
}

// Pulls nothing: what the transform still holds is dropped, while outputs recorded earlier stay in
// the client.
void Client::Flush() {
    Check(m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), "FLUSH");
}

void Client::Stop() {
    Check(m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0), "END_STREAMING");
}

std::vector<Output> Client::TakeOutputs() {
    // Leaves an empty list, so the outputs of a later part of the test can be taken separately.
    return std::exchange(m_outputs, {});
}

// Gives 32 lowercase hex digits, high half of each byte first: 0x3A becomes "3a".
std::string Md5(const uint8_t* data, size_t size) {
    uint8_t digest[16];
    av_md5_sum(digest, data, size);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

// Hashes the visible part of each plane row by row, so padding and stride do not affect the result
// and the same picture in differently allocated frames compares equal.
std::string FrameChecksum(const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
        const int rowBytes = av_image_get_linesize(format, frame.width, plane);
        // Only planes 1 and 2 are subsampled, and odd heights round up: a 4:2:0 picture 17 rows
        // high has 9 chroma rows.
        const int rows = (plane == 1 || plane == 2)
                             ? AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h)
                             : frame.height;
        for (int y = 0; y < rows; ++y) {
            av_md5_update(md5, frame.data[plane] + ptrdiff_t(frame.linesize[plane]) * y,
                          size_t(rowBytes));
        }
    }
    uint8_t digest[16];
    av_md5_final(md5, digest);
    av_free(md5);
    return Md5(digest, sizeof(digest));  // checksum of the digest: same text form as Md5
}

// Builds the bytes the transform should show in a locked video buffer, packed as I420, NV12 or
// P010. Chroma is copied at half size without resampling, so the source has to be 4:2:0.
std::vector<uint8_t> ToLayout(const AVFrame& frame, REFGUID subtype) {
    const int width = frame.width;
    const int height = frame.height;
    const int evenWidth = (width + 1) & ~1;
    const int chromaWidth = (width + 1) / 2;
    const int chromaRows = (height + 1) / 2;
    const bool p010 = subtype == MFVideoFormat_P010;
    const int stride = p010 ? evenWidth * 2 : evenWidth;
    const bool i420 = subtype == MFVideoFormat_I420;
    // Width is padded to even and chroma rounds up. A 27x17 picture in NV12 has a stride of 28, so
    // 28 * 17 luma and 28 * 9 chroma bytes, 728 in all; P010 doubles that. The padding column
    // stays 0.
    std::vector<uint8_t> out(size_t(stride) * height + size_t(stride) * chromaRows, 0);
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const bool semiPlanar = format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_P010LE;
    const bool deep = av_pix_fmt_desc_get(format)->comp[0].depth > 8;
    // Sample (plane, x, y) of the source as a 16-bit value in the target's bit position.
    auto sample = [&](int plane, int x, int y) -> unsigned {
        // Semi-planar sources keep both chroma components in plane 1 as U, V pairs, so plane 2 is
        // read from there at the odd positions.
        const uint8_t* row = frame.data[semiPlanar && plane == 2 ? 1 : plane] +
                             ptrdiff_t(frame.linesize[semiPlanar && plane == 2 ? 1 : plane]) * y;
        int index = x;
        if (semiPlanar && plane > 0) {
            index = 2 * x + (plane - 1);
        }
        if (!deep) {
            return row[index];
        }
        const unsigned value = unsigned(row[2 * index]) | (unsigned(row[2 * index + 1]) << 8);
        // P010 holds its 10 bits at the top of the word already; planar 10-bit formats hold them
        // at the bottom and are shifted up, 1023 becoming 0xFFC0.
        return format == AV_PIX_FMT_P010LE ? value : value << 6;
    };
    auto put = [&](size_t offset, unsigned value) {
        if (p010) {
            out[offset] = uint8_t(value & 0xFF);
            out[offset + 1] = uint8_t(value >> 8);
        } else {
            out[offset] = uint8_t(value);
        }
    };
    const int bytes = p010 ? 2 : 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            put(size_t(stride) * y + size_t(x) * bytes, sample(0, x, y));
        }
    }
    const size_t chroma = size_t(stride) * height;
    for (int y = 0; y < chromaRows; ++y) {
        for (int x = 0; x < chromaWidth; ++x) {
            if (i420) {
                // In I420 each chroma plane has half the luma stride, and V follows the whole of
                // U. For 27x17 that is 14 * 9 = 126 bytes each, the same total as the interleaved
                // rows of the other layouts.
                out[chroma + size_t(stride / 2) * y + x] = uint8_t(sample(1, x, y));
                out[chroma + size_t(stride / 2) * chromaRows + size_t(stride / 2) * y + x] =
                    uint8_t(sample(2, x, y));
            } else {
                put(chroma + size_t(stride) * y + size_t(2 * x) * bytes, sample(1, x, y));
                put(chroma + size_t(stride) * y + size_t(2 * x + 1) * bytes, sample(2, x, y));
            }
        }
    }
    return out;
}

// Decodes with libavcodec alone and returns what the transform should have given. Packets before
// first are not sent, as if decoding began there. A layout other than GUID_NULL overrides the
// subtype picked from the frame's format.
std::vector<Output> ReferenceDecode(const Stream& stream, int threads, bool pcm16, size_t first,
                                    GUID layout) {
    std::vector<Output> outputs;
    const AVCodec* codec = avcodec_find_decoder(stream.parameters->codec_id);
    if (codec == nullptr) {
        ADD_FAILURE() << "no libavcodec decoder";
        return outputs;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, stream.parameters);
    // The packets' times were converted by Demux, so the decoder is told that unit and not the
    // container's time base.
    context->pkt_timebase = kHundredNanoseconds;
    context->thread_count = threads;
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        ADD_FAILURE() << "reference decoder does not open";
        avcodec_free_context(&context);
        return outputs;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwrContext* swr = nullptr;
    // Takes every frame that is ready. It runs after each packet sent, so the decoder has room for
    // the next one.
    auto receive = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            Output output;
            output.time = frame->best_effort_timestamp != AV_NOPTS_VALUE
                              ? frame->best_effort_timestamp
                              : (frame->pts != AV_NOPTS_VALUE ? frame->pts : kNoTime);
            if (context->codec_type == AVMEDIA_TYPE_VIDEO) {
                output.width = frame->width;
                output.height = frame->height;
                const bool deep =
                    av_pix_fmt_desc_get(AVPixelFormat(frame->format))->comp[0].depth > 8;
                output.subtype = deep ? MFVideoFormat_P010
                                      : (frame->format == AV_PIX_FMT_NV12 ? MFVideoFormat_NV12
                                                                          : MFVideoFormat_I420);
                if (layout != GUID_NULL) {
                    output.subtype = layout;
                }
                output.frameChecksum = FrameChecksum(*frame);
                const std::vector<uint8_t> bytes = ToLayout(*frame, output.subtype);
                output.layoutChecksum = Md5(bytes.data(), bytes.size());
                output.cleanPoint = frame->key_frame != 0 || frame->pict_type == AV_PICTURE_TYPE_I;
                output.interlaced = frame->interlaced_frame != 0;
                output.bottomFieldFirst = frame->interlaced_frame && !frame->top_field_first;
            } else {
                const AVSampleFormat target = pcm16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
                output.subtype = pcm16 ? MFAudioFormat_PCM : MFAudioFormat_Float;
                AVChannelLayout channels;
                if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
                    av_channel_layout_copy(&channels, &frame->ch_layout);
                } else {
                    av_channel_layout_default(&channels, frame->ch_layout.nb_channels);
                }
                // The converter is rebuilt for each frame, so a change of format or channels is
                // followed and nothing carries over from the frame before.
                swr_free(&swr);
                swr_alloc_set_opts2(&swr, &channels, target, frame->sample_rate, &channels,
                                    AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
                av_channel_layout_uninit(&channels);
                swr_init(swr);
                // The rate is unchanged, so there are as many samples out as in: 1024 stereo
                // samples take 8192 bytes as float, 4096 as 16-bit.
                output.pcm.resize(size_t(frame->nb_samples) * frame->ch_layout.nb_channels *
                                  (pcm16 ? 2 : 4));
                uint8_t* out[1] = {output.pcm.data()};
                swr_convert(swr, out, frame->nb_samples,
                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
                output.layoutChecksum = Md5(output.pcm.data(), output.pcm.size());
                // For audio these two fields hold the sample rate and the channel count, which
                // differs from what Client records; ExpectSameOutputs does not compare them.
                output.width = frame->sample_rate;
                output.height = frame->ch_layout.nb_channels;
                output.duration = av_rescale(frame->nb_samples, 10000000, frame->sample_rate);
            }
            outputs.push_back(std::move(output));
        }
    };
    for (size_t i = first; i < stream.packets.size(); ++i) {
        const Packet& source = stream.packets[i];
        // Allocates the padding libavcodec needs after the data. It also resets the packet's
        // fields, so times and flags are set after it.
        av_new_packet(packet, int(source.data.size()));
        std::memcpy(packet->data, source.data.data(), source.data.size());
        packet->pts = source.time == kNoTime ? AV_NOPTS_VALUE : source.time;
        packet->duration = source.duration == kNoTime ? 0 : source.duration;
        if (source.key) {
            packet->flags |= AV_PKT_FLAG_KEY;
        }
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        receive();
    }
    // The null packet starts draining, so frames held back for reordering or by frame threads come
    // out in the last receive.
    avcodec_send_packet(context, nullptr);
    receive();
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return outputs;
}

// Compares layout checksum, time and subtype, and the frame checksum on request; flags, sizes and
// durations are left to the tests. When the counts differ, the common part is still compared, and
// reporting stops after five differing outputs to keep the log readable.
void ExpectSameOutputs(const std::vector<Output>& actual, const std::vector<Output>& expected,
                       const std::string& what, bool compareFrameChecksums) {
    EXPECT_EQ(actual.size(), expected.size()) << what << ": number of outputs";
    int reported = 0;
    for (size_t i = 0; i < std::min(actual.size(), expected.size()) && reported < 5; ++i) {
        const Output& a = actual[i];
        const Output& e = expected[i];
        const bool same = a.layoutChecksum == e.layoutChecksum && a.time == e.time &&
                          a.subtype == e.subtype &&
                          (!compareFrameChecksums || a.frameChecksum == e.frameChecksum);
        EXPECT_TRUE(same) << what << ": output " << i << " differs: layout " << a.layoutChecksum
                          << " vs " << e.layoutChecksum << ", frame " << a.frameChecksum << " vs "
                          << e.frameChecksum << ", time " << a.time << " vs " << e.time;
        if (!same) {
            ++reported;
        }
    }
}

}  // namespace TransformTests
