// The platform's decoder transforms against libavcodec decoding the same packets directly, with
// the same thread count: the transform should cost only a few percent more. Provided samples
// (the picture by reference) and the caller's samples (one copy per picture) are measured apart.
//   TransformBench --benchmark_filter=h264
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Platform/Extensions.h"
#include "Platform/Transforms/DecoderTransforms.h"
#include "Platform/Transforms/FrameBuffer.h"

using Microsoft::WRL::ComPtr;

namespace {

// Copies are shallow: the struct has no destructor, so a copy shares the same parameters and
// packets. A null parameters pointer means no video stream could be loaded, and both benchmarks
// test it before decoding.
struct Packets {
    AVCodecParameters* parameters = nullptr;
    std::vector<AVPacket*> packets;  // pts and duration in 100 ns
};

// Demuxed once per fixture and kept for the whole run.
const Packets& Load(const std::string& fixture) {
    // The returned reference points into this vector, and loading a new fixture may move its
    // elements. Each benchmark therefore loads once and is done with the reference before the next
    // one starts.
    static std::vector<std::pair<std::string, Packets>> cache;
    for (const auto& [name, packets] : cache) {
        if (name == fixture) {
            return packets;
        }
    }
    Packets result;
    AVFormatContext* format = nullptr;
    const std::string path = std::string(QUORLEN_FIXTURES_DIR) + "/media/" + fixture;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) == 0 &&
        avformat_find_stream_info(format, nullptr) >= 0) {
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index >= 0) {
            const AVStream* stream = format->streams[index];
            // The stream's own parameters belong to the format context, which is closed below, so
            // the cache needs its own copy.
            result.parameters = avcodec_parameters_alloc();
            avcodec_parameters_copy(result.parameters, stream->codecpar);
            AVPacket* packet = av_packet_alloc();
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == index) {
                    // Rescaled before cloning so that the stored packet carries the new times:
                    // with a time base of 1/1000, a pts of 40 becomes 400000.
                    av_packet_rescale_ts(packet, stream->time_base, {1, 10000000});
                    // The clone holds its own reference to the data, so unreferencing the loop's
                    // packet leaves it valid.
                    result.packets.push_back(av_packet_clone(packet));
                }
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
        }
    }
    avformat_close_input(&format);
    // A failed load is cached too, with null parameters, so later runs of that fixture skip
    // without opening the file again.
    cache.emplace_back(fixture, result);
    return cache.back().second;
}

// libavcodec's threads do the work, so the benchmark's CPU column (this thread's time) would
// mislead; the process's CPU time per decode is reported as cpu_ms.
double ProcessCpuSeconds() {
    timespec now = {};
    // This clock sums the time of all threads in the process: four threads busy for 10 ms add
    // about 40 ms.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

GUID SubtypeOf(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_H264:
            return MFVideoFormat_H264;
        case AV_CODEC_ID_HEVC:
            return MFVideoFormat_HEVC;
        case AV_CODEC_ID_VP9:
            return MFVideoFormat_VP90;
        default:
            return GUID_NULL;
    }
}

// Any codec not listed falls through to "vp9", whereas SubtypeOf gives GUID_NULL for one it does
// not know. A new codec needs a case in both.
const char* KeyOf(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_H264:
            return "h264";
        case AV_CODEC_ID_HEVC:
            return "hevc";
        default:
            return "vp9";
    }
}

// Each iteration opens a new decoder, feeds it the whole stream and drains it, so set-up and
// teardown are inside the timing, as they are in Transform.
void Libavcodec(benchmark::State& state, const std::string& fixture) {
    const Packets& input = Load(fixture);
    if (input.parameters == nullptr) {
        state.SkipWithError("fixture not found");
        return;
    }
    AVFrame* frame = av_frame_alloc();
    int64_t frames = 0;
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(input.parameters->codec_id);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context, input.parameters);
        context->pkt_timebase = {1, 10000000};
        context->thread_count = int(state.range(0));
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        avcodec_open2(context, codec, nullptr);
        for (AVPacket* packet : input.packets) {
            avcodec_send_packet(context, packet);
            // Taking pictures until none is ready leaves the decoder able to accept the next
            // packet.
            while (avcodec_receive_frame(context, frame) == 0) {
                ++frames;
                av_frame_unref(frame);
            }
        }
        // A null packet starts draining. Pictures held back for reordering or by frame threads
        // come out only now, and without this the frame count would fall short.
        avcodec_send_packet(context, nullptr);
        while (avcodec_receive_frame(context, frame) == 0) {
            ++frames;
            av_frame_unref(frame);
        }
        avcodec_free_context(&context);
    }
    // kAvgIterations divides the total by the iterations: 0.6 s of CPU time over 3 iterations is
    // reported as 200.
    state.counters["cpu_ms"] = benchmark::Counter((ProcessCpuSeconds() - cpuStart) * 1e3,
                                                  benchmark::Counter::kAvgIterations);
    av_frame_free(&frame);
    // kIsRate divides by elapsed time, which is wall time under UseRealTime: 900 pictures in 1.5 s
    // show as 600 per second.
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void Transform(benchmark::State& state, const std::string& fixture, bool callerSamples) {
    const Packets& input = Load(fixture);
    // The platform is started only once the fixture is known to exist, so this early return leaves
    // no successful MFStartup unmatched.
    if (input.parameters == nullptr || FAILED(MFStartup(MF_VERSION))) {
        state.SkipWithError("fixture or platform missing");
        return;
    }
    const AVCodecParameters& par = *input.parameters;
    int64_t frames = 0;
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        ComPtr<IMFTransform> transform;
        CoCreateInstance(Platform::Transforms::GetDecoderClassId(KeyOf(par.codec_id)), nullptr,
                         CLSCTX_INPROC_SERVER, IID_IMFTransform,
                         reinterpret_cast<void**>(transform.GetAddressOf()));
        ComPtr<IMFAttributes> settings;
        transform->GetAttributes(settings.GetAddressOf());
        // The same argument sets thread_count in Libavcodec, so rows with equal arguments compare
        // like with like.
        settings->SetUINT32(CODECAPI_AVDecNumWorkerThreads, UINT32(state.range(0)));
        settings->SetUINT32(PLATFORM_MFT_WRITE_TO_CALLER_SAMPLES, callerSamples ? 1 : 0);
        ComPtr<IMFMediaType> type;
        MFCreateMediaType(type.GetAddressOf());
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, SubtypeOf(par.codec_id));
        MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, par.width, par.height);
        if (par.extradata_size > 0) {
            type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, par.extradata, par.extradata_size);
        }
        ComPtr<IMFMediaType> output;
        // A transform that refuses the stream would otherwise look fast.
        if (!transform || FAILED(transform->SetInputType(0, type.Get(), 0)) ||
            FAILED(transform->GetOutputAvailableType(0, 0, output.GetAddressOf())) ||
            FAILED(transform->SetOutputType(0, output.Get(), 0))) {
            state.SkipWithError("the transform refused the stream");
            // Leaves by break, not return, so that MFShutdown below still runs.
            break;
        }
        MFT_OUTPUT_STREAM_INFO info = {};
        transform->GetOutputStreamInfo(0, &info);
        // Stays null for provided samples, so ProcessOutput receives no sample and the transform
        // supplies one. Otherwise this single sample is reused for every picture, each overwriting
        // the last.
        ComPtr<IMFSample> callerSample;
        if (callerSamples) {
            ComPtr<IMFMediaBuffer> buffer;
            MFCreateSample(callerSample.GetAddressOf());
            MFCreateMemoryBuffer(info.cbSize, buffer.GetAddressOf());
            callerSample->AddBuffer(buffer.Get());
        }
        // Runs until ProcessOutput returns anything but S_OK, normally the request for more input.
        auto pull = [&] {
            for (;;) {
                MFT_OUTPUT_DATA_BUFFER data = {};
                data.pSample = callerSample.Get();
                DWORD status = 0;
                if (transform->ProcessOutput(0, 1, &data, &status) != S_OK) {
                    return;
                }
                ++frames;
                // A provided sample arrives with a reference that the caller must release. The
                // caller's own sample belongs to callerSample, and releasing it here would free it
                // too early.
                if (!callerSamples) {
                    data.pSample->Release();
                }
            }
        };
        for (const AVPacket* packet : input.packets) {
            ComPtr<IMFSample> sample;
            ComPtr<IMFMediaBuffer> buffer;
            MFCreateSample(sample.GetAddressOf());
            MFCreateMemoryBuffer(DWORD(packet->size), buffer.GetAddressOf());
            BYTE* bytes = nullptr;
            buffer->Lock(&bytes, nullptr, nullptr);
            std::memcpy(bytes, packet->data, size_t(packet->size));
            buffer->Unlock();
            // A new memory buffer has a current length of 0, so without this the sample would
            // appear empty.
            buffer->SetCurrentLength(DWORD(packet->size));
            sample->AddBuffer(buffer.Get());
            // Media Foundation times are in 100 ns units, which Load has already converted to.
            sample->SetSampleTime(packet->pts);
            if (FAILED(transform->ProcessInput(0, sample.Get(), 0))) {
                state.SkipWithError("ProcessInput failed");
                break;
            }
            pull();
        }
        // The counterpart of the null packet in Libavcodec: the pictures still held become
        // available to the last pull.
        transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
        pull();
    }
    state.counters["cpu_ms"] = benchmark::Counter((ProcessCpuSeconds() - cpuStart) * 1e3,
                                                  benchmark::Counter::kAvgIterations);
    // The interface pointers are local to the loop body, so they are released before the platform
    // shuts down.
    MFShutdown();
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

// Three fixtures, three ways of decoding and two thread counts give 18 runs; a filter of h264
// selects six. Wall time is used because the decoding happens largely on other threads.
void Register() {
    for (const char* fixture : {"h264.h264", "hevc.mkv", "vp9.webm"}) {
        const std::string name = fixture;
        benchmark::RegisterBenchmark(("libavcodec/" + name).c_str(), Libavcodec, name)
            ->Arg(1)
            ->Arg(4)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("transform_provided/" + name).c_str(), Transform, name, false)
            ->Arg(1)
            ->Arg(4)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("transform_caller/" + name).c_str(), Transform, name, true)
            ->Arg(1)
            ->Arg(4)
            ->UseRealTime();
    }
}

}  // namespace

// Registration has to come before RunSpecifiedBenchmarks, which runs what is registered by then
// and matches the filter that Initialize read.
int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
