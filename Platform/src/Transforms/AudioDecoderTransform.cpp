// The audio decoder transform: interleaved 32-bit float or 16-bit PCM output written into the
// caller's samples, a frame larger than the caller's buffer split over successive outputs, and
// stream changes when the decoded rate or channels differ from the output type.
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "../MF/SampleObjects.h"
#include "DecoderTransform.h"
#include "Transforms.h"

using Microsoft::WRL::ComPtr;

namespace Platform::Transforms::Detail {

namespace {

constexpr int kMaxChannels = 64;
constexpr int kMaxSampleRate = 1536000;
// wPayloadType of HEAACWAVEINFO / MF_MT_AAC_PAYLOAD_TYPE.
constexpr UINT32 kAacRaw = 0;
constexpr UINT32 kAacAdts = 1;
constexpr UINT32 kAacLoas = 3;
// Bytes of HEAACWAVEINFO after its WAVEFORMATEX, at the start of the AAC user data.
constexpr size_t kHeAacInfoSize = 12;

uint32_t ReadBigEndian32(const uint8_t* bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
           bytes[3];
}

// Largest number of samples a channel of one decoded frame can hold, from the codec and its
// configuration; the output buffer size is made from it.
int MaxFrameSamples(AVCodecID codec, const std::vector<uint8_t>& extradata, int frameSize) {
    int samples = 4096;
    switch (codec) {
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AAC_LATM:
            samples = 2048;  // 1024 doubled by SBR
            break;
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2:
        case AV_CODEC_ID_MP3:
            samples = 1152;
            break;
        case AV_CODEC_ID_AC3:
        case AV_CODEC_ID_EAC3:
            samples = 1536;
            break;
        case AV_CODEC_ID_OPUS:
            samples = 5760;  // 120 ms at 48 kHz
            break;
        case AV_CODEC_ID_VORBIS:
            samples = 8192;
            break;
        case AV_CODEC_ID_FLAC: {
            // STREAMINFO, alone or after "fLaC" and a metadata block header: minimum then
            // maximum block size, 16 bits each.
            size_t offset = 0;
            if (extradata.size() >= 8 && std::memcmp(extradata.data(), "fLaC", 4) == 0) {
                offset = 8;
            }
            samples = 4608;
            if (extradata.size() >= offset + 4) {
                samples = std::max(samples,
                                   (int(extradata[offset + 2]) << 8) | int(extradata[offset + 3]));
            }
            break;
        }
        case AV_CODEC_ID_ALAC: {
            // ALACSpecificConfig, alone or inside its 'alac' atom: frameLength first.
            size_t offset = 0;
            if (extradata.size() >= 12 && std::memcmp(extradata.data() + 4, "alac", 4) == 0) {
                offset = 12;
            }
            if (extradata.size() >= offset + 4) {
                const uint32_t frameLength = ReadBigEndian32(extradata.data() + offset);
                if (frameLength > 0 && frameLength <= 65536) {
                    samples = int(frameLength);
                }
            }
            break;
        }
        default:
            break;
    }
    return std::max(samples, frameSize);
}

// av_rescale(samples, 10000000, rate), rounded to nearest as it rounds, without its call: a
// frame's samples count to at most INT32_MAX, so the product fits in 64 bits.
LONGLONG SamplesToHundredNanoseconds(int samples, int rate) {
    return (LONGLONG(samples) * 10000000 + rate / 2) / rate;
}

// The same channel layout; the usual case, a native layout, is compared inline.
bool SameLayout(const AVChannelLayout& a, const AVChannelLayout& b) {
    if (a.order == AV_CHANNEL_ORDER_NATIVE && b.order == AV_CHANNEL_ORDER_NATIVE) {
        return a.nb_channels == b.nb_channels && a.u.mask == b.u.mask;
    }
    return av_channel_layout_compare(&a, &b) == 0;
}

uint64_t ChannelMaskOf(const AVChannelLayout& layout) {
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) {
        return layout.u.mask;
    }
    AVChannelLayout standard;
    av_channel_layout_default(&standard, layout.nb_channels);
    const uint64_t mask = standard.order == AV_CHANNEL_ORDER_NATIVE ? standard.u.mask : 0;
    av_channel_layout_uninit(&standard);
    return mask;
}

struct AudioInfo {
    int sampleRate = 0;
    int channels = 0;
    uint64_t channelMask = 0;
};

class AudioDecoderTransform final : public DecoderTransformBase {
    friend class DecoderTransformBase;  // calls the hooks of ProcessOutputOf directly

  public:
    [[gnu::hot]] STDMETHODIMP ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount,
                                            MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
                                            DWORD* pdwStatus) override {
        return ProcessOutputOf(*this, dwFlags, cOutputBufferCount, pOutputSamples, pdwStatus);
    }
    explicit AudioDecoderTransform(const CodecEntry& entry) : DecoderTransformBase(entry) {}
    ~AudioDecoderTransform() override {
        swr_free(&m_resampler);
        av_channel_layout_uninit(&m_resamplerLayout);
    }

  protected:
    HRESULT ReadInputType(IMFMediaType* type, DecoderSetup* setup) override {
        GUID subtype = GUID_NULL;
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        const UINT32 rate = MFGetAttributeUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
        const UINT32 channels = MFGetAttributeUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, 0);
        const UINT32 bits = MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
        if (rate > UINT32(kMaxSampleRate) || channels > UINT32(kMaxChannels) || bits > 64) {
            return MF_E_INVALIDMEDIATYPE;
        }
        setup->sampleRate = int(rate);
        setup->channels = int(channels);
        setup->bitsPerSample = int(bits);
        setup->channelMask = MFGetAttributeUINT32(type, MF_MT_AUDIO_CHANNEL_MASK, 0);
        const UINT32 blockAlign = MFGetAttributeUINT32(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, 0);
        setup->blockAlign = blockAlign <= (1u << 20) ? int(blockAlign) : 0;
        UINT32 bitRate = MFGetAttributeUINT32(type, MF_MT_AVG_BITRATE, 0);
        if (bitRate == 0) {
            bitRate = MFGetAttributeUINT32(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0) * 8;
        }
        setup->bitRate = bitRate;

        std::vector<uint8_t> userData;
        UINT32 size = 0;
        if (SUCCEEDED(type->GetBlobSize(MF_MT_USER_DATA, &size)) &&
            !ReadBlob(type, MF_MT_USER_DATA, &userData)) {
            return MF_E_INVALIDMEDIATYPE;
        }

        if (subtype == MFAudioFormat_AAC || subtype == MFAudioFormat_ADTS) {
            return ReadAacType(type, subtype, userData, setup);
        }
        setup->extradata = std::move(userData);
        if (subtype == MFAudioFormat_PCM || subtype == MFAudioFormat_Float) {
            if (rate == 0 || channels == 0) {
                return MF_E_INVALIDMEDIATYPE;
            }
            const bool isFloat = subtype == MFAudioFormat_Float;
            switch (bits) {
                case 8:
                    setup->codecId = isFloat ? AV_CODEC_ID_NONE : AV_CODEC_ID_PCM_U8;
                    break;
                case 16:
                    setup->codecId = isFloat ? AV_CODEC_ID_NONE : AV_CODEC_ID_PCM_S16LE;
                    break;
                case 24:
                    setup->codecId = isFloat ? AV_CODEC_ID_NONE : AV_CODEC_ID_PCM_S24LE;
                    break;
                case 32:
                    setup->codecId = isFloat ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_S32LE;
                    break;
                case 64:
                    setup->codecId = isFloat ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_NONE;
                    break;
                default:
                    break;
            }
            if (setup->codecId == AV_CODEC_ID_NONE) {
                return MF_E_INVALIDMEDIATYPE;
            }
            setup->blockAlign = int(channels * bits / 8);
            return S_OK;
        }
        if (subtype == MFAudioFormat_MP3) {
            setup->codecId = AV_CODEC_ID_MP3;
        } else if (subtype == MFAudioFormat_MPEG) {
            setup->codecId = AV_CODEC_ID_MP2;  // its decoder reads layer I as well
        } else {
            setup->codecId = m_entry.codecId;
        }
        return S_OK;
    }

    void OnDecoderOpened(IMFMediaType*, const DecoderSetup& setup) override {
        m_info = AudioInfo{};
        m_info.sampleRate = m_context->sample_rate > 0 ? m_context->sample_rate : setup.sampleRate;
        m_info.channels = m_context->ch_layout.nb_channels > 0 ? m_context->ch_layout.nb_channels
                                                               : setup.channels;
        if (m_context->ch_layout.nb_channels == m_info.channels && m_info.channels > 0) {
            m_info.channelMask = ChannelMaskOf(m_context->ch_layout);
        }
        m_maxFrameSamples = MaxFrameSamples(setup.codecId, setup.extradata, m_context->frame_size);
        m_offset = 0;
        m_nextTime = 0;
        ForgetCheckedFormat();
    }

    HRESULT MakeOutputType(DWORD index, ComPtr<IMFMediaType>* result) override {
        if (m_info.sampleRate <= 0 || m_info.channels <= 0) {
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        }
        if (index > 1) {
            return MF_E_NO_MORE_TYPES;
        }
        const bool isFloat = index == 0;
        const UINT32 bytes = isFloat ? 4 : 2;
        const UINT32 blockAlign = bytes * UINT32(m_info.channels);
        ComPtr<IMFMediaType> type;
        HRESULT hr = MFCreateMediaType(type.GetAddressOf());
        auto set = [&](auto&& call) {
            if (SUCCEEDED(hr)) {
                hr = call();
            }
        };
        set([&] { return type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); });
        set([&] {
            return type->SetGUID(MF_MT_SUBTYPE, isFloat ? MFAudioFormat_Float : MFAudioFormat_PCM);
        });
        set([&] {
            return type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, UINT32(m_info.sampleRate));
        });
        set([&] { return type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, UINT32(m_info.channels)); });
        set([&] { return type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bytes * 8); });
        set([&] { return type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, blockAlign); });
        set([&] {
            return type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND,
                                   blockAlign * UINT32(m_info.sampleRate));
        });
        if (m_info.channelMask != 0 && m_info.channelMask <= 0xFFFFFFFFu) {
            set([&] {
                return type->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, UINT32(m_info.channelMask));
            });
        }
        set([&] { return type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1); });
        if (SUCCEEDED(hr)) {
            *result = std::move(type);
        }
        return hr;
    }

    HRESULT ApplyOutputType(IMFMediaType* type, bool testOnly) override {
        if (m_info.sampleRate <= 0 || m_info.channels <= 0) {
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        }
        GUID major = GUID_NULL;
        GUID subtype = GUID_NULL;
        if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Audio ||
            FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
            (subtype != MFAudioFormat_Float && subtype != MFAudioFormat_PCM)) {
            return MF_E_INVALIDMEDIATYPE;
        }
        const bool isFloat = subtype == MFAudioFormat_Float;
        const UINT32 bits =
            MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, isFloat ? 32 : 16);
        const UINT32 rate = MFGetAttributeUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
        const UINT32 channels = MFGetAttributeUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, 0);
        if (bits != (isFloat ? 32u : 16u) || rate != UINT32(m_info.sampleRate) ||
            channels != UINT32(m_info.channels)) {
            return MF_E_INVALIDMEDIATYPE;
        }
        if (!testOnly) {
            m_outputFormat = isFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
            m_blockAlign = (isFloat ? 4 : 2) * m_info.channels;
            ForgetCheckedFormat();
        }
        return S_OK;
    }

    void ClearOutputType() override {
        m_outputFormat = AV_SAMPLE_FMT_NONE;
        m_blockAlign = 0;
        ForgetCheckedFormat();
    }
    bool HasOutputType() const override { return m_outputFormat != AV_SAMPLE_FMT_NONE; }
    GUID OutputSubtype() const override {
        return m_outputFormat == AV_SAMPLE_FMT_FLT ? MFAudioFormat_Float : MFAudioFormat_PCM;
    }

    void FillOutputStreamInfo(MFT_OUTPUT_STREAM_INFO* info) override {
        info->dwFlags =
            MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER;
        info->cbSize = DWORD(m_maxFrameSamples) * DWORD(m_blockAlign);
    }

    bool PendingFitsOutputType() override {
        m_pendingChecked = IsCheckedFormat(*m_pending);
        if (m_pendingChecked) [[likely]] {
            return true;
        }
        return NewFormatFitsOutputType();
    }
    // PendingFitsOutputType for a frame of another format than the checked one: the first
    // frame, and format changes.
    [[gnu::cold, gnu::noinline]] bool NewFormatFitsOutputType() {
        const AVFrame& frame = *m_pending;
        if (!IsUsable(frame)) {
            return true;  // dropped when delivered
        }
        AudioInfo info;
        info.sampleRate = frame.sample_rate;
        info.channels = frame.ch_layout.nb_channels;
        info.channelMask = ChannelMaskOf(frame.ch_layout);
        const bool fits = info.sampleRate == m_info.sampleRate &&
                          info.channels == m_info.channels &&
                          (m_info.channelMask == 0 || info.channelMask == m_info.channelMask);
        if (!fits || m_info.channelMask == 0) {
            m_info = info;
            ForgetCheckedFormat();
        }
        return fits && HasOutputType();
    }

    [[gnu::hot, gnu::always_inline]] HRESULT DeliverPending(
        MFT_OUTPUT_DATA_BUFFER* buffer) override {
        const AVFrame& frame = *m_pending;
        if (!(frame.nb_samples > 0 && m_pendingChecked) && DropIfUnusable()) [[unlikely]] {
            return S_FALSE;
        }
        if (buffer->pSample == nullptr) {
            return E_INVALIDARG;  // audio output goes into the caller's samples
        }
        if (MediaObjects::Sample* own = MediaObjects::OwnSample(buffer->pSample)) [[likely]] {
            return DeliverInto(own);
        }
        return DeliverForeign(buffer->pSample);
    }

    void OnPendingDropped() override {
        m_offset = 0;
        // After a flush an untimed frame does not follow the old stream's last one: it stays
        // untimed until the decoder times a frame again.
        m_nextTime = std::numeric_limits<LONGLONG>::max();
    }

  private:
    // Releases the pending frame when it holds nothing to deliver; whether it did. Out of the
    // per-block code: a frame of the checked format is usable.
    [[gnu::cold, gnu::noinline]] bool DropIfUnusable() {
        if (IsUsable(*m_pending)) {
            return false;
        }
        ReleasePending();
        m_offset = 0;
        return true;
    }
    // DeliverPending for the platform's own sample (and buffer), whose calls are bound
    // statically, and for any other (out of the per-block code).
    [[gnu::cold, gnu::noinline]] HRESULT DeliverForeign(IMFSample* sample) {
        return DeliverInto(sample);
    }
    [[gnu::cold, gnu::noinline]] HRESULT WriteForeignSamples(const AVFrame& frame,
                                                             IMFMediaBuffer* media, int* count) {
        return WriteSamples(frame, media, count);
    }
    // Inline in ProcessOutput (the platform's own sample) and in DeliverForeign: a call of its
    // own cost a dozen instructions a block in saving and restoring registers.
    template <class SampleType>
    [[gnu::always_inline]] HRESULT DeliverInto(SampleType* sample) {
        const AVFrame& frame = *m_pending;
        int count = 0;
        bool reached = false;  // whether the sample had a buffer to write into
        HRESULT hr = MediaObjects::UseContiguousBuffer(sample, [&](IMFMediaBuffer* media) {
            reached = true;
            if constexpr (std::is_same_v<SampleType, MediaObjects::Sample>) {
                if (MediaObjects::MemoryBuffer* ownMedia = MediaObjects::OwnBuffer(media)) {
                    return WriteSamples(frame, ownMedia, &count);
                }
            }
            return WriteForeignSamples(frame, media, &count);
        });
        if (!reached) {
            return hr == E_UNEXPECTED ? E_INVALIDARG : hr;  // E_UNEXPECTED: no buffer at all
        }
        if (count == 0) {
            return hr;
        }

        // A part that would end past the largest time is left untimed rather than wrapped around.
        // The usual part, a whole timed frame, starts at the frame's time.
        LONGLONG start = frame.best_effort_timestamp;
        LONGLONG end = 0;
        const bool timed =
            m_offset == 0 && start != AV_NOPTS_VALUE
                ? !__builtin_add_overflow(
                      start, SamplesToHundredNanoseconds(count, frame.sample_rate), &end)
                : PartTimes(frame, count, &start, &end);
        if (SUCCEEDED(hr) && timed) {
            hr = sample->SetSampleTime(start);
        }
        if (SUCCEEDED(hr) && timed) {
            hr = sample->SetSampleDuration(end - start);
        }
        if (SUCCEEDED(hr)) {
            hr = SetCommonSampleAttributes(sample, true);
        }
        m_offset += count;
        if (m_offset >= frame.nb_samples) {
            SpendPending();
            m_offset = 0;
            // Untimed frames that follow an untimed part stay untimed.
            m_nextTime = timed ? end : std::numeric_limits<LONGLONG>::max();
        }
        return hr;
    }

    // The times of the part of `count` samples from m_offset: whether it has them. Times of the
    // parts come from the frame's start, so that splitting never drifts. Out of the per-block
    // code: for parts after the first and frames without time.
    [[gnu::cold, gnu::noinline]] bool PartTimes(const AVFrame& frame, int count, LONGLONG* start,
                                                LONGLONG* end) {
        LONGLONG frameTime =
            frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
        if (frameTime == AV_NOPTS_VALUE) {
            if (m_offset == 0) {
                m_frameStart = m_nextTime;  // a frame without time follows the previous one
            }
            frameTime = m_frameStart;
        }
        *start = frameTime;
        return (m_offset == 0 ||
                !__builtin_add_overflow(
                    frameTime, SamplesToHundredNanoseconds(m_offset, frame.sample_rate), start)) &&
               !__builtin_add_overflow(
                   frameTime, SamplesToHundredNanoseconds(m_offset + count, frame.sample_rate),
                   end);
    }

    // Converts what fits of the pending frame from m_offset into the buffer and sets its length;
    // *count is the samples converted, left 0 when nothing was. A frame that fails to convert is
    // released.
    template <class BufferType>
    HRESULT WriteSamples(const AVFrame& frame, BufferType* media, int* count) {
        BYTE* data = nullptr;
        DWORD maxLength = 0;
        HRESULT hr = MediaObjects::LockBytes(media, &data, &maxLength, nullptr);
        if (FAILED(hr)) {
            return hr;
        }
        const int capacity = int(std::min<DWORD>(maxLength / DWORD(m_blockAlign), INT32_MAX));
        const int fitting = std::min(frame.nb_samples - m_offset, capacity);
        if (fitting <= 0) {
            MediaObjects::UnlockBytes(media);
            return MF_E_BUFFERTOOSMALL;
        }
        hr = ConvertSamples(frame, fitting, data);
        MediaObjects::UnlockBytes(media);
        if (FAILED(hr)) {
            ReleasePending();
            m_offset = 0;
            return hr;
        }
        *count = fitting;
        return media->SetCurrentLength(DWORD(fitting) * DWORD(m_blockAlign));
    }

    // Whether the frame's format is the checked one (see m_checked).
    bool IsCheckedFormat(const AVFrame& frame) const {
        return frame.format == m_checked.format && frame.sample_rate == m_checked.sampleRate &&
               frame.ch_layout.nb_channels == m_checked.channels &&
               frame.ch_layout.order == m_checked.order && frame.ch_layout.u.mask == m_checked.mask;
    }
    void ForgetCheckedFormat() { m_checked = FrameFormat{}; }

    static bool IsUsable(const AVFrame& frame) {
        return frame.nb_samples > 0 && frame.sample_rate > 0 &&
               frame.sample_rate <= kMaxSampleRate && frame.ch_layout.nb_channels > 0 &&
               frame.ch_layout.nb_channels <= kMaxChannels;
    }

    HRESULT ReadAacType(IMFMediaType* type, REFGUID subtype, const std::vector<uint8_t>& userData,
                        DecoderSetup* setup) {
        UINT32 payload = subtype == MFAudioFormat_ADTS ? kAacAdts : kAacRaw;
        if (!userData.empty()) {
            if (userData.size() < kHeAacInfoSize) {
                return MF_E_INVALIDMEDIATYPE;
            }
            if (subtype == MFAudioFormat_AAC) {
                payload = UINT32(userData[0]) | (UINT32(userData[1]) << 8);  // wPayloadType
            }
            setup->extradata.assign(userData.begin() + kHeAacInfoSize, userData.end());
        }
        if (subtype == MFAudioFormat_AAC) {
            payload = MFGetAttributeUINT32(type, MF_MT_AAC_PAYLOAD_TYPE, payload);
        }
        switch (payload) {
            case kAacRaw:
                // Without an AudioSpecificConfig the decoder needs rate and channels.
                if (setup->extradata.empty() && (setup->sampleRate == 0 || setup->channels == 0)) {
                    return MF_E_INVALIDMEDIATYPE;
                }
                setup->codecId = AV_CODEC_ID_AAC;
                return S_OK;
            case kAacAdts:
                setup->codecId = AV_CODEC_ID_AAC;
                return S_OK;
            case kAacLoas:
                setup->codecId = AV_CODEC_ID_AAC_LATM;
                return S_OK;
            default:
                return MF_E_INVALIDMEDIATYPE;  // ADIF and unknown payloads
        }
    }

    // Makes sure that the resampler converts the frame's format to the output format, then
    // takes the frame's format as the checked one: the frame got here through
    // PendingFitsOutputType and the usable check of DeliverPending.
    [[gnu::cold, gnu::noinline]] HRESULT PrepareResampler(const AVFrame& frame) {
        if (m_resampler == nullptr || m_resamplerInput != frame.format ||
            m_resamplerOutput != m_outputFormat || m_resamplerRate != frame.sample_rate ||
            !SameLayout(m_resamplerLayout, frame.ch_layout)) {
            const HRESULT hr = OpenResampler(frame);
            if (FAILED(hr)) {
                return hr;
            }
        }
        // A layout of another order holds a pointer, which says nothing about its channels.
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ||
            frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            m_checked.format = frame.format;
            m_checked.sampleRate = frame.sample_rate;
            m_checked.order = frame.ch_layout.order;
            m_checked.channels = frame.ch_layout.nb_channels;
            m_checked.mask = frame.ch_layout.u.mask;
        }
        return S_OK;
    }

    // A resampler from the frame's format to the output format; the first frame and format
    // changes only.
    HRESULT OpenResampler(const AVFrame& frame) {
        ForgetCheckedFormat();
        const auto format = static_cast<AVSampleFormat>(frame.format);
        swr_free(&m_resampler);
        av_channel_layout_uninit(&m_resamplerLayout);
        AVChannelLayout layout = {};
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
            av_channel_layout_copy(&layout, &frame.ch_layout);
        } else {
            av_channel_layout_default(&layout, frame.ch_layout.nb_channels);
        }
        // Same rate and layout on both sides: only the sample format changes.
        const int ret =
            swr_alloc_set_opts2(&m_resampler, &layout, m_outputFormat, frame.sample_rate, &layout,
                                format, frame.sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (ret < 0 || swr_init(m_resampler) < 0) {
            swr_free(&m_resampler);
            return MF_E_INVALIDMEDIATYPE;
        }
        av_channel_layout_copy(&m_resamplerLayout, &frame.ch_layout);
        m_resamplerInput = format;
        m_resamplerOutput = m_outputFormat;
        m_resamplerRate = frame.sample_rate;
        m_inputBytes = av_get_bytes_per_sample(format);
        m_inputPlanar = av_sample_fmt_is_planar(format) != 0;
        return S_OK;
    }

    // Converts `count` samples of the pending frame from m_offset into interleaved output.
    [[gnu::always_inline]] HRESULT ConvertSamples(const AVFrame& frame, int count, BYTE* target) {
        if (!m_pendingChecked) [[unlikely]] {
            const HRESULT hr = PrepareResampler(frame);
            if (FAILED(hr)) {
                return hr;
            }
        }
        uint8_t* outputs[1] = {target};
        // A frame converted from its start, nearly always whole, is read where it lies.
        const int converted =
            m_offset == 0 ? swr_convert(m_resampler, outputs, count,
                                        const_cast<const uint8_t**>(frame.extended_data), count)
                          : ConvertFromOffset(frame, count, outputs);
        return converted == count ? S_OK : E_UNEXPECTED;
    }
    // swr_convert from m_offset on: one pointer per channel of planar input, one of packed input.
    [[gnu::cold, gnu::noinline]] int ConvertFromOffset(const AVFrame& frame, int count,
                                                       uint8_t** outputs) {
        const int channels = frame.ch_layout.nb_channels;
        const uint8_t* inputs[kMaxChannels];
        if (m_inputPlanar) {
            for (int c = 0; c < channels; ++c) {
                inputs[c] = frame.extended_data[c] + size_t(m_offset) * m_inputBytes;
            }
        } else {
            inputs[0] = frame.extended_data[0] + size_t(m_offset) * m_inputBytes * channels;
        }
        return swr_convert(m_resampler, outputs, count, inputs, count);
    }

    // The format of the last frame that was converted: a frame of this format is usable, fits
    // the output type and the resampler, so those checks are made once per format, not once
    // per block. Forgotten whenever the output type, the description (m_info) or the
    // resampler changes. No frame has the format of the empty value.
    struct FrameFormat {
        int format = std::numeric_limits<int>::min();
        int sampleRate = 0;
        AVChannelOrder order = AV_CHANNEL_ORDER_UNSPEC;
        int channels = 0;
        uint64_t mask = 0;
    };

    // What a block reads and sets, together in one line of cache (the base class's members are
    // ordered by the same rule); what changes per format or stream only follows.
    alignas(kCacheLine) FrameFormat m_checked;
    SwrContext* m_resampler = nullptr;
    LONGLONG m_nextTime = 0;
    LONGLONG m_frameStart = 0;
    int m_blockAlign = 0;
    int m_offset = 0;  // samples of the pending frame already delivered
    // Whether the pending frame has the checked format: found by PendingFitsOutputType for the
    // DeliverPending that ProcessOutputOf calls right after it.
    bool m_pendingChecked = false;

    AudioInfo m_info;
    AVSampleFormat m_outputFormat = AV_SAMPLE_FMT_NONE;
    int m_maxFrameSamples = 4096;
    AVChannelLayout m_resamplerLayout = {};
    AVSampleFormat m_resamplerInput = AV_SAMPLE_FMT_NONE;
    AVSampleFormat m_resamplerOutput = AV_SAMPLE_FMT_NONE;
    int m_resamplerRate = 0;
    int m_inputBytes = 0;  // bytes of an input sample, and whether the input is planar
    bool m_inputPlanar = false;
};

}  // namespace

HRESULT CreateAudioDecoder(const CodecEntry& entry, REFIID riid, void** ppv) {
    ComPtr<AudioDecoderTransform> transform = MakeCom<AudioDecoderTransform>(entry);
    return transform->QueryInterface(riid, ppv);
}

}  // namespace Platform::Transforms::Detail
