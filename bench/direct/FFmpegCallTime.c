// A library to preload (LD_PRELOAD) into qdecode or DirectDecode: it times the calls the process
// makes into FFmpeg's reading, decoding and conversion functions, and at exit writes how much of
// the process's time went into them and how much was spent outside them. The part outside is
// what the program itself costs beside libavformat, libavcodec and swresample; comparing it
// between the road and the direct program leaves out the decoders' own time, which is the same
// on both sides and the noisiest part of a whole-process timing.
//
// The span starts at this library's constructor (after the dynamic loader has mapped and
// relocated the start-up libraries) and ends at its destructor. Times are read from the
// time-stamp counter on x86-64 (calibrated against CLOCK_MONOTONIC over the same span) and from
// CLOCK_MONOTONIC elsewhere. The line goes to the file named by FFMPEG_CALL_TIME_OUT (appended)
// or else to standard error:
//   ffmpeg-call-time: span_ms=... in_ffmpeg_ms=... outside_ms=... read_ms=... (N) send_ms=...
//   (N) receive_ms=... (N) convert_ms=... (N)
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#if defined(__x86_64__)
#include <x86intrin.h>
static inline uint64_t Ticks(void) {
    return __rdtsc();
}
#else
static inline uint64_t Ticks(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}
#endif

enum { kRead, kSend, kReceive, kConvert, kCalls };
static const char* const kNames[kCalls] = {"read", "send", "receive", "convert"};
static uint64_t g_ticks[kCalls];
static uint64_t g_count[kCalls];
static uint64_t g_startTicks;
static struct timespec g_start;

static double Seconds(const struct timespec* t) {
    return (double)t->tv_sec + t->tv_nsec * 1e-9;
}

__attribute__((constructor)) static void Begin(void) {
    clock_gettime(CLOCK_MONOTONIC, &g_start);
    g_startTicks = Ticks();
}

__attribute__((destructor)) static void End(void) {
    const uint64_t spanTicks = Ticks() - g_startTicks;
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double spanMs = (Seconds(&end) - Seconds(&g_start)) * 1e3;
    const double msPerTick = spanTicks > 0 ? spanMs / (double)spanTicks : 0.0;
    uint64_t inside = 0;
    for (int i = 0; i < kCalls; ++i) {
        inside += g_ticks[i];
    }
    FILE* out = stderr;
    const char* path = getenv("FFMPEG_CALL_TIME_OUT");
    FILE* file = path != NULL && path[0] != '\0' ? fopen(path, "a") : NULL;
    if (file != NULL) {
        out = file;
    }
    fprintf(out, "ffmpeg-call-time: span_ms=%.3f in_ffmpeg_ms=%.3f outside_ms=%.3f", spanMs,
            (double)inside * msPerTick, (double)(spanTicks - inside) * msPerTick);
    for (int i = 0; i < kCalls; ++i) {
        fprintf(out, " %s_ms=%.3f (%llu)", kNames[i], (double)g_ticks[i] * msPerTick,
                (unsigned long long)g_count[i]);
    }
    fputc('\n', out);
    if (file != NULL) {
        fclose(file);
    }
}

// The real function, looked up once; a process without it never calls the wrapper.
static void* Next(const char* name) {
    void* real = dlsym(RTLD_NEXT, name);
    if (real == NULL) {
        fprintf(stderr, "ffmpeg-call-time: %s not found\n", name);
        abort();
    }
    return real;
}

// Opaque here: the wrappers only pass them on.
struct AVFormatContext;
struct AVPacket;
struct AVCodecContext;
struct AVFrame;
struct SwrContext;

#define TIMED(call, index)                  \
    do {                                    \
        const uint64_t before = Ticks();    \
        const int result = (call);          \
        g_ticks[index] += Ticks() - before; \
        ++g_count[index];                   \
        return result;                      \
    } while (0)

int av_read_frame(struct AVFormatContext* context, struct AVPacket* packet) {
    static int (*real)(struct AVFormatContext*, struct AVPacket*);
    if (real == NULL) {
        real = (int (*)(struct AVFormatContext*, struct AVPacket*))Next("av_read_frame");
    }
    TIMED(real(context, packet), kRead);
}

int avcodec_send_packet(struct AVCodecContext* context, const struct AVPacket* packet) {
    static int (*real)(struct AVCodecContext*, const struct AVPacket*);
    if (real == NULL) {
        real = (int (*)(struct AVCodecContext*, const struct AVPacket*))Next("avcodec_send_packet");
    }
    TIMED(real(context, packet), kSend);
}

int avcodec_receive_frame(struct AVCodecContext* context, struct AVFrame* frame) {
    static int (*real)(struct AVCodecContext*, struct AVFrame*);
    if (real == NULL) {
        real = (int (*)(struct AVCodecContext*, struct AVFrame*))Next("avcodec_receive_frame");
    }
    TIMED(real(context, frame), kReceive);
}

int swr_convert(struct SwrContext* context, uint8_t** out, int outCount, const uint8_t** in,
                int inCount) {
    static int (*real)(struct SwrContext*, uint8_t**, int, const uint8_t**, int);
    if (real == NULL) {
        real =
            (int (*)(struct SwrContext*, uint8_t**, int, const uint8_t**, int))Next("swr_convert");
    }
    TIMED(real(context, out, outCount, in, inCount), kConvert);
}
