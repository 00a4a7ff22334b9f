// libFuzzer target over the platform's decoder transforms, driven through IMFTransform as a Media
// Foundation client drives them: the input picks the decoder and builds its input type (layout
// in TransformFuzzInput.h), the output type comes from GetOutputAvailableType, and the packets
// go through ProcessInput and ProcessOutput with NOTACCEPTING, NEED_MORE_INPUT and STREAM_CHANGE
// handled, a flush where the input asks, and always a drain, every output pulled, and a flush
// at the end. Failed calls are answers; a crash, a sanitizer report, a leaked COM object or a
// broken promise of the protocol is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include "Platform/Extensions.h"
#include "Platform/MediaFoundation.h"
#include "Platform/Transforms/DecoderTransforms.h"
#include "Platform/Transforms/FrameBuffer.h"
#include "TransformFuzzInput.h"

using Microsoft::WRL::ComPtr;
using namespace QuorlenFuzz;

namespace {

// Work per input, so that one run stays fast.
constexpr size_t kMaxPackets = 64;
constexpr size_t kMaxConfigSize = 4096;
constexpr int kMaxOutputsPerCall = 64;
constexpr int kMaxDrainOutputs = 256;
constexpr int kMaxStreamChanges = 16;
// Pictures larger than this stop the feeding of packets (the drain still runs).
constexpr uint64_t kMaxPicturePixels = 4096 * 2304;
constexpr DWORD kMaxOutputBuffer = 64 << 20;

// QUORLEN_FUZZ_VERBOSE: a line per input on what came out. A stream change whose available types
// do not describe the picture is a finding; QUORLEN_FUZZ_LENIENT lets it pass.
// QUORLEN_FUZZ_NO_PAINT: the stack is not painted before the transform's calls (see PaintStack).
bool g_verbose = false;
bool g_strict = false;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Fills the stack below the caller with 32-bit twos, so that a local the transform reads before
// writing holds the same recognisable garbage at every run (a pointer 0x200000002, an enum 2)
// and ASan sees what it leads to instead of whatever the last call left there.
bool g_paint = true;

__attribute__((noinline)) void PaintStack() {
    if (!g_paint) {
        return;
    }
    volatile uint32_t words[16384];
    for (auto& word : words) {
        word = 2;
    }
}

class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t Left() const { return m_size - m_pos; }
    uint8_t U8() { return Left() > 0 ? m_data[m_pos++] : 0; }
    uint16_t U16() {
        const uint16_t low = U8();
        return uint16_t(low | (uint16_t(U8()) << 8));
    }
    std::vector<uint8_t> Take(size_t count) {
        count = std::min(count, Left());
        std::vector<uint8_t> bytes(m_data + m_pos, m_data + m_pos + count);
        m_pos += count;
        return bytes;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

struct Variant {
    const char* key;  // of GetDecoderClassId
    bool video;
    GUID subtype;
    GUID configKey;  // where the configuration goes (video), GUID_NULL for audio
};

enum class Aac { None, Raw, Adts, AdtsSubtype, Loas };

Variant VariantAt(size_t index, Aac* aac) {
    *aac = Aac::None;
    const GUID& seq = MF_MT_MPEG_SEQUENCE_HEADER;
    const GUID& user = MF_MT_USER_DATA;
    switch (index) {
        case 0:
            return {"h264", true, MFVideoFormat_H264, seq};
        case 1:
            return {"hevc", true, MFVideoFormat_HEVC, seq};
        case 2:
            return {"mpeg2", true, MFVideoFormat_MPEG2, seq};
        case 3:
            return {"mpeg4", true, MFVideoFormat_MP4V, user};
        case 4:
            return {"mpeg4", true, MFVideoFormat_M4S2, user};
        case 5:
            return {"vc1", true, MFVideoFormat_WVC1, seq};
        case 6:
            return {"wmv3", true, MFVideoFormat_WMV3, seq};
        case 7:
            return {"mjpeg", true, MFVideoFormat_MJPG, user};
        case 8:
            return {"vp8", true, MFVideoFormat_VP80, user};
        case 9:
            return {"vp9", true, MFVideoFormat_VP90, user};
        case 10:
            return {"av1", true, MFVideoFormat_AV1, user};
        case 11:
            *aac = Aac::Raw;
            return {"aac", false, MFAudioFormat_AAC, GUID_NULL};
        case 12:
            *aac = Aac::Adts;
            return {"aac", false, MFAudioFormat_AAC, GUID_NULL};
        case 13:
            *aac = Aac::AdtsSubtype;
            return {"aac", false, MFAudioFormat_ADTS, GUID_NULL};
        case 14:
            *aac = Aac::Loas;
            return {"aac", false, MFAudioFormat_AAC, GUID_NULL};
        case 15:
            return {"mp3", false, MFAudioFormat_MP3, GUID_NULL};
        case 16:
            return {"mpeg_audio", false, MFAudioFormat_MPEG, GUID_NULL};
        case 17:
            return {"ac3", false, MFAudioFormat_Dolby_AC3, GUID_NULL};
        case 18:
            return {"eac3", false, MFAudioFormat_Dolby_DDPlus, GUID_NULL};
        case 19:
            return {"flac", false, MFAudioFormat_FLAC, GUID_NULL};
        case 20:
            return {"alac", false, MFAudioFormat_ALAC, GUID_NULL};
        case 21:
            return {"opus", false, MFAudioFormat_Opus, GUID_NULL};
        case 22:
            return {"vorbis", false, MFAudioFormat_Vorbis, GUID_NULL};
        case 23:
            return {"pcm", false, MFAudioFormat_PCM, GUID_NULL};
        default:
            return {"pcm", false, MFAudioFormat_Float, GUID_NULL};
    }
}

struct Settings {
    Variant variant{};
    Aac aac = Aac::None;
    uint8_t flags = 0;
    uint8_t flushAt = 0;
    uint8_t a = 0;
    uint8_t b = 0;
    uint8_t c = 0;
    std::vector<uint8_t> config;

    bool Has(uint8_t flag) const { return (flags & flag) != 0; }
};

// The input type, as the wrapper builds it from a format description.
ComPtr<IMFMediaType> MakeInputType(const Settings& s) {
    ComPtr<IMFMediaType> type;
    Check(SUCCEEDED(MFCreateMediaType(type.GetAddressOf())));
    type->SetGUID(MF_MT_MAJOR_TYPE, s.variant.video ? MFMediaType_Video : MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, s.variant.subtype);
    if (s.variant.video) {
        if (s.Has(kFlagSetFormat)) {
            MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 16 + 8 * UINT32(s.a),
                               16 + 8 * UINT32(s.b));
        }
        if (s.c != 0) {
            MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, UINT32(s.c) * 1000, 1001);
        }
        MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
        if (!s.config.empty()) {
            GUID key = s.variant.configKey;
            if (s.Has(kFlagAltConfig)) {
                key = key == MF_MT_USER_DATA ? MF_MT_MPEG_SEQUENCE_HEADER : MF_MT_USER_DATA;
            }
            type->SetBlob(key, s.config.data(), UINT32(s.config.size()));
        }
        return type;
    }

    const UINT32 rate = kSampleRates[s.a % kSampleRates.size()];
    const UINT32 channels = s.b % 9;
    const UINT32 bits = kBitsPerSample[s.c % kBitsPerSample.size()];
    const bool pcm =
        s.variant.subtype == MFAudioFormat_PCM || s.variant.subtype == MFAudioFormat_Float;
    if (s.Has(kFlagSetFormat) || pcm) {
        if (rate != 0) {
            type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
        }
        if (channels != 0) {
            type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
        }
    }
    if (pcm || (s.Has(kFlagSetFormat) && bits != 0)) {
        type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
    }
    if (s.aac == Aac::None) {
        if (!s.config.empty()) {
            type->SetBlob(MF_MT_USER_DATA, s.config.data(), UINT32(s.config.size()));
        }
        return type;
    }
    if (s.Has(kFlagAltConfig)) {
        type->SetBlob(MF_MT_USER_DATA, s.config.data(), UINT32(s.config.size()));
        return type;
    }
    // HEAACWAVEINFO after its WAVEFORMATEX (wPayloadType, wAudioProfileLevelIndication,
    // wStructType, wReserved1, dwReserved2), then the AudioSpecificConfig.
    const uint8_t payload = s.aac == Aac::Raw ? 0 : s.aac == Aac::Loas ? 3 : 1;
    std::vector<uint8_t> userData = {payload, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    userData.insert(userData.end(), s.config.begin(), s.config.end());
    type->SetBlob(MF_MT_USER_DATA, userData.data(), UINT32(userData.size()));
    if (s.aac != Aac::AdtsSubtype) {
        type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, payload);
    }
    type->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0xFE);
    return type;
}

ComPtr<IMFTransform> CreateTransform(const Settings& s) {
    const CLSID clsid = Platform::Transforms::GetDecoderClassId(s.variant.key);
    ComPtr<IMFTransform> transform;
    if (!s.Has(kFlagEnumerate)) {
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                                    reinterpret_cast<void**>(transform.GetAddressOf())))) {
            return nullptr;
        }
        return transform;
    }
    const MFT_REGISTER_TYPE_INFO input = {s.variant.video ? MFMediaType_Video : MFMediaType_Audio,
                                          s.variant.subtype};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    const GUID category = s.variant.video ? MFT_CATEGORY_VIDEO_DECODER : MFT_CATEGORY_AUDIO_DECODER;
    if (FAILED(MFTEnumEx(category, MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT, &input, nullptr,
                         &activates, &count))) {
        return nullptr;
    }
    for (UINT32 i = 0; i < count; ++i) {
        CLSID found = GUID_NULL;
        if (!transform && SUCCEEDED(activates[i]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &found)) &&
            found == clsid) {
            activates[i]->ActivateObject(IID_IMFTransform,
                                         reinterpret_cast<void**>(transform.GetAddressOf()));
            // The transform outlives its activation object, as after DetachObject.
            activates[i]->DetachObject();
        }
        activates[i]->Release();
    }
    CoTaskMemFree(activates);
    return transform;
}

class Driver {
  public:
    Driver(IMFTransform* transform, const Settings& s) : m_transform(transform), m_s(s) {}

    bool Stopped() const { return m_stopped; }
    int Outputs() const { return m_outputs; }
    int StreamChanges() const { return m_totalStreamChanges; }

    // The first available output type (or the second, when asked and offered). False when none
    // could be set.
    bool SetOutputType() {
        ComPtr<IMFMediaType> type;
        HRESULT hr = E_FAIL;
        if (m_s.Has(kFlagSecondOutputType)) {
            hr = m_transform->GetOutputAvailableType(0, 1, type.GetAddressOf());
        }
        if (FAILED(hr)) {
            hr = m_transform->GetOutputAvailableType(0, 0, type.ReleaseAndGetAddressOf());
        }
        if (FAILED(hr)) {
            if (g_verbose) {
                std::fprintf(stderr, "no output type (0x%08X)\n", unsigned(hr));
            }
            m_refusedPictures = hr == MF_E_NO_MORE_TYPES && NamesUnholdablePixelFormat();
            return false;
        }
        Check(type != nullptr);
        UINT32 width = 0;
        UINT32 height = 0;
        if (SUCCEEDED(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height)) &&
            uint64_t(width) * height > kMaxPicturePixels) {
            m_stopped = true;
        }
        Check(SUCCEEDED(m_transform->SetOutputType(0, type.Get(), MFT_SET_TYPE_TEST_ONLY)));
        Check(SUCCEEDED(m_transform->SetOutputType(0, type.Get(), 0)));
        ComPtr<IMFMediaType> current;
        Check(SUCCEEDED(m_transform->GetOutputCurrentType(0, current.GetAddressOf())));
        return true;
    }

    // Whether the pixel format the transform names on its attributes is one that no output type
    // holds without loss: more than 10 bits, RGB, alpha, or a chroma layout other than 4:2:0,
    // 4:2:2, 4:4:4 and gray (or a palette, Bayer, float or hardware format). Judged here from the
    // format's description, independently of the transform's own table.
    bool NamesUnholdablePixelFormat() const {
        ComPtr<IMFAttributes> attributes;
        UINT32 format = 0;
        if (FAILED(m_transform->GetAttributes(attributes.GetAddressOf())) || !attributes ||
            FAILED(attributes->GetUINT32(PLATFORM_MFT_DECODED_PIXEL_FORMAT, &format))) {
            return false;
        }
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
        if (desc == nullptr || desc->nb_components == 0) {
            return true;
        }
        const bool layout = desc->nb_components < 3 ||
                            (desc->log2_chroma_w == 1 && desc->log2_chroma_h <= 1) ||
                            (desc->log2_chroma_w == 0 && desc->log2_chroma_h == 0);
        constexpr uint64_t kUnholdable = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA |
                                         AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL |
                                         AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BAYER |
                                         AV_PIX_FMT_FLAG_FLOAT;
        return desc->comp[0].depth > 10 || (desc->flags & kUnholdable) != 0 || !layout;
    }

    // Pulls until the transform asks for more input (or a limit is reached).
    void PullAll(int limit) {
        for (int i = 0; i < limit; ++i) {
            const HRESULT hr = PullOne();
            if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
                ++m_totalStreamChanges;
                const bool set = SetOutputType();
                // Offering no type for pictures that no output type holds without loss (more
                // than 10 bits, RGB, alpha) is the transform's refusal, not a broken promise.
                Check(set || !g_strict || m_refusedPictures);
                if (++m_streamChanges > kMaxStreamChanges || !set) {
                    m_stopped = true;
                    return;
                }
                continue;
            }
            if (FAILED(hr)) {
                return;
            }
        }
    }

    void Send(const std::vector<uint8_t>& payload, size_t index) {
        ComPtr<IMFSample> sample = MakeSample(payload, index);
        PaintStack();
        HRESULT hr = m_transform->ProcessInput(0, sample.Get(), 0);
        if (hr == MF_E_NOTACCEPTING) {
            PullAll(kMaxOutputsPerCall);
            if (m_stopped) {
                return;
            }
            PaintStack();
            hr = m_transform->ProcessInput(0, sample.Get(), 0);
        }
        PullAll(kMaxOutputsPerCall);
    }

    void Flush() {
        Check(SUCCEEDED(m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0)));
        DWORD status = 0;
        if (SUCCEEDED(m_transform->GetOutputStatus(&status))) {
            Check((status & MFT_OUTPUT_STATUS_SAMPLE_READY) == 0);
        }
        Check(SUCCEEDED(m_transform->GetInputStatus(0, &status)) &&
              (status & MFT_INPUT_STATUS_ACCEPT_DATA) != 0);
        m_discontinuity = true;
    }

    // Drain, every output pulled, then a flush.
    void Finish() {
        m_stopped = false;
        m_streamChanges = 0;
        if (SUCCEEDED(m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0)) &&
            SUCCEEDED(m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0))) {
            PullAll(kMaxDrainOutputs);
        }
        Flush();
    }

  private:
    ComPtr<IMFSample> MakeSample(const std::vector<uint8_t>& payload, size_t index) {
        ComPtr<IMFSample> sample;
        ComPtr<IMFMediaBuffer> buffer;
        Check(SUCCEEDED(MFCreateSample(sample.GetAddressOf())));
        Check(SUCCEEDED(MFCreateMemoryBuffer(DWORD(payload.size()), buffer.GetAddressOf())));
        BYTE* data = nullptr;
        Check(SUCCEEDED(buffer->Lock(&data, nullptr, nullptr)));
        if (!payload.empty()) {
            std::memcpy(data, payload.data(), payload.size());
        }
        buffer->Unlock();
        buffer->SetCurrentLength(DWORD(payload.size()));
        sample->AddBuffer(buffer.Get());
        if (m_s.Has(kFlagTimes)) {
            sample->SetSampleTime(LONGLONG(index) * 400000);
            sample->SetSampleDuration(400000);
        }
        if (m_s.Has(kFlagCleanPoints)) {
            sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
            if (m_discontinuity) {
                sample->SetUINT32(MFSampleExtension_Discontinuity, 1);
            }
        }
        m_discontinuity = false;
        return sample;
    }

    HRESULT PullOne() {
        MFT_OUTPUT_STREAM_INFO info = {};
        const HRESULT infoHr = m_transform->GetOutputStreamInfo(0, &info);
        ComPtr<IMFSample> offered;
        const bool provides =
            SUCCEEDED(infoHr) && (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
        if (SUCCEEDED(infoHr) && !provides) {
            DWORD size = std::clamp<DWORD>(info.cbSize, 1, kMaxOutputBuffer);
            if (!m_s.variant.video && m_s.Has(kFlagCallerBuffers)) {
                size = std::max<DWORD>(1, size / (2 + (m_pulls % 7)));
            }
            ComPtr<IMFMediaBuffer> buffer;
            Check(SUCCEEDED(MFCreateSample(offered.GetAddressOf())));
            Check(SUCCEEDED(MFCreateMemoryBuffer(size, buffer.GetAddressOf())));
            offered->AddBuffer(buffer.Get());
        }
        ++m_pulls;
        MFT_OUTPUT_DATA_BUFFER output = {};
        output.dwStreamID = 0;
        output.pSample = offered.Get();
        DWORD status = 0;
        PaintStack();
        const HRESULT hr = m_transform->ProcessOutput(0, 1, &output, &status);
        ComPtr<IMFSample> got;
        if (output.pSample != nullptr && output.pSample != offered.Get()) {
            got.Attach(output.pSample);  // provided: the caller owns the reference
        } else {
            got = offered;
        }
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
            Check((output.dwStatus & MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE) != 0);
        }
        if (hr == S_OK) {
            Check(got != nullptr);
            Inspect(got.Get());
            ++m_outputs;
        }
        return hr;
    }

    // Reads every byte of the output, so that a length larger than the memory shows.
    static void Inspect(IMFSample* sample) {
        ComPtr<IMFMediaBuffer> buffer;
        Check(SUCCEEDED(sample->ConvertToContiguousBuffer(buffer.GetAddressOf())));
        BYTE* data = nullptr;
        DWORD maxLength = 0;
        DWORD length = 0;
        Check(SUCCEEDED(buffer->Lock(&data, &maxLength, &length)));
        Check(length <= maxLength && (length == 0 || data != nullptr));
        volatile uint8_t sum = 0;
        for (DWORD i = 0; i < length; ++i) {
            sum = uint8_t(sum + data[i]);
        }
        buffer->Unlock();
        LONGLONG value = 0;
        sample->GetSampleTime(&value);
        sample->GetSampleDuration(&value);
        ComPtr<IPlatformFrameBuffer> frame;
        if (SUCCEEDED(buffer.As(&frame))) {
            Check(frame->GetFrame() != nullptr);
        }
    }

    IMFTransform* m_transform;  // borrowed
    const Settings& m_s;
    bool m_stopped = false;
    bool m_refusedPictures = false;  // the last failed output type was a refusal of the pictures
    bool m_discontinuity = true;
    int m_streamChanges = 0;
    int m_totalStreamChanges = 0;
    int m_outputs = 0;
    unsigned m_pulls = 0;
};

void Run(const uint8_t* data, size_t size) {
    Reader in(data, size);
    Settings s;
    s.variant = VariantAt(in.U8() % kVariantNames.size(), &s.aac);
    s.flags = in.U8();
    s.flushAt = in.U8();
    s.a = in.U8();
    s.b = in.U8();
    s.c = in.U8();
    s.config = in.Take(std::min<size_t>(in.U16(), kMaxConfigSize));

    ComPtr<IMFTransform> transform = CreateTransform(s);
    if (!transform) {
        return;  // a decoder the installed libavcodec does not have
    }
    ComPtr<IMFAttributes> attributes;
    Check(SUCCEEDED(transform->GetAttributes(attributes.GetAddressOf())));
    attributes->SetUINT32(CODECAPI_AVDecNumWorkerThreads, 1);
    if (s.variant.video && s.Has(kFlagCallerBuffers)) {
        attributes->SetUINT32(PLATFORM_MFT_WRITE_TO_CALLER_SAMPLES, 1);
    }

    const ComPtr<IMFMediaType> inputType = MakeInputType(s);
    const HRESULT tested = transform->SetInputType(0, inputType.Get(), MFT_SET_TYPE_TEST_ONLY);
    const HRESULT set = transform->SetInputType(0, inputType.Get(), 0);
    Check(SUCCEEDED(tested) == SUCCEEDED(set));
    Driver driver(transform.Get(), s);
    if (FAILED(set)) {
        if (g_verbose) {
            std::fprintf(stderr, "%s: input type refused (0x%08X)\n", s.variant.key, unsigned(set));
        }
        // Without an input type nothing streams, and every call says so.
        Check(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0) ==
              MF_E_TRANSFORM_TYPE_NOT_SET);
        Check(SUCCEEDED(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0)));
        return;
    }
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    // Before the first picture a video transform may know no output type yet; it then asks
    // for one with a stream change.
    driver.SetOutputType();

    for (size_t index = 0; index < kMaxPackets && in.Left() > 0 && !driver.Stopped(); ++index) {
        if (s.Has(kFlagFlush) && index == s.flushAt && index > 0) {
            driver.Flush();
        }
        driver.Send(in.Take(in.U16()), index);
    }
    driver.Finish();
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    if (g_verbose) {
        std::fprintf(stderr, "%s: %d outputs, %d stream changes\n", s.variant.key, driver.Outputs(),
                     driver.StreamChanges());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    g_verbose = std::getenv("QUORLEN_FUZZ_VERBOSE") != nullptr;
    g_strict = std::getenv("QUORLEN_FUZZ_LENIENT") == nullptr;
    g_paint = std::getenv("QUORLEN_FUZZ_NO_PAINT") == nullptr;
    Check(SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const long objects = Platform::Testing::LiveComObjectCount();
    const long taskMemory = Platform::Testing::LiveTaskMemoryBlocks();
    Run(data, size);
    Check(Platform::Testing::LiveComObjectCount() == objects);
    Check(Platform::Testing::LiveTaskMemoryBlocks() == taskMemory);
    return 0;
}
