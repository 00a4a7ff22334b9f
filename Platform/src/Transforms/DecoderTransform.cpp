#include "DecoderTransform.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/mem.h>
}

#include "../MF/SampleObjects.h"
#include "VideoPicture.h"

using Microsoft::WRL::ComPtr;

namespace Platform::Transforms::Detail {

namespace {

constexpr AVRational kHundredNanoseconds = {1, 10000000};
// Packet buffers kept for reuse; more are only in flight with many frame threads.
constexpr size_t kPacketBufferPoolSize = 16;

HRESULT CopyType(IMFMediaType* source, IMFMediaType** copy) {
    if (copy == nullptr) {
        return E_POINTER;
    }
    *copy = nullptr;
    ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = source->CopyAllItems(type.Get());
    }
    if (SUCCEEDED(hr)) {
        *copy = type.Detach();
    }
    return hr;
}

// The checks every type query opens with: a place for the answer, and stream 0.
HRESULT StartTypeQuery(DWORD streamId, IMFMediaType** type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    *type = nullptr;
    return streamId == 0 ? S_OK : MF_E_INVALIDSTREAMNUMBER;
}

// Stream 0, and no flag but MFT_SET_TYPE_TEST_ONLY.
HRESULT CheckSetType(DWORD streamId, DWORD flags) {
    if (streamId != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    return (flags & ~DWORD(MFT_SET_TYPE_TEST_ONLY)) == 0 ? S_OK : E_INVALIDARG;
}

}  // namespace

bool ReadBlob(IMFAttributes* attributes, REFGUID key, std::vector<uint8_t>* blob) {
    UINT32 size = 0;
    if (FAILED(attributes->GetBlobSize(key, &size)) || size > kMaxExtradataSize) {
        return false;
    }
    blob->assign(size, 0);
    UINT32 read = 0;
    if (size != 0 && FAILED(attributes->GetBlob(key, blob->data(), size, &read))) {
        blob->clear();
        return false;
    }
    return true;
}

bool SetExtradata(AVCodecContext* context, const std::vector<uint8_t>& extradata) {
    if (extradata.empty()) {
        return true;
    }
    context->extradata =
        static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context->extradata == nullptr) {
        return false;
    }
    std::memcpy(context->extradata, extradata.data(), extradata.size());
    context->extradata_size = static_cast<int>(extradata.size());
    return true;
}

DecoderTransformBase::DecoderTransformBase(const CodecEntry& entry)
    : m_audio(entry.kind == MediaKind::Audio),
      m_pending(av_frame_alloc()),
      m_packet(av_packet_alloc()),
      m_entry(entry) {
    if (!m_pending || !m_packet || FAILED(MFCreateAttributes(m_attributes.GetAddressOf(), 4))) {
        throw std::bad_alloc();
    }
}

DecoderTransformBase::~DecoderTransformBase() {
    CloseDecoder();
    // The last packet's lent pool buffer, which the packet does not own (see SendPacketFrom).
    m_packet->buf = nullptr;
}

STDMETHODIMP DecoderTransformBase::GetStreamLimits(DWORD* pdwInputMinimum, DWORD* pdwInputMaximum,
                                                   DWORD* pdwOutputMinimum,
                                                   DWORD* pdwOutputMaximum) {
    if (pdwInputMinimum == nullptr || pdwInputMaximum == nullptr || pdwOutputMinimum == nullptr ||
        pdwOutputMaximum == nullptr) {
        return E_POINTER;
    }
    *pdwInputMinimum = *pdwInputMaximum = *pdwOutputMinimum = *pdwOutputMaximum = 1;
    return S_OK;
}

STDMETHODIMP DecoderTransformBase::GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) {
    if (pcInputStreams == nullptr || pcOutputStreams == nullptr) {
        return E_POINTER;
    }
    *pcInputStreams = *pcOutputStreams = 1;
    return S_OK;
}

// Fixed streams numbered from 0, as the real decoders answer.
STDMETHODIMP DecoderTransformBase::GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) {
    return E_NOTIMPL;
}

STDMETHODIMP DecoderTransformBase::GetInputStreamInfo(DWORD dwInputStreamID,
                                                      MFT_INPUT_STREAM_INFO* pStreamInfo) {
    if (pStreamInfo == nullptr) {
        return E_POINTER;
    }
    if (dwInputStreamID != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    *pStreamInfo = {};
    // ProcessInput copies the sample's bytes into a packet of its own and keeps no reference to
    // the sample, so a client may refill it as soon as the call returns.
    pStreamInfo->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES |
                           MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                           MFT_INPUT_STREAM_DOES_NOT_ADDREF;
    return S_OK;
}

STDMETHODIMP DecoderTransformBase::GetOutputStreamInfo(DWORD dwOutputStreamID,
                                                       MFT_OUTPUT_STREAM_INFO* pStreamInfo) {
    if (pStreamInfo == nullptr) {
        return E_POINTER;
    }
    if (dwOutputStreamID != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    std::lock_guard lock(m_mutex);
    if (!HasOutputType()) {
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    *pStreamInfo = {};
    FillOutputStreamInfo(pStreamInfo);
    return S_OK;
}

STDMETHODIMP DecoderTransformBase::GetAttributes(IMFAttributes** pAttributes) {
    if (pAttributes == nullptr) {
        return E_POINTER;
    }
    return m_attributes.CopyTo(pAttributes);
}

STDMETHODIMP DecoderTransformBase::GetInputStreamAttributes(DWORD, IMFAttributes** pAttributes) {
    if (pAttributes != nullptr) {
        *pAttributes = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP DecoderTransformBase::GetOutputStreamAttributes(DWORD, IMFAttributes** pAttributes) {
    if (pAttributes != nullptr) {
        *pAttributes = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP DecoderTransformBase::DeleteInputStream(DWORD) {
    return E_NOTIMPL;
}

STDMETHODIMP DecoderTransformBase::AddInputStreams(DWORD, DWORD*) {
    return E_NOTIMPL;
}

STDMETHODIMP DecoderTransformBase::GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex,
                                                         IMFMediaType** ppType) {
    if (const HRESULT hr = StartTypeQuery(dwInputStreamID, ppType); FAILED(hr)) {
        return hr;
    }
    if (dwTypeIndex >= m_entry.subtypes.size()) {
        return MF_E_NO_MORE_TYPES;
    }
    ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, m_entry.kind == MediaKind::Video ? MFMediaType_Video
                                                                              : MFMediaType_Audio);
    }
    if (SUCCEEDED(hr)) {
        hr = type->SetGUID(MF_MT_SUBTYPE, m_entry.subtypes[dwTypeIndex]);
    }
    if (SUCCEEDED(hr)) {
        *ppType = type.Detach();
    }
    return hr;
}

STDMETHODIMP DecoderTransformBase::GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex,
                                                          IMFMediaType** ppType) {
    if (const HRESULT hr = StartTypeQuery(dwOutputStreamID, ppType); FAILED(hr)) {
        return hr;
    }
    std::lock_guard lock(m_mutex);
    if (!m_inputType) {
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    ComPtr<IMFMediaType> type;
    try {
        const HRESULT hr = MakeOutputType(dwTypeIndex, &type);
        if (FAILED(hr)) {
            return hr;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *ppType = type.Detach();
    return S_OK;
}

STDMETHODIMP DecoderTransformBase::SetInputType(DWORD dwInputStreamID, IMFMediaType* pType,
                                                DWORD dwFlags) {
    if (const HRESULT hr = CheckSetType(dwInputStreamID, dwFlags); FAILED(hr)) {
        return hr;
    }
    const bool testOnly = (dwFlags & MFT_SET_TYPE_TEST_ONLY) != 0;
    std::lock_guard lock(m_mutex);
    if (pType == nullptr) {
        if (!testOnly) {
            CloseDecoder();
            m_inputType.Reset();
            ClearOutputType();
        }
        return S_OK;
    }
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    const GUID expectedMajor =
        m_entry.kind == MediaKind::Video ? MFMediaType_Video : MFMediaType_Audio;
    if (FAILED(pType->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != expectedMajor ||
        FAILED(pType->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
        std::find(m_entry.subtypes.begin(), m_entry.subtypes.end(), subtype) ==
            m_entry.subtypes.end()) {
        return MF_E_INVALIDMEDIATYPE;
    }
    try {
        DecoderSetup setup;
        HRESULT hr = ReadInputType(pType, &setup);
        if (FAILED(hr)) {
            return hr;
        }
        if (testOnly) {
            // Only opening tells whether libavcodec takes the configuration.
            CodecContextPtr trial;
            return CreateDecoder(setup, &trial);
        }
        ComPtr<IMFMediaType> copy;
        hr = CopyType(pType, copy.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        hr = OpenDecoder(setup);
        if (FAILED(hr)) {
            return hr;
        }
        m_inputType = copy;
        ClearOutputType();
        OnDecoderOpened(m_inputType.Get(), setup);
    } catch (const std::bad_alloc&) {
        CloseDecoder();
        m_inputType.Reset();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP DecoderTransformBase::SetOutputType(DWORD dwOutputStreamID, IMFMediaType* pType,
                                                 DWORD dwFlags) {
    if (const HRESULT hr = CheckSetType(dwOutputStreamID, dwFlags); FAILED(hr)) {
        return hr;
    }
    const bool testOnly = (dwFlags & MFT_SET_TYPE_TEST_ONLY) != 0;
    std::lock_guard lock(m_mutex);
    if (!m_inputType) {
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    if (pType == nullptr) {
        if (!testOnly) {
            ClearOutputType();
        }
        return S_OK;
    }
    try {
        return ApplyOutputType(pType, testOnly);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP DecoderTransformBase::GetInputCurrentType(DWORD dwInputStreamID,
                                                       IMFMediaType** ppType) {
    if (const HRESULT hr = StartTypeQuery(dwInputStreamID, ppType); FAILED(hr)) {
        return hr;
    }
    std::lock_guard lock(m_mutex);
    if (!m_inputType) {
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    return CopyType(m_inputType.Get(), ppType);
}

STDMETHODIMP DecoderTransformBase::GetOutputCurrentType(DWORD dwOutputStreamID,
                                                        IMFMediaType** ppType) {
    if (const HRESULT hr = StartTypeQuery(dwOutputStreamID, ppType); FAILED(hr)) {
        return hr;
    }
    std::lock_guard lock(m_mutex);
    if (!HasOutputType()) {
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    // The available type of the current subtype: built fresh, so the caller owns it.
    try {
        for (DWORD index = 0;; ++index) {
            ComPtr<IMFMediaType> type;
            HRESULT hr = MakeOutputType(index, &type);
            if (FAILED(hr)) {
                return hr == MF_E_NO_MORE_TYPES ? MF_E_TRANSFORM_TYPE_NOT_SET : hr;
            }
            GUID subtype = GUID_NULL;
            if (SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) && subtype == OutputSubtype()) {
                *ppType = type.Detach();
                return S_OK;
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP DecoderTransformBase::GetInputStatus(DWORD dwInputStreamID, DWORD* pdwFlags) {
    if (pdwFlags == nullptr) {
        return E_POINTER;
    }
    if (dwInputStreamID != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    std::lock_guard lock(m_mutex);
    if (!m_inputType) {
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    *pdwFlags = (m_hasPending || m_drainRequested) ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
}

STDMETHODIMP DecoderTransformBase::GetOutputStatus(DWORD* pdwFlags) {
    if (pdwFlags == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(m_mutex);
    if (!m_inputType || !HasOutputType()) {
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    *pdwFlags = m_hasPending ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
    return S_OK;
}

STDMETHODIMP DecoderTransformBase::SetOutputBounds(LONGLONG, LONGLONG) {
    return E_NOTIMPL;
}

STDMETHODIMP DecoderTransformBase::ProcessEvent(DWORD, IMFMediaEvent*) {
    return E_NOTIMPL;
}

STDMETHODIMP DecoderTransformBase::ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR) {
    std::lock_guard lock(m_mutex);
    switch (eMessage) {
        case MFT_MESSAGE_COMMAND_FLUSH:
            Flush();
            return S_OK;
        case MFT_MESSAGE_COMMAND_DRAIN:
            if (!m_context) {
                return MF_E_TRANSFORM_TYPE_NOT_SET;
            }
            if (!m_drainRequested) {
                m_drainRequested = true;
                m_drainSent = false;
                const HRESULT hr = SendDrainIfRequested();
                if (FAILED(hr)) {
                    return hr;
                }
            }
            return S_OK;
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        case MFT_MESSAGE_NOTIFY_END_STREAMING:
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
        case MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES:
        case MFT_MESSAGE_NOTIFY_REACQUIRE_RESOURCES:
            return S_OK;
        default:
            // Direct3D managers, markers, ticks and sample dropping are not supported.
            return E_NOTIMPL;
    }
}

STDMETHODIMP DecoderTransformBase::ProcessInput(DWORD dwInputStreamID, IMFSample* pSample,
                                                DWORD dwFlags) {
    if (pSample == nullptr) {
        return E_POINTER;
    }
    if (dwInputStreamID != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    if (dwFlags != 0) {
        return E_INVALIDARG;
    }
    std::lock_guard lock(m_mutex);
    if (!m_context) {  // set only while m_inputType is
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    if (m_hasPending || m_drainRequested) {
        return MF_E_NOTACCEPTING;
    }
    const HRESULT hr = SendPacket(pSample);
    // Taking the first ready frame now tells later calls that output is waiting; when the
    // decoder refused the packet for output not yet pulled, that output becomes pending.
    // Sending changes neither the pending frame nor the drain, both found absent above.
    const HRESULT received = ReceiveReady();
    if (received == E_OUTOFMEMORY) {
        return received;
    }
    return hr;
}

HRESULT DecoderTransformBase::OpenDecoder(const DecoderSetup& setup) {
    CodecContextPtr context;
    const HRESULT hr = CreateDecoder(setup, &context);
    if (FAILED(hr)) {
        return hr;
    }
    CloseDecoder();
    m_context = std::move(context);
    m_contextUsed = false;
    m_setup = setup;
    m_extradata = setup.extradata;
    m_extradataSize = m_extradata.size();
    m_discontinuity = true;
    return S_OK;
}

HRESULT DecoderTransformBase::CreateDecoder(const DecoderSetup& setup, CodecContextPtr* opened) {
    const AVCodec* codec = avcodec_find_decoder(setup.codecId);
    if (codec == nullptr) {
        return MF_E_INVALIDMEDIATYPE;
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return E_OUTOFMEMORY;
    }
    if (!SetExtradata(context.get(), setup.extradata)) {
        return E_OUTOFMEMORY;
    }
    context->pkt_timebase = kHundredNanoseconds;
    context->width = setup.width;
    context->height = setup.height;
    context->sample_rate = setup.sampleRate;
    if (setup.channels > 0) {
        if (setup.channelMask != 0 && av_popcount64(setup.channelMask) == setup.channels) {
            av_channel_layout_from_mask(&context->ch_layout, setup.channelMask);
        } else {
            av_channel_layout_default(&context->ch_layout, setup.channels);
        }
    }
    context->bits_per_coded_sample = setup.bitsPerSample;
    context->block_align = setup.blockAlign;
    context->bit_rate = setup.bitRate;

    // CODECAPI_AVDecNumWorkerThreads as the real decoders read it: at open, 0 or absent = auto.
    UINT32 threads = 0;
    if (FAILED(m_attributes->GetUINT32(CODECAPI_AVDecNumWorkerThreads, &threads))) {
        threads = 0;
    }
    context->thread_count = static_cast<int>(std::min<UINT32>(threads, 64));
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;

    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return MF_E_INVALIDMEDIATYPE;
    }
    *opened = std::move(context);
    return S_OK;
}

void DecoderTransformBase::CloseDecoder() {
    if (m_hasPending) {
        OnPendingDropped();
    }
    ReleasePending();  // a spent frame too
    m_context.reset();
    m_drainRequested = false;
    m_drainSent = false;
}

HRESULT DecoderTransformBase::SearchPacketBuffer(size_t size, AVBufferRef** buffer,
                                                 BufferPtr* owned) {
    const size_t needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
    owned->reset();
    for (const BufferPtr& candidate : m_packetBuffers) {
        if (candidate->size >= needed && av_buffer_is_writable(candidate.get())) {
            *buffer = candidate.get();
            return S_OK;
        }
    }
    // Rounded up so that slowly growing packets do not make a new buffer each time.
    size_t capacity = 4096;
    while (capacity < needed) {
        capacity *= 2;
    }
    BufferPtr fresh(av_buffer_alloc(capacity));
    if (!fresh) {
        return E_OUTOFMEMORY;
    }
    *buffer = fresh.get();
    if (m_packetBuffers.size() < kPacketBufferPoolSize) {
        m_packetBuffers.push_back(std::move(fresh));
        m_firstPacketBuffer = m_packetBuffers.front().get();
        return S_OK;
    }
    // Replace a smaller idle buffer, if any; otherwise this one serves one packet only.
    for (BufferPtr& candidate : m_packetBuffers) {
        if (candidate->size < capacity && av_buffer_is_writable(candidate.get())) {
            candidate = std::move(fresh);
            m_firstPacketBuffer = m_packetBuffers.front().get();
            return S_OK;
        }
    }
    *owned = std::move(fresh);
    return S_OK;
}

HRESULT DecoderTransformBase::SendPacket(IMFSample* sample) {
    if (MediaObjects::Sample* own = MediaObjects::OwnSample(sample)) [[likely]] {
        return SendPacketFrom(own);
    }
    return SendForeignPacket(sample);
}

HRESULT DecoderTransformBase::SendForeignPacket(IMFSample* sample) {
    return SendPacketFrom(sample);
}

HRESULT DecoderTransformBase::CopyForeignPacket(IMFMediaBuffer* media, AVBufferRef** buffer,
                                                BufferPtr* owned, DWORD* length) {
    return CopyPacket(media, buffer, owned, length);
}

template <class BufferType>
HRESULT DecoderTransformBase::CopyPacket(BufferType* media, AVBufferRef** buffer, BufferPtr* owned,
                                         DWORD* length) {
    BYTE* data = nullptr;
    HRESULT hr = MediaObjects::LockBytes(media, &data, nullptr, length);
    if (FAILED(hr)) {
        *length = 0;
        return hr;
    }
    if (*length == 0 ||
        (*length == m_extradataSize && std::memcmp(data, m_extradata.data(), *length) == 0)) {
        // Nothing to decode, or only the configuration the decoder was opened with again.
        MediaObjects::UnlockBytes(media);
        *length = 0;
        return S_OK;
    }
    hr = PreparePacketBuffer(*length, buffer, owned);
    if (SUCCEEDED(hr)) {
        std::memcpy((*buffer)->data, data, *length);
        std::memset((*buffer)->data + *length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    } else {
        *length = 0;
    }
    MediaObjects::UnlockBytes(media);
    return hr;
}

template <class SampleType>
HRESULT DecoderTransformBase::SendPacketFrom(SampleType* sample) {
    UINT32 discontinuity = 0;
    UINT32 cleanPoint = 0;
    HRESULT discontinuityRead = S_OK;
    HRESULT cleanPointRead = S_OK;
    MediaObjects::GetUINT32Pair(sample, MFSampleExtension_Discontinuity, &discontinuity,
                                &discontinuityRead, MFSampleExtension_CleanPoint, &cleanPoint,
                                &cleanPointRead);
    if (SUCCEEDED(discontinuityRead) && discontinuity != 0) {
        m_discontinuity = true;
    }
    AVBufferRef* buffer = nullptr;
    BufferPtr owned;
    DWORD length = 0;
    const HRESULT hr = MediaObjects::UseContiguousBuffer(sample, [&](IMFMediaBuffer* media) {
        if constexpr (std::is_same_v<SampleType, MediaObjects::Sample>) {
            if (MediaObjects::MemoryBuffer* ownMedia = MediaObjects::OwnBuffer(media)) {
                return CopyPacket(ownMedia, &buffer, &owned, &length);
            }
        }
        return CopyForeignPacket(media, &buffer, &owned, &length);
    });
    if (FAILED(hr) || length == 0) {
        return hr;
    }

    // A pool buffer is lent to the packet, not referenced: avcodec_send_packet takes its own
    // reference when it keeps the data, which is what makes the buffer busy for the pool. A
    // buffer of its own goes over to the packet.
    // The packet owns nothing here, and avcodec_send_packet does not change it: only the fields
    // below are set, which spares two calls of av_packet_unref per packet.
    const bool lent = !owned;
    m_packet->buf = lent ? buffer : owned.release();
    m_packet->data = buffer->data;
    m_packet->size = static_cast<int>(length);
    LONGLONG time = 0;
    m_packet->pts = SUCCEEDED(sample->GetSampleTime(&time)) ? time : AV_NOPTS_VALUE;
    m_packet->dts = AV_NOPTS_VALUE;
    LONGLONG duration = 0;
    m_packet->duration = SUCCEEDED(sample->GetSampleDuration(&duration)) ? duration : 0;
    m_packet->flags = SUCCEEDED(cleanPointRead) && cleanPoint != 0 ? AV_PKT_FLAG_KEY : 0;
    if (!m_audio) {
        BeforeSendPacket(*m_packet);  // audio has no use for it: spared the virtual call
    }
    m_contextUsed = true;
    const int ret = avcodec_send_packet(m_context.get(), m_packet.get());
    // A lent buffer stays in the packet, unowned, until the next packet overwrites it (or the
    // destructor clears it): clearing it here would write a line of the packet that the
    // decoder's work has evicted.
    if (!lent) [[unlikely]] {
        av_packet_unref(m_packet.get());
    }
    if (ret == AVERROR(EAGAIN)) {
        return MF_E_NOTACCEPTING;
    }
    if (ret == AVERROR(ENOMEM)) {
        return E_OUTOFMEMORY;
    }
    // The decoder dropped a packet it could not use and goes on with the next one.
    return ret < 0 ? MF_E_INVALID_STREAM_DATA : S_OK;
}

HRESULT DecoderTransformBase::ReceiveFrom(int ret) {
    bool drainRetried = false;
    for (int failures = 0; failures < kMaxSkippedPictures; ++failures) {
        if (ret == kNothingReceived) {
            const HRESULT hr = SendDrainIfRequested();
            if (FAILED(hr)) {
                return hr;
            }
            ret = avcodec_receive_frame(m_context.get(), m_pending.get());
        }
        const int received = ret;
        ret = kNothingReceived;
        if (received == 0 && !m_audio && !PlanesLieInBuffers(*m_pending)) {
            // Its buffers do not hold the picture it describes: skipped as a failed picture.
            av_frame_unref(m_pending.get());
            continue;
        }
        if (received == 0) {
            m_hasPending = true;
            return S_OK;
        }
        if (received == AVERROR(EAGAIN)) {
            if (m_drainRequested && !m_drainSent && !drainRetried) {
                drainRetried = true;  // the end of stream could not be sent before; now it can
                --failures;
                continue;
            }
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        }
        if (received == AVERROR_EOF) {
            // Drained: ready for a new stream without a flush from the caller.
            avcodec_flush_buffers(m_context.get());
            m_drainRequested = false;
            m_drainSent = false;
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        }
        if (received == AVERROR(ENOMEM)) {
            return E_OUTOFMEMORY;
        }
        // A picture that failed to decode (reported late with frame threads): skip it.
    }
    return MF_E_INVALID_STREAM_DATA;
}

HRESULT DecoderTransformBase::SendDrainIfRequested() {
    if (!m_drainRequested || m_drainSent) {
        return S_OK;
    }
    m_contextUsed = true;
    const int ret = avcodec_send_packet(m_context.get(), nullptr);
    if (ret == AVERROR(EAGAIN)) {
        return S_OK;  // output must be read first; retried by the next receive
    }
    m_drainSent = true;
    if (ret == AVERROR(ENOMEM)) {
        return E_OUTOFMEMORY;
    }
    return S_OK;  // AVERROR_EOF: already draining
}

void DecoderTransformBase::Flush() {
    ReleasePending();  // a spent frame too
    OnPendingDropped();
    if (m_context && m_audio) {
        // A decoder given nothing since it was opened is as fresh as a new one: a driver flushes
        // once before it streams, and an open costs about a million instructions (AAC; Vorbis
        // twice that).
        CodecContextPtr fresh;
        if (m_contextUsed && SUCCEEDED(CreateDecoder(m_setup, &fresh))) {
            m_context = std::move(fresh);
            m_contextUsed = false;
        } else if (m_contextUsed) {
            // Out of memory: the old decoder, flushed, rather than none.
            avcodec_flush_buffers(m_context.get());
        }
    } else if (m_context) {
        // Video decoders restart cleanly at the next key frame.
        avcodec_flush_buffers(m_context.get());
    }
    m_drainRequested = false;
    m_drainSent = false;
    m_discontinuity = true;
}

}  // namespace Platform::Transforms::Detail
