// The ThreadSanitizer build drops the reports that lie wholly inside FFmpeg between its own threads
// (FFmpegReportFilter.cpp); these races, each in a child process, must still be reported (the
// runtime's exit code 66 and its report). The suite passing shows that the dropped kind goes.
#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

namespace {

constexpr int kTsanExitCode = 66;  // the runtime's default exit code after a report

// Both accesses are FFmpeg's (av_buffer_alloc's allocation, av_buffer_unref's release, the kind
// that frame threads show), on two threads of ours with no order between them that TSan can see:
// our misuse of FFmpeg, not FFmpeg's own hand-off.
void ReleaseOnAnotherThreadWithoutOrder() {
    std::atomic<AVBufferRef*> published{nullptr};
    std::thread allocating(
        [&] { published.store(av_buffer_alloc(64), std::memory_order_relaxed); });
    std::thread releasing([&] {
        AVBufferRef* buffer = nullptr;
        while ((buffer = published.load(std::memory_order_relaxed)) == nullptr) {
        }
        av_buffer_unref(&buffer);
    });
    allocating.join();
    releasing.join();
    std::exit(0);
}

int g_shared = 0;
std::atomic<bool> g_ranOffTheCaller{false};
std::thread::id g_caller;

int WriteShared(AVCodecContext*, void* arg) {
    if (std::this_thread::get_id() != g_caller) {
        g_ranOffTheCaller.store(true, std::memory_order_relaxed);
    }
    // Long enough for the jobs to overlap; no order between them.
    for (int i = 0; i < 1000; ++i) {
        g_shared = g_shared + *static_cast<int*>(arg);
    }
    return 0;
}

// Our code, run by libavcodec's slice threads (threads FFmpeg started) through the context's
// execute, writing one variable from several of them at once.
void OurCodeOnFFmpegsThreads() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (context == nullptr) {
        std::exit(2);
    }
    context->thread_count = 4;
    context->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(context, codec, nullptr) < 0 ||
        context->active_thread_type != FF_THREAD_SLICE) {
        std::exit(3);
    }
    g_caller = std::this_thread::get_id();
    int args[64];
    int results[64];
    for (int& arg : args) {
        arg = 1;
    }
    for (int attempt = 0; attempt < 100 && !g_ranOffTheCaller.load(); ++attempt) {
        context->execute(context, WriteShared, args, results, 64, sizeof(int));
    }
    const bool ranOffTheCaller = g_ranOffTheCaller.load();
    avcodec_free_context(&context);
    std::exit(ranOffTheCaller ? 0 : 4);
}

TEST(TsanFFmpegFilterDeathTest, RacesThatAreNotFFmpegsOwnAreStillReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Inside FFmpeg, but between two threads of ours.
    EXPECT_EXIT(ReleaseOnAnotherThreadWithoutOrder(), testing::ExitedWithCode(kTsanExitCode),
                "ThreadSanitizer: data race.*\n.*\n *#0 free.*\n *#1 av_buffer_unref");
    // On FFmpeg's threads, but made by our code.
    EXPECT_EXIT(OurCodeOnFFmpegsThreads(), testing::ExitedWithCode(kTsanExitCode),
                "ThreadSanitizer: data race.*\n.*\n *#0 WriteShared");
}

}  // namespace
