/*
 * Plays a one-stream Media Foundation transform from a script and logs what its driver asked for.
 * Calls go through Answer, which records them and picks a result; a failing result skips the
 * method's effect. ProcessOutput instead takes whole FakeOutput entries from a queue and lets
 * Deliver write their samples, and ProcessInput bypasses the script while a fault is set. One
 * non-recursive mutex guards the script and the log, so the private helpers expect it to be held
 * and do not lock. The registration half makes the fake creatable through COM and remembers the
 * instance handed out last.
 */
#include "FakeTransform.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

using Microsoft::WRL::ComPtr;

namespace TestSupport {

namespace {

// Output size reported until SetOutputStreamInfo replaces it. It is also the smallest buffer the
// fake allocates for a sample of its own.
constexpr DWORD kDefaultOutputSize = 4096;

// Log text for a call with one number: "GetInputStatus" and 0 give "GetInputStatus(0)". Tests read
// these strings through calls(), so a change of format changes what they see.
std::string StreamCall(const char* name, DWORD stream) {
    return std::string(name) + "(" + std::to_string(stream) + ")";
}

// A store from the pointer only the optimiser cannot see through; sanitizers are told to stay
// out so that the fault is the processor's and not their report.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline, no_sanitize("address", "undefined")))
#endif
void WriteThroughNullPointer() {
    // Volatile forces a load at run time. With a constant null the compiler could treat the store
    // as undefined and remove it, and no fault would occur.
    static volatile std::uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
}

}  // namespace

// The member defaults supply the rest: S_OK, a sample to write and zero status words. Attributes
// can be added to the returned value before it is queued.
FakeOutput FakeOutput::Sample(std::vector<BYTE> data, std::optional<LONGLONG> time,
                              std::optional<LONGLONG> duration) {
    FakeOutput output;
    output.data = std::move(data);
    output.time = time;
    output.duration = duration;
    return output;
}

// The result is a failure code, yet the driver still sees the format change flag, because
// ProcessOutput writes the status words before it returns the result.
FakeOutput FakeOutput::StreamChange() {
    FakeOutput output;
    output.hr = MF_E_TRANSFORM_STREAM_CHANGE;
    output.producesSample = false;
    output.bufferStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
    return output;
}

// hr keeps its S_OK default, so the driver learns of the change from the status word alone.
FakeOutput FakeOutput::NewStreamsStatus() {
    FakeOutput output;
    output.producesSample = false;
    output.status = MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS;
    return output;
}

FakeOutput FakeOutput::Result(HRESULT hr) {
    FakeOutput output;
    output.hr = hr;
    output.producesSample = false;
    return output;
}

// Attach adds no reference of its own, so the returned pointer is the sole owner of the new
// object.
ComPtr<FakeTransform> FakeTransform::Create() {
    ComPtr<FakeTransform> transform;
    transform.Attach(new FakeTransform());
    return transform;
}

// Sets up a working decoder that has no output yet. Methods missing from the table answer S_OK
// through the fallback in Answer. The output flags leave out MFT_OUTPUT_STREAM_PROVIDES_SAMPLES,
// which agrees with m_providesSamples starting as false.
FakeTransform::FakeTransform() {
    m_defaults = {
        {Method::GetStreamIDs, E_NOTIMPL},
        {Method::GetInputStreamAttributes, E_NOTIMPL},
        {Method::GetOutputStreamAttributes, E_NOTIMPL},
        {Method::DeleteInputStream, E_NOTIMPL},
        {Method::AddInputStreams, E_NOTIMPL},
        {Method::ProcessEvent, E_NOTIMPL},
        {Method::ProcessOutput, MF_E_TRANSFORM_NEED_MORE_INPUT},
    };
    m_inputInfo.dwFlags =
        MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER;
    m_outputInfo.dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES |
                           MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                           MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE;
    m_outputInfo.cbSize = kDefaultOutputSize;
    // The store must exist from the start, since GetAttributes and attributes() use it without a
    // check. The 4 is only an initial capacity.
    if (FAILED(MFCreateAttributes(m_attributes.GetAddressOf(), 4))) {
        throw std::bad_alloc();
    }
}

// --- Scripting ---------------------------------------------------------------------------------

void FakeTransform::QueueResult(Method method, HRESULT hr) {
    std::lock_guard lock(m_mutex);
    // Bare results share the queue with samples, so the script plays in the order it was written:
    // a sample, then E_FAIL, then a sample. They therefore also count in pendingOutputs() and make
    // GetOutputStatus report a sample ready.
    if (method == Method::ProcessOutput) {
        m_outputs.push_back(FakeOutput::Result(hr));
    } else {
        m_queued[method].push_back(hr);
    }
}

void FakeTransform::SetDefaultResult(Method method, HRESULT hr) {
    std::lock_guard lock(m_mutex);
    m_defaults[method] = hr;
}

// Stays in force for each later message of this type; a second call for the same type replaces the
// result.
void FakeTransform::FailMessage(MFT_MESSAGE_TYPE message, HRESULT hr) {
    std::lock_guard lock(m_mutex);
    m_failingMessages[message] = hr;
}

void FakeTransform::QueueOutput(FakeOutput output) {
    std::lock_guard lock(m_mutex);
    m_outputs.push_back(std::move(output));
}

void FakeTransform::SetEchoInput(bool echo) {
    std::lock_guard lock(m_mutex);
    m_echoInput = echo;
}

// The flag in m_outputInfo and m_providesSamples must agree: the driver decides from the flag who
// allocates the sample, and Deliver decides from the member.
void FakeTransform::SetProvidesSamples(bool provides) {
    std::lock_guard lock(m_mutex);
    m_providesSamples = provides;
    if (provides) {
        m_outputInfo.dwFlags |= MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    } else {
        m_outputInfo.dwFlags &= ~DWORD(MFT_OUTPUT_STREAM_PROVIDES_SAMPLES);
    }
}

// Replaces the whole structure, including the provides-samples flag. SetProvidesSamples(true)
// followed by an info without that flag switches the mode off again, so the order of the two calls
// matters.
void FakeTransform::SetOutputStreamInfo(const MFT_OUTPUT_STREAM_INFO& info) {
    std::lock_guard lock(m_mutex);
    m_outputInfo = info;
    m_providesSamples = (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
}

void FakeTransform::SetInputStreamInfo(const MFT_INPUT_STREAM_INFO& info) {
    std::lock_guard lock(m_mutex);
    m_inputInfo = info;
}

void FakeTransform::SetInputStatus(DWORD flags) {
    std::lock_guard lock(m_mutex);
    m_inputStatus = flags;
}

void FakeTransform::AddInputAvailableType(ComPtr<IMFMediaType> type) {
    std::lock_guard lock(m_mutex);
    m_inputAvailable.push_back(std::move(type));
}

void FakeTransform::AddOutputAvailableType(ComPtr<IMFMediaType> type) {
    std::lock_guard lock(m_mutex);
    m_outputAvailable.push_back(std::move(type));
}

// The fault stays set, so each later ProcessInput faults too until Fault::None is given.
void FakeTransform::SetFaultInProcessInput(Fault fault) {
    std::lock_guard lock(m_mutex);
    m_fault = fault;
}

void FakeTransform::SetHasAttributes(bool has) {
    std::lock_guard lock(m_mutex);
    m_hasAttributes = has;
}

// --- Observation -------------------------------------------------------------------------------

std::vector<std::string> FakeTransform::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<std::string> FakeTransform::messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

// Clears only the log. Queued answers, outputs, accepted inputs and media types stay.
void FakeTransform::ClearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
    m_messages.clear();
}

// Copies the pointers, not the samples: the caller gets the very objects the driver passed in and
// holds a reference to each while it keeps the vector.
std::vector<ComPtr<IMFSample>> FakeTransform::inputs() const {
    std::lock_guard lock(m_mutex);
    return m_inputs;
}

// Drops the fake's references. Until then the accepted samples cannot be freed or reused by an
// owner that waits for their release.
void FakeTransform::ForgetInputs() {
    std::lock_guard lock(m_mutex);
    m_inputs.clear();
}

ComPtr<IMFMediaType> FakeTransform::inputType() const {
    std::lock_guard lock(m_mutex);
    return m_inputType;
}

ComPtr<IMFMediaType> FakeTransform::outputType() const {
    std::lock_guard lock(m_mutex);
    return m_outputType;
}

// Needs no lock, because the pointer is set in the constructor and not changed afterwards. The
// store is shared with the driver, so values written on one side show on the other.
ComPtr<IMFAttributes> FakeTransform::attributes() const {
    return m_attributes;
}

std::size_t FakeTransform::pendingOutputs() const {
    std::lock_guard lock(m_mutex);
    return m_outputs.size();
}

// --- IMFTransform ------------------------------------------------------------------------------

HRESULT FakeTransform::Answer(Method method, std::string call) {
    // Logged before the result is chosen, so calls that are scripted to fail appear in calls() as
    // well.
    m_calls.push_back(std::move(call));
    auto queued = m_queued.find(method);
    // A used-up queue stays in the map as an empty entry, hence both tests. With one queued S_OK
    // and a default of MF_E_NOTACCEPTING, the first call gets S_OK and the later ones
    // MF_E_NOTACCEPTING.
    if (queued != m_queued.end() && !queued->second.empty()) {
        const HRESULT hr = queued->second.front();
        queued->second.pop_front();
        return hr;
    }
    auto fallback = m_defaults.find(method);
    return fallback != m_defaults.end() ? fallback->second : S_OK;
}

HRESULT FakeTransform::GetStreamLimits(DWORD* pdwInputMinimum, DWORD* pdwInputMaximum,
                                       DWORD* pdwOutputMinimum, DWORD* pdwOutputMaximum) {
    std::lock_guard lock(m_mutex);
    const HRESULT hr = Answer(Method::GetStreamLimits, "GetStreamLimits()");
    if (FAILED(hr)) {
        return hr;
    }
    // Arguments are checked after the scripted answer, so a scripted failure wins over E_POINTER
    // and a rejected call still uses up a queued answer. The other methods that go through Answer
    // keep this order.
    if (!pdwInputMinimum || !pdwInputMaximum || !pdwOutputMinimum || !pdwOutputMaximum) {
        return E_POINTER;
    }
    *pdwInputMinimum = *pdwInputMaximum = *pdwOutputMinimum = *pdwOutputMaximum = 1;
    return hr;
}

HRESULT FakeTransform::GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) {
    std::lock_guard lock(m_mutex);
    const HRESULT hr = Answer(Method::GetStreamCount, "GetStreamCount()");
    if (FAILED(hr)) {
        return hr;
    }
    if (!pcInputStreams || !pcOutputStreams) {
        return E_POINTER;
    }
    *pcInputStreams = *pcOutputStreams = 1;
    return hr;
}

// E_NOTIMPL is how a transform says that its stream numbers simply count up from 0. That fits the
// other methods, which accept only stream 0. A scripted success leaves the arrays unwritten.
HRESULT FakeTransform::GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) {
    std::lock_guard lock(m_mutex);
    return Answer(Method::GetStreamIDs, "GetStreamIDs()");
}

HRESULT FakeTransform::GetInputStreamInfo(DWORD dwInputStreamID,
                                          MFT_INPUT_STREAM_INFO* pStreamInfo) {
    std::lock_guard lock(m_mutex);
    const HRESULT hr =
        Answer(Method::GetInputStreamInfo, StreamCall("GetInputStreamInfo", dwInputStreamID));
    if (FAILED(hr)) {
        return hr;
    }
    if (dwInputStreamID != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    if (pStreamInfo == nullptr) {
        return E_POINTER;
    }
    *pStreamInfo = m_inputInfo;
    return hr;
}

HRESULT FakeTransform::GetOutputStreamInfo(DWORD dwOutputStreamID,
                                           MFT_OUTPUT_STREAM_INFO* pStreamInfo) {
    std::lock_guard lock(m_mutex);
    const HRESULT hr =
        Answer(Method::GetOutputStreamInfo, StreamCall("GetOutputStreamInfo", dwOutputStreamID));
    if (FAILED(hr)) {
        return hr;
    }
    if (dwOutputStreamID != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    if (pStreamInfo == nullptr) {
        return E_POINTER;
    }
    *pStreamInfo = m_outputInfo;
    return hr;
}

HRESULT FakeTransform::GetAttributes(IMFAttributes** pAttributes) {
    std::lock_guard lock(m_mutex);
    // Cleared before the answer is chosen, so that a failing call does not leave a stale pointer
    // with the caller.
    if (pAttributes != nullptr) {
        *pAttributes = nullptr;
    }
    const HRESULT hr = Answer(Method::GetAttributes, "GetAttributes()");
    if (FAILED(hr)) {
        return hr;
    }
    // Checked only after a successful answer: a scripted failure is returned as it is, and a
    // scripted success still ends in E_NOTIMPL when the attributes are switched off.
    if (!m_hasAttributes) {
        return E_NOTIMPL;
    }
    if (pAttributes == nullptr) {
        return E_POINTER;
    }
    m_attributes.CopyTo(pAttributes);
    return hr;
}

HRESULT FakeTransform::GetInputStreamAttributes(DWORD dwInputStreamID,
                                                IMFAttributes** pAttributes) {
    std::lock_guard lock(m_mutex);
    if (pAttributes != nullptr) {
        *pAttributes = nullptr;
    }
    // No store exists per stream, so even a scripted success comes with a null pointer.
    return Answer(Method::GetInputStreamAttributes,
                  StreamCall("GetInputStreamAttributes", dwInputStreamID));
}

HRESULT FakeTransform::GetOutputStreamAttributes(DWORD dwOutputStreamID,
                                                 IMFAttributes** pAttributes) {
    std::lock_guard lock(m_mutex);
    if (pAttributes != nullptr) {
        *pAttributes = nullptr;
    }
    return Answer(Method::GetOutputStreamAttributes,
                  StreamCall("GetOutputStreamAttributes", dwOutputStreamID));
}

HRESULT FakeTransform::DeleteInputStream(DWORD dwStreamID) {
    std::lock_guard lock(m_mutex);
    return Answer(Method::DeleteInputStream, StreamCall("DeleteInputStream", dwStreamID));
}

HRESULT FakeTransform::AddInputStreams(DWORD cStreams, DWORD*) {
    std::lock_guard lock(m_mutex);
    return Answer(Method::AddInputStreams, StreamCall("AddInputStreams", cStreams));
}

// Common part of the two type enumerations. The types argument refers to a member, so the caller
// must keep m_mutex locked for the whole call.
HRESULT FakeTransform::GetAvailable(Method method, const char* name, DWORD stream, DWORD index,
                                    const std::vector<ComPtr<IMFMediaType>>& types,
                                    IMFMediaType** type) {
    if (type != nullptr) {
        *type = nullptr;
    }
    const HRESULT hr = Answer(method, std::string(name) + "(" + std::to_string(stream) + ", " +
                                          std::to_string(index) + ")");
    if (FAILED(hr)) {
        return hr;
    }
    if (stream != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    if (type == nullptr) {
        return E_POINTER;
    }
    // This ends the driver's enumeration: with two types added, indexes 0 and 1 succeed and 2 gets
    // MF_E_NO_MORE_TYPES. With none added, index 0 already does.
    if (index >= types.size()) {
        return MF_E_NO_MORE_TYPES;
    }
    // Hands out the object the test added, not a copy, so changes made by the driver are visible
    // to the test.
    types[index].CopyTo(type);
    return hr;
}

HRESULT FakeTransform::GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex,
                                             IMFMediaType** ppType) {
    std::lock_guard lock(m_mutex);
    return GetAvailable(Method::GetInputAvailableType, "GetInputAvailableType", dwInputStreamID,
                        dwTypeIndex, m_inputAvailable, ppType);
}

HRESULT FakeTransform::GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex,
                                              IMFMediaType** ppType) {
    std::lock_guard lock(m_mutex);
    return GetAvailable(Method::GetOutputAvailableType, "GetOutputAvailableType", dwOutputStreamID,
                        dwTypeIndex, m_outputAvailable, ppType);
}

// Common part of SetInputType and SetOutputType; current points at the member to replace. The type
// is not compared with the available types, so a refusal has to be scripted.
HRESULT FakeTransform::SetType(Method method, const char* name, DWORD stream, IMFMediaType* type,
                               DWORD flags, ComPtr<IMFMediaType>* current) {
    std::string call = std::string(name) + "(" + std::to_string(stream);
    // Null types and nonzero flags are added to the text only when present. An ordinary call reads
    // "SetInputType(0)", and clearing the type reads "SetInputType(0, null)".
    if (type == nullptr) {
        call += ", null";
    }
    if (flags != 0) {
        call += ", flags=" + std::to_string(flags);
    }
    call += ")";
    const HRESULT hr = Answer(method, std::move(call));
    if (FAILED(hr)) {
        return hr;
    }
    if (stream != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    // A test-only call gets its answer but leaves the current type alone. Otherwise a null type
    // clears it, and the matching current-type getter then returns MF_E_TRANSFORM_TYPE_NOT_SET.
    if ((flags & MFT_SET_TYPE_TEST_ONLY) == 0) {
        *current = type;
    }
    return hr;
}

HRESULT FakeTransform::SetInputType(DWORD dwInputStreamID, IMFMediaType* pType, DWORD dwFlags) {
    std::lock_guard lock(m_mutex);
    return SetType(Method::SetInputType, "SetInputType", dwInputStreamID, pType, dwFlags,
                   &m_inputType);
}

HRESULT FakeTransform::SetOutputType(DWORD dwOutputStreamID, IMFMediaType* pType, DWORD dwFlags) {
    std::lock_guard lock(m_mutex);
    return SetType(Method::SetOutputType, "SetOutputType", dwOutputStreamID, pType, dwFlags,
                   &m_outputType);
}

HRESULT FakeTransform::GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType** ppType) {
    std::lock_guard lock(m_mutex);
    if (ppType != nullptr) {
        *ppType = nullptr;
    }
    const HRESULT hr =
        Answer(Method::GetInputCurrentType, StreamCall("GetInputCurrentType", dwInputStreamID));
    if (FAILED(hr)) {
        return hr;
    }
    if (dwInputStreamID != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    if (ppType == nullptr) {
        return E_POINTER;
    }
    if (!m_inputType) {
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    m_inputType.CopyTo(ppType);
    return hr;
}

HRESULT FakeTransform::GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType** ppType) {
    std::lock_guard lock(m_mutex);
    if (ppType != nullptr) {
        *ppType = nullptr;
    }
    const HRESULT hr =
        Answer(Method::GetOutputCurrentType, StreamCall("GetOutputCurrentType", dwOutputStreamID));
    if (FAILED(hr)) {
        return hr;
    }
    if (dwOutputStreamID != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    if (ppType == nullptr) {
        return E_POINTER;
    }
    if (!m_outputType) {
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    m_outputType.CopyTo(ppType);
    return hr;
}

HRESULT FakeTransform::GetInputStatus(DWORD dwInputStreamID, DWORD* pdwFlags) {
    std::lock_guard lock(m_mutex);
    const HRESULT hr =
        Answer(Method::GetInputStatus, StreamCall("GetInputStatus", dwInputStreamID));
    if (FAILED(hr)) {
        return hr;
    }
    if (dwInputStreamID != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    if (pdwFlags == nullptr) {
        return E_POINTER;
    }
    *pdwFlags = m_inputStatus;
    return hr;
}

// Looks only at whether the queue has an entry, so a queued stream change or bare result is
// reported as ready too.
HRESULT FakeTransform::GetOutputStatus(DWORD* pdwFlags) {
    std::lock_guard lock(m_mutex);
    const HRESULT hr = Answer(Method::GetOutputStatus, "GetOutputStatus()");
    if (FAILED(hr)) {
        return hr;
    }
    if (pdwFlags == nullptr) {
        return E_POINTER;
    }
    *pdwFlags = m_outputs.empty() ? 0 : MFT_OUTPUT_STATUS_SAMPLE_READY;
    return hr;
}

HRESULT FakeTransform::SetOutputBounds(LONGLONG hnsLowerBound, LONGLONG hnsUpperBound) {
    std::lock_guard lock(m_mutex);
    return Answer(Method::SetOutputBounds, "SetOutputBounds(" + std::to_string(hnsLowerBound) +
                                               ", " + std::to_string(hnsUpperBound) + ")");
}

HRESULT FakeTransform::ProcessEvent(DWORD dwInputStreamID, IMFMediaEvent*) {
    std::lock_guard lock(m_mutex);
    return Answer(Method::ProcessEvent, StreamCall("ProcessEvent", dwInputStreamID));
}

// Messages are logged and answered but change nothing else: a flush leaves queued outputs and
// accepted inputs in place. The name goes to m_messages even when the answer is a failure.
HRESULT FakeTransform::ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) {
    std::lock_guard lock(m_mutex);
    const std::string name = Platform::GetMessageName(eMessage);
    std::string call = "ProcessMessage(" + name;
    if (ulParam != 0) {
        call += ", " + std::to_string(ulParam);
    }
    call += ")";
    m_messages.push_back(name);
    // Must be found out before Answer runs, because Answer removes the entry. If the last queued
    // result were popped first, the message would wrongly look unscripted.
    const bool queued =
        m_queued.count(Method::ProcessMessage) != 0 && !m_queued[Method::ProcessMessage].empty();
    const HRESULT hr = Answer(Method::ProcessMessage, std::move(call));
    // A queued result beats FailMessage, which beats the default. With S_OK queued and flush set
    // to E_FAIL, the first flush returns S_OK and the second E_FAIL.
    if (!queued) {
        auto failing = m_failingMessages.find(eMessage);
        if (failing != m_failingMessages.end()) {
            return failing->second;
        }
    }
    return hr;
}

HRESULT FakeTransform::ProcessInput(DWORD dwInputStreamID, IMFSample* pSample, DWORD dwFlags) {
    // Declared outside the block so that it outlives the lock. The log string and the lock guard
    // are destroyed at the end of the block, so a jump out of the fault skips no destructor in
    // this function.
    Fault fault = Fault::None;
    {
        std::lock_guard lock(m_mutex);
        std::string call = "ProcessInput(" + std::to_string(dwInputStreamID) + ", time=";
        LONGLONG time = 0;
        // The text tells three cases apart: "time=100" for a stamped sample, "time=none" for a
        // sample without a time, and "time=null" for no sample.
        if (pSample != nullptr && SUCCEEDED(pSample->GetSampleTime(&time))) {
            call += std::to_string(time);
        } else {
            call += pSample == nullptr ? "null" : "none";
        }
        if (dwFlags != 0) {
            call += ", flags=" + std::to_string(dwFlags);
        }
        call += ")";
        fault = m_fault;
        HRESULT hr = S_OK;
        if (fault == Fault::None) {
            hr = Answer(Method::ProcessInput, std::move(call));
            if (FAILED(hr)) {
                return hr;
            }
            if (dwInputStreamID != 0) {
                return MF_E_INVALIDSTREAMNUMBER;
            }
            if (pSample == nullptr) {
                return E_POINTER;
            }
            // Keeps a reference to the driver's own sample until ForgetInputs or the end of the
            // fake. Refused inputs have returned above and are not kept.
            m_inputs.emplace_back(pSample);
            // Time and duration are copied only if the input has them. If the bytes cannot be
            // read, the echo is still queued with an empty payload, so each accepted input gives
            // one output.
            if (m_echoInput) {
                FakeOutput echo;
                LONGLONG value = 0;
                if (SUCCEEDED(pSample->GetSampleTime(&value))) {
                    echo.time = value;
                }
                if (SUCCEEDED(pSample->GetSampleDuration(&value))) {
                    echo.duration = value;
                }
                ComPtr<IMFMediaBuffer> buffer;
                // Joins a sample of several buffers into one, so the echo holds all the bytes in
                // order.
                if (SUCCEEDED(pSample->ConvertToContiguousBuffer(buffer.GetAddressOf()))) {
                    BYTE* data = nullptr;
                    DWORD length = 0;
                    if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
                        echo.data.assign(data, data + length);
                        buffer->Unlock();
                    }
                }
                m_outputs.push_back(std::move(echo));
            }
            return hr;
        }
        // Reached only with a fault set. Answer has not run, so the call is logged here, queued
        // ProcessInput results stay queued and the input is not kept.
        m_calls.push_back(std::move(call));
    }
    // The fault happens with no lock held, so a guard that jumps out of it leaves the fake usable.
    if (fault == Fault::AccessViolation) {
        WriteThroughNullPointer();
    } else {
        std::raise(SIGSEGV);
    }
    return E_UNEXPECTED;  // only reached when the fault was ignored
}

// Writes one scripted sample, either into the caller's or into a new one. The entry has already
// left the queue, so a failure here uses it up.
HRESULT FakeTransform::Deliver(const FakeOutput& output, MFT_OUTPUT_DATA_BUFFER* buffer) {
    // Buffer lengths are DWORDs; without this check the cast below would cut a larger size short.
    if (output.data.size() > DWORD(-1)) {
        return E_INVALIDARG;
    }
    const auto size = static_cast<DWORD>(output.data.size());
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> media;
    HRESULT hr = S_OK;
    if (m_providesSamples) {
        hr = MFCreateSample(sample.GetAddressOf());
        if (SUCCEEDED(hr)) {
            // The buffer has at least the size reported to the driver: 100 bytes of data with a
            // cbSize of 4096 give a capacity of 4096 and a current length of 100.
            hr = MFCreateMemoryBuffer(std::max(size, m_outputInfo.cbSize), media.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = sample->AddBuffer(media.Get());
        }
    } else {
        if (buffer->pSample == nullptr) {
            return E_POINTER;
        }
        sample = buffer->pSample;
        // Only the caller's first buffer is used, and it is filled from its beginning.
        hr = sample->GetBufferByIndex(0, media.GetAddressOf());
    }
    if (FAILED(hr)) {
        return hr;
    }
    BYTE* data = nullptr;
    DWORD maxLength = 0;
    hr = media->Lock(&data, &maxLength, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    if (size > maxLength) {
        media->Unlock();
        return MF_E_BUFFERTOOSMALL;
    }
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size != 0) {
        std::memcpy(data, output.data.data(), size);
    }
    media->Unlock();
    hr = media->SetCurrentLength(size);
    // An absent time or duration is not written, so a reused caller's sample keeps the value it
    // had.
    if (SUCCEEDED(hr) && output.time) {
        hr = sample->SetSampleTime(*output.time);
    }
    if (SUCCEEDED(hr) && output.duration) {
        hr = sample->SetSampleDuration(*output.duration);
    }
    for (const auto& [key, value] : output.attributes) {
        if (SUCCEEDED(hr)) {
            hr = sample->SetUINT32(key, value);
        }
    }
    // Detached only once everything has succeeded. Before that the ComPtr still owns the sample
    // and releases it on failure, and the caller's pSample stays as it was.
    if (SUCCEEDED(hr) && m_providesSamples) {
        buffer->pSample = sample.Detach();  // the caller owns the provided sample
    }
    return hr;
}

HRESULT FakeTransform::ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount,
                                     MFT_OUTPUT_DATA_BUFFER* pOutputSamples, DWORD* pdwStatus) {
    std::lock_guard lock(m_mutex);
    // Logs directly instead of calling Answer, because scripted results for this method wait in
    // m_outputs.
    m_calls.push_back("ProcessOutput(" + std::to_string(dwFlags) + ", " +
                      std::to_string(cOutputBufferCount) + ")");
    if (pdwStatus != nullptr) {
        *pdwStatus = 0;
    }
    // Bad arguments are turned away before the queue is touched, so the next output is still there
    // for a correct call.
    if (pOutputSamples == nullptr || pdwStatus == nullptr) {
        return E_POINTER;
    }
    if (cOutputBufferCount != 1 || pOutputSamples[0].dwStreamID != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    if (m_outputs.empty()) {
        return m_defaults[Method::ProcessOutput];
    }
    const FakeOutput output = std::move(m_outputs.front());
    m_outputs.pop_front();
    pOutputSamples[0].dwStatus = output.bufferStatus;
    *pdwStatus = output.status;
    if (output.producesSample) {
        // A failed delivery replaces the scripted result, for instance with MF_E_BUFFERTOOSMALL
        // when the caller's buffer is too small for the data. The status words are already written
        // by then.
        const HRESULT hr = Deliver(output, &pOutputSamples[0]);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return output.hr;
}

// --- Registration ------------------------------------------------------------------------------

struct FakeTransformRegistration::State {
    // Guards the fields below, which the registration object and the class factory share.
    std::mutex mutex;
    std::function<void(FakeTransform&)> configure;
    ComPtr<FakeTransform> next;
    ComPtr<FakeTransform> last;
    HRESULT createResult = S_OK;
    int created = 0;

    // Runs for each creation through the class factory. A failing createResult returns before next
    // is taken, so a prepared instance stays ready for a later attempt.
    HRESULT Create(REFIID riid, void** ppv) {
        ComPtr<FakeTransform> instance;
        std::function<void(FakeTransform&)> configureNow;
        {
            std::lock_guard lock(mutex);
            if (FAILED(createResult)) {
                return createResult;
            }
            instance = next ? std::move(next) : FakeTransform::Create();
            next.Reset();
            // Copied so that it can run without the lock. The mutex is not recursive, so a
            // callback that used the registration, such as last(), could not lock it again.
            configureNow = configure;
        }
        // Also runs on an instance given through SetNextInstance, on top of whatever script that
        // one already has.
        if (configureNow) {
            configureNow(*instance.Get());
        }
        const HRESULT hr = instance->QueryInterface(riid, ppv);
        // An interface the fake does not support leaves last and the count unchanged. On success
        // last holds its own reference, so a test can examine the fake after the driver has
        // released it.
        if (SUCCEEDED(hr)) {
            std::lock_guard lock(mutex);
            last = instance;
            ++created;
        }
        return hr;
    }
};

FakeTransformRegistration::FakeTransformRegistration() : FakeTransformRegistration(Options{}) {}

FakeTransformRegistration::FakeTransformRegistration(Options options)
    : m_options(std::move(options)), m_state(std::make_shared<State>()) {
    // The factory captures the shared state and not this, so it stays usable if someone still
    // holds it after the registration object is gone.
    std::shared_ptr<State> state = m_state;
    ComPtr<IClassFactory> factory = Platform::CreateClassFactory(
        [state](REFIID riid, void** ppv) { return state->Create(riid, ppv); });
    if (FAILED(CoRegisterClassObject(m_options.clsid, factory.Get(), CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &m_cookie))) {
        throw std::runtime_error("FakeTransformRegistration: CoRegisterClassObject failed");
    }
    if (m_options.registerAsDecoder &&
        FAILED(MFTRegisterLocalByCLSID(m_options.clsid, m_options.category, m_options.name.c_str(),
                                       0, 1, &m_options.input, 1, &m_options.output))) {
        // The destructor does not run when a constructor throws, so the class object registered
        // above has to be revoked here.
        CoRevokeClassObject(m_cookie);
        throw std::runtime_error("FakeTransformRegistration: MFTRegisterLocalByCLSID failed");
    }
}

// Undoes the constructor in reverse order, so the decoder entry goes before the class object it
// depends on.
FakeTransformRegistration::~FakeTransformRegistration() {
    if (m_options.registerAsDecoder) {
        MFTUnregisterLocalByCLSID(m_options.clsid);
    }
    CoRevokeClassObject(m_cookie);
}

// Applies to later creations only; instances already handed out are not touched. An empty function
// turns it off.
void FakeTransformRegistration::SetConfigure(std::function<void(FakeTransform&)> configure) {
    std::lock_guard lock(m_state->mutex);
    m_state->configure = std::move(configure);
}

// Good for one creation, after which new fakes are made again. A second call before that replaces
// the waiting instance.
void FakeTransformRegistration::SetNextInstance(ComPtr<FakeTransform> instance) {
    std::lock_guard lock(m_state->mutex);
    m_state->next = std::move(instance);
}

void FakeTransformRegistration::SetCreateResult(HRESULT hr) {
    std::lock_guard lock(m_state->mutex);
    m_state->createResult = hr;
}

ComPtr<FakeTransform> FakeTransformRegistration::last() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->last;
}

// Counts successful creations only, including those that used a prepared instance.
int FakeTransformRegistration::createdCount() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->created;
}

}  // namespace TestSupport
