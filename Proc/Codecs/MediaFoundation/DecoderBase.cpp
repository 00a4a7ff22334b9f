/*
 * Drives a Media Foundation transform as a decoder for audio or video, the Converter template
 * argument deciding which. Open creates the transform, settles its input and output types and
 * starts streaming; ProcessPacket then feeds one input sample per packet and pulls until the
 * transform asks for more input, decoded objects gathering in m_output. A null packet drains the
 * transform, and the next real packet begins with a flush. Packets that gave no output are kept
 * from a key frame on in m_GOPNotDecoded, so that RestartStream can feed them again. FormatChanged
 * has to run before the first pull and after every stream change, because it sets up the converter
 * and the output sample that pulls rely on.
 */
#include "Proc/Codecs/MediaFoundation/DecoderBase.h"

#include <algorithm>
#include <sstream>
#include <thread>
#include <type_traits>
#include <utility>

#include <glog/logging.h>
#include <boost/exception/get_error_info.hpp>

#include "MFWrapper/DecoderTable.h"
#include "MFWrapper/FormatHelperCodec.h"
#include "MFWrapper/MFException.h"
#include "MFWrapper/MFSample2Audio.h"
#include "MFWrapper/MFSample2Video.h"
#include "MFWrapper/MediaBufferWriter.h"
#include "Proc/CodecParsers/AACCodecParser.h"
#include "Proc/Codecs/MediaFoundation/DecoderNeeds.h"
#include "Proc/Codecs/MediaFoundation/ProcessorFaultGuard.h"
#include "Proc/Errors/ErrorConversion.h"
#include "Proc/Errors/Errors.h"
#include "Quorlen/Core/PerformanceTimer.h"
#include "Quorlen/Proc/ImplNames.h"
#include "Quorlen/Throw.h"
#include "Quorlen/Utils/CheckedMath.h"

namespace Quorlen::Proc::Codec::MediaFoundation {

namespace Wrapper = ::Quorlen::Proc::MediaFoundation;
using Microsoft::WRL::ComPtr;
using Wrapper::CodecException;
using Wrapper::TagHResult;

namespace {

// Output objects queued beyond this end a pull, so that a consumer that does not read bounds
// the memory held.
constexpr size_t kOutputQueueLimit = 1024;
// Kept input samples beyond this restart the stream at the next key frame.
constexpr size_t kKeptSamplesLimit = 30;
// Upper bound for the H.265 worker thread setting: 16 processors give 8 threads, 4 processors give
// 4.
constexpr int32_t kMaxWorkerThreads = 8;

TagHResult HResult(HRESULT hr) {
    return TagHResult(static_cast<long>(hr));
}

// Audio blocks take the transform's samples by reference; video frames are converted.
template <class Converter>
constexpr bool kAudio = std::is_same_v<Converter, Wrapper::MF2FF::MFSample2Audio>;

// One run of the lap timer over a decoding step, ended on every way out: video times the step's
// parts. Audio reads no clock in the driver: its decoder times the whole Decode call.
struct LapRun {
    explicit LapRun(Core::LapTimer& timer) : lap(timer) { lap.Start(); }
    ~LapRun() { lap.Stop(); }
    LapRun(const LapRun&) = delete;
    LapRun& operator=(const LapRun&) = delete;
    Core::LapTimer& lap;
};
// Has the same constructor as LapRun, so ProcessPacket can pick either type with one declaration;
// it holds nothing and does nothing.
struct NoLapRun {
    explicit NoLapRun(Core::LapTimer& /*timer*/) {}
};

// Media Foundation times are in 100-nanosecond units; false when the time does not fit.
bool ToMediaFoundationTime(int64_t microseconds, LONGLONG* result) {
    // One microsecond is ten units, so 1,500,000 becomes 15,000,000. Magnitudes above roughly
    // 9.2e17 microseconds overflow 64 bits, and callers do not use the result then.
    return !Utils::MulOverflows<int64_t>(microseconds, 10, result);
}

}  // namespace

template <class Converter>
DecoderBase<Converter>::DecoderBase() {
    VLOG(31) << "ctor";
}

template <class Converter>
DecoderBase<Converter>::~DecoderBase() {
    VLOG(31) << "dtor";
    // Stays null unless an open went through an activation object; a transform made by
    // CoCreateInstance needs only its reference released.
    if (m_activate) {
        m_activate->ShutdownObject();
    }
}

// --- Opening --------------------------------------------------------------------------------

template <class Converter>
bool DecoderBase<Converter>::Open(const boost::intrusive_ptr<FormatT>& format) {
    // Looked for first, said first: the transform's own words name only the step that failed.
    const std::string missing = format ? MissingForDecoding(*format) : std::string();
    // The inner handler turns whatever OpenImpl throws into a decoder exception, which leaves the
    // outer one a single type to add the missing component to.
    try {
        try {
            OpenImpl(format);
        } catch (...) {
            QUORLEN_RETHROW_AS_DECODER_EXCEPTION(TranscodingErrorCode::Copy);
        }
    } catch (DecoderException& error) {
        // Null when the exception carries no description; it then goes on unchanged. The pointer
        // leads into the exception itself, so the new text is built from it before the old
        // description is replaced.
        const std::string* words = boost::get_error_info<TagDescription>(error);
        if (!missing.empty() && words != nullptr) {
            error << TagDescription(MissingInUsersWords(StreamName(), missing, *words));
        }
        // Rethrows the object caught by reference, so the description added above travels with it.
        throw;
    }
    // Failure is reported by exception only; false is never returned.
    return true;
}

// Name used in error texts: the one set from outside if there is one, else a name built from the
// stream kind and, once a format is stored, its codec ID in brackets. It must work after a failed
// open too, hence the null check on m_formatCodec.
template <class Converter>
std::string DecoderBase<Converter>::StreamName() const {
    if (!this->m_streamName.empty()) {
        return this->m_streamName;
    }
    std::string name = std::is_same_v<FormatT, Conf::IFormatCodecAudio> ? "audio" : "video";
    name += " stream";
    if (m_formatCodec && m_formatCodec->ExistsCodecID()) {
        name += " (" + m_formatCodec->GetCodecID() + ")";
    }
    return name;
}

// Runs the opening steps in a fixed order: format copy, transform, configuration hook, input type,
// output type, status check, start of streaming. The first step that fails throws and leaves the
// later ones undone.
template <class Converter>
void DecoderBase<Converter>::OpenImpl(const boost::intrusive_ptr<FormatT>& format) {
    if (!format) {
        QUORLEN_THROW(DecoderException, "Bad Argument");
    }
    // A private copy, because the driver edits it: the extra data may be dropped below and
    // CheckFormatCodec may replace the whole object. The caller's format stays as it was.
    m_formatCodec = format->Clone();
    const std::string codecId = m_formatCodec->GetCodecID();
    const Wrapper::DecoderInfo info =
        Wrapper::MF2FF::GetDecoderInfo(codecId, m_formatCodec->GetContainerName());

    const boost::intrusive_ptr<IBlob> extraData = m_formatCodec->GetExtraData();
    if (codecId == Conf::IFormatCodecAudio::CODEC_ID_AAC && extraData &&
        CodecParsers::HasADTSSyncWord(extraData->GetData(), extraData->GetSize())) {
        // An ADTS header where an AudioSpecificConfig belongs would mislead the input type.
        m_formatCodec->SetExtraData(nullptr);
    }

    VLOG(31) << "Creating MFT decoder for " << codecId << "...";
    // A new transform has not been told to stream yet, whatever the previous one was doing.
    m_streaming = false;
    // Left set from an earlier stream, it would make ProcessPayload skip the restart and retry
    // when the new transform refuses an input.
    m_draining = false;
    const CLSID& classId = info.GetClassId();
    // A class ID is used directly only before Windows 8. A newer system, or a decoder without a
    // class ID, takes the activation object instead.
    if (classId != CLSID_NULL && !IsWindows8OrGreater()) {
        QUORLEN_THROW_IF_FAILED(
            CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                             reinterpret_cast<void**>(m_transform.ReleaseAndGetAddressOf())),
            "Cannot create decoder");
    } else {
        // The previous transform is shut down through the activation object that made it, before
        // that object is replaced and can no longer be reached.
        if (m_activate) {
            m_activate->ShutdownObject();
        }
        m_activate = info.GetActivateObject();
        // Stands as the result when there is no activation object at all, so that this case throws
        // below like a failed activation.
        HRESULT hr = E_POINTER;
        if (m_activate) {
            hr = m_activate->ActivateObject(
                IID_IMFTransform, reinterpret_cast<void**>(m_transform.ReleaseAndGetAddressOf()));
        }
        // Success without an object counts as a failure, since the transform is used unchecked
        // from here on.
        if (SUCCEEDED(hr) && !m_transform) {
            hr = E_POINTER;
        }
        // Without an activation object nothing has touched m_transform, which may still hold the
        // transform of an earlier open. Cleared, it makes the next ProcessPacket reopen instead of
        // feeding the old one.
        if (FAILED(hr)) {
            m_transform.Reset();
        }
        QUORLEN_THROW_IF_FAILED(hr, "Cannot create decoder");
    }

    ConfigureTransform(m_transform.Get(), m_formatCodec);

    Wrapper::MFAttributes attributes = GetDecoderSettings();
    // The attribute store is optional, so a transform without one keeps its own thread count. The
    // value is set before the media types are.
    if (codecId == Conf::IFormatCodecVideo::CODEC_ID_H265 && attributes) {
        const int32_t processors = static_cast<int32_t>(std::thread::hardware_concurrency());
        attributes.SetInt(CODECAPI_AVDecNumWorkerThreads, std::min(processors, kMaxWorkerThreads));
    }

    VLOG(31) << "Creating codec helper";
    // The helper chosen by codec ID builds both media types: the input type just below and the
    // output type in SetupDecoderOutput, which also runs at every later format change.
    m_codecHelper = Wrapper::FormatHelperCodec::Create(codecId);
    if (!m_codecHelper) {
        QUORLEN_THROW(DecoderException, "Cannot create codec helper");
    }

    VLOG(31) << "Creating MF input media type";
    const Wrapper::MFMediaType inputType = m_codecHelper->GetDecoderInputMediaType(m_formatCodec);
    VLOG(31) << "Input media type attributes: " << inputType;
    QUORLEN_THROW_IF_FAILED(m_transform->SetInputType(0, inputType, 0),
                            "Cannot set input media type");

    VLOG(31) << "Creating MF output media type";
    // Comes after the input type because a decoder offers its output types on the basis of the
    // input type. m_streaming is still false here, so CheckFormatCodec lets a valid parsed format
    // stand.
    FormatChanged();

    // A transform that lets every input sample go before ProcessInput returns says so; its
    // spare input sample then needs no look at the sample's count before a refill.
    MFT_INPUT_STREAM_INFO inputInfo{};
    m_inputNotKept = SUCCEEDED(m_transform->GetInputStreamInfo(0, &inputInfo)) &&
                     (inputInfo.dwFlags & MFT_INPUT_STREAM_DOES_NOT_ADDREF) != 0;

    VLOG(31) << "Getting input status";
    DWORD status = 0;
    const HRESULT statusResult = m_transform->GetInputStatus(0, &status);
    if (statusResult == E_NOTIMPL) {
        // Not every transform reports it (Wine's do not); ProcessInput says when it is full.
        status = MFT_INPUT_STATUS_ACCEPT_DATA;
    } else {
        QUORLEN_THROW_IF_FAILED(statusResult, "Cannot get decoder status");
    }
    if (status != MFT_INPUT_STATUS_ACCEPT_DATA) {
        QUORLEN_THROW(DecoderException, "Decoder is not accepting data");
    }

    // Also sets m_streaming, so the first packet goes in without a second flush.
    StartStream();
    VLOG(31) << "Creating MFT decoder for " << codecId << " done";
}

// Returns an empty wrapper when the transform has no attribute store; OpenImpl tests for that
// before it sets anything.
template <class Converter>
Wrapper::MFAttributes DecoderBase<Converter>::GetDecoderSettings() {
    VLOG(31) << "Decoder settings: ";
    ComPtr<IMFAttributes> store;
    if (FAILED(m_transform->GetAttributes(&store)) || !store) {
        VLOG(31) << "NULL";
        return Wrapper::MFAttributes(nullptr, false);
    }
    Wrapper::MFAttributes attributes(store.Get(), true);
    VLOG(31) << attributes;
    return attributes;
}

// --- Contract defaults ----------------------------------------------------------------------

template <class Converter>
std::string DecoderBase<Converter>::GetImplName() {
    return ImplNames::MEDIA_FOUNDATION;
}

// Queue stores this result as the object's time just before queueing it. By default the object
// keeps the time it already has.
template <class Converter>
int64_t DecoderBase<Converter>::GetOutputTime(const boost::intrusive_ptr<DataT>& data) {
    return data->GetTime();
}

// Gives the time, in microseconds, that is put on the input sample; by default the packet's own.
template <class Converter>
int64_t DecoderBase<Converter>::GetInputTime(const boost::intrusive_ptr<IDataPacket>& packet) {
    return packet->GetTime();
}

// Does nothing by default. OpenImpl calls it on the new transform before any media type is set.
template <class Converter>
void DecoderBase<Converter>::ConfigureTransform(IMFTransform* /*transform*/,
                                                const boost::intrusive_ptr<FormatT>& /*format*/) {}

// A null result means the converter is to make the object. Both delivery paths ask here first and
// turn to the converter only on null.
template <class Converter>
boost::intrusive_ptr<typename DecoderBase<Converter>::DataT> DecoderBase<Converter>::CreateData(
    IMFSample* /*sample*/) {
    return {};
}

// --- Input path -----------------------------------------------------------------------------

// Starts a cache line: a packet runs it whole, and fewer lines hold it so.
template <class Converter>
[[gnu::aligned(64)]] void DecoderBase<Converter>::ProcessPacket(
    const boost::intrusive_ptr<IDataPacket>& packet) {
    [[maybe_unused]] const std::conditional_t<kAudio<Converter>, NoLapRun, LapRun> run(m_lap);
    // The transform is gone after ReleaseInternalData or a failed open. Reopening uses the stored
    // format and throws when none was ever stored. It stands outside the try below, so its errors
    // keep the code that Open gave them.
    if (!m_transform) [[unlikely]] {
        Reopen();
    }
    // A null packet marks the end of the stream, unlike an empty one, which is skipped below
    // without feeding, draining or pulling.
    if (!packet) [[unlikely]] {
        ProcessEndOfStream();
        return;
    }
    try {
        const size_t size = packet->GetSize();
        if (size == 0) {
            return;
        }
        int flags = 0;
        if (packet->IsKeyFrame()) {
            flags |= Wrapper::MF2FF::PACKET_FLAG_KEY_FRAME;
        }
        if (packet->IsDiscontinuity()) {
            flags |= Wrapper::MF2FF::PACKET_FLAG_DISCONTINUITY;
        }
        const int64_t duration = packet->GetDuration();
        const int64_t time = GetInputTime(packet);
        ProcessPayload(std::span(packet->GetData(), size), time, duration, flags);
    } catch (...) {
        QUORLEN_RETHROW_AS_DECODER_EXCEPTION(TranscodingErrorCode::Drop);
    }
}

template <class Converter>
void DecoderBase<Converter>::Reopen() {
    // Holds its own pointer: Open takes the format by reference and OpenImpl assigns m_formatCodec
    // on the way, so passing the member itself would change the argument during the call.
    const boost::intrusive_ptr<FormatT> format = m_formatCodec;
    this->Open(format);
}

// Passing no data selects the drain branch of ProcessPayload, which then pulls what the transform
// still holds.
template <class Converter>
void DecoderBase<Converter>::ProcessEndOfStream() {
    ProcessSample(nullptr, NO_TIME, NO_TIME, 0);
}

template <class Converter>
void DecoderBase<Converter>::ProcessSample(const boost::intrusive_ptr<IBlob>& data, int64_t time,
                                           int64_t duration, int flags) {
    // Only a null blob becomes the end-of-stream signal; a blob of size 0 is still passed on as
    // data.
    ProcessPayload(data ? Payload(std::span(data->GetData(), data->GetSize())) : std::nullopt, time,
                   duration, flags);
}

// Feeds one payload, or drains when there is none, then pulls everything that is ready. The number
// of queued objects before and after the pull decides whether the packet is kept for a later
// restart or the kept ones are dropped.
template <class Converter>
void DecoderBase<Converter>::ProcessPayload(Payload data, int64_t time, int64_t duration,
                                            int flags) {
    // The per-block path is kept straight: what happens only at a start, a refusal, a trace or
    // a packet that gave no output is in the out-of-line helpers below.
    if (data) [[likely]] {
        // True for the first packet after a drain. A flush is enough to take input again, so the
        // begin and start notifications are not repeated.
        if (!m_streaming) [[unlikely]] {
            FlushSession();
            m_streaming = true;
        }
        // The spare when it can carry the packet, else a new sample that becomes the spare.
        IMFSample* const sample = TimedInputSample(*data, time, duration, flags);
        if (VLOG_IS_ON(4001)) [[unlikely]] {
            TraceInputSample(sample);
        }
        // A refusal outside a drain leads to a restart and one more try. During a drain it is left
        // alone, and the pull below empties the transform.
        if (ProcessInput(sample) == MF_E_NOTACCEPTING && !m_draining) [[unlikely]] {
            RetryRefusedInput(sample, time);
        }
    } else if (m_streaming) {
        // Sent once per stream: a second null packet finds m_streaming false and only pulls. The
        // flag is cleared before the pull, so a format change seen while draining is handled by
        // CheckFormatCodec as not streaming.
        Drain();
        m_streaming = false;
    }

    // Taken after the input step, so objects queued by a restart are not credited to this packet's
    // pull.
    const size_t queued = m_output.size();
    // Read only when a transform keeps failing: a pull costs no clock reading for it otherwise.
    std::optional<Clock::time_point> retryEnd;
    // Being asked for input means that a drain, if there was one, is complete. With 5 objects
    // queued before and 5 after, the packet gave nothing and is kept; with 6 after, the kept list
    // is emptied below.
    if (ProcessOutput(retryEnd) == MF_E_TRANSFORM_NEED_MORE_INPUT) {
        m_draining = false;
        if (m_output.size() == queued && data) [[unlikely]] {
            KeepUndecoded(*data, time, duration, flags);
            return;
        }
    }
    if (!m_GOPNotDecoded.empty()) [[unlikely]] {
        ForgetKept();
    }
}

template <class Converter>
void DecoderBase<Converter>::ForgetKept() {
    m_GOPNotDecoded.clear();
}

// Prints the sample's own values in 100-nanosecond units, whereas TraceOutput prints the times of
// the decoded object.
template <class Converter>
void DecoderBase<Converter>::TraceInputSample(IMFSample* sample) {
    LONGLONG sampleTime = 0;
    LONGLONG sampleDuration = 0;
    sample->GetSampleTime(&sampleTime);
    sample->GetSampleDuration(&sampleDuration);
    VLOG(4001) << "inputSample:" << sampleTime << "[" << sampleDuration << "]";
}

template <class Converter>
void DecoderBase<Converter>::WarnRestart(int64_t time) const {
    // The time is given in microseconds and printed in seconds: 2,500,000 appears as 2.5.
    LOG(WARNING) << "Stream restarted, timeStamp = " << static_cast<float>(time) / 1000000.0f
                 << " m_GOPNotDecoded size = " << m_GOPNotDecoded.size();
}

// The restart feeds the kept samples first and then this one again, which preserves their order.
// The sample is a bare pointer owned by m_spareInput, so RestartStream must leave the spare alone.
template <class Converter>
void DecoderBase<Converter>::RetryRefusedInput(IMFSample* sample, int64_t time) {
    WarnRestart(time);
    RestartStream();
    // A refusal that persists drops the packet.
    ProcessInput(sample);
}

template <class Converter>
void DecoderBase<Converter>::KeepUndecoded(std::span<const uint8_t> data, int64_t time,
                                           int64_t duration, int flags) {
    // With 31 samples kept, a key frame triggers a restart; with 30 it is simply added.
    // RestartStream empties the list, so after a restart this key frame becomes the first entry of
    // a new one.
    if (flags & Wrapper::MF2FF::PACKET_FLAG_KEY_FRAME) {
        if (m_GOPNotDecoded.size() > kKeptSamplesLimit) {
            WarnRestart(time);
            RestartStream();
        }
    } else if (m_GOPNotDecoded.empty()) {
        // The kept samples always start at a key frame.
        return;
    }
    // The sample just fed holds the packet: kept itself when nothing else holds it (the next
    // packet then gets a new spare), else a copy.
    if (m_spareInput && (m_inputNotKept || m_spareInput.IsUnshared())) {
        m_GOPNotDecoded.push_back(m_spareInput.TakeSample());
        return;
    }
    m_GOPNotDecoded.push_back(CreateInputSample(data, time, duration, flags));
    Lap(m_sampleCreate);
}

// Feeds one sample through the fault guard. An exception code caught inside the transform becomes
// a DecoderException, while an ordinary HRESULT goes back to the caller to judge.
template <class Converter>
HRESULT DecoderBase<Converter>::ProcessInput(IMFSample* sample) {
    const GuardedInputResult result = m_faultGuard.ProcessInput(m_transform.Get(), sample);
    Lap(m_comProcessInput);
    if (result.exceptionCode) [[unlikely]] {
        ThrowProcessorFault(*result.exceptionCode);
    }
    return result.hr;
}

template <class Converter>
void DecoderBase<Converter>::ThrowProcessorFault(uint32_t exceptionCode) {
    // The code is printed as lower-case hexadecimal: 0xC0000005 reads "exceptionCode = 0xc0000005
    // )".
    std::ostringstream description;
    description << "ProcessInput doesn't correct executed (exceptionCode = 0x" << std::hex
                << exceptionCode << " )";
    QUORLEN_THROW(DecoderException, description.str());
}

// Ends and restarts streaming on the same transform, then feeds the kept samples again. Objects
// decoded on the way go to m_output as usual, and the kept list is empty afterwards.
template <class Converter>
void DecoderBase<Converter>::RestartStream() {
    // Has to come first: StartStream returns at once while m_streaming is set.
    StopStream();
    StartStream();
    // Taken out first: a format change while they are fed again may clear the list.
    const std::vector<ComPtr<IMFSample>> kept = std::move(m_GOPNotDecoded);
    // A moved-from vector is valid but its content is unspecified; clearing makes it surely empty.
    m_GOPNotDecoded.clear();
    // The samples depend on the ones before them, back to the key frame, so the first failure ends
    // the replay and the rest are dropped.
    for (const ComPtr<IMFSample>& sample : kept) {
        if (FAILED(ProcessInput(sample.Get()))) {
            break;
        }
        const HRESULT hr = ProcessOutput();
        // S_OK comes back when the pull stopped at the queue limit, which is no reason to end the
        // replay.
        if (hr != MF_E_TRANSFORM_NEED_MORE_INPUT && hr != S_OK) {
            break;
        }
    }
}

// Builds a complete sample for one packet: times, flags, then the bytes. Any step that fails
// throws, so a half-filled sample never reaches the caller.
template <class Converter>
ComPtr<IMFSample> DecoderBase<Converter>::CreateInputSample(std::span<const uint8_t> data,
                                                            int64_t time, int64_t duration,
                                                            int flags) {
    ComPtr<IMFSample> sample = CreateSample();
    // An unknown time is left unset instead of being written as a number. A time that does not fit
    // is reported as an invalid timestamp, not cut down to size.
    if (time != NO_TIME) {
        LONGLONG sampleTime = 0;
        QUORLEN_THROW_IF_FAILED(ToMediaFoundationTime(time, &sampleTime)
                                    ? sample->SetSampleTime(sampleTime)
                                    : MF_E_INVALID_TIMESTAMP,
                                "Cannot set sample time");
    }
    if (duration != NO_TIME) {
        LONGLONG sampleDuration = 0;
        QUORLEN_THROW_IF_FAILED(ToMediaFoundationTime(duration, &sampleDuration)
                                    ? sample->SetSampleDuration(sampleDuration)
                                    : MF_E_INVALID_TIMESTAMP,
                                "Cannot set sample duration");
    }
    Wrapper::MF2FF::SetPacketFlags(sample.Get(), flags);
    Wrapper::MediaBufferWriter(sample.Get()).Write(data.data(), data.size());
    return sample;
}

template <class Converter>
IMFSample* DecoderBase<Converter>::NewSpareInput(std::span<const uint8_t> data, int64_t time,
                                                 int64_t duration, int flags) {
    // The new sample is finished before Hold is called, so a failure while building it leaves the
    // present spare in place. The pointer returned is borrowed from m_spareInput and must not be
    // released by the caller.
    m_spareInput.Hold(CreateInputSample(data, time, duration, flags), flags);
    return m_spareInput.Get();
}

template <class Converter>
IMFSample* DecoderBase<Converter>::TimedInputSample(std::span<const uint8_t> data, int64_t time,
                                                    int64_t duration, int flags) {
    IMFSample* sample = nullptr;
    LONGLONG sampleTime = 0;
    LONGLONG sampleDuration = 0;
    // A sample's time cannot be removed: only a timed packet may go into a used one. The spare
    // stays where it is when it cannot be used (the transform still holds it, say; one that
    // keeps no input, m_inputNotKept, never does).
    if (time != NO_TIME && duration != NO_TIME && ToMediaFoundationTime(time, &sampleTime) &&
        ToMediaFoundationTime(duration, &sampleDuration)) [[likely]] {
        // Null means that the spare cannot carry this packet, and a new sample is made below. A
        // time too large for Media Foundation skips the refill as well and then throws in
        // CreateInputSample.
        sample = m_spareInput.RefillFor(data.data(), data.size(), sampleTime, sampleDuration, flags,
                                        m_inputNotKept);
    }
    if (sample == nullptr) [[unlikely]] {
        sample = NewSpareInput(data, time, duration, flags);
    }
    Lap(m_sampleCreate);
    return sample;
}

template <class Converter>
void DecoderBase<Converter>::Lap(Core::TickSpan& total) {
    // Audio reports none of the lap totals, only the whole step (a block is small, and each
    // reading costs about as much as a few hundred instructions of the road).
    if constexpr (!kAudio<Converter>) {
        m_lap.Lap(total);
    }
}

// MFCreateSample gives a sample without any media buffer; callers have MediaBufferWriter supply
// one.
template <class Converter>
ComPtr<IMFSample> DecoderBase<Converter>::CreateSample() {
    ComPtr<IMFSample> sample;
    QUORLEN_THROW_IF_FAILED(MFCreateSample(&sample), "Cannot create sample");
    return sample;
}

// --- Output path ----------------------------------------------------------------------------

template <class Converter>
HRESULT DecoderBase<Converter>::ProcessOutput() {
    // Read only when a transform keeps failing: a pull costs no clock reading for it otherwise.
    std::optional<Clock::time_point> retryEnd;
    return ProcessOutput(retryEnd);
}

// Pulls until the transform asks for input or the queue limit is passed; failures leave as
// exceptions. One retryEnd serves all passes, so repeated failures within a call share a single
// retry window.
template <class Converter>
HRESULT DecoderBase<Converter>::ProcessOutput(std::optional<Clock::time_point>& retryEnd) {
    // Outlives a single pass, so that a second stream change within the same call can be told from
    // the first.
    bool changeSeen = false;
    for (;;) {
        OutputPull pulled;
        if constexpr (kAudio<Converter>) {
            // Into a pooled sample with room in the queue: a block and nothing else (no failure,
            // no event, no stream change) takes the short way, as does the end of the output.
            // That is every pass of a steady decode; anything else goes on as below.
            if (m_pooledOutput && m_output.size() <= kOutputQueueLimit) [[likely]] {
                MFT_OUTPUT_DATA_BUFFER buffer{};
                buffer.pSample = m_outputSample.Get();
                DWORD status = 0;
                const HRESULT hr = m_transform->ProcessOutput(0, 1, &buffer, &status);
                // With no events and no status flags there is nothing to release or act on, so the
                // buffer structure can simply be dropped.
                if (buffer.pEvents == nullptr && status == 0) [[likely]] {
                    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) {
                        return hr;
                    }
                    if (hr == S_OK) [[likely]] {
                        DeliverPooled();
                        continue;
                    }
                }
                // The transform has already been called for this pass. Its result is only
                // repackaged for the general handling below; pulling again here would lose it.
                pulled = Pulled(hr, status, buffer);
            } else {
                pulled = PullOutputOnce();
            }
        } else {
            pulled = PullOutputOnce();
        }
        if (pulled.hr == MF_E_TRANSFORM_NEED_MORE_INPUT) {
            return pulled.hr;
        }
        if (ProcessOutput(pulled, changeSeen, retryEnd)) {
            return pulled.hr;
        }
    }
}

// Handles one pull that was not plainly a request for input. True ends the caller's loop; false
// asks for another pull, either because an object was delivered or because the stream changed.
template <class Converter>
bool DecoderBase<Converter>::ProcessOutput(OutputPull& pulled, bool& changeSeen,
                                           std::optional<Clock::time_point>& retryEnd) {
    if (pulled.hr == E_FAIL) {
        RetryFailedPull(pulled, retryEnd);
    }
    if (pulled.hr == MF_E_TRANSFORM_NEED_MORE_INPUT) {
        return true;
    }
    // Converting the stale output sample of a failed call would only queue bogus objects.
    if (pulled.hr != MF_E_TRANSFORM_STREAM_CHANGE) {
        QUORLEN_THROW_IF_FAILED(pulled.hr, "Cannot process output");
    }
    if (m_output.size() > kOutputQueueLimit && pulled.bufferStatus == 0) {
        return true;
    }
    // A change can arrive as the result code or as a status flag on a successful call. Either way
    // the output type is settled anew and nothing is converted from this pull.
    if (pulled.hr == MF_E_TRANSFORM_STREAM_CHANGE ||
        (pulled.status & MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS)) {
        ApplyStreamChange(changeSeen);
        changeSeen = true;
        return false;
    }
    if (m_providesSamples) {
        if (!pulled.provided) {
            QUORLEN_THROW(CodecException, "Cannot process output", HResult(E_POINTER));
        }
        // Takes over the transform's own sample and releases the one from the pull before.
        m_outputSample = std::move(pulled.provided);
    }
    QUORLEN_THROW_IF_FAILED(DeliverOutput(), "Cannot reset media buffer size");
    // Converting is not the transform's time.
    if constexpr (!kAudio<Converter>) {
        m_lap.Skip();
    }
    return false;
}

// Repeats a pull that failed with E_FAIL, for H.265 only, until the result differs or the time is
// up. If it is still E_FAIL on return, the caller throws.
template <class Converter>
void DecoderBase<Converter>::RetryFailedPull(OutputPull& pulled,
                                             std::optional<Clock::time_point>& retryEnd) {
    // A transform that has already used up a whole retry window is not waited for again: else a
    // stream whose every packet fails would cost the window once per packet.
    if (!m_formatCodec || m_hung ||
        m_formatCodec->GetCodecID() != Conf::IFormatCodecVideo::CODEC_ID_H265) {
        return;
    }
    // Set at the first failure only; later failures in the same call get what is left of the
    // window, not a new one.
    if (!retryEnd) {
        retryEnd = Clock::now() + m_outputRetryLimit;
    }
    while (pulled.hr == E_FAIL) {
        if (Clock::now() >= *retryEnd) {
            // From now on a failed pull throws without waiting, and ReleaseInternalData sends no
            // flush.
            m_hung = true;
            return;
        }
        std::this_thread::yield();
        pulled = PullOutputOnce();
    }
}

template <class Converter>
typename DecoderBase<Converter>::OutputPull DecoderBase<Converter>::PullOutputOnce() {
    MFT_OUTPUT_DATA_BUFFER buffer{};
    buffer.dwStreamID = 0;
    // A transform that provides its own samples requires a null pointer here; any other needs a
    // sample to write into.
    buffer.pSample = m_providesSamples ? nullptr : m_outputSample.Get();
    DWORD status = 0;
    const HRESULT hr = m_transform->ProcessOutput(0, 1, &buffer, &status);
    Lap(m_comProcessOutput);
    return Pulled(hr, status, buffer);
}

// Takes ownership of what the transform left in the output structure, so each structure must come
// through here only once.
template <class Converter>
typename DecoderBase<Converter>::OutputPull DecoderBase<Converter>::Pulled(
    HRESULT hr, DWORD status, MFT_OUTPUT_DATA_BUFFER& buffer) {
    OutputPull pulled;
    pulled.hr = hr;
    pulled.status = status;
    // The caller of IMFTransform::ProcessOutput owns the event collection and would leak it
    // otherwise.
    if (buffer.pEvents != nullptr) {
        buffer.pEvents->Release();
    }
    // The transform hands over a reference with its sample, so Attach adds none. The driver's own
    // sample must not be attached, since m_outputSample already owns that reference.
    if (m_providesSamples && buffer.pSample != nullptr) {
        pulled.provided.Attach(buffer.pSample);
    }
    pulled.bufferStatus = buffer.dwStatus;
    return pulled;
}

// Settles the output anew. From the second change within one pull loop on, the transform is
// flushed too; a failed flush is only logged and the loop goes on.
template <class Converter>
void DecoderBase<Converter>::ApplyStreamChange(bool repeated) {
    VLOG(31) << "Format changed";
    FormatChanged();
    if (repeated) {
        const HRESULT flushed = m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
        if (FAILED(flushed)) {
            LOG(ERROR) << "Failed to process FLUSH command. hr = " << flushed;
        }
    }
}

// Turns the sample in m_outputSample into a queued object, asking CreateData first and the
// converter second. The only failure it returns is that of resetting the buffer length.
template <class Converter>
HRESULT DecoderBase<Converter>::DeliverOutput() {
    if constexpr (kAudio<Converter>) {
        // Audio has no output buffer of its own to reset.
        if (!m_providesSamples && m_outputPool && m_converter) {
            DeliverPooled();
            return S_OK;
        }
    }
    boost::intrusive_ptr<DataT> data = CreateData(m_outputSample.Get());
    if (!data && m_converter) {
        if constexpr (kAudio<Converter>) {
            data = m_converter->Reference(m_outputSample.Get(), nullptr);
        } else {
            data = m_converter->Convert(m_outputSample.Get());
        }
    }
    // A sample that yields no object is logged and passed over; S_OK lets the pull loop continue.
    if (!data) [[unlikely]] {
        WarnNoData();
        return S_OK;
    }
    // The same sample and buffer serve the next pull, so the length goes back to 0. This waits
    // until the object has been made, because conversion reads the buffer.
    if (m_outputBuffer) {
        const HRESULT reset = m_outputBuffer->SetCurrentLength(0);
        if (FAILED(reset)) {
            return reset;
        }
    }
    Queue(std::move(data));
    return S_OK;
}

// Needs both m_converter and m_outputPool; they are not checked here, so callers must have done
// so. An object from CreateData leaves m_outputSample in place for the next pull, while the
// converter's block takes it and a fresh one follows.
template <class Converter>
void DecoderBase<Converter>::DeliverPooled() {
    if constexpr (kAudio<Converter>) {
        if (boost::intrusive_ptr<DataT> data = CreateData(m_outputSample.Get())) [[unlikely]] {
            Queue(std::move(data));
            return;
        }
        // The block takes the sample, with the transform's bytes, as it is: a fresh one goes to
        // the next pull (taken first, so that a failure leaves the driver one).
        boost::intrusive_ptr<DataT> block =
            m_converter->Reference(m_outputSample, *m_outputPool, !m_blockTimeUnused);
        if (!block) [[unlikely]] {
            WarnNoData();
            return;
        }
        Queue(std::move(block));
    }
}

// Takes over a non-null object, gives it its final time and appends it. Both delivery paths end
// here.
template <class Converter>
void DecoderBase<Converter>::Queue(boost::intrusive_ptr<DataT>&& data) {
    data->SetTime(GetOutputTime(data));
    if (VLOG_IS_ON(4001)) [[unlikely]] {
        TraceOutput(*data);
    }
    m_output.push_back(std::move(data));
}

template <class Converter>
void DecoderBase<Converter>::WarnNoData() {
    LOG(WARNING) << "Something strange happens: cannot create frame for the sample";
}

template <class Converter>
void DecoderBase<Converter>::TraceOutput(const DataT& data) {
    VLOG(4001) << "frame:" << data.GetTime() << "[" << data.GetDuration() << "]";
}

// Brings everything that depends on the output type up to date, at opening and after each stream
// change. The type is set first because the sample size reported by the transform depends on it.
template <class Converter>
void DecoderBase<Converter>::FormatChanged() {
    // Set again below once the new format's converter, sample and pool are in place.
    m_pooledOutput = false;
    SetupDecoderOutput(m_transform.Get());
    CheckFormatCodec();

    VLOG(31) << "Getting output stream info";
    MFT_OUTPUT_STREAM_INFO info{};
    QUORLEN_THROW_IF_FAILED(m_transform->GetOutputStreamInfo(0, &info),
                            "Cannot get output stream info");
    m_providesSamples = (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;

    if constexpr (kAudio<Converter>) {
        // The pool is replaced only when it is missing or too small: a capacity of 4096 is kept
        // for a size of 2048 and replaced for 8192.
        if (!m_providesSamples && (!m_outputPool || m_outputPool->GetCapacity() < info.cbSize)) {
            VLOG(31) << "Creating output samples";
            if (m_outputPool) {
                // As for video: the kept input samples belong to the old format.
                m_GOPNotDecoded.clear();
            }
            m_outputPool = std::make_unique<Wrapper::MF2FF::OutputSamplePool>(info.cbSize);
            m_outputSample = m_outputPool->Take();
        }
        // Allows the short path in ProcessOutput, which uses the sample, the pool and the
        // converter without checking them again.
        m_pooledOutput = !m_providesSamples && m_outputPool && m_converter;
        return;
    }
    if (m_outputBuffer) {
        DWORD length = 0;
        QUORLEN_THROW_IF_FAILED(m_outputBuffer->GetCurrentLength(&length),
                                "Cannot get media buffer current length");
        if (length < info.cbSize) {
            // The buffer belongs to the sample, so both go together; the cleared m_outputBuffer is
            // also what makes the block below build new ones.
            m_outputBuffer.Reset();
            m_outputSample.Reset();
            m_GOPNotDecoded.clear();
        }
    }
    if (!m_outputBuffer) {
        VLOG(31) << "Creating output buffer";
        const ComPtr<IMFSample> sample = CreateSample();
        Wrapper::MediaBufferWriter(sample.Get()).SetSize(info.cbSize, false);
        m_outputSample = sample;
        // A second pointer to the sample's own buffer, kept so that DeliverOutput can reset the
        // length directly.
        QUORLEN_THROW_IF_FAILED(m_outputSample->GetBufferByIndex(0, &m_outputBuffer),
                                "Cannot get sample media buffer");
    }
}

// Agrees on an output type with the transform and creates the converter that matches it.
template <class Converter>
void DecoderBase<Converter>::SetupDecoderOutput(IMFTransform* transform) {
    const Wrapper::MFMediaType type =
        m_codecHelper->GetDecoderOutputMediaType(m_formatCodec, transform);
    VLOG(31) << "Output media type attributes: " << type;
    QUORLEN_THROW_IF_FAILED(transform->SetOutputType(0, type, 0), "Cannot set output media type");
    VLOG(31) << "Creating sample converter";
    std::unique_ptr<Converter> converter = Converter::Create(m_formatCodec, type);
    // Must precede the replacement, as GetCopyCount reads the outgoing converter: 10 copies
    // carried over plus 5 of its own make 15, to which the new converter's count is added. The new
    // converter is built in a local first, so a throw there leaves the old one and the total
    // untouched.
    m_copiesBefore = GetCopyCount();
    m_converter = std::move(converter);
}

template <class Converter>
uint64_t DecoderBase<Converter>::GetCopyCount() const {
    return m_copiesBefore + (m_converter ? m_converter->GetCopyCount() : 0);
}

// Compares the stored format with what the converter reports. While streaming, the decoder's
// version wins; otherwise the parsed format stands if it is valid and is replaced only if not.
template <class Converter>
void DecoderBase<Converter>::CheckFormatCodec() {
    const boost::intrusive_ptr<FormatT> updated = m_formatCodec->Clone();
    m_converter->UpdateFormatCodec(updated);
    if (updated->Compare(*m_formatCodec)) {
        return;
    }
    if (m_streaming) {
        m_formatCodec = updated;
        VLOG(21) << "Format codec changed after packet decoding";
    } else if (IsParsedFormatValid()) {
        VLOG(21) << "Format codec obtained from output media type differs from parsed format codec";
    } else {
        m_formatCodec = updated;
        VLOG(21) << "Format codec changed because the parser setted a invalid format";
    }
}

// Appends an object as it is: unlike Queue, it neither sets the time nor traces.
template <class Converter>
void DecoderBase<Converter>::PushOutput(const boost::intrusive_ptr<DataT>& data) {
    m_output.push_back(data);
}

// --- Streaming commands ---------------------------------------------------------------------

template <class Converter>
void DecoderBase<Converter>::Flush(int64_t time) {
    VLOG(31) << "Flush";
    if (m_transform) {
        VLOG(31) << "Processing FLUSH command";
        QUORLEN_THROW_IF_FAILED(m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0),
                                "Cannot process FLUSH command");
    }
    m_output.clear();
    m_GOPNotDecoded.clear();
    m_spareInput.Reset();
    Base::Flush(time);
}

// Flushes the transform alone and needs one to exist. Queued output and kept packets survive,
// which RestartStream relies on: it reaches this through StartStream before it has taken the kept
// samples out.
template <class Converter>
void DecoderBase<Converter>::FlushSession() {
    VLOG(31) << "Processing FLUSH command";
    QUORLEN_THROW_IF_FAILED(m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0),
                            "Cannot process FLUSH command");
}

// Only sends the command; the remaining output is fetched by the pull that follows in
// ProcessPayload. A failure is logged and the pull still takes place.
template <class Converter>
void DecoderBase<Converter>::Drain() {
    VLOG(31) << "Processing DRAIN command";
    const HRESULT hr = m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    if (FAILED(hr)) {
        VLOG(21) << "Cannot process DRAIN command (" << hr << ")";
    }
    m_draining = true;
}

// Flushes, then announces streaming and the start of the stream, in that order. Does nothing when
// already streaming.
template <class Converter>
void DecoderBase<Converter>::StartStream() {
    VLOG(31) << "Start stream";
    if (m_streaming) {
        return;
    }
    FlushSession();
    VLOG(31) << "Processing BEGIN_STREAMING command";
    QUORLEN_THROW_IF_FAILED(m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0),
                            "Cannot process BEGIN_STREAMING command");
    VLOG(31) << "Processing START_OF_STREAM command";
    QUORLEN_THROW_IF_FAILED(m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0),
                            "Cannot process START_OF_STREAM command");
    // Set last, so that a command that throws leaves the stream marked as stopped and a later
    // start runs in full.
    m_streaming = true;
}

// Sends the closing notifications in the reverse order of StartStream. Failures are only logged,
// so that a restart or release can go on.
template <class Converter>
void DecoderBase<Converter>::StopStream() {
    VLOG(31) << "Stop stream";
    if (!m_streaming) {
        return;
    }
    m_streaming = false;
    VLOG(31) << "Processing END_OF_STREAM command";
    HRESULT hr = m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    if (FAILED(hr)) {
        VLOG(21) << "Cannot process END_OF_STREAM command (" << hr << ")";
    }
    VLOG(31) << "Processing END_STREAMING command";
    hr = m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    if (FAILED(hr)) {
        VLOG(21) << "Cannot process END_STREAMING command (" << hr << ")";
    }
}

// Drops samples, queue and transform but leaves m_formatCodec alone, since ProcessPacket needs it
// to reopen. The transform goes last because StopStream still sends it messages.
template <class Converter>
void DecoderBase<Converter>::ReleaseInternalData() {
    VLOG(31) << "Release internal data";
    m_pooledOutput = false;
    m_outputBuffer.Reset();
    m_outputSample.Reset();
    m_outputPool.reset();
    m_spareInput.Reset();
    m_GOPNotDecoded.clear();
    m_output.clear();
    if (!m_transform) {
        Base::ReleaseInternalData();
        return;
    }
    if (!m_hung) {
        const HRESULT hr = m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
        if (FAILED(hr)) {
            LOG(WARNING) << "Cannot process FLUSH command. hr = " << hr;
        }
    }
    StopStream();
    m_transform.Reset();
    // For H.265 the activation object is shut down right away; for other codecs this waits for the
    // next activation or the destructor.
    if (m_formatCodec && m_formatCodec->GetCodecID() == Conf::IFormatCodecVideo::CODEC_ID_H265 &&
        m_activate) {
        m_activate->ShutdownObject();
    }
    Base::ReleaseInternalData();
}

// The member bodies live in this source file, so only converters instantiated here can be linked;
// a new one needs its own line.
template class DecoderBase<Wrapper::MF2FF::MFSample2Audio>;
template class DecoderBase<Wrapper::MF2FF::MFSample2Video>;

}  // namespace Quorlen::Proc::Codec::MediaFoundation
