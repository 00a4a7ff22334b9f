// Runs one call into a decoder transform so that a processor fault inside it (an access
// violation, a bus error, an illegal instruction, an arithmetic fault) comes back as an exception
// code instead of ending the process. On Windows the driver would use structured exception
// handling around the call; here the faults are signals raised on the calling thread, caught with
// handlers installed for the duration of the call alone and left through siglongjmp.
//
// What the faulting call had in progress is abandoned: its locals are not destroyed and any lock
// it held stays held, as with structured exception handling. The guard is for turning a broken
// transform into an error report, not for going on with that transform as if nothing happened.
//
// Thread safe: each thread has its own jump target and signal stack; the process-wide handlers are
// installed by the first guarded call and restored by the last one that ends. A fault on a thread
// that is not inside a guarded call while handlers are installed goes to the previous handler.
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

// The Windows exception code of a fault signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE) with its
// si_code; nothing for other signals.
std::optional<uint32_t> ExceptionCodeOfSignal(int signal, int code);

struct GuardedInputResult {
    HRESULT hr = S_OK;
    // Set when the call faulted; hr is then meaningless.
    std::optional<uint32_t> exceptionCode;
};

// transform->ProcessInput(0, sample, 0) under the guard.
GuardedInputResult GuardedProcessInput(IMFTransform* transform, IMFSample* sample);

}  // namespace Quorlen::Proc::Codec::MediaFoundation
