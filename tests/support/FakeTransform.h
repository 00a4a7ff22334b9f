// A scriptable IMFTransform for tests of the transform driver. It simulates a single-stream
// decoder transform: every call is recorded with its arguments, each method answers scripted
// HRESULTs (then a default that suits a working decoder), ProcessOutput hands out scripted
// outputs (samples written into the caller's sample or, in provides-samples mode, samples of its
// own; stream changes by HRESULT or by MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS; bare results), and
// ProcessInput can really fault, for the driver's fault guard.
//
// FakeTransformRegistration makes the fake creatable by class id (CoCreateInstance) and as a
// decoder (MFTEnumEx activation objects) and keeps the instance the code under test created.
//
//   TestSupport::FakeTransformRegistration fake;
//   fake.SetConfigure([](TestSupport::FakeTransform& t) {
//       t.SetDefaultResult(FakeTransform::Method::ProcessInput, MF_E_NOTACCEPTING);
//   });
//   ... code under test creates and drives the transform ...
//   EXPECT_EQ(fake.last()->messages()[0], "MFT_MESSAGE_COMMAND_FLUSH");
//
// Not thread safe beyond what one driver thread needs: calls are serialised by a mutex, but the
// scripting methods are meant to be called while the code under test is not running.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Extensions.h"

namespace TestSupport {

// {6E3F0D2A-51C4-4B8E-9A27-3C1D5F0B8E41}
inline constexpr CLSID kFakeTransformClsid = {
    0x6E3F0D2A, 0x51C4, 0x4B8E, {0x9A, 0x27, 0x3C, 0x1D, 0x5F, 0x0B, 0x8E, 0x41}};

// One answer of ProcessOutput.
struct FakeOutput {
    HRESULT hr = S_OK;                 // what ProcessOutput returns
    bool producesSample = true;        // write (or provide) a sample with the fields below
    std::vector<BYTE> data;            // payload of the sample
    std::optional<LONGLONG> time;      // 100-nanosecond units; none: no sample time
    std::optional<LONGLONG> duration;  // none: no sample duration
    DWORD bufferStatus = 0;            // MFT_OUTPUT_DATA_BUFFER::dwStatus
    DWORD status = 0;                  // *pdwStatus
    // UINT32 attributes set on the sample (MFSampleExtension_Interlaced, ...).
    std::vector<std::pair<GUID, UINT32>> attributes;

    static FakeOutput Sample(std::vector<BYTE> data, std::optional<LONGLONG> time = std::nullopt,
                             std::optional<LONGLONG> duration = std::nullopt);
    // MF_E_TRANSFORM_STREAM_CHANGE with MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE, no sample.
    static FakeOutput StreamChange();
    // S_OK with MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS in the status word, no sample.
    static FakeOutput NewStreamsStatus();
    // Only the result, no sample (E_FAIL, MF_E_TRANSFORM_NEED_MORE_INPUT, ...).
    static FakeOutput Result(HRESULT hr);
};

class FakeTransform final : public Platform::ComObject<IMFTransform> {
  public:
    enum class Method {
        GetStreamLimits,
        GetStreamCount,
        GetStreamIDs,
        GetInputStreamInfo,
        GetOutputStreamInfo,
        GetAttributes,
        GetInputStreamAttributes,
        GetOutputStreamAttributes,
        DeleteInputStream,
        AddInputStreams,
        GetInputAvailableType,
        GetOutputAvailableType,
        SetInputType,
        SetOutputType,
        GetInputCurrentType,
        GetOutputCurrentType,
        GetInputStatus,
        GetOutputStatus,
        SetOutputBounds,
        ProcessEvent,
        ProcessMessage,
        ProcessInput,
        ProcessOutput,
    };

    enum class Fault {
        None,
        AccessViolation,  // a write through a null pointer: a real processor fault
        Signal,           // raise(SIGSEGV) from inside the call
    };

    static Microsoft::WRL::ComPtr<FakeTransform> Create();

    // --- Scripting -------------------------------------------------------------------------
    // The next call of `method` answers `hr` (queued answers are used in order). A failing
    // answer skips the method's effect. For ProcessOutput this queues FakeOutput::Result(hr).
    void QueueResult(Method method, HRESULT hr);
    // What `method` answers once its queue is empty. Defaults: S_OK, except E_NOTIMPL for the
    // optional methods (GetStreamIDs, stream attributes, DeleteInputStream, AddInputStreams,
    // ProcessEvent) and MF_E_TRANSFORM_NEED_MORE_INPUT for ProcessOutput without outputs.
    void SetDefaultResult(Method method, HRESULT hr);
    // Every `message` answers `hr` (after any queued ProcessMessage answer).
    void FailMessage(MFT_MESSAGE_TYPE message, HRESULT hr);
    void QueueOutput(FakeOutput output);
    // Each accepted input queues one output sample with the input's bytes, time and duration.
    void SetEchoInput(bool echo);
    // Output samples are made by the fake (and MFT_OUTPUT_STREAM_PROVIDES_SAMPLES reported).
    void SetProvidesSamples(bool provides);
    void SetOutputStreamInfo(const MFT_OUTPUT_STREAM_INFO& info);
    void SetInputStreamInfo(const MFT_INPUT_STREAM_INFO& info);
    // GetInputStatus's flags; MFT_INPUT_STATUS_ACCEPT_DATA by default.
    void SetInputStatus(DWORD flags);
    void AddInputAvailableType(Microsoft::WRL::ComPtr<IMFMediaType> type);
    void AddOutputAvailableType(Microsoft::WRL::ComPtr<IMFMediaType> type);
    void SetFaultInProcessInput(Fault fault);
    // GetAttributes answers E_NOTIMPL instead of handing out the store.
    void SetHasAttributes(bool has);

    // --- Observation -----------------------------------------------------------------------
    // Every call in order: "SetInputType(0)", "ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH)",
    // "ProcessInput(0, time=100)", "ProcessOutput(0, 1)".
    std::vector<std::string> calls() const;
    // The messages alone, in order: "MFT_MESSAGE_COMMAND_FLUSH", ...
    std::vector<std::string> messages() const;
    void ClearCalls();
    // Inputs the fake accepted, as given.
    std::vector<Microsoft::WRL::ComPtr<IMFSample>> inputs() const;
    // Lets the inputs accepted so far go, as a transform that is done with them.
    void ForgetInputs();
    Microsoft::WRL::ComPtr<IMFMediaType> inputType() const;
    Microsoft::WRL::ComPtr<IMFMediaType> outputType() const;
    // The store GetAttributes hands out (CODECAPI_AVDecNumWorkerThreads and the like).
    Microsoft::WRL::ComPtr<IMFAttributes> attributes() const;
    std::size_t pendingOutputs() const;

    // --- IMFTransform ----------------------------------------------------------------------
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
    STDMETHODIMP ProcessInput(DWORD dwInputStreamID, IMFSample* pSample, DWORD dwFlags) override;
    STDMETHODIMP ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount,
                               MFT_OUTPUT_DATA_BUFFER* pOutputSamples, DWORD* pdwStatus) override;

  private:
    FakeTransform();

    // Records the call and returns the scripted answer for it. Caller holds m_mutex.
    HRESULT Answer(Method method, std::string call);
    HRESULT Deliver(const FakeOutput& output, MFT_OUTPUT_DATA_BUFFER* buffer);
    HRESULT SetType(Method method, const char* name, DWORD stream, IMFMediaType* type, DWORD flags,
                    Microsoft::WRL::ComPtr<IMFMediaType>* current);
    HRESULT GetAvailable(Method method, const char* name, DWORD stream, DWORD index,
                         const std::vector<Microsoft::WRL::ComPtr<IMFMediaType>>& types,
                         IMFMediaType** type);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_messages;
    std::map<Method, std::deque<HRESULT>> m_queued;
    std::map<Method, HRESULT> m_defaults;
    std::map<MFT_MESSAGE_TYPE, HRESULT> m_failingMessages;
    std::deque<FakeOutput> m_outputs;
    bool m_echoInput = false;
    bool m_providesSamples = false;
    bool m_hasAttributes = true;
    Fault m_fault = Fault::None;
    MFT_INPUT_STREAM_INFO m_inputInfo{};
    MFT_OUTPUT_STREAM_INFO m_outputInfo{};
    DWORD m_inputStatus = MFT_INPUT_STATUS_ACCEPT_DATA;
    std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> m_inputAvailable;
    std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> m_outputAvailable;
    Microsoft::WRL::ComPtr<IMFMediaType> m_inputType;
    Microsoft::WRL::ComPtr<IMFMediaType> m_outputType;
    Microsoft::WRL::ComPtr<IMFAttributes> m_attributes;
    std::vector<Microsoft::WRL::ComPtr<IMFSample>> m_inputs;
};

// While alive, the fake is registered with the class registry under `clsid` and, unless
// `registerAsDecoder` is false, as a transform of `category` taking `input` and giving `output`.
class FakeTransformRegistration {
  public:
    struct Options {
        CLSID clsid = kFakeTransformClsid;
        GUID category = MFT_CATEGORY_VIDEO_DECODER;
        MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, MFVideoFormat_H264};
        MFT_REGISTER_TYPE_INFO output = {MFMediaType_Video, MFVideoFormat_NV12};
        std::wstring name = L"Fake transform";
        bool registerAsDecoder = true;
    };

    FakeTransformRegistration();
    explicit FakeTransformRegistration(Options options);
    ~FakeTransformRegistration();
    FakeTransformRegistration(const FakeTransformRegistration&) = delete;
    FakeTransformRegistration& operator=(const FakeTransformRegistration&) = delete;

    // Runs on every new instance before it is handed out, to script it.
    void SetConfigure(std::function<void(FakeTransform&)> configure);
    // The next creation hands out this instance instead of a new one.
    void SetNextInstance(Microsoft::WRL::ComPtr<FakeTransform> instance);
    // Creation fails with this result from now on; S_OK restores it.
    void SetCreateResult(HRESULT hr);
    // The instance handed out last (empty before the first creation).
    Microsoft::WRL::ComPtr<FakeTransform> last() const;
    int createdCount() const;

  private:
    struct State;
    Options m_options;
    std::shared_ptr<State> m_state;
    DWORD m_cookie = 0;
};

}  // namespace TestSupport
