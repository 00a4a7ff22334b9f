// The Media Foundation transform driver: opens the decoder transform that the wrapper library
// registered for a stream's codec, turns packets into input samples, pulls and converts the output
// samples, follows output format changes and sends the streaming commands. DecoderAudio and
// DecoderVideo derive from it; the decoding streams drive it through the DecoderInternal contract.
//
// States and what moves the driver between them:
//
//   created             --Open-->                 open and streaming
//   open and streaming  --empty packet-->         drained
//   drained             --packet-->               open and streaming (FLUSH alone is sent)
//   any of the three    --ReleaseInternalData-->  released
//   released            --packet-->               open and streaming (re-opened through Open)
//
//   - created: constructed, no transform.
//   - open and streaming: the transform exists, has its media types and got FLUSH,
//     BEGIN_STREAMING and START_OF_STREAM. Packets are fed; Flush (a seek) flushes the transform
//     and drops everything queued, the state stays. A refused input (MF_E_NOTACCEPTING) or a group
//     of pictures that grows past 30 samples without output restarts streaming (END_OF_STREAM,
//     END_STREAMING, FLUSH, BEGIN_STREAMING, START_OF_STREAM) and feeds the kept samples again.
//   - drained: an empty packet sent DRAIN; further empty packets only pull what is left.
//   - released: the transform and every buffer are gone (FLUSH unless the transform hung,
//     END_OF_STREAM and END_STREAMING when streaming); the description, codec helper and
//     converter are kept for re-opening.
//
// Contract for derived classes: implement UpdateFormatCodec and Decode (audio) or DecodeFrame and
// GetFrameRate (video) with ProcessPacket followed by PopOutput, and IsParsedFormatValid. They may
// choose the input and output times (GetInputTime, GetOutputTime), configure the transform before
// its media types are set (ConfigureTransform) and build data objects themselves (CreateData).
// The driver owns the transform, the activation object, the samples and buffers (COM references)
// and the queued data objects.
//
// Failures are exceptions: Open and ProcessPacket turn Media Foundation errors into
// DecoderException; the other operations throw CodecException with the HRESULT of the failed call.
// A processor fault (access violation and the like) inside the transform's ProcessInput becomes a
// DecoderException carrying the Windows exception code.
//
// Not thread safe: one thread at a time, as the decoding stream calls it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "MFWrapper/MFAttributes.h"
#include "MFWrapper/MFStartuper.h"
#include "MFWrapper/MediaBufferWriter.h"
#include "MFWrapper/OutputSamplePool.h"
#include "Platform/MediaFoundation.h"
#include "Proc/Codecs/MediaFoundation/OutputQueue.h"
#include "Proc/Codecs/MediaFoundation/ProcessorFaultGuard.h"
#include "Quorlen/Core/PerformanceTimer.h"
#include "Quorlen/Proc/Codec/DecoderInternal.h"
#include "Quorlen/Proc/IBlob.h"
#include "Quorlen/Proc/IDataPacket.h"

namespace Quorlen::Proc::MediaFoundation {
class FormatHelperCodec;
namespace MF2FF {
class MFSample2Audio;
class MFSample2Video;
}  // namespace MF2FF
}  // namespace Quorlen::Proc::MediaFoundation

namespace Quorlen::Proc::Codec::MediaFoundation {

// The decoder contract a converter's driver implements.
template <class Converter>
struct DecoderBaseTraits;
template <>
struct DecoderBaseTraits<::Quorlen::Proc::MediaFoundation::MF2FF::MFSample2Audio> {
    using Base = DecoderInternal<IStreamAudio>;
};
template <>
struct DecoderBaseTraits<::Quorlen::Proc::MediaFoundation::MF2FF::MFSample2Video> {
    using Base = DecoderInternalVideo;
};

// Converter is MF2FF::MFSample2Audio or MF2FF::MFSample2Video; both are instantiated in
// DecoderBase.cpp.
template <class Converter>
class DecoderBase : public DecoderBaseTraits<Converter>::Base {
  public:
    using Base = typename DecoderBaseTraits<Converter>::Base;
    using FormatT = typename Base::FormatT;
    using DataT = typename Base::DataT;

    // Logs "ctor"; creates no transform.
    DecoderBase();
    // Shuts the activation object down when one is held; sends the transform nothing.
    ~DecoderBase() override;

    // Opens the transform for `format` (the driver keeps a clone of it) and starts streaming.
    // Returns true or throws DecoderException. When the format lacks what the transform needs
    // (DecoderNeeds.h), the exception's description says so first, naming the stream
    // (m_streamName), then gives the transform's own words.
    bool Open(const boost::intrusive_ptr<FormatT>& format) override;
    // Seek: flushes the transform (CodecException when that fails, with nothing dropped yet),
    // drops every queued object and kept input sample and stores `time`. Streaming goes on.
    void Flush(int64_t time) override;
    // Reset: drops the transform and every buffer; never throws for a failing transform. The next
    // packet re-opens the transform with the kept description.
    void ReleaseInternalData() override;
    // ImplNames::MEDIA_FOUNDATION.
    std::string GetImplName() override;

    // The per-packet calls of the three overridable steps below compare the override with these
    // defaults (the compiler's guess); hidden, the defaults' addresses are known in the plug-in
    // itself, without a look-up table (a data line a packet) to read them from.
    // The time given to a converted data object; by default the converter's.
    [[gnu::visibility("hidden")]] virtual int64_t GetOutputTime(
        const boost::intrusive_ptr<DataT>& data);
    // The time of the input sample made from `packet`; by default the packet's.
    [[gnu::visibility("hidden")]] virtual int64_t GetInputTime(
        const boost::intrusive_ptr<IDataPacket>& packet);
    // Called once the transform exists, before any media type is set. Nothing by default.
    virtual void ConfigureTransform(IMFTransform* transform,
                                    const boost::intrusive_ptr<FormatT>& format);
    // Sets the output media type the codec helper picks and makes a converter for it.
    virtual void SetupDecoderOutput(IMFTransform* transform);
    // A data object for an output sample; empty (the default) lets the converter build it.
    [[gnu::visibility("hidden")]] virtual boost::intrusive_ptr<DataT> CreateData(IMFSample* sample);
    // Asked on an output format change before any packet was fed: true keeps the description the
    // stream was opened with, false takes the one the output media type gives.
    virtual bool IsParsedFormatValid() = 0;

  protected:
    // One packet in (empty: end of stream, drain), every ready output into the queue; for video
    // timed as one run of m_lap (audio is timed by its decoder, around the whole Decode call).
    // Re-opens a released transform first. Media Foundation errors of the packet become
    // DecoderException; those of re-opening and draining pass as thrown.
    void ProcessPacket(const boost::intrusive_ptr<IDataPacket>& packet);
    // One block of bytes in (empty: end of stream), then every ready output into the queue.
    // Times in microseconds (NO_TIME: none); flags as MF2FF::SetPacketFlags takes them.
    void ProcessSample(const boost::intrusive_ptr<IBlob>& data, int64_t time, int64_t duration,
                       int flags);
    // The same for a view of bytes (none: end of stream), which is copied before this returns: a
    // packet's payload goes in without a blob of its own. Inlined into ProcessPacket, with the
    // pulling that follows: the per-packet path is one call deep.
    using Payload = std::optional<std::span<const uint8_t>>;
    [[gnu::always_inline]] inline void ProcessPayload(Payload data, int64_t time, int64_t duration,
                                                      int flags);
    // The oldest queued object, removed from the queue; empty when there is none. Inline: the
    // decoders ask once per packet.
    boost::intrusive_ptr<DataT> PopOutput() { return m_output.take_front(); }
    // Appends an object at the back of the queue.
    void PushOutput(const boost::intrusive_ptr<DataT>& data);

    // The transform's ProcessInput under the processor-fault guard, timed in m_comProcessInput.
    HRESULT ProcessInput(IMFSample* sample);
    // Stops and starts streaming, then feeds the kept samples again and forgets them.
    void RestartStream();
    // Pulls output until the transform needs more input (returns MF_E_TRANSFORM_NEED_MORE_INPUT)
    // or the queue is full (returns the last result). Other failures throw CodecException. Each
    // pass is one pull (PullOutputOnce), then either a stream change (ApplyStreamChange) or one
    // delivered object: a pooled audio block the short way (DeliverPooled), anything else
    // through the rest of a pass (ProcessOutput with the pull).
    HRESULT ProcessOutput();
    // Applies the transform's current output format: output type, converter, description,
    // stream information, output sample and buffer.
    void FormatChanged();
    // Compares the description the converter reports with the driver's and decides which stays.
    void CheckFormatCodec();
    // Output samples the converters copied into new data objects, over every converter so far.
    uint64_t GetCopyCount() const;

    // A new input sample holding a copy of data, with the time and duration in 100-ns units.
    [[gnu::noinline]] static Microsoft::WRL::ComPtr<IMFSample> CreateInputSample(
        std::span<const uint8_t> data, int64_t time, int64_t duration, int flags);
    // The input sample for a packet, timed in m_sampleCreate: the spare (the last sample fed,
    // m_spareInput) refilled when nothing else holds it any more (the transform let it go, or
    // keeps no input at all) and the packet is timed, else a new one from CreateInputSample,
    // which becomes the spare. Inlined into the per-packet path; making a new sample is out of
    // line (NewSpareInput).
    [[gnu::always_inline]] inline IMFSample* TimedInputSample(std::span<const uint8_t> data,
                                                              int64_t time, int64_t duration,
                                                              int flags);
    // A new empty sample.
    static Microsoft::WRL::ComPtr<IMFSample> CreateSample();
    // m_lap.Lap(total) for video; nothing for audio.
    void Lap(Core::TickSpan& total);

    // Declared first, so destroyed last: Media Foundation stays started until every object of
    // it the driver holds (transform, samples, buffers) has been let go.
    ::Quorlen::Proc::MediaFoundation::MFStartuper m_startuper;
    // The members a packet touches come next, together (a few cache lines), then the rest.
    Microsoft::WRL::ComPtr<IMFTransform> m_transform;
    // The wrapper's converters are not reference counted: the driver owns its one exclusively.
    std::unique_ptr<Converter> m_converter;
    Microsoft::WRL::ComPtr<IMFSample> m_outputSample;
    // Audio output samples for a transform that fills the caller's: each becomes its block's,
    // and comes back when the block goes.
    std::unique_ptr<::Quorlen::Proc::MediaFoundation::MF2FF::OutputSamplePool> m_outputPool;
    OutputQueue<boost::intrusive_ptr<DataT>> m_output;
    // Audio: the time a block brings from its sample is not needed, since GetOutputTime (final
    // in a decoder that sets this) will not read it; the converter then does not fetch it.
    bool m_blockTimeUnused = false;
    bool m_streaming = false;
    bool m_providesSamples = false;
    // The transform reports MFT_INPUT_STREAM_DOES_NOT_ADDREF: it holds no input sample once
    // ProcessInput has returned.
    bool m_inputNotKept = false;
    bool m_draining = false;
    // Set by FormatChanged for the current output format: audio from the pool's samples (the
    // transform fills the caller's, m_outputPool, m_converter), so that a pull that gives a
    // block and nothing else takes the short way (DeliverPooled).
    bool m_pooledOutput = false;
    // The input sample fed last, for TimedInputSample to use again; it knows the packet flags
    // its attributes carry (a transform does not change its input's), so that only a change of
    // flags costs attribute calls.
    ::Quorlen::Proc::MediaFoundation::ReusableInputSample m_spareInput;
    std::vector<Microsoft::WRL::ComPtr<IMFSample>> m_GOPNotDecoded;

  private:
    // Holds the fault handlers from the first guarded ProcessInput until the driver goes.
    ProcessorFaultGuard m_faultGuard;

  protected:
    boost::intrusive_ptr<FormatT> m_formatCodec;
    boost::intrusive_ptr<::Quorlen::Proc::MediaFoundation::FormatHelperCodec> m_codecHelper;
    // Time spent in the transform's ProcessInput, in its ProcessOutput, and in making input
    // samples (creating the sample and copying the packet into it), TickClock ticks, each the span
    // from the lap timer's previous reading to the end of the call. Video only: the audio
    // decoder reports the step as a whole, timed around its Decode call, and these stay 0.
    Core::TickSpan m_comProcessInput;
    Core::TickSpan m_comProcessOutput;
    Core::TickSpan m_sampleCreate;
    // One run per video ProcessPacket: its Elapsed() is then the packet's decoding step up to
    // the last lap. Not run for audio.
    Core::LapTimer m_lap;
    Microsoft::WRL::ComPtr<IMFActivate> m_activate;
    // The one output buffer a video transform fills again and again; none for audio, whose
    // blocks keep the samples they were made from (m_outputPool).
    Microsoft::WRL::ComPtr<IMFMediaBuffer> m_outputBuffer;
    // Copies by the converters replaced so far.
    uint64_t m_copiesBefore = 0;
    bool m_hung = false;
    // How long one ProcessOutput call retries an H.265 transform that answers E_FAIL before the
    // driver counts it as hung: 10 s. Tests shorten it instead of waiting.
    std::chrono::nanoseconds m_outputRetryLimit = std::chrono::seconds(10);

  private:
    friend struct DecoderBaseTestPeer;

    using Clock = std::chrono::steady_clock;

    // ProcessOutput's body, inlined into it and into ProcessPayload; retryEnd as for the rest of a
    // pass, empty at the start.
    [[gnu::always_inline]] inline HRESULT ProcessOutput(std::optional<Clock::time_point>& retryEnd);

    // What one call of the transform's ProcessOutput gave back.
    struct OutputPull {
        HRESULT hr = S_OK;
        // The call's status word and the output buffer's status field.
        DWORD status = 0;
        DWORD bufferStatus = 0;
        // The transform's own sample, when it provides them.
        Microsoft::WRL::ComPtr<IMFSample> provided;
    };

    // The rest of a pass of ProcessOutput after a pull `pulled`, for every pull but a pooled audio
    // block with nothing else to say: an H.265 transform that answered E_FAIL is asked again until
    // retryEnd (set to m_outputRetryLimit from now at the first E_FAIL when empty), and then counts
    // as hung (m_hung; a hung transform is not retried again); a failure throws; a full queue ends
    // the pulling; a stream change is applied (changeSeen: one was applied before in this
    // ProcessOutput); else the object is delivered. True when ProcessOutput returns pulled.hr.
    // Out of line: for audio it is the rare way, for video one call a picture. Named as the
    // pulling is: its failures are ProcessOutput's.
    [[gnu::noinline]] bool ProcessOutput(OutputPull& pulled, bool& changeSeen,
                                         std::optional<Clock::time_point>& retryEnd);
    // The retrying after an E_FAIL for the rest of a pass, into `pulled`.
    [[gnu::cold, gnu::noinline]] void RetryFailedPull(OutputPull& pulled,
                                                      std::optional<Clock::time_point>& retryEnd);
    // One timed call of the transform's ProcessOutput; events it returns are released. Inlined
    // into ProcessOutput, whose every pass it is.
    [[gnu::always_inline]] inline OutputPull PullOutputOnce();
    // What a call of the transform's ProcessOutput with `buffer` gave back: `buffer`'s events
    // released, the sample it provides taken (when the transform provides them).
    [[gnu::always_inline]] inline OutputPull Pulled(HRESULT hr, DWORD status,
                                                    MFT_OUTPUT_DATA_BUFFER& buffer);
    // Applies a new output format; a repeated change within one ProcessOutput also flushes the
    // transform (a failure is logged).
    void ApplyStreamChange(bool repeated);
    // Turns the output sample into a data object timed by GetOutputTime and queues it; a sample
    // that gives none is dropped with a warning. Returns the failure of resetting the output
    // buffer, with nothing queued then, so that ProcessOutput reports it as its own. Inlined into
    // ProcessOutput, whose every delivering pass it is.
    [[gnu::always_inline]] inline HRESULT DeliverOutput();
    // DeliverOutput for a pooled audio block (the short way's, m_pooledOutput, and DeliverOutput's
    // own): no output buffer to reset, the sample renewed from the pool. Inlined into both.
    [[gnu::always_inline]] inline void DeliverPooled();
    // Both deliveries' end: the object timed by GetOutputTime, traced, queued.
    [[gnu::always_inline]] inline void Queue(boost::intrusive_ptr<DataT>&& data);

    // The rare steps of the per-block path, out of line so that the path stays on few cache
    // lines: the traces at verbosity 4001, the warnings, a refused input sample (restart the
    // stream, feed it once more), a packet that gave no output (kept for a restart when it
    // belongs to a group that starts at a key frame) and a processor fault (DecoderException).
    [[gnu::cold, gnu::noinline]] static void TraceInputSample(IMFSample* sample);
    [[gnu::cold, gnu::noinline]] static void TraceOutput(const DataT& data);
    [[gnu::cold, gnu::noinline]] static void WarnNoData();
    [[gnu::cold, gnu::noinline]] void WarnRestart(int64_t time) const;
    [[gnu::cold, gnu::noinline]] void RetryRefusedInput(IMFSample* sample, int64_t time);
    [[gnu::noinline]] void KeepUndecoded(std::span<const uint8_t> data, int64_t time,
                                         int64_t duration, int flags);
    [[noreturn, gnu::cold, gnu::noinline]] static void ThrowProcessorFault(uint32_t exceptionCode);
    // The rare steps of the per-packet path: re-opening a released transform with the kept
    // description, an empty packet (end of stream: drain, pull what is left), a new input sample
    // when the spare cannot carry the packet (it becomes the spare), and forgetting the kept
    // samples once a packet gave output.
    [[gnu::cold, gnu::noinline]] void Reopen();
    [[gnu::cold, gnu::noinline]] void ProcessEndOfStream();
    [[gnu::noinline]] IMFSample* NewSpareInput(std::span<const uint8_t> data, int64_t time,
                                               int64_t duration, int flags);
    [[gnu::cold, gnu::noinline]] void ForgetKept();

    void OpenImpl(const boost::intrusive_ptr<FormatT>& format);
    // m_streamName, or the stream's kind and codec when the decoding stream gave no name.
    std::string StreamName() const;
    ::Quorlen::Proc::MediaFoundation::MFAttributes GetDecoderSettings();

    // Flush command that must succeed.
    void FlushSession();
    // Drain command at the end of the stream; a failure is logged.
    void Drain();
    // Begins a streaming period unless one is running.
    void StartStream();
    // Ends the streaming period; never throws.
    void StopStream();
};

extern template class DecoderBase<::Quorlen::Proc::MediaFoundation::MF2FF::MFSample2Audio>;
extern template class DecoderBase<::Quorlen::Proc::MediaFoundation::MF2FF::MFSample2Video>;

}  // namespace Quorlen::Proc::Codec::MediaFoundation
