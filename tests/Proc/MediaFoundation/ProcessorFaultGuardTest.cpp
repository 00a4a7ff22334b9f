// The Windows exception codes the processor-fault guard reports for each fault signal.
#include <csignal>

#include <gtest/gtest.h>

#include "Proc/Codecs/MediaFoundation/ProcessorFaultGuard.h"

namespace Quorlen::Proc::Codec::MediaFoundation {
namespace {

TEST(ProcessorFaultGuard, MapsFaultSignalsToWindowsExceptionCodes) {
    struct Case {
        int signal;
        int code;
        uint32_t exceptionCode;
    };
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0xC0000005u},  // access violation
        {SIGSEGV, SEGV_ACCERR, 0xC0000005u},
        {SIGSEGV, SI_TKILL, 0xC0000005u},   // raised by the thread itself
        {SIGBUS, BUS_ADRALN, 0x80000002u},  // datatype misalignment
        {SIGBUS, BUS_ADRERR, 0xC0000006u},  // in-page error
        {SIGILL, ILL_ILLOPC, 0xC000001Du},  // illegal instruction
        {SIGILL, ILL_PRVOPC, 0xC0000096u},  // privileged instruction
        {SIGFPE, FPE_INTDIV, 0xC0000094u},  // integer divide by zero
        {SIGFPE, FPE_INTOVF, 0xC0000095u},  // integer overflow
        {SIGFPE, FPE_FLTDIV, 0xC000008Eu},  // float divide by zero
        {SIGFPE, FPE_FLTINV, 0xC0000090u},  // float invalid operation
        {SIGFPE, SI_TKILL, 0xC0000090u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << " code " << c.code);
        const auto code = ExceptionCodeOfSignal(c.signal, c.code);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, c.exceptionCode);
    }
    EXPECT_FALSE(ExceptionCodeOfSignal(SIGINT, 0).has_value());
}

}  // namespace
}  // namespace Quorlen::Proc::Codec::MediaFoundation
