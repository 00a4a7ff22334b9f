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
// The benchmark library's runs of one side after the other are no measure of a few per cent on
// a shared machine, so after them each selected case is decoded again in adjacent pairs (road
// and direct in random order within a pair, after a few warm-up pairs): the ratio of the two
// decodes' processor time (CLOCK_PROCESS_CPUTIME_ID, every thread of the process) per pair, and
// the median and quartiles of those ratios, are added to the table (console output only, the
// other formats print the benchmark library's runs alone). Options of this program:
//   --pairs=N          pairs per case (default 21; 0 leaves the paired runs out)
//   --warmup_pairs=N   pairs run first and not counted (default 2)
//   --pin=CPU          the whole process on that one processor
//   --cases=SET        "standard" (default: fixtures, 10 s video, 120 s audio), "long" (600 s
//                      audio of every codec, whose blocks outweigh the start), or "all"
//
// Longer streams than the fixtures are made at start with the ffmpeg program, into a temporary
// folder removed at exit; QUORLEN_BENCH_MEDIA=<folder> keeps them there for the next run.
//   DecodeRoadBench --benchmark_repetitions=5 --benchmark_filter=h264
//   DecodeRoadBench --cases=long --pin=5 --pairs=31 --benchmark_filter=aac
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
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
#include <random>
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

double CpuSeconds(clockid_t clock) {
    timespec now = {};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
    return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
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

// Which cases a run takes (--cases).
enum class CaseSet { Standard, Long, All };

// The stereo audio streams of every codec, `seconds` long, made with the same recipe whatever the
// length; named "<codec>_<seconds>s".
void AddAudioCases(const MediaFolder& media, int seconds, std::vector<Case>& cases) {
    const std::string length = std::to_string(seconds);
    const std::string sine = "-f lavfi -i sine=sample_rate=48000:duration=" + length;
    const std::string tone = sine + ":frequency=440 " + sine + ":frequency=660 " +
                             "-filter_complex '[0:a][1:a]amerge=inputs=2' ";
    const struct {
        const char* codec;
        const char* extension;
        const char* encoder;
    } codecs[] = {
        {"aac", ".aac", "-c:a aac -b:a 128k"},
        {"mp3", ".mp3", "-c:a libmp3lame -b:a 192k"},
        {"aac_latm", ".latm", "-c:a aac -b:a 128k -f latm"},
        {"mp2", ".mp2", "-c:a mp2 -b:a 192k"},
        {"ac3", ".ac3", "-c:a ac3 -b:a 192k"},
        {"flac", ".flac", "-c:a flac"},
        {"opus", ".opus", "-c:a libopus -b:a 128k"},
        {"vorbis", ".ogg", "-c:a libvorbis -q:a 4"},
    };
    for (const auto& codec : codecs) {
        const std::string name = std::string(codec.codec) + "_" + length + "s";
        cases.push_back({name, Generate(media, name + codec.extension, tone + codec.encoder),
                         MediaType::Audio, false});
    }
}

std::vector<Case> Cases(const MediaFolder& media, CaseSet set) {
    const std::string fixtures = std::string(QUORLEN_FIXTURES_DIR) + "/media/";
    const std::string video720 = "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=10 ";
    const std::string video1080 = "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 ";
    const std::string x265 = "-c:v libx265 -preset fast -x265-params log-level=error ";
    std::vector<Case> cases;
    if (set != CaseSet::Long) {
        cases = {
            {"h264_fixture", fixtures + "h264_aac.mp4", MediaType::Video, false},
            {"h264_720p",
             Generate(media, "h264_720p.mp4", video720 + "-c:v libx264 -pix_fmt yuv420p"),
             MediaType::Video, false},
            {"hevc_fixture", fixtures + "hevc.mkv", MediaType::Video, true},
            {"hevc_720p", Generate(media, "hevc_720p.mkv", video720 + x265 + "-pix_fmt yuv420p"),
             MediaType::Video, true},
            {"aac_fixture", fixtures + "aac_stereo.aac", MediaType::Audio, false},
            {"mp3_fixture", fixtures + "mp3_stereo.mp3", MediaType::Audio, false},
        };
        AddAudioCases(media, 120, cases);
        cases.push_back(
            {"h264_1080p",
             Generate(media, "h264_1080p.mp4", video1080 + "-c:v libx264 -pix_fmt yuv420p"),
             MediaType::Video, false});
        cases.push_back({"hevc_1080p",
                         Generate(media, "hevc_1080p.mkv", video1080 + x265 + "-pix_fmt yuv420p"),
                         MediaType::Video, true});
    }
    if (set != CaseSet::Standard) {
        AddAudioCases(media, 600, cases);
    }
    cases.erase(
        std::remove_if(cases.begin(), cases.end(), [](const Case& c) { return c.path.empty(); }),
        cases.end());
    return cases;
}

// --- Paired runs -----------------------------------------------------------------------------

struct PairOptions {
    int pairs = 21;
    int warmup = 2;
    int pin = -1;  // the processor the process runs on, or -1 for any
};

// Road against direct in adjacent pairs: processor time ratios and their spread.
struct PairFigures {
    int pairs = 0;
    double median = 0;  // of the per-pair ratios road/direct
    double q1 = 0;
    double q3 = 0;
    double min = 0;
    double max = 0;
    double roadMs = 0;    // median processor time of one decode
    double directMs = 0;  // the same for the direct side
    // The share of the road's processor time spent on the calling thread (1 when it alone
    // works): says whether the thread's clock would have measured the same.
    double roadOwnThread = 0;
};

// The q-quantile of sorted values, linearly interpolated.
double Quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) {
        return 0;
    }
    const double position = q * double(sorted.size() - 1);
    const size_t below = size_t(position);
    const size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (position - double(below));
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return Quantile(values, 0.5);
}

PairFigures MeasurePairs(const Case& c, const PairOptions& options, std::mt19937& random) {
    Plugin::Get();  // loaded before the first pair, outside the timing
    struct Sample {
        double process = 0;
        double thread = 0;
    };
    const auto decode = [&](bool road) {
        const double process = ProcessCpuSeconds();
        const double thread = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        road ? DecodeRoad(c) : DecodeDirect(c);
        return Sample{ProcessCpuSeconds() - process, CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread};
    };
    std::vector<double> ratios;
    std::vector<double> roadMs;
    std::vector<double> directMs;
    double roadProcess = 0;
    double roadThread = 0;
    std::bernoulli_distribution roadFirst(0.5);
    for (int i = 0; i < options.warmup + options.pairs; ++i) {
        Sample road;
        Sample direct;
        if (roadFirst(random)) {
            road = decode(true);
            direct = decode(false);
        } else {
            direct = decode(false);
            road = decode(true);
        }
        if (i < options.warmup || direct.process <= 0) {
            continue;
        }
        ratios.push_back(road.process / direct.process);
        roadMs.push_back(road.process * 1e3);
        directMs.push_back(direct.process * 1e3);
        roadProcess += road.process;
        roadThread += road.thread;
    }
    PairFigures figures;
    if (ratios.empty()) {
        return figures;
    }
    std::sort(ratios.begin(), ratios.end());
    figures.pairs = int(ratios.size());
    figures.median = Quantile(ratios, 0.5);
    figures.q1 = Quantile(ratios, 0.25);
    figures.q3 = Quantile(ratios, 0.75);
    figures.min = ratios.front();
    figures.max = ratios.back();
    figures.roadMs = Median(roadMs);
    figures.directMs = Median(directMs);
    figures.roadOwnThread = roadProcess > 0 ? roadThread / roadProcess : 0;
    return figures;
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

    // The cases both of whose sides ran without error.
    std::vector<std::string> CompleteCases() const {
        std::vector<std::string> names;
        for (const auto& [name, sides] : m_figures) {
            if (sides.count("road") != 0 && sides.count("direct") != 0) {
                names.push_back(name);
            }
        }
        return names;
    }

    // The table of ratios; a case's paired figures, when it has them, in the columns after the
    // road's copies per item.
    void PrintTable(const std::map<std::string, PairFigures>& paired, const PairOptions& options,
                    unsigned seed) const {
        std::FILE* out = stdout;
        std::fprintf(out, "\nroad / direct%s\n", m_medians ? " (medians of the repetitions)" : "");
        if (!paired.empty()) {
            std::fprintf(out,
                         "pairs: processor time of the whole process per decode "
                         "(CLOCK_PROCESS_CPUTIME_ID), road and direct in adjacent pairs in random "
                         "order (seed %u), %d warm-up pairs not counted, %s; \"pair cpu\" is the "
                         "median of the per-pair ratios, q1 and q3 their quartiles, min and max "
                         "their extremes, \"road ms\" and \"direct ms\" the medians of one "
                         "decode's processor time, \"own\" the share of the road's time on the "
                         "calling thread\n",
                         seed, options.warmup,
                         options.pin >= 0
                             ? ("pinned to processor " + std::to_string(options.pin)).c_str()
                             : "not pinned");
        }
        std::fprintf(out, "%-14s %7s %7s %7s %7s   %10s %10s %10s %10s %8s", "case", "wall", "cpu",
                     "peak", "growth", "road ms", "direct ms", "road cpu", "direct cpu", "copies");
        if (!paired.empty()) {
            std::fprintf(out, "   %5s %8s %7s %7s %7s %7s %9s %9s %5s", "pairs", "pair cpu", "q1",
                         "q3", "min", "max", "road ms", "direct ms", "own");
        }
        std::fprintf(out, "\n");
        for (const auto& [name, sides] : m_figures) {
            const auto road = sides.find("road");
            const auto direct = sides.find("direct");
            if (road == sides.end() || direct == sides.end()) {
                continue;
            }
            const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
            const Figures& a = road->second;
            const Figures& b = direct->second;
            std::fprintf(out, "%-14s %7.3f %7.3f %7.3f %7.3f   %10.2f %10.2f %10.2f %10.2f %8.3f",
                         name.c_str(), ratio(a.real, b.real), ratio(a.cpu, b.cpu),
                         ratio(a.peak, b.peak), ratio(a.growth, b.growth), a.real, b.real, a.cpu,
                         b.cpu, a.copies);
            const auto pairs = paired.find(name);
            if (pairs != paired.end() && pairs->second.pairs > 0) {
                const PairFigures& p = pairs->second;
                std::fprintf(out, "   %5d %8.3f %7.3f %7.3f %7.3f %7.3f %9.2f %9.2f %5.3f", p.pairs,
                             p.median, p.q1, p.q3, p.min, p.max, p.roadMs, p.directMs,
                             p.roadOwnThread);
            }
            std::fprintf(out, "\n");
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

// Flag's value, the flag taken off the command line (the benchmark library refuses flags it does
// not know).
std::string TakeFlag(int& argc, char** argv, const std::string& name) {
    const std::string value = Flag(argc, argv, name);
    const std::string prefix = "--" + name + "=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0) {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return value;
}

// A whole number of at least `least` in `text`, or `fallback` when `text` is empty; throws when
// it is not such a number.
int Count(const std::string& text, const char* name, int least, int fallback) {
    if (text.empty()) {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < least || value > 1000000) {
        throw std::invalid_argument(std::string("--") + name +
                                    " wants a whole number of at least " + std::to_string(least) +
                                    ", not \"" + text + "\"");
    }
    return int(value);
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    if (argc == 6 && std::strcmp(argv[1], "--memory-child") == 0) {
        return MemoryChild(argv + 2);
    }
    PairOptions pairOptions;
    CaseSet caseSet = CaseSet::Standard;
    try {
        pairOptions.pairs = Count(TakeFlag(argc, argv, "pairs"), "pairs", 0, pairOptions.pairs);
        pairOptions.warmup =
            Count(TakeFlag(argc, argv, "warmup_pairs"), "warmup_pairs", 0, pairOptions.warmup);
        pairOptions.pin = Count(TakeFlag(argc, argv, "pin"), "pin", 0, -1);
        const std::string set = TakeFlag(argc, argv, "cases");
        if (set == "long") {
            caseSet = CaseSet::Long;
        } else if (set == "all") {
            caseSet = CaseSet::All;
        } else if (!set.empty() && set != "standard") {
            throw std::invalid_argument("--cases is standard, long or all, not \"" + set + "\"");
        }
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (pairOptions.pin >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(pairOptions.pin, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) {
            std::perror("sched_setaffinity");
            return 1;
        }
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
    const std::vector<Case> cases = Cases(media, caseSet);
    // Each case's two sides side by side, so that a ratio is read from neighbouring lines.
    for (const Case& c : cases) {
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
        // The paired runs take the cases the filter selected and that decoded without error.
        const unsigned seed = std::random_device()();
        std::mt19937 random(seed);
        std::map<std::string, PairFigures> paired;
        for (const std::string& name :
             pairOptions.pairs > 0 ? reporter.CompleteCases() : std::vector<std::string>()) {
            const auto c = std::find_if(cases.begin(), cases.end(),
                                        [&](const Case& each) { return each.name == name; });
            if (c == cases.end()) {
                continue;
            }
            std::fprintf(stderr, "pairs: %s\n", name.c_str());
            try {
                paired[name] = MeasurePairs(*c, pairOptions, random);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "pairs of %s: %s\n", name.c_str(), e.what());
            }
        }
        reporter.PrintTable(paired, pairOptions, seed);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
