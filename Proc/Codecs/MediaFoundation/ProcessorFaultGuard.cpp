#include "Proc/Codecs/MediaFoundation/ProcessorFaultGuard.h"

#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace Quorlen::Proc::Codec::MediaFoundation {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t kSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

// The dispositions in force before the first guarded call that is still running installed ours.
std::mutex g_installMutex;
int g_guardedCalls = 0;
struct sigaction g_previous[kSignalCount];

// Where a fault on this thread jumps to; null outside a guarded call.
thread_local sigjmp_buf* t_jump = nullptr;
thread_local volatile uint32_t t_exceptionCode = 0;

// The handler runs on a stack of its own so that a fault caused by an exhausted stack is caught
// as well.
struct AltStack {
    AltStack() {
        const long minimum = sysconf(_SC_SIGSTKSZ);
        size = static_cast<std::size_t>(minimum > 65536 ? minimum : 65536);
        memory = std::make_unique<char[]>(size);
    }
    std::size_t size;
    std::unique_ptr<char[]> memory;
};

AltStack& ThreadAltStack() {
    thread_local AltStack stack;
    return stack;
}

int IndexOf(int signal) {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (kFaultSignals[i] == signal) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A fault that is not ours goes where it would have gone without the guard.
void ForwardToPrevious(int signal, siginfo_t* info, void* context) {
    const int index = IndexOf(signal);
    if (index < 0) {
        return;
    }
    const struct sigaction& previous = g_previous[index];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
        }
        return;
    }
    if (previous.sa_handler == SIG_IGN) {
        return;
    }
    if (previous.sa_handler == SIG_DFL) {
        // The signal is blocked while this handler runs, so it is delivered, with the default
        // action, as soon as the handler returns.
        std::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    previous.sa_handler(signal);
}

// Raised by the processor, or by the thread itself (raise, pthread_kill within the process).
bool IsOwnFault(const siginfo_t* info) {
    return info->si_code > 0 || (info->si_code == SI_TKILL && info->si_pid == getpid());
}

void OnFault(int signal, siginfo_t* info, void* context) {
    sigjmp_buf* jump = t_jump;
    if (jump == nullptr || !IsOwnFault(info)) {
        ForwardToPrevious(signal, info, context);
        return;
    }
    t_exceptionCode =
        ExceptionCodeOfSignal(signal, info->si_code).value_or(kExceptionAccessViolation);
    siglongjmp(*jump, 1);
}

void InstallHandlers() {
    std::lock_guard lock(g_installMutex);
    if (g_guardedCalls++ > 0) {
        return;
    }
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        sigaction(kFaultSignals[i], &action, &g_previous[i]);
    }
}

void RestoreHandlers() {
    std::lock_guard lock(g_installMutex);
    if (--g_guardedCalls > 0) {
        return;
    }
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        sigaction(kFaultSignals[i], &g_previous[i], nullptr);
    }
}

// No object with a destructor may live in this frame: a fault leaves it through siglongjmp.
HRESULT CallGuarded(IMFTransform* transform, IMFSample* sample, bool* faulted) {
    sigjmp_buf jump;
    sigjmp_buf* const outer = t_jump;
    volatile HRESULT hr = S_OK;
    if (sigsetjmp(jump, 1) == 0) {
        t_jump = &jump;
        hr = transform->ProcessInput(0, sample, 0);
        *faulted = false;
    } else {
        *faulted = true;
    }
    t_jump = outer;
    return hr;
}

}  // namespace

std::optional<uint32_t> ExceptionCodeOfSignal(int signal, int code) {
    switch (signal) {
        case SIGSEGV:
            return kExceptionAccessViolation;
        case SIGBUS:
            return code == BUS_ADRALN ? kExceptionDatatypeMisalignment : kExceptionInPageError;
        case SIGILL:
            return code == ILL_PRVOPC || code == ILL_PRVREG ? kExceptionPrivilegedInstruction
                                                            : kExceptionIllegalInstruction;
        case SIGFPE:
            switch (code) {
                case FPE_INTDIV:
                    return kExceptionIntDivideByZero;
                case FPE_INTOVF:
                    return kExceptionIntOverflow;
                case FPE_FLTDIV:
                    return kExceptionFltDivideByZero;
                case FPE_FLTOVF:
                    return kExceptionFltOverflow;
                case FPE_FLTUND:
                    return kExceptionFltUnderflow;
                case FPE_FLTRES:
                    return kExceptionFltInexactResult;
                case FPE_FLTSUB:
                    return kExceptionArrayBoundsExceeded;
                default:
                    return kExceptionFltInvalidOperation;
            }
        default:
            return std::nullopt;
    }
}

GuardedInputResult GuardedProcessInput(IMFTransform* transform, IMFSample* sample) {
    AltStack& stack = ThreadAltStack();
    stack_t own{};
    own.ss_sp = stack.memory.get();
    own.ss_size = stack.size;
    stack_t previousStack{};
    const bool stackSet = sigaltstack(&own, &previousStack) == 0;

    InstallHandlers();
    bool faulted = false;
    const HRESULT hr = CallGuarded(transform, sample, &faulted);
    RestoreHandlers();

    if (stackSet) {
        if (previousStack.ss_flags & SS_DISABLE) {
            stack_t disable{};
            disable.ss_flags = SS_DISABLE;
            sigaltstack(&disable, nullptr);
        } else {
            sigaltstack(&previousStack, nullptr);
        }
    }

    GuardedInputResult result;
    if (faulted) {
        result.exceptionCode = t_exceptionCode;
    } else {
        result.hr = hr;
    }
    return result;
}

}  // namespace Quorlen::Proc::Codec::MediaFoundation
