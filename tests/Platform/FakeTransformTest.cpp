// The fake transform reproduces each answer the transform driver must handle, in a few lines.
#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <string>
#include <vector>

#include "FakeTransform.h"
#include "Platform/Extensions.h"

using Microsoft::WRL::ComPtr;
using TestSupport::FakeOutput;
using TestSupport::FakeTransform;
using TestSupport::FakeTransformRegistration;
using Method = TestSupport::FakeTransform::Method;

namespace {

// Drives FakeTransform the way a decoding loop would and checks that each scripted answer comes
// back. A test queues results or outputs, feeds samples built by InputAt, calls Pull for one
// output and reads it with BytesOf. A queued result is used once and goes before the method's
// default result, and with no output left the fake asks for more input. The later tests let
// ProcessInput fault under a signal guard and create the fake through its class id. The samples
// made here have room for maxLength bytes but a current length of 0 until someone sets it.
ComPtr<IMFSample> SampleWithBuffer(DWORD maxLength) {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    EXPECT_EQ(MFCreateMemoryBuffer(maxLength, buffer.GetAddressOf()), S_OK);
    EXPECT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    return sample;
}

ComPtr<IMFSample> InputAt(LONGLONG time, std::vector<BYTE> bytes = {1, 2, 3}) {
    ComPtr<IMFSample> sample = SampleWithBuffer(static_cast<DWORD>(bytes.size()));
    ComPtr<IMFMediaBuffer> buffer;
    sample->GetBufferByIndex(0, buffer.GetAddressOf());
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::copy(bytes.begin(), bytes.end(), data);
    buffer->Unlock();
    // Writing through the locked pointer does not change the length. Without this call the buffer
    // would still count as empty and its reader would get no bytes.
    buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
    sample->SetSampleTime(time);
    // Sample times are in units of 100 nanoseconds, so 400000 is 40 ms, one frame at 25 frames per
    // second.
    sample->SetSampleDuration(400000);
    return sample;
}

std::vector<BYTE> BytesOf(IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    BYTE* data = nullptr;
    DWORD length = 0;
    buffer->Lock(&data, nullptr, &length);
    // Copied before Unlock, as the pointer is valid only while the buffer is locked. length is the
    // filled part, not the capacity.
    std::vector<BYTE> bytes(data, data + length);
    buffer->Unlock();
    return bytes;
}

// One ProcessOutput call into `sample` (null in provides-samples mode).
struct Pulled {
    // There are two status words: status speaks for the whole call, buffer.dwStatus for the one
    // output stream.
    HRESULT hr;
    DWORD status;
    MFT_OUTPUT_DATA_BUFFER buffer;
};
Pulled Pull(FakeTransform* fake, IMFSample* sample) {
    // The sample is lent without a reference, so the caller must keep it alive during the call. A
    // sample that the fake puts into pSample itself comes back with a reference the caller has to
    // take over.
    Pulled pulled{S_OK, 0, {0, sample, 0, nullptr}};
    pulled.hr = fake->ProcessOutput(0, 1, &pulled.buffer, &pulled.status);
    return pulled;
}

TEST(FakeTransform, RecordsCallsAndMessagesInOrder) {
    ComPtr<FakeTransform> fake = FakeTransform::Create();
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
    MFT_OUTPUT_STREAM_INFO info{};
    DWORD status = 0;
    EXPECT_EQ(fake->SetInputType(0, type.Get(), 0), S_OK);
    // A test-only call asks whether the type would do. It is logged like a real one, with its flag
    // value 1, while a call with flags 0 is logged without them.
    EXPECT_EQ(fake->SetOutputType(0, type.Get(), MFT_SET_TYPE_TEST_ONLY), S_OK);
    EXPECT_EQ(fake->GetOutputStreamInfo(0, &info), S_OK);
    EXPECT_EQ(fake->GetInputStatus(0, &status), S_OK);
    EXPECT_EQ(fake->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    EXPECT_EQ(fake->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
    EXPECT_EQ(fake->ProcessInput(0, InputAt(100).Get(), 0), S_OK);
    ComPtr<IMFSample> output = SampleWithBuffer(16);
    // Taking an input does not by itself produce an output: nothing was queued, so the fake asks
    // for more.
    EXPECT_EQ(Pull(fake.Get(), output.Get()).hr, MF_E_TRANSFORM_NEED_MORE_INPUT);

    EXPECT_EQ(fake->calls(), (std::vector<std::string>{
                                 "SetInputType(0)",
                                 "SetOutputType(0, flags=1)",
                                 "GetOutputStreamInfo(0)",
                                 "GetInputStatus(0)",
                                 "ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH)",
                                 "ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING)",
                                 "ProcessInput(0, time=100)",
                                 "ProcessOutput(0, 1)",
                             }));
    // Messages are also kept in a list of their own, so a test can check their order without the
    // calls between them.
    EXPECT_EQ(fake->messages(), (std::vector<std::string>{"MFT_MESSAGE_COMMAND_FLUSH",
                                                          "MFT_MESSAGE_NOTIFY_BEGIN_STREAMING"}));
    EXPECT_TRUE(fake->inputType() == type);
    EXPECT_FALSE(fake->outputType());  // a test-only set changes nothing
    EXPECT_EQ(info.cbSize, 4096u);
    EXPECT_EQ(status, DWORD{MFT_INPUT_STATUS_ACCEPT_DATA});
    ASSERT_EQ(fake->inputs().size(), 1u);
    fake->ClearCalls();
    EXPECT_TRUE(fake->calls().empty());
}

TEST(FakeTransform, RefusesInputOnceOrForever) {
    ComPtr<FakeTransform> fake = FakeTransform::Create();
    // A queued result serves one call. The input at time 0 is refused and the one at time 1
    // accepted, which makes it the single input kept at the end.
    fake->QueueResult(Method::ProcessInput, MF_E_NOTACCEPTING);
    EXPECT_EQ(fake->ProcessInput(0, InputAt(0).Get(), 0), MF_E_NOTACCEPTING);
    EXPECT_EQ(fake->ProcessInput(0, InputAt(1).Get(), 0), S_OK);

    // A default result stays until it is changed, which imitates a transform that never takes
    // input again.
    fake->SetDefaultResult(Method::ProcessInput, MF_E_NOTACCEPTING);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fake->ProcessInput(0, InputAt(2 + i).Get(), 0), MF_E_NOTACCEPTING);
    }
    EXPECT_EQ(fake->inputs().size(), 1u);  // refused inputs are not kept
}

TEST(FakeTransform, WritesScriptedSamplesIntoTheCallersSample) {
    ComPtr<FakeTransform> fake = FakeTransform::Create();
    // The numbers after the bytes are the time and the duration; the second output goes without
    // them.
    fake->QueueOutput(FakeOutput::Sample({9, 8, 7}, 1000, 400));
    fake->QueueOutput(FakeOutput::Sample({6}));
    ComPtr<IMFSample> output = SampleWithBuffer(4);

    Pulled first = Pull(fake.Get(), output.Get());
    EXPECT_EQ(first.hr, S_OK);
    // The fake fills the sample it was given and does not swap in another.
    EXPECT_EQ(first.buffer.pSample, output.Get());
    EXPECT_EQ(BytesOf(output.Get()), (std::vector<BYTE>{9, 8, 7}));
    LONGLONG time = 0;
    EXPECT_EQ(output->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 1000);

    EXPECT_EQ(Pull(fake.Get(), output.Get()).hr, S_OK);
    // The same sample is used again: its length must shrink from 3 to 1, or two old bytes would
    // follow the new one.
    EXPECT_EQ(BytesOf(output.Get()), (std::vector<BYTE>{6}));
    EXPECT_EQ(Pull(fake.Get(), output.Get()).hr, MF_E_TRANSFORM_NEED_MORE_INPUT);

    // Five bytes cannot fit into the four of this buffer.
    fake->QueueOutput(FakeOutput::Sample({1, 2, 3, 4, 5}));
    EXPECT_EQ(Pull(fake.Get(), output.Get()).hr, MF_E_BUFFERTOOSMALL);
    // The output that did not fit is no longer queued, so the fake answers as for an empty queue.
    // With nothing to write, the null sample is not an error.
    EXPECT_EQ(Pull(fake.Get(), nullptr).hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
}

TEST(FakeTransform, ReportsStreamChangesByResultAndByStatus) {
    ComPtr<FakeTransform> fake = FakeTransform::Create();
    // A transform can announce a change in two ways: by a failure code with a flag on the stream's
    // buffer, or by S_OK with a flag in the status of the call. A driver that looks at the result
    // alone would take the second for a filled sample.
    fake->QueueOutput(FakeOutput::StreamChange());
    fake->QueueOutput(FakeOutput::NewStreamsStatus());
    ComPtr<IMFSample> output = SampleWithBuffer(4);

    Pulled change = Pull(fake.Get(), output.Get());
    EXPECT_EQ(change.hr, MF_E_TRANSFORM_STREAM_CHANGE);
    EXPECT_EQ(change.buffer.dwStatus, DWORD{MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE});
    Pulled newStreams = Pull(fake.Get(), output.Get());
    EXPECT_EQ(newStreams.hr, S_OK);
    EXPECT_EQ(newStreams.status, DWORD{MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS});
    // Starts at 1, so the 0 checked below has to come from the buffer.
    DWORD length = 1;
    ComPtr<IMFMediaBuffer> buffer;
    output->GetBufferByIndex(0, buffer.GetAddressOf());
    buffer->GetCurrentLength(&length);
    EXPECT_EQ(length, 0u);  // neither answer wrote a sample
}

TEST(FakeTransform, KeepsAnsweringAFailureWhenToldTo) {
    ComPtr<FakeTransform> fake = FakeTransform::Create();
    fake->SetDefaultResult(Method::ProcessOutput, E_FAIL);
    ComPtr<IMFSample> output = SampleWithBuffer(4);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Pull(fake.Get(), output.Get()).hr, E_FAIL) << i;
    }
    // The queued answer goes before the default one for a single call, after which E_FAIL returns.
    fake->QueueResult(Method::ProcessOutput, MF_E_TRANSFORM_NEED_MORE_INPUT);
    EXPECT_EQ(Pull(fake.Get(), output.Get()).hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
    EXPECT_EQ(Pull(fake.Get(), output.Get()).hr, E_FAIL);
}

TEST(FakeTransform, FailsChosenMessages) {
    ComPtr<FakeTransform> fake = FakeTransform::Create();
    // These failures belong to one message each and leave the others alone, as the table shows by
    // mixing both kinds.
    fake->FailMessage(MFT_MESSAGE_COMMAND_DRAIN, E_FAIL);
    fake->FailMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, E_UNEXPECTED);
    struct Case {
        MFT_MESSAGE_TYPE message;
        HRESULT hr;
    };
    const Case cases[] = {
        {MFT_MESSAGE_COMMAND_FLUSH, S_OK},
        {MFT_MESSAGE_COMMAND_DRAIN, E_FAIL},
        {MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, S_OK},
        {MFT_MESSAGE_NOTIFY_END_OF_STREAM, E_UNEXPECTED},
        {MFT_MESSAGE_NOTIFY_START_OF_STREAM, S_OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fake->ProcessMessage(c.message, 0), c.hr) << Platform::GetMessageName(c.message);
    }
    // A queued result applies to whatever message comes next, here a flush that has no failure of
    // its own, and is used up by it.
    fake->QueueResult(Method::ProcessMessage, MF_E_INVALIDREQUEST);
    EXPECT_EQ(fake->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), MF_E_INVALIDREQUEST);
    EXPECT_EQ(fake->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    // Five messages from the table and two flushes.
    EXPECT_EQ(fake->messages().size(), 7u);  // failed messages are recorded too
}

TEST(FakeTransform, AttributesCanFailOrBeReadAfterwards) {
    ComPtr<FakeTransform> fake = FakeTransform::Create();
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(fake->GetAttributes(attributes.GetAddressOf()), S_OK);
    ASSERT_EQ(attributes->SetUINT32(CODECAPI_AVDecNumWorkerThreads, 8), S_OK);
    // The value set through the interface shows up in the fake's own store: GetAttributes hands
    // out the store itself, not a copy. A test can thus read what a driver has configured.
    EXPECT_EQ(MFGetAttributeUINT32(fake->attributes().Get(), CODECAPI_AVDecNumWorkerThreads, 0),
              8u);

    // Two different failures: E_FAIL is an error for one call, while E_NOTIMPL is the lasting
    // answer of a transform that has no attributes. Both leave the out pointer null.
    fake->QueueResult(Method::GetAttributes, E_FAIL);
    ComPtr<IMFAttributes> none;
    EXPECT_EQ(fake->GetAttributes(none.GetAddressOf()), E_FAIL);
    EXPECT_FALSE(none);
    fake->SetHasAttributes(false);
    EXPECT_EQ(fake->GetAttributes(none.GetAddressOf()), E_NOTIMPL);
    EXPECT_FALSE(none);
}

TEST(FakeTransform, InputStatusAndTypesAreScripted) {
    ComPtr<FakeTransform> fake = FakeTransform::Create();
    // Without the accept flag the call still succeeds, so a caller has to read the status and not
    // just the result. status starts at 1 to show that it was written.
    fake->SetInputStatus(0);
    DWORD status = 1;
    EXPECT_EQ(fake->GetInputStatus(0, &status), S_OK);
    EXPECT_EQ(status, 0u);
    // The fake has the single input stream 0.
    EXPECT_EQ(fake->GetInputStatus(1, &status), MF_E_INVALIDSTREAMNUMBER);

    ComPtr<IMFMediaType> nv12;
    ASSERT_EQ(MFCreateMediaType(nv12.GetAddressOf()), S_OK);
    nv12->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    fake->AddOutputAvailableType(nv12);
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(fake->GetOutputAvailableType(0, 0, type.GetAddressOf()), S_OK);
    EXPECT_TRUE(type == nv12);
    // An index past the last type ends a driver's search through the list. type holds a reference
    // from the call before, hence the release before its slot is reused.
    EXPECT_EQ(fake->GetOutputAvailableType(0, 1, type.ReleaseAndGetAddressOf()),
              MF_E_NO_MORE_TYPES);
    EXPECT_EQ(fake->GetOutputCurrentType(0, type.ReleaseAndGetAddressOf()),
              MF_E_TRANSFORM_TYPE_NOT_SET);
    // A refused type must not be stored; the same call succeeds once the queued failure is used
    // up.
    fake->QueueResult(Method::SetOutputType, MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(fake->SetOutputType(0, nv12.Get(), 0), MF_E_INVALIDMEDIATYPE);
    EXPECT_FALSE(fake->outputType());
    EXPECT_EQ(fake->SetOutputType(0, nv12.Get(), 0), S_OK);
    EXPECT_EQ(fake->GetOutputCurrentType(0, type.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(type == nv12);
}

TEST(FakeTransform, ProvidesItsOwnSamples) {
    ComPtr<FakeTransform> fake = FakeTransform::Create();
    fake->SetProvidesSamples(true);
    MFT_OUTPUT_STREAM_INFO info{};
    ASSERT_EQ(fake->GetOutputStreamInfo(0, &info), S_OK);
    // This flag tells the caller to pass no sample of its own, which is why Pull gets null below.
    EXPECT_NE(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, 0u);
    fake->QueueOutput(FakeOutput::Sample({5, 6}, 300));

    Pulled pulled = Pull(fake.Get(), nullptr);
    ASSERT_EQ(pulled.hr, S_OK);
    ASSERT_NE(pulled.buffer.pSample, nullptr);
    ComPtr<IMFSample> provided;
    provided.Attach(pulled.buffer.pSample);  // the caller owns it
    EXPECT_EQ(BytesOf(provided.Get()), (std::vector<BYTE>{5, 6}));
    LONGLONG time = 0;
    EXPECT_EQ(provided->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 300);
    LONGLONG duration = 0;
    // The output was scripted with a time but no duration. The sample then has none at all, which
    // is not the same as a duration of 0.
    EXPECT_EQ(provided->GetSampleDuration(&duration), MF_E_NO_SAMPLE_DURATION);
}

TEST(FakeTransform, EchoesInputsAsOutputs) {
    ComPtr<FakeTransform> fake = FakeTransform::Create();
    // Each accepted input becomes a pending output with its bytes and time, first in, first out.
    fake->SetEchoInput(true);
    ASSERT_EQ(fake->ProcessInput(0, InputAt(10, {1, 1}).Get(), 0), S_OK);
    ASSERT_EQ(fake->ProcessInput(0, InputAt(20, {2}).Get(), 0), S_OK);
    EXPECT_EQ(fake->pendingOutputs(), 2u);
    ComPtr<IMFSample> output = SampleWithBuffer(8);
    for (LONGLONG expected : {10, 20}) {
        ASSERT_EQ(Pull(fake.Get(), output.Get()).hr, S_OK);
        LONGLONG time = 0;
        output->GetSampleTime(&time);
        EXPECT_EQ(time, expected);
    }
    // The two bytes of the first output must not show behind the single byte of the second, though
    // both went into the same sample.
    EXPECT_EQ(BytesOf(output.Get()), (std::vector<BYTE>{2}));
    EXPECT_EQ(Pull(fake.Get(), output.Get()).hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
}

// A guard as a driver would set one up: a SIGSEGV handler that jumps back out of the call.
sigjmp_buf g_faultJump;
// A signal handler may portably write just this type among plain variables, and volatile makes the
// interrupted code read it afresh after the jump.
volatile sig_atomic_t g_faultSignal = 0;
// Must not return: after a real bad access the same instruction would run again and fault again.
// The 1 becomes the result of sigsetjmp, which tells the jump from the first pass. Destructors of
// the frames jumped over do not run.
void OnFault(int signal) {
    g_faultSignal = signal;
    siglongjmp(g_faultJump, 1);
}

// The signal that ended fake's ProcessInput under the guard, 0 when the call returned (its
// result in *hr). A function of its own, so that no loop state of the caller lives across
// sigsetjmp.
int SignalInsideProcessInput(FakeTransform* fake, IMFSample* input, volatile HRESULT* hr) {
    struct sigaction guard {};
    struct sigaction previous {};
    guard.sa_handler = OnFault;
    sigemptyset(&guard.sa_mask);
    // Without the handler a fault would end the whole test program, so the call is not even tried.
    if (sigaction(SIGSEGV, &guard, &previous) != 0) {
        ADD_FAILURE() << "cannot install the SIGSEGV handler";
        return 0;
    }
    // Cleared for each call, or the signal of an earlier pass would be reported for a call that
    // returned.
    g_faultSignal = 0;
    // SIGSEGV is blocked while its handler runs. The second argument saves the signal mask, so the
    // jump unblocks it again; otherwise the next fault in the process could not be caught.
    if (sigsetjmp(g_faultJump, 1) == 0) {
        *hr = fake->ProcessInput(0, input, 0);
    }
    // Reached both after a normal return and after the jump, so the previous handler is put back
    // either way.
    sigaction(SIGSEGV, &previous, nullptr);
    return g_faultSignal;
}

TEST(FakeTransform, ProcessInputFaultsInsideTheCall) {
    for (FakeTransform::Fault kind :
         {FakeTransform::Fault::AccessViolation, FakeTransform::Fault::Signal}) {
        ComPtr<FakeTransform> fake = FakeTransform::Create();
        fake->SetFaultInProcessInput(kind);
        // Held by the test, so the same sample can be passed again after the faulted call.
        ComPtr<IMFSample> input = InputAt(100);
        volatile HRESULT hr = S_OK;
        EXPECT_EQ(SignalInsideProcessInput(fake.Get(), input.Get(), &hr), SIGSEGV)
            << "the call returned " << hr;

        // The fake is still usable after the guard jumped out of it.
        fake->SetFaultInProcessInput(FakeTransform::Fault::None);
        EXPECT_EQ(fake->ProcessInput(0, input.Get(), 0), S_OK);
        // The faulted call was recorded before it faulted, so two equal entries are expected and
        // not one.
        EXPECT_EQ(fake->calls(), (std::vector<std::string>{"ProcessInput(0, time=100)",
                                                           "ProcessInput(0, time=100)"}));
    }
}

TEST(FakeTransformRegistration, CreatesByClassIdWithTheConfigurationApplied) {
    FakeTransformRegistration fake;
    // Runs on an instance created through the class id before the caller gets it, as the status of
    // 0 read below shows. That lets a test script a transform which other code creates. Until then
    // last() is empty.
    fake.SetConfigure([](FakeTransform& t) { t.SetInputStatus(0); });
    EXPECT_FALSE(fake.last());

    ComPtr<IMFTransform> transform;
    ASSERT_EQ(
        CoCreateInstance(TestSupport::kFakeTransformClsid, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IMFTransform, reinterpret_cast<void**>(transform.GetAddressOf())),
        S_OK);
    EXPECT_TRUE(fake.last().Get() == static_cast<FakeTransform*>(transform.Get()));
    DWORD status = 1;
    EXPECT_EQ(transform->GetInputStatus(0, &status), S_OK);
    EXPECT_EQ(status, 0u);

    ComPtr<FakeTransform> premade = FakeTransform::Create();
    // The next creation hands out this prepared instance instead of a new one, and it counts as
    // created all the same: 2 in total.
    fake.SetNextInstance(premade);
    ComPtr<IMFTransform> second;
    ASSERT_EQ(CoCreateInstance(TestSupport::kFakeTransformClsid, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMFTransform, reinterpret_cast<void**>(second.GetAddressOf())),
              S_OK);
    EXPECT_TRUE(second.Get() == static_cast<IMFTransform*>(premade.Get()));
    EXPECT_EQ(fake.createdCount(), 2);

    // A creation can also be made to fail with a chosen code, which reaches the caller of
    // CoCreateInstance unchanged and leaves the out pointer null.
    fake.SetCreateResult(E_OUTOFMEMORY);
    void* refused = nullptr;
    EXPECT_EQ(CoCreateInstance(TestSupport::kFakeTransformClsid, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMFTransform, &refused),
              E_OUTOFMEMORY);
    EXPECT_EQ(refused, nullptr);
}

}  // namespace
