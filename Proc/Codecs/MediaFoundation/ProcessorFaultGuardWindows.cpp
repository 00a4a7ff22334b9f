// The fault guard on Windows: structured exception handling, with __try/__except where the
// compiler has it (MSVC) and a vectored exception handler elsewhere (GCC, mingw-w64). See
// ProcessorFaultGuard.h for what is installed when.
#include "Proc/Codecs/MediaFoundation/ProcessorFaultGuard.h"

#include <mutex>

namespace Quorlen::Proc::Codec::MediaFoundation {

namespace {

static_assert(kExceptionAccessViolation == EXCEPTION_ACCESS_VIOLATION);
static_assert(kExceptionInPageError == EXCEPTION_IN_PAGE_ERROR);
static_assert(kExceptionDatatypeMisalignment == EXCEPTION_DATATYPE_MISALIGNMENT);
static_assert(kExceptionIllegalInstruction == EXCEPTION_ILLEGAL_INSTRUCTION);
static_assert(kExceptionPrivilegedInstruction == EXCEPTION_PRIV_INSTRUCTION);
static_assert(kExceptionFltDenormalOperand == EXCEPTION_FLT_DENORMAL_OPERAND);
static_assert(kExceptionFltDivideByZero == EXCEPTION_FLT_DIVIDE_BY_ZERO);
static_assert(kExceptionFltInexactResult == EXCEPTION_FLT_INEXACT_RESULT);
static_assert(kExceptionFltInvalidOperation == EXCEPTION_FLT_INVALID_OPERATION);
static_assert(kExceptionFltOverflow == EXCEPTION_FLT_OVERFLOW);
static_assert(kExceptionFltUnderflow == EXCEPTION_FLT_UNDERFLOW);
static_assert(kExceptionIntDivideByZero == EXCEPTION_INT_DIVIDE_BY_ZERO);
static_assert(kExceptionIntOverflow == EXCEPTION_INT_OVERFLOW);
static_assert(kExceptionArrayBoundsExceeded == EXCEPTION_ARRAY_BOUNDS_EXCEEDED);

// The processor faults the guard takes: the codes the POSIX guard maps its signals to. Anything
// else (C++ exceptions, which GCC raises as exceptions of its own code, breakpoints, a stack
// overflow) goes on to the other handlers.
bool IsProcessorFault(DWORD code) {
    switch (code) {
        case kExceptionAccessViolation:
        case kExceptionInPageError:
        case kExceptionDatatypeMisalignment:
        case kExceptionIllegalInstruction:
        case kExceptionPrivilegedInstruction:
        case kExceptionFltDenormalOperand:
        case kExceptionFltDivideByZero:
        case kExceptionFltInexactResult:
        case kExceptionFltInvalidOperation:
        case kExceptionFltOverflow:
        case kExceptionFltUnderflow:
        case kExceptionIntDivideByZero:
        case kExceptionIntOverflow:
        case kExceptionArrayBoundsExceeded:
            return true;
        default:
            return false;
    }
}

#if defined(_MSC_VER)

thread_local DWORD t_exceptionCode = 0;

int Filter(DWORD code) {
    if (!IsProcessorFault(code)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    t_exceptionCode = code;
    return EXCEPTION_EXECUTE_HANDLER;
}

// No object with a destructor may live in a frame with __try.
HRESULT CallGuarded(IMFTransform* transform, IMFSample* sample, bool* faulted) {
    __try {
        const HRESULT hr = transform->ProcessInput(0, sample, 0);
        *faulted = false;
        return hr;
    } __except (Filter(GetExceptionCode())) {
        *faulted = true;
        return S_OK;
    }
}

void AcquireHandlers() {}
void ReleaseHandlers() {}

#else

// Where a fault on this thread resumes (a __builtin_setjmp buffer); null outside a guarded call.
// Both are written before the call, so that the handler reads thread-local storage that exists.
thread_local void** t_jump = nullptr;
thread_local DWORD t_exceptionCode = 0;

std::mutex g_installMutex;
int g_users = 0;
PVOID g_handler = nullptr;

// Entered in place of the faulting instruction, as if that had called it.
[[noreturn]] void ResumeAfterFault() {
    __builtin_longjmp(t_jump, 1);
}

// Windows' defaults for the floating-point control words, and the exception flags of the status
// words: an arithmetic fault leaves its flags set, which the next x87 instruction would raise
// again.
constexpr DWORD kDefaultMxcsr = 0x1F80;
constexpr WORD kDefaultX87Control = 0x027F;
constexpr WORD kX87ExceptionFlags = 0x00FF;

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
    if (t_jump == nullptr || !IsProcessorFault(info->ExceptionRecord->ExceptionCode)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    t_exceptionCode = info->ExceptionRecord->ExceptionCode;
    // Going on from a changed context is what the system supports; jumping out of the handler
    // would leave the dispatcher's frames behind. The new frame sits below the faulting one with
    // room for the callee's home area, aligned as after a call.
    CONTEXT* const context = info->ContextRecord;
    context->Rsp = ((context->Rsp - 64) & ~static_cast<DWORD64>(15)) - 8;
    context->Rip = reinterpret_cast<DWORD64>(&ResumeAfterFault);
    context->MxCsr = kDefaultMxcsr;
    context->FltSave.MxCsr = kDefaultMxcsr;
    context->FltSave.ControlWord = kDefaultX87Control;
    context->FltSave.StatusWord &= static_cast<WORD>(~kX87ExceptionFlags);
    return EXCEPTION_CONTINUE_EXECUTION;
}

void AcquireHandlers() {
    std::lock_guard lock(g_installMutex);
    if (g_users++ == 0) {
        g_handler = AddVectoredExceptionHandler(1, OnException);
    }
}

void ReleaseHandlers() {
    std::lock_guard lock(g_installMutex);
    if (--g_users == 0 && g_handler != nullptr) {
        RemoveVectoredExceptionHandler(g_handler);
        g_handler = nullptr;
    }
}

// __builtin_longjmp may not come back into the function that calls it, nor may this frame hold
// an object with a destructor.
[[gnu::noinline]] HRESULT CallGuarded(IMFTransform* transform, IMFSample* sample, bool* faulted) {
    void* jump[5];
    void** const outer = t_jump;
    volatile HRESULT hr = S_OK;
    t_exceptionCode = 0;
    if (__builtin_setjmp(jump) == 0) {
        t_jump = jump;
        hr = transform->ProcessInput(0, sample, 0);
        *faulted = false;
    } else {
        *faulted = true;
    }
    t_jump = outer;
    return hr;
}

#endif

}  // namespace

ProcessorFaultGuard::~ProcessorFaultGuard() {
    if (m_holdsHandlers) {
        ReleaseHandlers();
    }
}

GuardedInputResult ProcessorFaultGuard::ProcessInput(IMFTransform* transform, IMFSample* sample) {
    if (!m_holdsHandlers) {
        AcquireHandlers();
        m_holdsHandlers = true;
    }
    bool faulted = false;
    HRESULT hr = S_OK;
#if defined(_MSC_VER)
    hr = CallGuarded(transform, sample, &faulted);
#else
    void** const outer = t_jump;
    try {
        hr = CallGuarded(transform, sample, &faulted);
    } catch (...) {
        // A C++ exception from the transform leaves the call past its reset of the jump, which
        // would send a later fault into a frame that is gone.
        t_jump = outer;
        throw;
    }
#endif
    GuardedInputResult result;
    if (faulted) {
        result.exceptionCode = t_exceptionCode;
    } else {
        result.hr = hr;
    }
    return result;
}

}  // namespace Quorlen::Proc::Codec::MediaFoundation
