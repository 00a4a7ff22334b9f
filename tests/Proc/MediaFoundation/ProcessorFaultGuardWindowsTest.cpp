// The processor-fault guard on Windows, with real faults inside the guarded call. A program of
// its own (Debian has no GoogleTest for mingw-w64): scripts/check-windows.sh builds it with the
// mingw-w64 toolchain and runs it under Wine. Ends with "N passed, N failed".
#include <windows.h>

#include <xmmintrin.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "Proc/Codecs/MediaFoundation/ProcessorFaultGuard.h"

namespace Quorlen::Proc::Codec::MediaFoundation {
namespace {

// A transform whose ProcessInput runs an action and answers S_FALSE; nothing else is called.
class ActionTransform final : public IMFTransform {
  public:
    explicit ActionTransform(std::function<void()> action) : m_action(std::move(action)) {}
    virtual ~ActionTransform() = default;

    // The transform lives on the stack of RunGuarded, so the reference counts are constants:
    // Release must never delete it, however often it is called.
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP ProcessInput(DWORD, IMFSample*, DWORD) override {
        // An action that faults or throws leaves here and never reaches the return. S_FALSE rather
        // than S_OK lets a test tell the transform's own answer from a default success value.
        m_action();
        return S_FALSE;
    }
// IMFTransform's other methods are pure virtual, so each needs an override before the class can be
// instantiated.
#define NOT_CALLED(name, ...)                 \
    STDMETHODIMP name(__VA_ARGS__) override { \
        return E_NOTIMPL;                     \
    }
    NOT_CALLED(GetStreamLimits, DWORD*, DWORD*, DWORD*, DWORD*)
    NOT_CALLED(GetStreamCount, DWORD*, DWORD*)
    NOT_CALLED(GetStreamIDs, DWORD, DWORD*, DWORD, DWORD*)
    NOT_CALLED(GetInputStreamInfo, DWORD, MFT_INPUT_STREAM_INFO*)
    NOT_CALLED(GetOutputStreamInfo, DWORD, MFT_OUTPUT_STREAM_INFO*)
    NOT_CALLED(GetAttributes, IMFAttributes**)
    NOT_CALLED(GetInputStreamAttributes, DWORD, IMFAttributes**)
    NOT_CALLED(GetOutputStreamAttributes, DWORD, IMFAttributes**)
    NOT_CALLED(DeleteInputStream, DWORD)
    NOT_CALLED(AddInputStreams, DWORD, DWORD*)
    NOT_CALLED(GetInputAvailableType, DWORD, DWORD, IMFMediaType**)
    NOT_CALLED(GetOutputAvailableType, DWORD, DWORD, IMFMediaType**)
    NOT_CALLED(SetInputType, DWORD, IMFMediaType*, DWORD)
    NOT_CALLED(SetOutputType, DWORD, IMFMediaType*, DWORD)
    NOT_CALLED(GetInputCurrentType, DWORD, IMFMediaType**)
    NOT_CALLED(GetOutputCurrentType, DWORD, IMFMediaType**)
    NOT_CALLED(GetInputStatus, DWORD, DWORD*)
    NOT_CALLED(GetOutputStatus, DWORD*)
    NOT_CALLED(SetOutputBounds, LONGLONG, LONGLONG)
    NOT_CALLED(ProcessEvent, DWORD, IMFMediaEvent*)
    NOT_CALLED(ProcessMessage, MFT_MESSAGE_TYPE, ULONG_PTR)
    NOT_CALLED(ProcessOutput, DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER*, DWORD*)
#undef NOT_CALLED

  private:
    std::function<void()> m_action;
};

int g_passed = 0;
int g_failed = 0;

void Expect(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "[ OK ]" : "[FAIL]", what);
    // The conditional yields one of the two counters as an lvalue, so the increment lands in the
    // chosen one.
    ++(ok ? g_passed : g_failed);
}

// Every call gets its own transform and its own guard, so no guard object carries state from one
// fault to the next. The sample may be null because ActionTransform ignores it.
GuardedInputResult RunGuarded(const std::function<void()>& action) {
    ActionTransform transform(action);
    ProcessorFaultGuard guard;
    return guard.ProcessInput(&transform, nullptr);
}

// The pointer itself is volatile, so the compiler has to load it at run time and cannot see that
// the store goes to null, which it could otherwise remove as undefined behaviour.
int* volatile g_null = nullptr;

void WriteThroughNullPointer() {
    *g_null = 1;
}

// Divides 1 by 0: cltd extends eax = 1 into edx:eax and idivl divides that by ecx = 0. It is
// assembly because an integer division by zero in C++ is undefined and may be folded away.
void DivideByZero() {
    asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::
                     : "eax", "ecx", "edx");
}

// On x86 the builtin becomes ud2, an opcode reserved for raising the invalid-opcode fault.
void ExecuteAnIllegalInstruction() {
    __builtin_trap();
}

// hlt may run in kernel mode only. In a user process the processor refuses it, and Windows reports
// that as a privileged instruction.
void ExecuteAPrivilegedInstruction() {
    asm volatile("hlt");
}

// Both are volatile so that the division is neither computed at compile time nor dropped for an
// unused result.
volatile double g_zero = 0.0;
volatile double g_quotient = 0.0;

void DivideByZeroWithTheTrapUnmasked() {
    // A set mask bit suppresses the trap and 1.0 / 0.0 quietly gives infinity; clearing it makes
    // the division fault. The function does not set the bit again, which is what the caller's
    // check after the fault relies on.
    _mm_setcsr(_mm_getcsr() & ~_MM_MASK_DIV_ZERO);
    g_quotient = 1.0 / g_zero;
}

void FaultsInsideTheCallBecomeTheirExceptionCodes() {
    struct Case {
        const char* name;
        void (*action)();
        uint32_t code;
    };
    const Case cases[] = {
        {"access violation", WriteThroughNullPointer, kExceptionAccessViolation},
        {"integer divide by zero", DivideByZero, kExceptionIntDivideByZero},
        {"illegal instruction", ExecuteAnIllegalInstruction, kExceptionIllegalInstruction},
        {"privileged instruction", ExecuteAPrivilegedInstruction, kExceptionPrivilegedInstruction},
    };
    for (const Case& c : cases) {
        const GuardedInputResult result = RunGuarded(c.action);
        Expect(result.exceptionCode == c.code, c.name);
    }
}

void WithoutAFaultTheResultPassesThrough() {
    const GuardedInputResult result = RunGuarded([] {});
    Expect(!result.exceptionCode && result.hr == S_FALSE, "no fault: the transform's HRESULT");
}

void AFloatingPointTrapIsCaughtAndLeavesTheDefaultControlWord() {
    // Saved so that the rest of the program runs with the control word it started with, whatever
    // the guard left behind.
    const unsigned before = _mm_getcsr();
    const GuardedInputResult result = RunGuarded(DivideByZeroWithTheTrapUnmasked);
    // SSE traps come as the multiple-traps status on 64-bit Windows, as divide by zero on Wine.
    Expect(result.exceptionCode == kExceptionFltDivideByZero || result.exceptionCode == 0xC00002B5u,
           "floating-point divide by zero");
    // This has to come before the restore in the next statement, which would set the mask bit
    // itself and hide a guard that left the trap unmasked.
    Expect((_mm_getcsr() & _MM_MASK_DIV_ZERO) != 0, "the trap is masked again after the fault");
    _mm_setcsr(before);
}

void CppExceptionsPassThroughTheGuard() {
    bool caught = false;
    try {
        // The action throws instead of faulting. Had the guard turned the exception into a result,
        // nothing would arrive in the catch below and caught would stay false.
        RunGuarded([] { throw std::runtime_error("from the transform"); });
    } catch (const std::runtime_error&) {
        caught = true;
    }
    Expect(caught, "a C++ exception thrown in the call reaches the caller");
}

void ManyFaultsInARowAndOnAnotherThread() {
    bool all = true;
    // The loop ends at the first wrong code, so a guard that stops working after some faults is
    // reported once and not up to 1000 times.
    for (int i = 0; i < 1000 && all; ++i) {
        all = RunGuarded(WriteThroughNullPointer).exceptionCode == kExceptionAccessViolation;
    }
    Expect(all, "1000 faults in a row, each caught");
    // Stays empty if the thread never stores a code, and an empty optional compares unequal to any
    // code. The join comes before the comparison, so the two threads do not race for it.
    std::optional<uint32_t> onThread;
    std::thread([&onThread] { onThread = RunGuarded(DivideByZero).exceptionCode; }).join();
    Expect(onThread == kExceptionIntDivideByZero, "a fault on another thread");
}

// A handler behind ours: takes the exceptions RaiseException sends and lets the raiser go on.
LONG g_reachedLaterHandler = 0;
// An access violation from the processor carries parameters (the kind of access and the address),
// so a count of zero singles out the one raised by hand. Continuing after a real one would run the
// faulting instruction again without end.
LONG CALLBACK LaterHandler(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode == kExceptionAccessViolation &&
        info->ExceptionRecord->NumberParameters == 0) {
        ++g_reachedLaterHandler;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void FaultsOutsideTheCallGoToTheOtherHandlers() {
    // The first argument 0 appends the handler to the end of the vectored list, so handlers
    // already registered are asked before it.
    PVOID later = AddVectoredExceptionHandler(0, LaterHandler);
    ActionTransform transform([] {});
    ProcessorFaultGuard guard;
    guard.ProcessInput(&transform, nullptr);  // installs the guard's handler
    // Flags 0 make the exception continuable, so when LaterHandler answers with continue,
    // RaiseException simply returns and the test goes on.
    RaiseException(kExceptionAccessViolation, 0, 0, nullptr);
    Expect(g_reachedLaterHandler == 1, "a fault outside the call reaches the next handler");
    // Vectored handlers apply to the whole process, so it is taken out again once the test is
    // done.
    RemoveVectoredExceptionHandler(later);
}

}  // namespace
}  // namespace Quorlen::Proc::Codec::MediaFoundation

int main() {
    using namespace Quorlen::Proc::Codec::MediaFoundation;
    WithoutAFaultTheResultPassesThrough();
    FaultsInsideTheCallBecomeTheirExceptionCodes();
    AFloatingPointTrapIsCaughtAndLeavesTheDefaultControlWord();
    CppExceptionsPassThroughTheGuard();
    ManyFaultsInARowAndOnAnotherThread();
    FaultsOutsideTheCallGoToTheOtherHandlers();
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    // The exit code repeats the verdict for a calling script: 0 only when no expectation failed.
    return g_failed == 0 ? 0 : 1;
}
