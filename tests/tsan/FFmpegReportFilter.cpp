// Linked into every program of a ThreadSanitizer build (-DQUORLEN_TSAN=ON): drops the data race
// reports that lie wholly inside FFmpeg's libraries, between the threads FFmpeg starts itself
// (libavcodec's frame and slice threads, and those of libdav1d, the AV1 decoder library that
// libavcodec drives) and the thread that called into it.
//
// Why: FFmpeg's libraries are not instrumented. TSan sees their memory only through the calls it
// intercepts (malloc, free, memset, memcpy, mutexes), and none of their C11 atomics. A frame
// thread hands a decoded picture to the calling thread through an atomic state, and the last
// av_buffer_unref of a buffer frees it after an atomic decrement; so TSan takes FFmpeg's own
// allocations on a frame thread and its frees or memsets on the calling thread for races. These
// are FFmpeg's own hand-offs, which nothing in this project can annotate (the release side runs
// inside FFmpeg's threads).
//
// Why not a suppressions file: an entry of one matches any frame of either access, or of either
// thread's creation stack, and TSan then suppresses every later report that shows the matched
// frame, unasked. An entry naming FFmpeg's libraries or functions would therefore also hide a
// race between this project's code and FFmpeg's threads (say, a packet buffer reused while a frame
// thread still copies it), or between two of our threads inside the same FFmpeg call. This
// filter asks for both conditions at once instead.
//
// The rule, for a report of the kind "data-race": every access in it was made by FFmpeg's code
// (the first frame below TSan's own interceptor frames lies in libavcodec, libavutil, libavformat,
// libswresample, libswscale or libdav1d), and at least one of the accessing threads was started by
// FFmpeg (the first frame below pthread_create in its creation stack lies there too). Anything else
// is reported as usual: an access made by our code, or a race inside FFmpeg between two threads of
// ours (which would be our misuse of FFmpeg). QUORLEN_TSAN_FFMPEG_REPORTS=1 in the environment
// shows the filtered reports as well.
//
// The hook is TSan's OnReport, which the runtime calls for each report before printing it (with
// whether a suppression matched) and lets a program replace; the report is read through the
// runtime's public __tsan_get_report_* functions. Should a runtime not call it, the reports come
// out as they are and the suite fails: nothing is hidden then.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Declared here because the compiler's sanitizer headers do not declare them; exported by
// libtsan.
extern "C" {
int __tsan_get_report_data(void* report, const char** description, int* count, int* stackCount,
                           int* mopCount, int* locCount, int* mutexCount, int* threadCount,
                           int* uniqueTidCount, void** sleepTrace, unsigned long traceSize);
int __tsan_get_report_mop(void* report, unsigned long index, int* tid, void** address, int* size,
                          int* write, int* atomic, void** trace, unsigned long traceSize);
int __tsan_get_report_thread(void* report, unsigned long index, int* tid, uint64_t* osId,
                             int* running, const char** name, int* parentTid, void** trace,
                             unsigned long traceSize);
}

namespace {

constexpr unsigned long kTraceSize = 64;

// Runs inside the runtime's report, so uninstrumented: our own accesses here must not be checked.
#define QUORLEN_UNCHECKED __attribute__((no_sanitize("thread")))

QUORLEN_UNCHECKED bool NameStartsWith(const char* path, const char* prefix) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

enum class Owner { Runtime, FFmpeg, Other };

QUORLEN_UNCHECKED Owner OwnerOf(void* pc) {
    Dl_info info{};
    if (pc == nullptr || dladdr(pc, &info) == 0 || info.dli_fname == nullptr) {
        return Owner::Other;
    }
    if (NameStartsWith(info.dli_fname, "libtsan.so")) {
        return Owner::Runtime;
    }
    for (const char* library : {"libavcodec.so", "libavutil.so", "libavformat.so",
                                "libswresample.so", "libswscale.so", "libdav1d.so"}) {
        if (NameStartsWith(info.dli_fname, library)) {
            return Owner::FFmpeg;
        }
    }
    return Owner::Other;
}

// Whether the first frame of a stack below the runtime's own lies in FFmpeg.
QUORLEN_UNCHECKED bool MadeByFFmpeg(void* const* trace) {
    for (unsigned long i = 0; i < kTraceSize && trace[i] != nullptr; ++i) {
        const Owner owner = OwnerOf(trace[i]);
        if (owner != Owner::Runtime) {
            return owner == Owner::FFmpeg;
        }
    }
    return false;
}

QUORLEN_UNCHECKED bool StartedByFFmpeg(void* report, int threadCount, int tid) {
    for (int i = 0; i < threadCount; ++i) {
        void* trace[kTraceSize] = {};
        int id = -1;
        uint64_t osId = 0;
        int running = 0;
        const char* name = nullptr;
        int parent = 0;
        if (__tsan_get_report_thread(report, static_cast<unsigned long>(i), &id, &osId, &running,
                                     &name, &parent, trace, kTraceSize) &&
            id == tid) {
            return MadeByFFmpeg(trace);
        }
    }
    return false;
}

QUORLEN_UNCHECKED bool WhollyInsideFFmpeg(void* report) {
    const char* description = nullptr;
    int count = 0, stacks = 0, mops = 0, locations = 0, mutexes = 0, threads = 0, tids = 0;
    void* sleepTrace[1] = {};
    if (!__tsan_get_report_data(report, &description, &count, &stacks, &mops, &locations, &mutexes,
                                &threads, &tids, sleepTrace, 1) ||
        description == nullptr || std::strcmp(description, "data-race") != 0 || mops == 0) {
        return false;
    }
    bool fromFFmpegThread = false;
    for (int i = 0; i < mops; ++i) {
        void* trace[kTraceSize] = {};
        int tid = -1;
        void* address = nullptr;
        int size = 0, write = 0, atomic = 0;
        if (!__tsan_get_report_mop(report, static_cast<unsigned long>(i), &tid, &address, &size,
                                   &write, &atomic, trace, kTraceSize) ||
            !MadeByFFmpeg(trace)) {
            return false;
        }
        fromFFmpegThread = fromFFmpegThread || StartedByFFmpeg(report, threads, tid);
    }
    return fromFFmpegThread;
}

}  // namespace

namespace __tsan {
struct ReportDesc;

QUORLEN_UNCHECKED bool OnReport(const ReportDesc* report, bool suppressed) {
    const char* showAll = std::getenv("QUORLEN_TSAN_FFMPEG_REPORTS");
    if (suppressed || (showAll != nullptr && std::strcmp(showAll, "1") == 0)) {
        return suppressed;
    }
    return WhollyInsideFFmpeg(const_cast<ReportDesc*>(report));
}
}  // namespace __tsan
