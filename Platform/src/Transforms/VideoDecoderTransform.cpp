// The video decoder transform: output types from the decoded pictures (or, before the first,
// from the input type), stream changes when the pictures change size, depth or chroma layout
// (and no output type for pictures that none holds without loss), and output samples that it
// provides itself (the picture by reference) or writes into the caller's.
#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "DecoderTransform.h"
#include "FieldPackets.h"
#include "Transforms.h"
#include "VideoPicture.h"

using Microsoft::WRL::ComPtr;

namespace Platform::Transforms::Detail {

namespace {

// Provided samples kept for reuse once their holders have released them.
constexpr size_t kSamplePoolSize = 8;

struct PictureInfo {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVRational aspect = {0, 1};
    bool interlaced = false;
    bool fullRange = false;
};

// Whether only the pool holds the object.
bool IsIdle(IUnknown* object) {
    object->AddRef();
    return object->Release() == 1;
}

// Whether the codec's decoder flags interlaced pictures and their field order itself; for the
// others the input type's field order stands in.
bool ReportsInterlacing(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_H264:
        case AV_CODEC_ID_HEVC:
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_MPEG4:
        case AV_CODEC_ID_VC1:
        case AV_CODEC_ID_WMV3:
            return true;
        default:
            return false;
    }
}

LONGLONG Rescale(int64_t value, AVRational rate) {
    // One frame period of `rate` frames a second, times value half-frames, in 100 ns.
    return av_rescale(value, 10000000LL * rate.den, 2LL * rate.num);
}

class VideoDecoderTransform final : public DecoderTransformBase {
    friend class DecoderTransformBase;  // calls the hooks of ProcessOutputOf directly

  public:
    STDMETHODIMP ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount,
                               MFT_OUTPUT_DATA_BUFFER* pOutputSamples, DWORD* pdwStatus) override {
        return ProcessOutputOf(*this, dwFlags, cOutputBufferCount, pOutputSamples, pdwStatus);
    }
    explicit VideoDecoderTransform(const CodecEntry& entry) : DecoderTransformBase(entry) {}

  protected:
    HRESULT ReadInputType(IMFMediaType* type, DecoderSetup* setup) override {
        setup->codecId = m_entry.codecId;
        UINT32 width = 0;
        UINT32 height = 0;
        if (SUCCEEDED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height))) {
            if (width > UINT32(kMaxDimension) || height > UINT32(kMaxDimension)) {
                return MF_E_INVALIDMEDIATYPE;
            }
            setup->width = int(width);
            setup->height = int(height);
        }
        // Codec configuration: the sequence header where MPEG-style codecs carry it, user data
        // for the others; either is taken for any codec.
        UINT32 size = 0;
        const GUID& key = SUCCEEDED(type->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size))
                              ? MF_MT_MPEG_SEQUENCE_HEADER
                              : MF_MT_USER_DATA;
        if (SUCCEEDED(type->GetBlobSize(key, &size)) && !ReadBlob(type, key, &setup->extradata)) {
            return MF_E_INVALIDMEDIATYPE;
        }
        return S_OK;
    }

    void OnDecoderOpened(IMFMediaType* inputType, const DecoderSetup& setup) override {
        m_picture = PictureInfo{};
        m_picture.width = setup.width > 0 ? setup.width : m_context->width;
        m_picture.height = setup.height > 0 ? setup.height : m_context->height;
        m_picture.format =
            m_context->pix_fmt != AV_PIX_FMT_NONE ? m_context->pix_fmt : AV_PIX_FMT_YUV420P;
        PublishPictureFormat();
        UINT32 num = 0;
        UINT32 den = 0;
        m_frameRate = {0, 1};
        if (SUCCEEDED(MFGetAttributeRatio(inputType, MF_MT_FRAME_RATE, &num, &den)) && num > 0 &&
            den > 0 && num <= INT32_MAX && den <= INT32_MAX) {
            m_frameRate = {int(num), int(den)};
        }
        m_inputAspect = {0, 1};
        if (SUCCEEDED(MFGetAttributeRatio(inputType, MF_MT_PIXEL_ASPECT_RATIO, &num, &den)) &&
            num > 0 && den > 0 && num <= INT32_MAX && den <= INT32_MAX) {
            m_inputAspect = {int(num), int(den)};
        }
        m_inputInterlaceMode =
            MFGetAttributeUINT32(inputType, MF_MT_INTERLACE_MODE, MFVideoInterlace_Unknown);
        m_nextTime = AV_NOPTS_VALUE;
        m_fieldPackets.Open(setup.codecId, setup.extradata);
    }

    void BeforeSendPacket(const AVPacket& packet) override {
        // libavcodec copies the tag to the picture that this packet starts.
        m_context->reordered_opaque = m_fieldPackets.Tag(packet.data, packet.size);
    }

    // A flush: the packets inside the decoder are gone with the pending picture.
    void OnPendingDropped() override { m_fieldPackets.Forget(); }

    HRESULT MakeOutputType(DWORD index, ComPtr<IMFMediaType>* result) override {
        if (m_picture.width <= 0 || m_picture.height <= 0) {
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        }
        const std::vector<GUID> subtypes = SubtypesFor(m_picture.format);
        if (index >= subtypes.size()) {
            return MF_E_NO_MORE_TYPES;
        }
        const PictureLayout layout =
            MakePictureLayout(subtypes[index], m_picture.width, m_picture.height);
        ComPtr<IMFMediaType> type;
        HRESULT hr = MFCreateMediaType(type.GetAddressOf());
        auto set = [&](auto&& call) {
            if (SUCCEEDED(hr)) {
                hr = call();
            }
        };
        set([&] { return type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video); });
        set([&] { return type->SetGUID(MF_MT_SUBTYPE, layout.subtype); });
        set([&] {
            return MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, UINT32(layout.width),
                                      UINT32(layout.height));
        });
        set([&] { return type->SetUINT32(MF_MT_DEFAULT_STRIDE, UINT32(layout.stride)); });
        const AVRational rate = FrameRate();
        if (rate.num > 0) {
            set([&] {
                return MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, UINT32(rate.num),
                                           UINT32(rate.den));
            });
        }
        AVRational aspect = m_picture.aspect.num > 0 ? m_picture.aspect : m_inputAspect;
        if (aspect.num <= 0 || aspect.den <= 0) {
            aspect = {1, 1};
        }
        set([&] {
            return MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, UINT32(aspect.num),
                                       UINT32(aspect.den));
        });
        UINT32 interlace = m_inputInterlaceMode;
        if (interlace == MFVideoInterlace_Unknown) {
            interlace = m_picture.interlaced ? MFVideoInterlace_MixedInterlaceOrProgressive
                                             : MFVideoInterlace_Progressive;
        }
        set([&] { return type->SetUINT32(MF_MT_INTERLACE_MODE, interlace); });
        set([&] { return type->SetUINT32(MF_MT_SAMPLE_SIZE, layout.size); });
        set([&] { return type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1); });
        set([&] { return type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1); });
        // MFNominalRange_0_255 = 1, MFNominalRange_16_235 = 2.
        set([&] {
            return type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, m_picture.fullRange ? 1 : 2);
        });
        if (SUCCEEDED(hr)) {
            *result = std::move(type);
        }
        return hr;
    }

    HRESULT ApplyOutputType(IMFMediaType* type, bool testOnly) override {
        if (m_picture.width <= 0 || m_picture.height <= 0) {
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        }
        GUID major = GUID_NULL;
        GUID subtype = GUID_NULL;
        if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
            FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) {
            return MF_E_INVALIDMEDIATYPE;
        }
        const std::vector<GUID> subtypes = SubtypesFor(m_picture.format);
        if (std::find(subtypes.begin(), subtypes.end(), subtype) == subtypes.end()) {
            return MF_E_INVALIDMEDIATYPE;
        }
        UINT32 width = 0;
        UINT32 height = 0;
        if (SUCCEEDED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) &&
            (width != UINT32(m_picture.width) || height != UINT32(m_picture.height))) {
            return MF_E_INVALIDMEDIATYPE;
        }
        const PictureLayout layout = MakePictureLayout(subtype, m_picture.width, m_picture.height);
        UINT32 stride = 0;
        if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) &&
            stride != UINT32(layout.stride)) {
            return MF_E_INVALIDMEDIATYPE;
        }
        if (!testOnly) {
            m_layout = layout;
        }
        return S_OK;
    }

    void ClearOutputType() override { m_layout = PictureLayout{}; }
    bool HasOutputType() const override { return m_layout.subtype != GUID_NULL; }
    GUID OutputSubtype() const override { return m_layout.subtype; }

    void FillOutputStreamInfo(MFT_OUTPUT_STREAM_INFO* info) override {
        info->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES |
                        MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                        MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE;
        if (WritesToCallerSamples()) {
            info->cbSize = m_layout.size;
        } else {
            // Provided samples need no buffer from the caller.
            info->dwFlags |= MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
            info->cbSize = 0;
        }
    }

    bool PendingFitsOutputType() override {
        const AVFrame& frame = *m_pending;
        PictureInfo info;
        info.width = frame.width;
        info.height = frame.height;
        info.format = static_cast<AVPixelFormat>(frame.format);
        info.aspect = frame.sample_aspect_ratio;
        info.interlaced = frame.interlaced_frame != 0;
        info.fullRange = frame.color_range == AVCOL_RANGE_JPEG ||
                         info.format == AV_PIX_FMT_YUVJ420P || info.format == AV_PIX_FMT_YUVJ422P ||
                         info.format == AV_PIX_FMT_YUVJ444P;
        if (m_frameRate.num <= 0 && m_context->framerate.num > 0 && m_context->framerate.den > 0) {
            m_frameRate = m_context->framerate;
        }
        const std::vector<GUID> subtypes = SubtypesFor(info.format);
        const bool fits =
            HasOutputType() && info.width == m_layout.width && info.height == m_layout.height &&
            std::find(subtypes.begin(), subtypes.end(), m_layout.subtype) != subtypes.end() &&
            // The output type states the nominal range: pictures in another one are a change
            // of format, or full-range pictures would be read as limited.
            info.fullRange == m_picture.fullRange;
        if (!fits || m_picture.width <= 0) {
            m_picture = info;
        } else {
            m_picture.format = info.format;
        }
        PublishPictureFormat();
        return fits && info.width > 0 && info.height > 0;
    }

    HRESULT DeliverPending(MFT_OUTPUT_DATA_BUFFER* buffer) override {
        const AVFrame& frame = *m_pending;
        LONGLONG time =
            frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
        if (time == AV_NOPTS_VALUE) {
            time = m_nextTime;
        }
        LONGLONG duration = frame.pkt_duration;
        const AVRational rate = FrameRate();
        if (duration <= 0 && rate.num > 0) {
            duration = Rescale(2 + frame.repeat_pict, rate);
        }
        const bool cleanPoint = frame.key_frame != 0 || frame.pict_type == AV_PICTURE_TYPE_I;
        // The picture's own flags (its coding and timing information) are the truth, progressive
        // pictures of an interlaced stream included; the input type's field order stands in
        // only where the decoder says nothing.
        bool interlaced = frame.interlaced_frame != 0;
        bool bottomFirst = interlaced && frame.top_field_first == 0;
        if (!interlaced && !ReportsInterlacing(m_entry.codecId)) {
            interlaced = m_inputInterlaceMode == MFVideoInterlace_FieldInterleavedUpperFirst ||
                         m_inputInterlaceMode == MFVideoInterlace_FieldInterleavedLowerFirst;
            bottomFirst = m_inputInterlaceMode == MFVideoInterlace_FieldInterleavedLowerFirst;
        }
        const bool repeatFirst = frame.repeat_pict == 1;
        const int inputSamples = m_fieldPackets.PacketCount(frame.reordered_opaque);

        ComPtr<IMFSample> sample;
        HRESULT hr = S_OK;
        if (buffer->pSample != nullptr) {
            sample = buffer->pSample;
            hr = CopyPicture(sample.Get());
        } else if (WritesToCallerSamples()) {
            return E_INVALIDARG;
        } else {
            FrameBuffer* frameBuffer = nullptr;
            hr = AcquireSample(time != AV_NOPTS_VALUE, &sample, &frameBuffer);
            if (SUCCEEDED(hr)) {
                // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete): the sample holds the buffer
                frameBuffer->Reset(m_pending.get(), m_layout);
            }
        }
        auto set = [&](auto&& call) {
            if (SUCCEEDED(hr)) {
                hr = call();
            }
        };
        if (time != AV_NOPTS_VALUE) {
            set([&] { return sample->SetSampleTime(time); });
        }
        if (duration > 0) {
            set([&] { return sample->SetSampleDuration(duration); });
        }
        set([&] { return SetCommonSampleAttributes(sample.Get(), cleanPoint); });
        set([&] { return sample->SetUINT32(MFSampleExtension_Interlaced, interlaced ? 1 : 0); });
        set([&] {
            return sample->SetUINT32(MFSampleExtension_BottomFieldFirst, bottomFirst ? 1 : 0);
        });
        set([&] {
            return sample->SetUINT32(MFSampleExtension_RepeatFirstField, repeatFirst ? 1 : 0);
        });
        set([&] {
            return sample->SetUINT32(PLATFORM_MFSampleExtension_InputSampleCount,
                                     UINT32(inputSamples));
        });
        if (hr == MF_E_BUFFERTOOSMALL) {
            return hr;  // the picture stays pending for a larger buffer
        }
        // Delivered or failed for good: either way the picture leaves, so the stream goes on.
        ReleasePending();
        if (FAILED(hr)) {
            return hr;
        }
        // Past the largest time the next picture's time is unknown, not wrapped around.
        if (time != AV_NOPTS_VALUE &&
            (duration <= 0 || __builtin_add_overflow(time, duration, &m_nextTime))) {
            m_nextTime = AV_NOPTS_VALUE;
        }
        if (buffer->pSample == nullptr) {
            buffer->pSample = sample.Detach();
        }
        return S_OK;
    }

  private:
    bool WritesToCallerSamples() {
        return MFGetAttributeUINT32(m_attributes.Get(), PLATFORM_MFT_WRITE_TO_CALLER_SAMPLES, 0) !=
               0;
    }

    AVRational FrameRate() const { return m_frameRate; }

    // Says which pixel format the available types describe, so that a caller offered none can
    // name the refused one.
    void PublishPictureFormat() {
        m_attributes->SetUINT32(PLATFORM_MFT_DECODED_PIXEL_FORMAT, UINT32(m_picture.format));
    }

    HRESULT CopyPicture(IMFSample* sample) {
        ComPtr<IMFMediaBuffer> media;
        HRESULT hr = sample->ConvertToContiguousBuffer(media.GetAddressOf());
        if (FAILED(hr)) {
            return hr == E_UNEXPECTED ? E_INVALIDARG : hr;  // a sample without a buffer
        }
        BYTE* data = nullptr;
        DWORD maxLength = 0;
        hr = media->Lock(&data, &maxLength, nullptr);
        if (FAILED(hr)) {
            return hr;
        }
        if (maxLength < m_layout.size) {
            hr = MF_E_BUFFERTOOSMALL;
        } else if (!WritePicture(*m_pending, m_layout, data)) {
            hr = E_OUTOFMEMORY;
        }
        media->Unlock();
        if (SUCCEEDED(hr)) {
            hr = media->SetCurrentLength(m_layout.size);
        }
        return hr;
    }

    // A provided sample with its frame buffer: an idle one of the pool when the sample's time
    // will be set (a reused sample cannot lose its old time), a new one otherwise.
    HRESULT AcquireSample(bool willSetTime, ComPtr<IMFSample>* sample, FrameBuffer** frameBuffer) {
        PooledSample* chosen = nullptr;
        for (PooledSample& pooled : m_pool) {
            if (IsIdle(pooled.sample.Get()) &&
                IsIdle(static_cast<IMFMediaBuffer*>(pooled.buffer))) {
                if (willSetTime && chosen == nullptr) {
                    chosen = &pooled;
                } else {
                    pooled.buffer->Clear();  // gives the picture back to the decoder
                }
            }
        }
        if (chosen != nullptr) {
            const HRESULT hr = chosen->sample->DeleteAllItems();
            if (FAILED(hr)) {
                return hr;
            }
            *sample = chosen->sample;
            *frameBuffer = chosen->buffer;
            return S_OK;
        }
        ComPtr<IMFSample> fresh;
        HRESULT hr = MFCreateSample(fresh.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        ComPtr<FrameBuffer> media = MakeCom<FrameBuffer>();
        hr = fresh->AddBuffer(media.Get());
        if (FAILED(hr)) {
            return hr;
        }
        if (willSetTime && m_pool.size() < kSamplePoolSize) {
            m_pool.push_back({fresh, media.Get()});
        }
        *sample = std::move(fresh);
        *frameBuffer = media.Get();
        return S_OK;
    }

    struct PooledSample {
        ComPtr<IMFSample> sample;
        FrameBuffer* buffer;  // owned by the sample
    };

    PictureInfo m_picture;
    PictureLayout m_layout;  // of the output type; subtype GUID_NULL while none is set
    AVRational m_frameRate = {0, 1};
    AVRational m_inputAspect = {0, 1};
    UINT32 m_inputInterlaceMode = MFVideoInterlace_Unknown;
    LONGLONG m_nextTime = AV_NOPTS_VALUE;
    FieldPacketTracker m_fieldPackets;
    std::vector<PooledSample> m_pool;
};

}  // namespace

HRESULT CreateVideoDecoder(const CodecEntry& entry, REFIID riid, void** ppv) {
    ComPtr<VideoDecoderTransform> transform = MakeCom<VideoDecoderTransform>(entry);
    return transform->QueryInterface(riid, ppv);
}

}  // namespace Platform::Transforms::Detail
