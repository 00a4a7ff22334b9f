// The processor-fault guard: the Windows exception codes per fault signal, real faults caught
// inside the guarded call, faults elsewhere going where they would go without the guard, and
// what stays installed between calls and after the last guard.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "Platform/Extensions.h"
#include "Proc/Codecs/MediaFoundation/ProcessorFaultGuard.h"

namespace Quorlen::Proc::Codec::MediaFoundation {
namespace {

using Microsoft::WRL::ComPtr;

// The sanitizers put checks of their own into such code, and one of those could report the access
// before the processor faults. Leaving them out lets the real signal happen, and noinline keeps
// the uninstrumented body from being merged into an instrumented caller.
#define NO_SANITIZE __attribute__((noinline, no_sanitize("address", "undefined")))

NO_SANITIZE void WriteThroughNullPointer() {
    // Being volatile, the address is read at run time, so the compiler cannot see that the write
    // goes to null and drop or rewrite it as undefined behaviour.
    static volatile std::uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
}

// A page mapped past the end of an empty file: reading it is a bus error.
volatile char* g_pastTheEnd = nullptr;

NO_SANITIZE void ReadPastTheEndOfAMappedFile() {
    // The volatile read has to be carried out although its value is not used; g_pastTheEnd must
    // point into a live MappedPastTheEnd first.
    volatile char value = *g_pastTheEnd;
    (void)value;
}

// Maps one read-only page of a memory file whose length is still zero. The mapping itself
// succeeds, but no byte of the file stands behind the page, so a read gives SIGBUS and not the
// SIGSEGV of an unmapped address.
struct MappedPastTheEnd {
    MappedPastTheEnd() {
        const int file = memfd_create("fault-guard", 0);
        if (file >= 0) {
            memory = mmap(nullptr, size, PROT_READ, MAP_SHARED, file, 0);
            // The mapping keeps the file alive by itself, so the descriptor is not needed any
            // longer.
            close(file);
        }
    }
    ~MappedPastTheEnd() {
        // When memfd_create or mmap failed, memory is still MAP_FAILED and there is nothing to
        // unmap; the test checks for the same value before it reads.
        if (memory != MAP_FAILED) {
            munmap(memory, size);
        }
    }
    // The default initialisers of size and memory run before the constructor's body, which relies
    // on both.
    std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* memory = MAP_FAILED;
};

NO_SANITIZE void ExecuteAnIllegalInstruction() {
    // On x86 this becomes the ud2 instruction, which raises SIGILL.
    __builtin_trap();
}

#if defined(__x86_64__) || defined(__i386__)
NO_SANITIZE void DivideByZero() {
    // Divides edx:eax = 0:1 by ecx = 0. It is written in assembly because a division by zero in
    // C++ is undefined and might be folded away. It exists for x86 only, where idivl raises
    // SIGFPE; other processors may simply give a result.
    asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::
                     : "eax", "ecx", "edx");
}
#endif

// A transform whose ProcessInput runs a given action and answers S_OK; every other method is
// not implemented.
class ActionTransform final : public Platform::ComObject<IMFTransform> {
  public:
    static ComPtr<ActionTransform> Create(std::function<void()> action) {
        ComPtr<ActionTransform> transform;
        // Attach adds no reference, so the one the new object starts with passes to the returned
        // pointer and the object goes when the last ComPtr does.
        transform.Attach(new ActionTransform(std::move(action)));
        return transform;
    }

    STDMETHODIMP ProcessInput(DWORD, IMFSample*, DWORD) override {
        // The action runs on the calling thread, inside the guarded call. If it faults or throws,
        // the S_OK below is not reached, so a result of S_OK also shows that the action ran to its
        // end.
        m_action();
        return S_OK;
    }

    STDMETHODIMP GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    STDMETHODIMP DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    STDMETHODIMP SetInputType(DWORD, IMFMediaType*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP SetOutputType(DWORD, IMFMediaType*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER*, DWORD*) override {
        return E_NOTIMPL;
    }

  private:
    explicit ActionTransform(std::function<void()> action) : m_action(std::move(action)) {}
    std::function<void()> m_action;
};

struct sigaction CurrentAction(int signal) {
    struct sigaction action {};
    // A null new action makes sigaction a pure query that changes nothing. The struct keyword is
    // needed wherever the type is meant, because the function has the same name.
    sigaction(signal, nullptr, &action);
    return action;
}

// The handler function an action runs, whichever kind it is.
void* HandlerOf(const struct sigaction& action) {
    // Both kinds of handler may share storage in the structure, and SA_SIGINFO tells which member
    // is the valid one. As void pointers the two kinds can be compared with each other.
    return action.sa_flags & SA_SIGINFO ? reinterpret_cast<void*>(action.sa_sigaction)
                                        : reinterpret_cast<void*>(action.sa_handler);
}

bool IsBlocked(int signal) {
    sigset_t mask;
    // With a null set the first argument is ignored and the calling thread's mask is only read.
    // Called from a signal handler, it therefore sees the signals that are blocked while that
    // handler runs.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

// Checks the mapping alone, with no signal raised. The SI_TKILL rows stand for signals sent by
// raise, whose code names no cause: the mapping then falls back on one code for the signal, so
// SIGFPE with SI_TKILL gives 0xC0000090, the same as FPE_FLTINV.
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
    // SIGINT is not a fault of the processor, so it has no exception code.
    EXPECT_FALSE(ExceptionCodeOfSignal(SIGINT, 0).has_value());
}

TEST(ProcessorFaultGuard, RealFaultsInsideTheCallBecomeExceptionCodes) {
    struct Case {
        const char* name;
        void (*fault)();
        int signal;
        uint32_t exceptionCode;
    };
    const Case cases[] = {
        {"null write", WriteThroughNullPointer, SIGSEGV, 0xC0000005u},
        {"mapped page past the end of the file", ReadPastTheEndOfAMappedFile, SIGBUS, 0xC0000006u},
        {"illegal instruction", ExecuteAnIllegalInstruction, SIGILL, 0xC000001Du},
#if defined(__x86_64__) || defined(__i386__)
        {"integer division by zero", DivideByZero, SIGFPE, 0xC0000094u},
#endif
        {"raise(SIGSEGV)", [] { raise(SIGSEGV); }, SIGSEGV, 0xC0000005u},
        {"raise(SIGBUS)", [] { raise(SIGBUS); }, SIGBUS, 0xC0000006u},
        {"raise(SIGILL)", [] { raise(SIGILL); }, SIGILL, 0xC000001Du},
    };
    // Must outlive the loop below, since the bus error case reads through the global pointer into
    // this page.
    const MappedPastTheEnd mapped;
    ASSERT_NE(mapped.memory, MAP_FAILED);
    g_pastTheEnd = static_cast<volatile char*>(mapped.memory);
    ProcessorFaultGuard guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Twice: the first fault must leave the signal unblocked for the second to be caught.
        for (int round = 0; round < 2; ++round) {
            // The temporary ComPtr lives until the end of the full expression, so the raw pointer
            // from Get stays valid for the whole call.
            const auto result = guard.ProcessInput(ActionTransform::Create(c.fault).Get(), nullptr);
            ASSERT_TRUE(result.exceptionCode.has_value());
            EXPECT_EQ(*result.exceptionCode, c.exceptionCode);
            // A signal is normally blocked while its handler runs. If it stayed blocked after the
            // fault was caught, the next real fault of that kind would kill the process instead of
            // reaching the handler.
            EXPECT_FALSE(IsBlocked(c.signal));
        }
    }
    // The same guard after all those faults: a call without one must report its own HRESULT and no
    // exception code left over from before.
    const auto clean = guard.ProcessInput(ActionTransform::Create([] {}).Get(), nullptr);
    EXPECT_FALSE(clean.exceptionCode.has_value());
    EXPECT_EQ(clean.hr, S_OK);
}

// A handler that sits before the guard's, with a wider mask of its own, and passes faults on to
// the action it replaced (as a sanitizer's handler does).
struct sigaction g_chained[4];

void ChainingHandler(int signal, siginfo_t* info, void* context) {
    // The indexes follow the order of kSignals in the test below: 0 for SIGSEGV, 1 for SIGBUS, 2
    // for SIGILL and 3 for SIGFPE.
    const int index = signal == SIGSEGV ? 0 : signal == SIGBUS ? 1 : signal == SIGILL ? 2 : 3;
    // Calls the three-argument form without looking at the flags, which is why the test first
    // asserts SA_SIGINFO for each saved action. The guard's handler then runs under this handler's
    // wider mask, not under the one it was installed with.
    g_chained[index].sa_sigaction(signal, info, context);
}

TEST(ProcessorFaultGuard, AfterAFaultTheMaskIsTheOneTheCallBeganWith) {
    constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
    // The signal mask belongs to a thread, so a thread of its own keeps the blocked signals away
    // from the other tests.
    std::thread([&] {
        ProcessorFaultGuard guard;
        // A call without a fault puts the guard's handlers in place, so that the loop below has
        // them to wrap.
        ASSERT_EQ(guard.ProcessInput(ActionTransform::Create([] {}).Get(), nullptr).hr, S_OK);
        struct sigaction chaining {};
        chaining.sa_sigaction = ChainingHandler;
        chaining.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&chaining.sa_mask);
        // These two are blocked in addition to the signal being handled. A mask restored by
        // unblocking just the caught signal would leave SIGUSR1 blocked, and the comparison below
        // would find it.
        sigaddset(&chaining.sa_mask, SIGUSR1);
        sigaddset(&chaining.sa_mask, SIGSEGV);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(sigaction(kSignals[i], &chaining, &g_chained[i]), 0);
            ASSERT_TRUE(g_chained[i].sa_flags & SA_SIGINFO) << "the guard's handler";
        }
        // Blocked by the caller before the call: stays blocked after the fault.
        sigset_t callers;
        sigemptyset(&callers);
        sigaddset(&callers, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &callers, nullptr);
        sigset_t before;
        // Taken after SIGUSR2 was blocked, so the comparison fails both when the guard leaves a
        // signal blocked and when it clears the whole mask.
        pthread_sigmask(SIG_SETMASK, nullptr, &before);
        // The order matters. The illegal instruction is handled with SIGSEGV blocked through the
        // chaining mask; if that were not undone, the null write that follows would kill the
        // process.
        for (const auto fault :
             {WriteThroughNullPointer, ExecuteAnIllegalInstruction, WriteThroughNullPointer}) {
            const auto result = guard.ProcessInput(ActionTransform::Create(fault).Get(), nullptr);
            EXPECT_TRUE(result.exceptionCode.has_value());
            sigset_t after;
            pthread_sigmask(SIG_SETMASK, nullptr, &after);
            for (int s = 1; s < NSIG; ++s) {
                EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << "signal " << s;
            }
        }
        for (int i = 0; i < 4; ++i) {
            // The guard's handlers go back before the guard is destroyed at the end of the lambda,
            // because the last guard leaves a handler that is not its own in place.
            sigaction(kSignals[i], &g_chained[i], nullptr);
        }
        pthread_sigmask(SIG_UNBLOCK, &callers, nullptr);
    }).join();
}

TEST(ProcessorFaultGuard, HandlersAndSignalStackStayInstalledBetweenCalls) {
    constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
    // A thread of its own, so that no earlier test set its signal stack.
    std::thread([&] {
        struct sigaction before[4];
        for (int i = 0; i < 4; ++i) {
            before[i] = CurrentAction(kSignals[i]);
        }
        stack_t stackBefore{};
        sigaltstack(nullptr, &stackBefore);
        {
            ProcessorFaultGuard guard;
            stack_t stackInside{};
            // The action asks for the signal stack from within the call, so stackInside holds what
            // a fault at that point would have found.
            const auto transform =
                ActionTransform::Create([&] { sigaltstack(nullptr, &stackInside); });
            struct sigaction installed[4];
            for (int call = 0; call < 3; ++call) {
                SCOPED_TRACE(call);
                ASSERT_EQ(guard.ProcessInput(transform.Get(), nullptr).hr, S_OK);
                EXPECT_FALSE(stackInside.ss_flags & SS_DISABLE) << "the call has a signal stack";
                // The thread may have a signal stack already, for example from a sanitizer's
                // runtime. Then the guard has to keep that one and not put its own in its place.
                if (!(stackBefore.ss_flags & SS_DISABLE)) {
                    EXPECT_EQ(stackInside.ss_sp, stackBefore.ss_sp) << "the thread's own stack";
                }
                stack_t stackAfter{};
                sigaltstack(nullptr, &stackAfter);
                // Nothing is taken down when the call returns: the stack seen afterwards is the
                // one seen inside.
                EXPECT_EQ(stackAfter.ss_sp, stackInside.ss_sp);
                EXPECT_EQ(stackAfter.ss_flags, stackInside.ss_flags);
                for (int i = 0; i < 4; ++i) {
                    const struct sigaction now = CurrentAction(kSignals[i]);
                    EXPECT_NE(HandlerOf(now), HandlerOf(before[i]));
                    // Call 0 records the installed actions; calls 1 and 2 must find the same
                    // handlers and flags.
                    if (call == 0) {
                        installed[i] = now;
                        continue;
                    }
                    EXPECT_EQ(HandlerOf(now), HandlerOf(installed[i])) << kSignals[i];
                    EXPECT_EQ(now.sa_flags, installed[i].sa_flags);
                }
            }
        }
        // The guard has been destroyed at the end of the block above, so the earlier handlers must
        // be back.
        for (int i = 0; i < 4; ++i) {
            const struct sigaction after = CurrentAction(kSignals[i]);
            EXPECT_EQ(HandlerOf(after), HandlerOf(before[i])) << "restored " << kSignals[i];
            // The C library adds its own restorer flag when an action is set again.
            EXPECT_EQ(after.sa_flags & (SA_SIGINFO | SA_ONSTACK | SA_NODEFER),
                      before[i].sa_flags & (SA_SIGINFO | SA_ONSTACK | SA_NODEFER));
        }
    }).join();
}

TEST(ProcessorFaultGuard, AThreadsOwnSignalStackIsUsed) {
    std::thread([] {
        static char memory[65536];
        stack_t own{};
        own.ss_sp = memory;
        own.ss_size = sizeof(memory);
        // Set before the guard exists, so the guard meets a thread that already has a signal
        // stack.
        ASSERT_EQ(sigaltstack(&own, nullptr), 0);
        ProcessorFaultGuard guard;
        const auto result =
            guard.ProcessInput(ActionTransform::Create(WriteThroughNullPointer).Get(), nullptr);
        EXPECT_TRUE(result.exceptionCode.has_value());
        stack_t after{};
        sigaltstack(nullptr, &after);
        // Checked after a real fault, not just a plain call: catching it must not have replaced or
        // disabled the thread's stack.
        EXPECT_EQ(after.ss_sp, memory);
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        sigaltstack(&disable, nullptr);
    }).join();
}

TEST(ProcessorFaultGuard, TheHandlersGoWithTheLastGuardUnlessSomebodyReplacedThem) {
    const struct sigaction before = CurrentAction(SIGSEGV);
    const auto transform = ActionTransform::Create([] {});
    auto first = std::make_unique<ProcessorFaultGuard>();
    auto second = std::make_unique<ProcessorFaultGuard>();
    // Signal handlers belong to the process, so both guards share one installation. Both make a
    // call, so that both have a part in it.
    first->ProcessInput(transform.Get(), nullptr);
    second->ProcessInput(transform.Get(), nullptr);
    const struct sigaction ours = CurrentAction(SIGSEGV);
    ASSERT_NE(HandlerOf(ours), HandlerOf(before));
    first.reset();
    // Destroying one of the two must not remove the handlers the other still relies on.
    EXPECT_EQ(HandlerOf(CurrentAction(SIGSEGV)), HandlerOf(ours)) << "a guard is left";
    second.reset();
    EXPECT_EQ(HandlerOf(CurrentAction(SIGSEGV)), HandlerOf(before));

    // Somebody installs a handler of theirs over ours; the last guard leaves it.
    struct sigaction theirs {};
    theirs.sa_handler = [](int) {};
    sigemptyset(&theirs.sa_mask);
    first = std::make_unique<ProcessorFaultGuard>();
    first->ProcessInput(transform.Get(), nullptr);
    // Receives the action that theirs displaces, which must be the guard's handler again; it is
    // also kept for putting that handler back further down.
    struct sigaction replaced {};
    ASSERT_EQ(sigaction(SIGSEGV, &theirs, &replaced), 0);
    EXPECT_EQ(HandlerOf(replaced), HandlerOf(ours));
    first.reset();
    EXPECT_EQ(HandlerOf(CurrentAction(SIGSEGV)), reinterpret_cast<void*>(theirs.sa_handler));

    // They put ours back; the next last guard then restores what was there before us.
    sigaction(SIGSEGV, &replaced, nullptr);
    // No guard exists here, yet the guard's handler is in place. If the new guard took it for the
    // previous handler, it would restore its own handler at the end, and the last expectation
    // would fail.
    first = std::make_unique<ProcessorFaultGuard>();
    first->ProcessInput(transform.Get(), nullptr);
    first.reset();
    EXPECT_EQ(HandlerOf(CurrentAction(SIGSEGV)), HandlerOf(before));
}

// Atomic because the handler can run on another thread than the one that checks the values, and
// because it runs in signal context.
std::atomic<int> g_forwardedSignal{0};
std::atomic<int> g_forwardedCode{0};
std::atomic<bool> g_maskApplied{false};

// Returns normally, which suits a signal sent by raise: execution goes on after it. After a real
// fault the same instruction would run again and fault again.
void RecordingAction(int signal, siginfo_t* info, void*) {
    g_forwardedSignal = signal;
    g_forwardedCode = info->si_code;
    // The tests name SIGUSR1 only in the mask of the recording action. Finding it blocked here
    // shows that the mask of the previous action was applied when the signal was passed on.
    g_maskApplied = IsBlocked(SIGUSR1);
}

void RecordingHandler(int signal) {
    g_forwardedSignal = signal;
    // A plain handler receives no siginfo, so there is no code to record.
    g_maskApplied = IsBlocked(SIGUSR1);
}

TEST(ProcessorFaultGuard, FaultsOutsideTheCallReachThePreviousHandler) {
    for (const bool withInfo : {true, false}) {
        SCOPED_TRACE(withInfo ? "SA_SIGINFO" : "plain handler");
        struct sigaction recording {};
        if (withInfo) {
            recording.sa_sigaction = RecordingAction;
            recording.sa_flags = SA_SIGINFO;
        } else {
            recording.sa_handler = RecordingHandler;
        }
        sigemptyset(&recording.sa_mask);
        sigaddset(&recording.sa_mask, SIGUSR1);
        struct sigaction original {};
        // Installed before the guard, so that the guard finds it as the previous handler.
        ASSERT_EQ(sigaction(SIGSEGV, &recording, &original), 0);
        {
            ProcessorFaultGuard guard;
            // A fault on another thread while this one is inside the guarded call.
            const auto transform =
                ActionTransform::Create([] { std::thread([] { raise(SIGSEGV); }).join(); });
            g_forwardedSignal = 0;
            g_forwardedCode = 0;
            g_maskApplied = false;
            // The action joins its thread, so the other thread's handler has finished before the
            // call returns. The call itself had no fault and reports no exception code, although
            // the signal arrived while it was running.
            const auto result = guard.ProcessInput(transform.Get(), nullptr);
            EXPECT_FALSE(result.exceptionCode.has_value());
            EXPECT_EQ(g_forwardedSignal, SIGSEGV);
            EXPECT_TRUE(g_maskApplied) << "the previous handler's mask";
            if (withInfo) {
                // raise sends the signal to its own thread, which gives SI_TKILL; seeing it here
                // shows that the original siginfo was passed on.
                EXPECT_EQ(g_forwardedCode, SI_TKILL);
            }
            // A fault on this thread outside the call.
            g_forwardedSignal = 0;
            g_maskApplied = false;
            // raise returns only after the handler has run, so the values can be checked at once.
            raise(SIGSEGV);
            EXPECT_EQ(g_forwardedSignal, SIGSEGV);
            EXPECT_TRUE(g_maskApplied);
        }
        // Comes after the guard's block has ended, so the guard has given the recording action
        // back before the original replaces it.
        sigaction(SIGSEGV, &original, nullptr);
    }
}

TEST(ProcessorFaultGuard, AfterACppExceptionFromTheCallAFaultOutsideItReachesThePreviousHandler) {
    struct sigaction recording {};
    recording.sa_handler = RecordingHandler;
    sigemptyset(&recording.sa_mask);
    struct sigaction original {};
    ASSERT_EQ(sigaction(SIGSEGV, &recording, &original), 0);
    {
        ProcessorFaultGuard guard;
        const auto throwing =
            ActionTransform::Create([] { throw std::runtime_error("from the transform"); });
        // The exception leaves ProcessInput without a normal return. The guard must still note
        // that the call is over, or the raise below would be counted as a fault inside a call
        // whose frame no longer exists.
        EXPECT_THROW(guard.ProcessInput(throwing.Get(), nullptr), std::runtime_error);
        g_forwardedSignal = 0;
        raise(SIGSEGV);
        EXPECT_EQ(g_forwardedSignal, SIGSEGV) << "taken as a fault of the call that is gone";
    }
    sigaction(SIGSEGV, &original, nullptr);
}

// In a child process: the previous disposition of SIGSEGV is `previous`, a guard holds the
// handlers, then `fault` runs outside the guarded call.
void FaultOutsideTheGuard(void (*previous)(int), void (*fault)()) {
    // The child is meant to die from a signal, and a core limit of zero keeps it from writing a
    // dump.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // Has to come before the guard's first call, which is when the current disposition is replaced
    // and kept as the previous one.
    std::signal(SIGSEGV, previous);
    ProcessorFaultGuard guard;
    guard.ProcessInput(ActionTransform::Create([] {}).Get(), nullptr);
    fault();
    // Reached only if the fault was survived, so exit code 0 means that the signal was ignored.
    // Ends the process without running destructors or exit handlers.
    std::_Exit(0);
}

TEST(ProcessorFaultGuardDeathTest, WithTheDefaultDispositionAFaultOutsideTheCallKills) {
    // The child starts the test program anew up to this statement instead of going on from a plain
    // fork, which is unreliable once threads have been used.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Death by the signal itself is required. Merely exiting with an error code would not do,
    // since a parent process could not see the fault from that.
    EXPECT_EXIT(FaultOutsideTheGuard(SIG_DFL, WriteThroughNullPointer),
                testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(FaultOutsideTheGuard(SIG_DFL, [] { raise(SIGSEGV); }),
                testing::KilledBySignal(SIGSEGV), "");
    // A fault of the processor cannot be ignored; a sent signal can.
    EXPECT_EXIT(FaultOutsideTheGuard(SIG_IGN, WriteThroughNullPointer),
                testing::KilledBySignal(SIGSEGV), "");
    // With SIG_IGN the sent signal has no effect: raise returns, the helper goes on to _Exit(0),
    // and that code is what is expected. The null write above cannot go on in this way, as its
    // instruction would fault again.
    EXPECT_EXIT(FaultOutsideTheGuard(SIG_IGN, [] { raise(SIGSEGV); }), testing::ExitedWithCode(0),
                "");
}

#if defined(QUORLEN_SANITIZE)
// The sanitizer's own handler was there first: it reports a fault outside the guarded call.
TEST(ProcessorFaultGuardDeathTest, TheSanitizerReportsAFaultOutsideTheCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The null write is not instrumented, so the report cannot come from a check in the code
    // itself. It has to come from the sanitizer's signal handler, which the guard's handler must
    // pass the fault on to.
    EXPECT_DEATH(
        {
            ProcessorFaultGuard guard;
            guard.ProcessInput(ActionTransform::Create([] {}).Get(), nullptr);
            WriteThroughNullPointer();
        },
        "AddressSanitizer: SEGV");
}
#endif

}  // namespace
}  // namespace Quorlen::Proc::Codec::MediaFoundation
