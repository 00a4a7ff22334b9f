// The fault guard on POSIX systems: fault signals, caught on an alternate stack and left through
// a long jump (see ProcessorFaultGuard.h for what is installed when).
#include "Proc/Codecs/MediaFoundation/ProcessorFaultGuard.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <memory>
#include <mutex>

#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

namespace Quorlen::Proc::Codec::MediaFoundation {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t kSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

// Guards that made a guarded call and still exist; the handlers are installed while it is above
// zero.
std::mutex g_installMutex;
int g_users = 0;
// Per signal: our handler was installed and `g_previous` is what it passes foreign faults to.
// Stays set after the last user when somebody replaced our handler, which may still call it.
bool g_installed[kSignalCount] = {};
struct sigaction g_previous[kSignalCount];

// Where a guarded call resumes after a fault. GCC and Clang save the frame, the stack pointer and
// the resume address inline (__builtin_setjmp), where sigsetjmp is a library call that saves every
// callee-saved register, mangled; the handler leaves by the matching __builtin_longjmp. Neither
// saves the signal mask (AfterFault restores it). The sanitizers follow jumps through sigsetjmp
// and siglongjmp only (their stack bookkeeping), so their builds use those.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORLEN_GUARD_LIBRARY_JUMP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORLEN_GUARD_LIBRARY_JUMP 1
#endif
#if !defined(QUORLEN_GUARD_LIBRARY_JUMP) && (defined(__GNUC__) || defined(__clang__))
#define QUORLEN_GUARD_BUILTIN_JUMP 1
#endif

struct JumpPoint {
#if defined(QUORLEN_GUARD_BUILTIN_JUMP)
    void* buffer[5];
#else
    sigjmp_buf buffer;
#endif
};

// Read by the handler, so in the static TLS block: the first access from a thread of a dlopened
// library would otherwise allocate, which a signal handler must not do.
// Where a fault on this thread jumps to; null outside a guarded call.
[[gnu::tls_model("initial-exec")]] thread_local JumpPoint* t_jump = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local volatile uint32_t t_exceptionCode = 0;
[[gnu::tls_model("initial-exec")]] thread_local volatile int t_faultSignal = 0;
// The mask the faulting code ran with, from the context the kernel saved; invalid when the
// handler was called without a context.
[[gnu::tls_model("initial-exec")]] thread_local sigset_t t_faultMask;
[[gnu::tls_model("initial-exec")]] thread_local volatile bool t_faultMaskValid = false;

// The handler runs on a stack of its own so that a fault caused by an exhausted stack is caught
// as well. Set on the thread's first guarded call, removed when the thread ends.
class ThreadSignalStack {
  public:
    void Ensure() {
        if (m_ready) {
            return;
        }
        m_ready = true;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
            return;  // the thread's own stack serves
        }
        const long minimum = sysconf(_SC_SIGSTKSZ);
        const std::size_t size = static_cast<std::size_t>(minimum > 65536 ? minimum : 65536);
        auto memory = std::make_unique_for_overwrite<char[]>(size);
        stack_t own{};
        own.ss_sp = memory.get();
        own.ss_size = size;
        if (sigaltstack(&own, nullptr) == 0) {
            m_memory = std::move(memory);
        }
    }

    ~ThreadSignalStack() {
        if (!m_memory) {
            return;
        }
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
            current.ss_sp == m_memory.get()) {
            stack_t disable{};
            disable.ss_flags = SS_DISABLE;
            sigaltstack(&disable, nullptr);
        }
    }

  private:
    bool m_ready = false;
    std::unique_ptr<char[]> m_memory;
};

thread_local ThreadSignalStack t_signalStack;
// Set once the thread's signal stack was seen to: t_signalStack has a destructor, so each use of
// it goes through the thread-local wrapper; this flag is a plain load.
[[gnu::tls_model("initial-exec")]] thread_local bool t_signalStackEnsured = false;

int IndexOf(int signal) {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (kFaultSignals[i] == signal) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

struct sigaction DefaultAction() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    return action;
}

// A fault that is not ours goes where it would have gone without the guard.
void ForwardToPrevious(int signal, siginfo_t* info, void* context) {
    const int index = IndexOf(signal);
    if (index < 0) {
        return;
    }
    const struct sigaction previous = g_previous[index];
    // The kernel does not let a process ignore a fault of its own instructions.
    const bool fromProcessor = info != nullptr && info->si_code > 0;
    const bool hasInfo = previous.sa_flags & SA_SIGINFO;
    if (!hasInfo && previous.sa_handler == SIG_IGN && !fromProcessor) {
        return;
    }
    if ((hasInfo && previous.sa_sigaction == nullptr) ||
        (!hasInfo && (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN))) {
        const struct sigaction fallback = DefaultAction();
        sigaction(signal, &fallback, nullptr);
        // A processor fault recurs when the faulting instruction runs again; a sent signal is
        // sent again and stays pending (it is blocked in this handler) until the handler returns.
        if (!fromProcessor) {
            raise(signal);
        }
        return;
    }
    if (previous.sa_flags & SA_RESETHAND) {
        g_previous[index] = DefaultAction();
    }
    // The mask the previous handler would have run with.
    sigset_t old;
    pthread_sigmask(SIG_SETMASK, nullptr, &old);
    sigset_t mask;
    sigorset(&mask, &old, &previous.sa_mask);
    if (previous.sa_flags & (SA_NODEFER | SA_RESETHAND)) {
        sigdelset(&mask, signal);
    }
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (hasInfo) {
        previous.sa_sigaction(signal, info, context);
    } else {
        previous.sa_handler(signal);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Raised by the processor, or by the thread itself (raise, pthread_kill within the process).
bool IsOwnFault(const siginfo_t* info) {
    return info->si_code > 0 || (info->si_code == SI_TKILL && info->si_pid == getpid());
}

void OnFault(int signal, siginfo_t* info, void* context) {
    JumpPoint* const jump = t_jump;
    if (jump == nullptr || !IsOwnFault(info)) {
        const int savedErrno = errno;
        ForwardToPrevious(signal, info, context);
        errno = savedErrno;
        return;
    }
    t_exceptionCode =
        ExceptionCodeOfSignal(signal, info->si_code).value_or(kExceptionAccessViolation);
    t_faultSignal = signal;
    // The kernel writes only the signals it knows into the saved context; the rest of the C
    // library's wider set is not to be trusted, so the mask is copied signal by signal.
    t_faultMaskValid = context != nullptr;
    if (context != nullptr) {
        const sigset_t& saved = static_cast<const ucontext_t*>(context)->uc_sigmask;
        sigemptyset(&t_faultMask);
        for (int s = 1; s < NSIG; ++s) {
            if (sigismember(&saved, s) == 1) {
                sigaddset(&t_faultMask, s);
            }
        }
    }
#if defined(QUORLEN_GUARD_BUILTIN_JUMP)
    __builtin_longjmp(jump->buffer, 1);
#else
    siglongjmp(jump->buffer, 1);
#endif
}

bool IsOurs(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == OnFault;
}

void AcquireHandlers() {
    std::lock_guard lock(g_installMutex);
    if (g_users++ > 0) {
        return;
    }
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        // Still reached through the handler that replaced ours; installing again over that one
        // could make the two call each other.
        if (g_installed[i]) {
            continue;
        }
        // Known before ours is in place, for a fault on another thread meanwhile.
        if (sigaction(kFaultSignals[i], nullptr, &g_previous[i]) != 0) {
            continue;
        }
        g_installed[i] = sigaction(kFaultSignals[i], &action, nullptr) == 0;
    }
}

void ReleaseHandlers() {
    std::lock_guard lock(g_installMutex);
    if (--g_users > 0) {
        return;
    }
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction current {};
        if (!g_installed[i] || sigaction(kFaultSignals[i], nullptr, &current) != 0 ||
            !IsOurs(current)) {
            continue;
        }
        if (sigaction(kFaultSignals[i], &g_previous[i], nullptr) == 0) {
            g_installed[i] = false;
        }
    }
}

// Sets the thread's jump point back to the one outside the guarded call when the call ends: by
// returning, by a fault (after the jump), or by a C++ exception from the transform, which would
// otherwise leave a later fault to jump into a frame that is gone.
struct JumpScope {
    JumpScope() = default;
    JumpScope(const JumpScope&) = delete;
    JumpScope& operator=(const JumpScope&) = delete;
    ~JumpScope() { t_jump = outer; }
    JumpPoint* const outer = t_jump;
};

// What a guard's first call installs, and what a thread's first call sets up.
[[gnu::cold, gnu::noinline]] void PrepareCall(bool& holdsHandlers) {
    if (!holdsHandlers) {
        AcquireHandlers();
        holdsHandlers = true;
    }
    if (!t_signalStackEnsured) {
        t_signalStack.Ensure();
        t_signalStackEnsured = true;
    }
}

// The caught fault's code, with the signal mask set back. The jump leaves the mask of whichever
// handlers ran, ours and any that called ours with a wider mask of their own.
[[gnu::cold, gnu::noinline]] uint32_t AfterFault() {
    if (t_faultMaskValid) {
        pthread_sigmask(SIG_SETMASK, &t_faultMask, nullptr);
    } else {
        sigset_t caught;
        sigemptyset(&caught);
        sigaddset(&caught, t_faultSignal);
        pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
    }
    return t_exceptionCode;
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

ProcessorFaultGuard::~ProcessorFaultGuard() {
    if (m_holdsHandlers) {
        ReleaseHandlers();
    }
}

// One frame, no call but the transform's (the jump buffer is filled inline): the scope and the
// buffer are made before the jump point, so a fault's jump back skips no destructor of this frame.
// Starts a cache line: a packet runs it whole, and fewer lines hold it so.
[[gnu::aligned(64)]] GuardedInputResult ProcessorFaultGuard::ProcessInput(IMFTransform* transform,
                                                                          IMFSample* sample) {
    if (!m_holdsHandlers || !t_signalStackEnsured) [[unlikely]] {
        PrepareCall(m_holdsHandlers);
    }
    GuardedInputResult result;
    const JumpScope scope;
    JumpPoint jump;
    // The signal mask is not saved (that would be a system call per call); the fault path
    // restores the one the faulting code ran with, which the kernel saved in the context.
#if defined(QUORLEN_GUARD_BUILTIN_JUMP)
    if (__builtin_setjmp(jump.buffer) == 0) [[likely]] {
#else
    if (sigsetjmp(jump.buffer, 0) == 0) [[likely]] {
#endif
        t_jump = &jump;
        result.hr = transform->ProcessInput(0, sample, 0);
    } else {
        // Before anything else runs: a fault from here on is not the transform's.
        t_jump = scope.outer;
        result.exceptionCode = AfterFault();
    }
    return result;
}

}  // namespace Quorlen::Proc::Codec::MediaFoundation
