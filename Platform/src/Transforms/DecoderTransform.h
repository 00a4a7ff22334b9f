// Common body of the platform's decoder transforms: one input and one output stream, a
// libavcodec decoder opened by SetInputType, and the synchronous Media Foundation protocol
// around it. VideoDecoderTransform and AudioDecoderTransform add their output types and the way
// a decoded frame becomes an output sample.
//
// States of the output side, and what moves between them:
//   no input type  --SetInputType-->  decoder open, no output type
//   no output type --SetOutputType--> streaming
//   streaming: ProcessInput sends one packet and takes the first ready frame as the pending
//     frame; while a frame is pending (or a drain is under way) ProcessInput answers
//     MF_E_NOTACCEPTING. ProcessOutput delivers the pending frame (taking one first if none is
//     pending) or answers MF_E_TRANSFORM_NEED_MORE_INPUT.
//   a pending frame that does not fit the output type: ProcessOutput answers
//     MF_E_TRANSFORM_STREAM_CHANGE, the output type is cleared, the available types describe
//     the frame, and the frame stays pending until the new type is set.
//   DRAIN: the decoder is told the stream ended; ProcessOutput delivers what is left and, once
//     nothing is, answers MF_E_TRANSFORM_NEED_MORE_INPUT and accepts input again.
//   FLUSH: the pending frame and everything inside the decoder are dropped; input is accepted
//     at once and the next output carries MFSampleExtension_Discontinuity. An audio decoder is
//     opened anew, so that nothing of the old stream (overlap, bit reservoir, noise generator
//     seeds) shapes the new one: avcodec_flush_buffers keeps such state for several codecs.
// Every IMFTransform call takes the transform's lock, so calls from several threads serialise.
// What runs for every block is [[gnu::hot]], kept together with the samples' per-block methods.
#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "../MF/SampleObjects.h"
#include "FFmpegObjects.h"
#include "Mutex.h"
#include "Platform/Extensions.h"

namespace Platform::Transforms::Detail {

enum class MediaKind { Video, Audio };

// One decoder class of the registry table.
struct CodecEntry {
    const char* key;
    MediaKind kind;
    AVCodecID codecId;  // the codec whose decoder decides availability
    CLSID clsid;
    const wchar_t* name;
    std::vector<GUID> subtypes;  // input subtypes
};
const std::vector<CodecEntry>& CodecTable();

// What the decoder is opened with, read from the input type.
struct DecoderSetup {
    AVCodecID codecId = AV_CODEC_ID_NONE;
    std::vector<uint8_t> extradata;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    uint64_t channelMask = 0;
    int bitsPerSample = 0;
    int blockAlign = 0;
    int64_t bitRate = 0;
};

// Largest codec configuration block and frame dimension an input type may carry.
inline constexpr UINT32 kMaxExtradataSize = 1 << 20;
inline constexpr int kMaxDimension = 16384;
// Decoding errors (and empty frames) skipped in one call before the call gives up.
inline constexpr int kMaxSkippedPictures = 64;

// Reads a blob attribute; false when it is absent, too large or unreadable.
bool ReadBlob(IMFAttributes* attributes, REFGUID key, std::vector<uint8_t>* blob);

// Gives an unopened context a padded copy of extradata (nothing when it is empty); false when
// out of memory.
bool SetExtradata(AVCodecContext* context, const std::vector<uint8_t>& extradata);

// Bytes of a line of the first-level data cache.
inline constexpr std::size_t kCacheLine = 64;

class alignas(kCacheLine) DecoderTransformBase : public ComObject<IMFTransform> {
  public:
    STDMETHODIMP GetStreamLimits(DWORD* pdwInputMinimum, DWORD* pdwInputMaximum,
                                 DWORD* pdwOutputMinimum, DWORD* pdwOutputMaximum) override;
    STDMETHODIMP GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) override;
    STDMETHODIMP GetStreamIDs(DWORD dwInputIDArraySize, DWORD* pdwInputIDs,
                              DWORD dwOutputIDArraySize, DWORD* pdwOutputIDs) override;
    STDMETHODIMP GetInputStreamInfo(DWORD dwInputStreamID,
                                    MFT_INPUT_STREAM_INFO* pStreamInfo) override;
    STDMETHODIMP GetOutputStreamInfo(DWORD dwOutputStreamID,
                                     MFT_OUTPUT_STREAM_INFO* pStreamInfo) override;
    STDMETHODIMP GetAttributes(IMFAttributes** pAttributes) override;
    STDMETHODIMP GetInputStreamAttributes(DWORD dwInputStreamID,
                                          IMFAttributes** pAttributes) override;
    STDMETHODIMP GetOutputStreamAttributes(DWORD dwOutputStreamID,
                                           IMFAttributes** pAttributes) override;
    STDMETHODIMP DeleteInputStream(DWORD dwStreamID) override;
    STDMETHODIMP AddInputStreams(DWORD cStreams, DWORD* adwStreamIDs) override;
    STDMETHODIMP GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex,
                                       IMFMediaType** ppType) override;
    STDMETHODIMP GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex,
                                        IMFMediaType** ppType) override;
    STDMETHODIMP SetInputType(DWORD dwInputStreamID, IMFMediaType* pType, DWORD dwFlags) override;
    STDMETHODIMP SetOutputType(DWORD dwOutputStreamID, IMFMediaType* pType, DWORD dwFlags) override;
    STDMETHODIMP GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType** ppType) override;
    STDMETHODIMP GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType** ppType) override;
    STDMETHODIMP GetInputStatus(DWORD dwInputStreamID, DWORD* pdwFlags) override;
    STDMETHODIMP GetOutputStatus(DWORD* pdwFlags) override;
    STDMETHODIMP SetOutputBounds(LONGLONG hnsLowerBound, LONGLONG hnsUpperBound) override;
    STDMETHODIMP ProcessEvent(DWORD dwInputStreamID, IMFMediaEvent* pEvent) override;
    STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) override;
    [[gnu::hot]] STDMETHODIMP ProcessInput(DWORD dwInputStreamID, IMFSample* pSample,
                                           DWORD dwFlags) override;
    // ProcessOutput is each final class's, made with ProcessOutputOf.

  protected:
    // Throws std::bad_alloc when the attribute store or the frames cannot be made.
    explicit DecoderTransformBase(const CodecEntry& entry);
    ~DecoderTransformBase() override;

    // The hooks below run under m_mutex.

    // Checks the kind-specific attributes of an input type and fills what the decoder needs.
    virtual HRESULT ReadInputType(IMFMediaType* type, DecoderSetup* setup) = 0;
    // Called after the decoder was opened for a new input type (m_context is set).
    virtual void OnDecoderOpened(IMFMediaType* inputType, const DecoderSetup& setup) = 0;
    // The output type at `index` for the current description; MF_E_NO_MORE_TYPES past the end,
    // MF_E_TRANSFORM_TYPE_NOT_SET when nothing is known yet.
    virtual HRESULT MakeOutputType(DWORD index, Microsoft::WRL::ComPtr<IMFMediaType>* type) = 0;
    // Accepts (and unless testOnly, applies) an output type that one of the available types
    // describes; MF_E_INVALIDMEDIATYPE otherwise.
    virtual HRESULT ApplyOutputType(IMFMediaType* type, bool testOnly) = 0;
    virtual void ClearOutputType() = 0;
    virtual bool HasOutputType() const = 0;
    virtual GUID OutputSubtype() const = 0;
    virtual void FillOutputStreamInfo(MFT_OUTPUT_STREAM_INFO* info) = 0;
    // Whether the pending frame fits the current output type; when not, the description is
    // updated from the frame so that the available types describe it.
    virtual bool PendingFitsOutputType() = 0;
    // Writes the pending frame (or its next part) into the output buffer; calls
    // ReleasePending() or SpendPending() once the frame has been delivered whole. S_FALSE: the
    // frame held nothing to deliver and was released.
    virtual HRESULT DeliverPending(MFT_OUTPUT_DATA_BUFFER* buffer) = 0;
    // A flush or a new input type dropped the pending frame.
    virtual void OnPendingDropped() {}
    // The packet goes to the decoder next; m_context's fields set here travel with it. Called for
    // video decoders only.
    virtual void BeforeSendPacket(const AVPacket& /*packet*/) {}

    // The body of ProcessOutput for the final class `Derived`, which befriends this class: it
    // runs for every block, so the hooks are called directly (and inlined), not through the
    // table of virtual functions.
    template <class Derived>
    HRESULT ProcessOutputOf(Derived& self, DWORD dwFlags, DWORD cOutputBufferCount,
                            MFT_OUTPUT_DATA_BUFFER* pOutputSamples, DWORD* pdwStatus);

    void ReleasePending() {
        av_frame_unref(m_pending.get());
        m_hasPending = false;
    }
    // The pending frame was delivered whole: no longer pending, it keeps its buffers until the
    // next avcodec_receive_frame, which unreferences the frame it fills before anything else
    // (an av_frame_unref here as well would make that one unreference an empty frame, some
    // hundreds of instructions for nothing), or until a flush or close releases it.
    void SpendPending() { m_hasPending = false; }
    // Sample attributes every output carries; clears the discontinuity mark.
    template <class SampleType>
    HRESULT SetCommonSampleAttributes(SampleType* sample, bool cleanPoint) {
        const HRESULT hr =
            MediaObjects::SetUINT32Pair(sample, MFSampleExtension_CleanPoint, cleanPoint ? 1 : 0,
                                        MFSampleExtension_Discontinuity, m_discontinuity ? 1 : 0);
        if (SUCCEEDED(hr)) {
            m_discontinuity = false;
        }
        return hr;
    }

    // Takes the next ready frame as the pending one. S_OK when one is pending now,
    // MF_E_TRANSFORM_NEED_MORE_INPUT when the decoder has nothing ready. Inline: it runs twice
    // for every block, and nearly always ends at its first answer from the decoder.
    [[gnu::always_inline]] HRESULT ReceivePending() {
        if (m_hasPending) {
            return S_OK;
        }
        if (m_drainRequested) [[unlikely]] {
            return ReceiveFrom(kNothingReceived);
        }
        return ReceiveReady();
    }
    // ReceivePending where neither a frame is pending nor a drain requested.
    [[gnu::always_inline]] HRESULT ReceiveReady() {
        const int ret = avcodec_receive_frame(m_context.get(), m_pending.get());
        if (ret == 0 && m_audio) [[likely]] {
            m_hasPending = true;
            return S_OK;
        }
        if (ret == AVERROR(EAGAIN)) {
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        }
        return ReceiveFrom(ret);
    }

    // Members in the order of their use: what every block reads or sets first, in the object's
    // first line of cache (the class is aligned to one, see kCacheLine) with the table of
    // virtual functions and the reference count, then what a packet's input reads, then what
    // changes per format or stream only. The decoder's work evicts these lines between the
    // calls of a block, so each line a call touches is a miss.
    Mutex m_mutex;
    // m_entry.kind == MediaKind::Audio, asked for every block: one load, not two.
    const bool m_audio;
    bool m_hasPending = false;
    bool m_discontinuity = true;

  private:
    bool m_drainRequested = false;
    // Whether m_context was given a packet or the end of the stream since it was opened.
    bool m_contextUsed = false;
    bool m_drainSent = false;

  protected:
    CodecContextPtr m_context;  // set only while m_inputType is
    FramePtr m_pending;         // holds a frame when m_hasPending

  private:
    // Owns no data between calls: SendPacket fills it, and after sending either empties it or
    // leaves the pointers of a lent pool buffer in it, which only the next packet or the
    // destructor touches.
    PacketPtr m_packet;
    // m_packetBuffers' first buffer (nullptr while there is none) and m_extradata's size, here
    // so that a packet reads neither vector (nor the pool's storage).
    AVBufferRef* m_firstPacketBuffer = nullptr;
    size_t m_extradataSize = 0;
    // Packet payload buffers reused once libavcodec has let go of them.
    std::vector<BufferPtr> m_packetBuffers;
    // The configuration the decoder was opened with; input that only repeats it is skipped.
    std::vector<uint8_t> m_extradata;

  protected:
    const CodecEntry& m_entry;
    Microsoft::WRL::ComPtr<IMFAttributes> m_attributes;
    Microsoft::WRL::ComPtr<IMFMediaType> m_inputType;

  private:
    // Not a result of avcodec_receive_frame, which is 0 or negative.
    static constexpr int kNothingReceived = 1;
    // ReceivePending from the decoder's answer `ret` (kNothingReceived: none asked for yet) on:
    // drains, video pictures that need checking, failures to skip.
    [[gnu::noinline]] HRESULT ReceiveFrom(int ret);
    HRESULT OpenDecoder(const DecoderSetup& setup);
    HRESULT CreateDecoder(const DecoderSetup& setup, CodecContextPtr* opened);
    void CloseDecoder();
    // Reads the sample's discontinuity mark, then sends its bytes and times as the next packet.
    // Inline in ProcessInput, its only caller.
    [[gnu::always_inline]] inline HRESULT SendPacket(IMFSample* sample);
    // SendPacket for the platform's own sample (and buffer), whose calls are bound statically,
    // and for any other; inline in SendPacket, so that a packet runs through one function.
    template <class SampleType>
    [[gnu::always_inline]] inline HRESULT SendPacketFrom(SampleType* sample);
    // Copies the buffer's bytes into a padded packet buffer (see PreparePacketBuffer); *length
    // 0 when there is nothing to send.
    template <class BufferType>
    [[gnu::always_inline]] inline HRESULT CopyPacket(BufferType* media, AVBufferRef** buffer,
                                                     BufferPtr* owned, DWORD* length);
    // The paths for samples and buffers of other implementations, out of the per-block code.
    [[gnu::cold, gnu::noinline]] HRESULT SendForeignPacket(IMFSample* sample);
    [[gnu::cold, gnu::noinline]] HRESULT CopyForeignPacket(IMFMediaBuffer* media,
                                                           AVBufferRef** buffer, BufferPtr* owned,
                                                           DWORD* length);
    [[gnu::hot]] HRESULT SendDrainIfRequested();
    void Flush();
    // A buffer of at least size + padding bytes: one of the pool's, lent (*owned empty), or a
    // new one in *owned when the pool is full of busy buffers. *buffer points at either. The
    // first of the pool, which serves every packet of a decoder that keeps none, is tried
    // inline; the rest of the search is out of line.
    [[gnu::always_inline]] HRESULT PreparePacketBuffer(size_t size, AVBufferRef** buffer,
                                                       BufferPtr* owned) {
        if (AVBufferRef* first = m_firstPacketBuffer) [[likely]] {
            if (first->size >= size + AV_INPUT_BUFFER_PADDING_SIZE && av_buffer_is_writable(first))
                [[likely]] {
                *buffer = first;
                return S_OK;
            }
        }
        return SearchPacketBuffer(size, buffer, owned);
    }
    [[gnu::noinline]] HRESULT SearchPacketBuffer(size_t size, AVBufferRef** buffer,
                                                 BufferPtr* owned);

    // What the decoder was opened with, to open it anew at a flush.
    DecoderSetup m_setup;
};

template <class Derived>
HRESULT DecoderTransformBase::ProcessOutputOf(Derived& self, DWORD dwFlags,
                                              DWORD cOutputBufferCount,
                                              MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
                                              DWORD* pdwStatus) {
    static_assert(std::is_final_v<Derived>, "the hooks are bound statically only in a final class");
    if (pOutputSamples == nullptr || pdwStatus == nullptr) {
        return E_POINTER;
    }
    if (cOutputBufferCount != 1 || dwFlags != 0 || pOutputSamples->dwStreamID != 0) {
        return E_INVALIDARG;
    }
    *pdwStatus = 0;
    pOutputSamples->dwStatus = 0;
    std::lock_guard lock(m_mutex);
    if (!m_context) {  // set only while m_inputType is
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    try {
        for (int skipped = 0; skipped < kMaxSkippedPictures; ++skipped) {
            if (!m_hasPending) {
                const HRESULT hr = ReceivePending();
                if (hr != S_OK) {
                    return hr;
                }
            }
            // PendingFitsOutputType also takes the decoded format as the one to offer next, so it
            // must run when no output type is set yet too.
            if (!self.PendingFitsOutputType()) {
                self.ClearOutputType();
                pOutputSamples->dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
                *pdwStatus = MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS;
                return MF_E_TRANSFORM_STREAM_CHANGE;
            }
            const HRESULT hr = self.DeliverPending(pOutputSamples);
            if (hr == S_FALSE) {
                continue;  // an empty frame, dropped
            }
            if (SUCCEEDED(hr) && m_hasPending) {
                pOutputSamples->dwStatus |= MFT_OUTPUT_DATA_BUFFER_INCOMPLETE;
            }
            return hr;
        }
        return MF_E_TRANSFORM_NEED_MORE_INPUT;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace Platform::Transforms::Detail
