// Runs one call into a decoder transform so that a processor fault inside it (an access
// violation, a bus error, an illegal instruction, an arithmetic fault) comes back as a Windows
// exception code instead of ending the process. One implementation per operating system, chosen
// by the build: ProcessorFaultGuardWindows.cpp (structured exception handling) and
// ProcessorFaultGuardPosix.cpp (fault signals). Both take only faults raised on the calling
// thread inside the guarded call, and map them to the same codes below.
//
// What the faulting call had in progress is abandoned: its locals are not destroyed and any lock
// it held stays held, as with structured exception handling. The guard is for turning a broken
// transform into an error report, not for going on with that transform as if nothing happened.
//
// Windows: with MSVC the call sits in __try/__except, so a fault that the transform handles
// itself never reaches the guard. With GCC (mingw-w64), which has no __try, a vectored exception
// handler takes the fault: it is installed by a guard's first guarded call while any guard that
// made one exists (a process-wide count), and removed with the last such guard (should the system
// have no thread-local slot left for it, calls run unguarded). It sees a fault before the
// transform's own frame handlers do, so a fault that the transform would have handled itself ends
// the call as well. A stack overflow is not caught (the thread's guard page is spent). After a
// caught fault the floating-point control and status are Windows' defaults.
//
// POSIX: the faults are signals raised on the calling thread, caught by a handler and left
// through a long jump (the compiler's own, or siglongjmp in sanitizer builds).
// - The handlers for SIGSEGV, SIGBUS, SIGILL and SIGFPE: by a ProcessorFaultGuard's first guarded
//   call, while any guard that made one exists (a process-wide count). When the last such guard
//   is destroyed the previous actions come back, for each signal whose action is still ours; one
//   that somebody else replaced after us is left as it is (our handler may be the one theirs
//   passes faults on to).
// - An alternate signal stack: on a thread's first guarded call, unless the thread already has
//   one (that one is used). It is removed and freed when the thread ends.
// A guarded call itself makes no system call unless it faults. After a caught fault the thread's
// signal mask is the one the faulting code ran with (as the kernel saved it for the handler), so
// nothing stays blocked by our handler or by another that sits before ours with a wider mask;
// only when a handler before ours passes no context is just the caught signal unblocked.
// A fault the handler does not take (outside a guarded call, on another thread, or a signal sent
// by another process) goes where it would have gone without the guard: to the previous handler,
// with its mask and flags, or, when the previous action was the default (or ignoring a fault the
// processor raised), to the default action.
#pragma once

#include <cstdint>
#include <optional>

#include "Platform/MediaFoundation.h"

namespace Quorlen::Proc::Codec::MediaFoundation {

// Windows exception codes the faults map to.
inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005u;
inline constexpr uint32_t kExceptionInPageError = 0xC0000006u;
inline constexpr uint32_t kExceptionDatatypeMisalignment = 0x80000002u;
inline constexpr uint32_t kExceptionIllegalInstruction = 0xC000001Du;
inline constexpr uint32_t kExceptionPrivilegedInstruction = 0xC0000096u;
inline constexpr uint32_t kExceptionFltDenormalOperand = 0xC000008Du;
inline constexpr uint32_t kExceptionFltDivideByZero = 0xC000008Eu;
inline constexpr uint32_t kExceptionFltInexactResult = 0xC000008Fu;
inline constexpr uint32_t kExceptionFltInvalidOperation = 0xC0000090u;
inline constexpr uint32_t kExceptionFltOverflow = 0xC0000091u;
inline constexpr uint32_t kExceptionFltUnderflow = 0xC0000093u;
inline constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094u;
inline constexpr uint32_t kExceptionIntOverflow = 0xC0000095u;
inline constexpr uint32_t kExceptionArrayBoundsExceeded = 0xC000008Cu;

#if !defined(_WIN32)
// The Windows exception code of a fault signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE) with its
// si_code; nothing for other signals.
std::optional<uint32_t> ExceptionCodeOfSignal(int signal, int code);
#endif

struct GuardedInputResult {
    HRESULT hr = S_OK;
    // Set when the call faulted; hr is then meaningless.
    std::optional<uint32_t> exceptionCode;
};

// One user of the fault handlers (a decoder driver). Calls on one guard must not overlap; guards
// on different threads are independent.
class ProcessorFaultGuard {
  public:
    ProcessorFaultGuard() = default;
    // Gives the handlers back if this guard held them (the last one to go removes them).
    ~ProcessorFaultGuard();
    ProcessorFaultGuard(const ProcessorFaultGuard&) = delete;
    ProcessorFaultGuard& operator=(const ProcessorFaultGuard&) = delete;

    // transform->ProcessInput(0, sample, 0) under the guard.
    GuardedInputResult ProcessInput(IMFTransform* transform, IMFSample* sample);

  private:
    bool m_holdsHandlers = false;
};

}  // namespace Quorlen::Proc::Codec::MediaFoundation
