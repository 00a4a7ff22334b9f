// The whole decoding road as a host uses it (the built plug-in loaded from its file, its creator
// for the stream's codec, the host's file source, the stream read to the end) against libavformat
// and libavcodec decoding the same file directly, with the same thread count and the same output
// conversion: audio to interleaved float through swresample, video by reference.
//
// Wall time per decode (UseRealTime), process CPU time per decode (libavcodec's threads do the
// work, so the benchmark's own CPU column, one thread's time, would mislead), items per second
// (pictures, or audio samples), and the peak resident memory of a fresh process that decodes the
// file once (this program run again with --memory-child), and the road's copies per item (items
// its decoder copied out of the transform's output instead of taking them by reference). A table
// of road/direct ratios follows the results (medians when --benchmark_repetitions is given).
//
// Longer streams than the fixtures are made at start with the ffmpeg program, into a temporary
// folder removed at exit; QUORLEN_BENCH_MEDIA=<folder> keeps them there for the next run.
//   DecodeRoadBench --benchmark_repetitions=5 --benchmark_filter=h264
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/Core/Property.h"
#include "Quorlen/Proc/IDataAudio.h"
#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/Proc/IDecoderCreator.h"
#include "Quorlen/Proc/IEffectFactory.h"
#include "Quorlen/Proc/IStream.h"
#include "Quorlen/Proc/PluginLoader.h"
#include "Quorlen/Proc/PluginRegistry.h"
#include "Quorlen/Proc/StreamRawFile.h"

namespace {

using Quorlen::Proc::MediaType;

struct Case {
    std::string name;  // "h264_720p"
    std::string path;
    MediaType type = MediaType::Video;
    bool hevc = false;
};

// What one decode produced; both roads must agree on it.
struct Output {
    int64_t items = 0;    // pictures, or blocks
    int64_t samples = 0;  // audio samples per channel
    // Items the road copied out of the transform's output (the decoder's "m_copies" statistic)
    // rather than taking them by reference; the direct side copies none.
    int64_t copies = 0;
};

// The first node named `key` anywhere in the tree, or null.
const Quorlen::Core::Property* FindStatistic(const Quorlen::Core::Property& tree,
                                             const std::string& key) {
    for (const Quorlen::Core::Property& child : tree.GetChildren()) {
        if (child.GetName() == key) {
            return &child;
        }
        if (const Quorlen::Core::Property* found = FindStatistic(child, key)) {
            return found;
        }
    }
    return nullptr;
}

// --- The road --------------------------------------------------------------------------------

// The plug-in and its registry, loaded once per process as a host does; the registry (holding
// the creators, whose code is in the plug-in) goes before the library.
class Plugin {
  public:
    static Plugin& Get() {
        static Plugin plugin;
        return plugin;
    }
    ~Plugin() {
        m_registry.reset();
        m_loader.reset();
    }
    Quorlen::Proc::PluginRegistry& Registry() { return *m_registry; }

  private:
    Plugin()
        : m_loader(std::make_unique<Quorlen::Proc::PluginLoader>(QUORLEN_PLUGIN_PATH)),
          m_registry(std::make_unique<Quorlen::Proc::PluginRegistry>()) {
        m_loader->Register(*m_registry);
    }
    std::unique_ptr<Quorlen::Proc::PluginLoader> m_loader;
    std::unique_ptr<Quorlen::Proc::PluginRegistry> m_registry;
};

Output DecodeRoad(const Case& c) {
    const boost::intrusive_ptr<Quorlen::Proc::IStreamRaw> raw =
        Quorlen::Proc::StreamRawFile::Create(c.path, c.type, 0);
    const std::string codecId = raw->GetFormatCodec()->GetCodecID();
    const auto creator = Plugin::Get().Registry().FindDecoderCreator(codecId, "");
    if (!creator) {
        throw std::runtime_error("no decoder registered for " + codecId);
    }
    const boost::intrusive_ptr<Quorlen::Proc::IStream> stream =
        creator->Create(raw, Quorlen::Proc::CreateEffectFactory("bench"));
    if (!stream) {
        throw std::runtime_error("the creator declined " + codecId);
    }
    stream->Initialize();
    Output out;
    while (const boost::intrusive_ptr<Quorlen::Proc::IData> data = stream->ReadBase()) {
        ++out.items;
        if (const auto* block = dynamic_cast<const Quorlen::Proc::IDataAudio*>(data.get())) {
            out.samples += block->GetSampleCount();
        }
    }
    const Quorlen::Core::Property statistics = stream->GetStatistic();
    const Quorlen::Core::Property* copies = FindStatistic(statistics, "m_copies");
    if (copies == nullptr || !std::holds_alternative<int64_t>(copies->GetValue())) {
        throw std::runtime_error("the decoder reports no copy count");
    }
    out.copies = std::get<int64_t>(copies->GetValue());
    return out;
}

// --- libavcodec directly ---------------------------------------------------------------------

struct Closer {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
    void operator()(AVFrame* p) const { av_frame_free(&p); }
    void operator()(SwrContext* p) const { swr_free(&p); }
};

// The thread count the platform's transforms get from the road: the decoders set
// CODECAPI_AVDecNumWorkerThreads (hardware threads, at most 8) for H.265 only; every other
// transform opens libavcodec with 0, its automatic count.
int RoadThreadCount(bool hevc) {
    return hevc ? std::min(static_cast<int>(std::thread::hardware_concurrency()), 8) : 0;
}

Output DecodeDirect(const Case& c) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, c.path.c_str(), nullptr, nullptr) < 0) {
        throw std::runtime_error("cannot open " + c.path);
    }
    std::unique_ptr<AVFormatContext, Closer> format(opened);
    if (avformat_find_stream_info(opened, nullptr) < 0) {
        throw std::runtime_error("no stream information in " + c.path);
    }
    const int index = av_find_best_stream(
        opened, c.type == MediaType::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, -1, -1,
        nullptr, 0);
    if (index < 0) {
        throw std::runtime_error("no such stream in " + c.path);
    }
    const AVStream* stream = opened->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, Closer> context(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(context.get(), stream->codecpar);
    context->pkt_timebase = stream->time_base;
    context->thread_count = RoadThreadCount(c.hevc);
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        throw std::runtime_error("cannot open the decoder for " + c.path);
    }
    std::unique_ptr<AVPacket, Closer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, Closer> frame(av_frame_alloc());
    std::unique_ptr<SwrContext, Closer> resampler;
    std::vector<float> pcm;  // reused, as the road reuses its output sample
    Output out;
    auto receive = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            ++out.items;
            if (c.type == MediaType::Audio) {
                if (!resampler) {
                    SwrContext* made = nullptr;
                    if (swr_alloc_set_opts2(&made, &frame->ch_layout, AV_SAMPLE_FMT_FLT,
                                            frame->sample_rate, &frame->ch_layout,
                                            static_cast<AVSampleFormat>(frame->format),
                                            frame->sample_rate, 0, nullptr) < 0 ||
                        swr_init(made) < 0) {
                        swr_free(&made);
                        throw std::runtime_error("cannot convert the samples of " + c.path);
                    }
                    resampler.reset(made);
                }
                pcm.resize(static_cast<size_t>(frame->nb_samples) * frame->ch_layout.nb_channels);
                uint8_t* target[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
                out.samples += swr_convert(resampler.get(), target, frame->nb_samples,
                                           const_cast<const uint8_t**>(frame->extended_data),
                                           frame->nb_samples);
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(opened, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(context.get(), packet.get());
            receive();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(context.get(), nullptr);
    receive();
    return out;
}

// --- Measurements ----------------------------------------------------------------------------

double ProcessCpuSeconds() {
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A line "VmHWM:   1234 kB" of /proc/self/status, in KiB; -1 when missing.
long StatusKib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':') {
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
        }
    }
    return -1;
}

struct Peak {
    double peakMib = 0;    // the process's peak resident set
    double growthMib = 0;  // the peak less the resident set at the child's start
    bool ok = false;
};

// This program run again, in a process of its own, decoding the case once: the peak memory of a
// fresh process, without what earlier cases left in this one's heap.
Peak MeasurePeak(const Case& c, bool road) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return {};
    }
    const std::string type = c.type == MediaType::Video ? "video" : "audio";
    const std::string hevc = c.hevc ? "1" : "0";
    const char* argv[] = {
        "DecodeRoadBench", "--memory-child", road ? "road" : "direct", type.c_str(), hevc.c_str(),
        c.path.c_str(),    nullptr};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, size_t(n));
    }
    close(pipeFds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return {};
    }
    long peak = -1;
    long start = -1;
    if (std::sscanf(text.c_str(), "peak %ld start %ld", &peak, &start) != 2 || peak < 0) {
        return {};
    }
    return {double(peak) / 1024, double(peak - start) / 1024, true};
}

int MemoryChild(char** argv) {
    const long start = StatusKib("VmRSS");
    Case c;
    c.type = std::strcmp(argv[1], "video") == 0 ? MediaType::Video : MediaType::Audio;
    c.hevc = std::strcmp(argv[2], "1") == 0;
    c.path = argv[3];
    try {
        if (std::strcmp(argv[0], "road") == 0) {
            DecodeRoad(c);
        } else {
            DecodeDirect(c);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "memory child: %s\n", e.what());
        return 1;
    }
    std::printf("peak %ld start %ld\n", StatusKib("VmHWM"), start);
    return 0;
}

void Run(benchmark::State& state, const Case& c, bool road) {
    // One peak per case and side for the whole run: it hardly varies, and costs a decode.
    static std::map<std::string, Peak> peaks;
    const std::string key = c.name + (road ? "/road" : "/direct");
    if (peaks.count(key) == 0) {
        peaks[key] = MeasurePeak(c, road);
    }
    Output out;
    double cpu = 0;
    try {
        if (road) {
            Plugin::Get();  // loaded once per process, outside the timing
        }
        for (auto _ : state) {
            const double before = ProcessCpuSeconds();
            out = road ? DecodeRoad(c) : DecodeDirect(c);
            cpu += ProcessCpuSeconds() - before;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) *
                            (c.type == MediaType::Video ? out.items : out.samples));
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
    state.counters[c.type == MediaType::Video ? "frames" : "samples"] =
        double(c.type == MediaType::Video ? out.items : out.samples);
    state.counters["copies_per_item"] = out.items > 0 ? double(out.copies) / double(out.items) : 0;
    const Peak& peak = peaks[key];
    if (peak.ok) {
        state.counters["peak_MiB"] = peak.peakMib;
        state.counters["growth_MiB"] = peak.growthMib;
    }
}

// --- Media -----------------------------------------------------------------------------------

struct MediaFolder {
    std::filesystem::path path;
    bool temporary = false;
    ~MediaFolder() {
        if (temporary && !path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

// Makes `name` in the folder with the ffmpeg program unless it is there; "" on failure.
std::string Generate(const MediaFolder& folder, const std::string& name,
                     const std::string& arguments) {
    const std::filesystem::path target = folder.path / name;
    if (std::filesystem::exists(target)) {
        return target.string();
    }
    const std::filesystem::path partial = folder.path / ("partial_" + name);
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments +
                                " '" + partial.string() + "'";
    std::fprintf(stderr, "making %s\n", name.c_str());
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not make %s; its cases are left out\n", name.c_str());
        return "";
    }
    std::filesystem::rename(partial, target);
    return target.string();
}

std::vector<Case> Cases(const MediaFolder& media) {
    const std::string fixtures = std::string(QUORLEN_FIXTURES_DIR) + "/media/";
    const std::string video720 = "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=10 ";
    const std::string video1080 = "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 ";
    const std::string tone =
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=120 "
        "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=120 "
        "-filter_complex '[0:a][1:a]amerge=inputs=2' ";
    std::vector<Case> cases = {
        {"h264_fixture", fixtures + "h264_aac.mp4", MediaType::Video, false},
        {"h264_720p", Generate(media, "h264_720p.mp4", video720 + "-c:v libx264 -pix_fmt yuv420p"),
         MediaType::Video, false},
        {"hevc_fixture", fixtures + "hevc.mkv", MediaType::Video, true},
        {"hevc_720p",
         Generate(media, "hevc_720p.mkv",
                  video720 + "-c:v libx265 -preset fast -x265-params log-level=error "
                             "-pix_fmt yuv420p"),
         MediaType::Video, true},
        {"aac_fixture", fixtures + "aac_stereo.aac", MediaType::Audio, false},
        {"aac_120s", Generate(media, "aac_120s.aac", tone + "-c:a aac -b:a 128k"), MediaType::Audio,
         false},
        {"mp3_fixture", fixtures + "mp3_stereo.mp3", MediaType::Audio, false},
        {"mp3_120s", Generate(media, "mp3_120s.mp3", tone + "-c:a libmp3lame -b:a 192k"),
         MediaType::Audio, false},
        {"aac_latm_120s",
         Generate(media, "aac_latm_120s.latm", tone + "-c:a aac -b:a 128k -f latm"),
         MediaType::Audio, false},
        {"mp2_120s", Generate(media, "mp2_120s.mp2", tone + "-c:a mp2 -b:a 192k"), MediaType::Audio,
         false},
        {"ac3_120s", Generate(media, "ac3_120s.ac3", tone + "-c:a ac3 -b:a 192k"), MediaType::Audio,
         false},
        {"flac_120s", Generate(media, "flac_120s.flac", tone + "-c:a flac"), MediaType::Audio,
         false},
        {"opus_120s", Generate(media, "opus_120s.opus", tone + "-c:a libopus -b:a 128k"),
         MediaType::Audio, false},
        {"vorbis_120s", Generate(media, "vorbis_120s.ogg", tone + "-c:a libvorbis -q:a 4"),
         MediaType::Audio, false},
        {"h264_1080p",
         Generate(media, "h264_1080p.mp4", video1080 + "-c:v libx264 -pix_fmt yuv420p"),
         MediaType::Video, false},
        {"hevc_1080p",
         Generate(media, "hevc_1080p.mkv",
                  video1080 + "-c:v libx265 -preset fast -x265-params log-level=error "
                              "-pix_fmt yuv420p"),
         MediaType::Video, true},
    };
    cases.erase(
        std::remove_if(cases.begin(), cases.end(), [](const Case& c) { return c.path.empty(); }),
        cases.end());
    return cases;
}

// --- Ratio table -----------------------------------------------------------------------------

// The console output, then road/direct for each case: wall time, CPU time and peak memory
// (medians when there are repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || !(single || median)) {
                continue;
            }
            m_medians = m_medians || median;
            // "h264_720p/road/real_time" -> case "h264_720p", side "road"
            const std::string name = run.run_name.function_name;
            const size_t slash = name.find('/');
            if (slash == std::string::npos) {
                continue;
            }
            Figures& figures = m_figures[name.substr(0, slash)][name.substr(slash + 1)];
            figures.real = run.GetAdjustedRealTime();
            const auto counter = [&](const char* key) {
                const auto found = run.counters.find(key);
                return found == run.counters.end() ? 0.0 : double(found->second.value);
            };
            figures.cpu = counter("cpu_ms");
            figures.peak = counter("peak_MiB");
            figures.growth = counter("growth_MiB");
            figures.copies = counter("copies_per_item");
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::FILE* out = stdout;
        std::fprintf(out, "\nroad / direct%s\n", m_medians ? " (medians of the repetitions)" : "");
        std::fprintf(out, "%-14s %7s %7s %7s %7s   %10s %10s %10s %10s %8s\n", "case", "wall",
                     "cpu", "peak", "growth", "road ms", "direct ms", "road cpu", "direct cpu",
                     "copies");
        for (const auto& [name, sides] : m_figures) {
            const auto road = sides.find("road");
            const auto direct = sides.find("direct");
            if (road == sides.end() || direct == sides.end()) {
                continue;
            }
            const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
            const Figures& a = road->second;
            const Figures& b = direct->second;
            std::fprintf(out, "%-14s %7.3f %7.3f %7.3f %7.3f   %10.2f %10.2f %10.2f %10.2f %8.3f\n",
                         name.c_str(), ratio(a.real, b.real), ratio(a.cpu, b.cpu),
                         ratio(a.peak, b.peak), ratio(a.growth, b.growth), a.real, b.real, a.cpu,
                         b.cpu, a.copies);
        }
    }

  private:
    struct Figures {
        double real = 0;
        double cpu = 0;
        double peak = 0;
        double growth = 0;
        double copies = 0;  // the road's copies per item
    };
    std::map<std::string, std::map<std::string, Figures>> m_figures;
    bool m_medians = false;
};

// The value of --name=value on the command line, or "" when absent.
std::string Flag(int argc, char** argv, const std::string& name) {
    const std::string prefix = "--" + name + "=";
    std::string value;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            value = argv[i] + prefix.size();
        }
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    if (argc == 6 && std::strcmp(argv[1], "--memory-child") == 0) {
        return MemoryChild(argv + 2);
    }
    // Read before Initialize takes the benchmark flags off the command line.
    const std::string format = Flag(argc, argv, "benchmark_format");
    const std::string color = Flag(argc, argv, "benchmark_color");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    MediaFolder media;
    if (const char* kept = std::getenv("QUORLEN_BENCH_MEDIA")) {
        media.path = kept;
        std::filesystem::create_directories(media.path);
    } else {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorlen_bench_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        media.path = pattern;
        media.temporary = true;
    }
    // Each case's two sides side by side, so that a ratio is read from neighbouring lines.
    for (const Case& c : Cases(media)) {
        for (const bool road : {true, false}) {
            benchmark::RegisterBenchmark((c.name + (road ? "/road" : "/direct")).c_str(), Run, c,
                                         road)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    if (format.empty() || format == "console") {
        RatioReporter reporter(color == "true" || color == "yes" || color == "1" ||
                               ((color.empty() || color == "auto") && isatty(STDOUT_FILENO)));
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
