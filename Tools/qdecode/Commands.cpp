#include "qdecode/Commands.h"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"
#include "Quorlen/Proc/IDataAudio.h"
#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/Proc/IEffectFactory.h"
#include "Quorlen/Proc/IStreamAudio.h"
#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/Proc/IStreamVideo.h"
#include "Quorlen/Throw.h"
#include "qdecode/Json.h"
#include "qdecode/MediaFile.h"
#include "qdecode/Progress.h"
#include "qdecode/Timeline.h"
#include "qdecode/Writers.h"

namespace Quorlen::Tools {

using Proc::MediaType;

void RunList(PluginSession& session, std::ostream& report, bool json) {
    if (json) {
        report << ListJson(session.GetRegistry()).dump(2) << '\n';
        return;
    }
    const auto creators = session.GetRegistry().GetDecoderCreators();
    report << "creators (" << creators.size() << "):\n";
    for (const auto& creator : creators) {
        report << "  " << creator->GetId() << "  " << creator->GetImplName()
               << (creator->IsAutoSelectable() ? "" : "  (on request only)") << '\n';
    }
    const auto possible = session.GetRegistry().GetPossibleDecoders();
    report << "possible decoders (" << possible.size() << "):\n";
    for (const auto& decoder : possible) {
        report << "  " << Proc::ToString(decoder.mediaType) << "  " << decoder.implName << "  "
               << decoder.name << '\n';
    }
}

namespace {

std::string FirstLineOf(const char* text) {
    std::string line = text != nullptr ? text : "";
    line.resize(std::min(line.size(), line.find('\n')));
    return line.empty() ? "unknown error" : line;
}

DecoderCheck CheckDecoder(PluginSession& session, const std::string& path,
                          const StreamFacts& facts) {
    DecoderCheck check;
    boost::intrusive_ptr<Proc::IDecoderCreator> creator;
    try {
        creator = session.FindCreator(facts.entry.codecId);
    } catch (const std::exception& e) {
        check.refusal = FirstLineOf(e.what());
        return check;
    }
    check.implementation = creator->GetImplName();
    try {
        const boost::intrusive_ptr<Proc::IStream> stream = creator->Create(
            CreateDescribedStream(path, facts), Proc::CreateEffectFactory("qdecode"));
        if (!stream) {
            check.refusal = "the decoder declined the stream";
            return check;
        }
        stream->Initialize();
        check.decodes = true;
    } catch (const std::exception& e) {
        check.refusal = FirstLineOf(e.what());
        // The line names the file already.
        if (check.refusal.rfind(path + ": ", 0) == 0) {
            check.refusal.erase(0, path.size() + 2);
        }
    }
    return check;
}

}  // namespace

void RunInfo(const Options& options, std::ostream& report) {
    RunInfo(options, nullptr, report);
}

void RunInfo(const Options& options, PluginSession* session, std::ostream& report) {
    FileFacts facts = GatherFileFacts(options.file);
    if (session != nullptr) {
        for (StreamFacts& stream : facts.streams) {
            if (stream.format) {
                stream.decoder = CheckDecoder(*session, options.file, stream);
            }
        }
    }
    if (options.json) {
        report << InfoJson(facts).dump(2) << '\n';
        return;
    }
    report << options.file << ": " << facts.streams.size() << " stream"
           << (facts.streams.size() == 1 ? "" : "s");
    if (!facts.container.empty()) {
        report << "; container " << facts.container;
    }
    if (facts.containerStart != Proc::NO_TIME) {
        report << "; starts at " << DurationText(facts.containerStart) << " of its clock";
    }
    report << '\n';
    for (const StreamFacts& stream : facts.streams) {
        report << "  " << FormatStreamLine(stream) << '\n';
    }
}

bool DataGoesToStandardOutput(const Options& options) {
    return ResolveOutputFormat(options) != OutputFormat::Null &&
           (options.outPath.empty() || options.outPath == "-");
}

namespace {

// Whether the item ends at or before `limit` (never for NO_TIME, or an item without a time).
bool EndsBy(int64_t time, int64_t duration, int64_t limit) {
    int64_t end = 0;
    return limit != Proc::NO_TIME && time != Proc::NO_TIME && duration != Proc::NO_TIME &&
           duration >= 0 && !__builtin_add_overflow(time, duration, &end) && end <= limit;
}

// The stream to decode and how the command line names it.
struct Choice {
    MediaType type = MediaType::Unknown;
    int index = 0;
    boost::intrusive_ptr<Proc::IStreamRaw> raw;
};

// The stream --video or --audio names, else the first video, else the first audio stream; the
// file is opened once, since a named pipe or standard input can be read only once.
Choice OpenChosenStream(const Options& options) {
    if (options.videoIndex) {
        return {MediaType::Video, *options.videoIndex,
                OpenStream(options.file, MediaType::Video, *options.videoIndex)};
    }
    if (options.audioIndex) {
        return {MediaType::Audio, *options.audioIndex,
                OpenStream(options.file, MediaType::Audio, *options.audioIndex)};
    }
    const boost::intrusive_ptr<Proc::IStreamRaw> raw =
        Proc::StreamRawFile::CreateDefault(options.file);
    return {raw->GetMediaType(), 0, raw};
}

}  // namespace

void RunDecode(const Options& options, PluginSession& session, std::ostream& report) {
    const Choice choice = OpenChosenStream(options);
    const OutputFormat outputFormat = ResolveOutputFormat(options);
    // Refused before anything is decoded; the writers check again item by item.
    if (outputFormat == OutputFormat::Y4m && choice.type != MediaType::Video) {
        QUORLEN_THROW(Quorlen::Exception,
                      "the y4m format cannot hold audio (choose another --format)");
    }
    if (outputFormat == OutputFormat::Wav && choice.type != MediaType::Audio) {
        QUORLEN_THROW(Quorlen::Exception,
                      "the wav format cannot hold video (choose another --format)");
    }
    if (outputFormat == OutputFormat::Png && choice.type != MediaType::Video) {
        QUORLEN_THROW(Quorlen::Exception,
                      "the png format cannot hold audio (choose another --format)");
    }
    const boost::intrusive_ptr<Proc::IStreamRaw>& raw = choice.raw;
    const boost::intrusive_ptr<Conf::IFormatCodec> format = raw->GetFormatCodec();
    if (!format || !format->ExistsCodecID()) {
        QUORLEN_THROW(Quorlen::Exception, options.file + ": the stream has no known codec");
    }
    const std::string codecId = format->GetCodecID();
    const boost::intrusive_ptr<Proc::IDecoderCreator> creator = session.FindCreator(codecId);
    // A decoder that cannot be opened for what the stream lacks says so itself, naming the file
    // and the stream (the file source gives them).
    const boost::intrusive_ptr<Proc::IStream> stream =
        creator->Create(raw, Proc::CreateEffectFactory("qdecode"));
    if (stream) {
        stream->Initialize();
    }
    if (!stream) {
        QUORLEN_THROW(Quorlen::Exception, "the decoder for '" + codecId + "' declined the stream");
    }

    boost::rational<int64_t> frameRate(0, 1);
    boost::rational<int64_t> sampleAspectRatio(0, 1);
    if (const auto* video = dynamic_cast<const Conf::IFormatCodecVideo*>(format.get())) {
        frameRate = video->GetFrameRate();
        sampleAspectRatio = video->GetSampleAspectRatio();
    }
    std::optional<OutputFile> out;
    // PNG files are made one a picture by the writer itself.
    if (outputFormat != OutputFormat::Null && outputFormat != OutputFormat::Png) {
        out.emplace(options.outPath);
    }
    const std::unique_ptr<ItemWriter> writer =
        outputFormat == OutputFormat::Png
            ? CreatePngWriter(options.outPath)
            : CreateWriter(outputFormat, out ? &*out : nullptr, frameRate, sampleAspectRatio);

    nlohmann::json document;
    if (options.json) {
        document["file"] = options.file;
        document["stream"] = {{"media_type", Proc::ToString(choice.type)},
                              {"type_index", choice.index},
                              {"codec", codecId}};
        document["output"] = {
            {"format", ToString(outputFormat)},
            {"path", outputFormat == OutputFormat::Null ? nlohmann::json(nullptr)
                                                        : nlohmann::json(options.outPath)}};
    }

    // Items that end at or before it are not written: the stream hands out video from the key
    // frame before the target, and the user asked for what is shown at the target.
    int64_t writeFrom = Proc::NO_TIME;
    if (options.seekSeconds) {
        const auto position = static_cast<int64_t>(std::llround(*options.seekSeconds * 1e6));
        stream->Seek(position, stream);
        const bool landed = stream->CheckSeek();
        if (options.json) {
            document["seek"] = {{"target_us", position},
                                {"check", landed},
                                {"position_us", TimeJson(stream->GetSeekPosition())}};
        } else {
            report << "seek: target=" << position << " check=" << (landed ? "true" : "false")
                   << " position=" << TimeText(stream->GetSeekPosition()) << '\n';
        }
        if (!options.seekKeyFrame) {
            writeFrom = position;
        }
    }
    nlohmann::json entries = nlohmann::json::array();

    const bool reportSharesProgressStream = &report == &std::cerr;
    Progress progress(ProgressWanted(options), std::cerr, raw->GetDuration());
    Timeline timeline;
    uint64_t handedOut = 0;
    uint64_t count = 0;
    // The typed reads hand out items whose kind is known without a cast per item (with
    // virtual bases a dynamic_cast costs as much as the rest of this loop).
    auto* const audioStream = dynamic_cast<Proc::IStreamAudio*>(stream.get());
    auto* const videoStream =
        audioStream == nullptr ? dynamic_cast<Proc::IStreamVideo*>(stream.get()) : nullptr;
    // What is asked of an item beyond reading it, as the options need it: its times for the start
    // limit, the time line and the progress line, its filler mark for --no-fill and the time line.
    // The null format without them (a measure of the decoding's speed) asks nothing.
    const bool wantsTimes = writeFrom != Proc::NO_TIME || options.timeline || progress.IsEnabled();
    const bool wantsFiller = options.noFill || options.timeline;
    const bool writes = outputFormat != OutputFormat::Null;
    // Nothing asked of an audio block but that it came (the null format measuring the decoding's
    // speed): it is let go at once, which spares the general loop's tests per block.
    const bool countsOnly =
        audioStream != nullptr && !writes && !wantsTimes && !wantsFiller && !options.timeline;
    while (countsOnly && (!options.maxItems || count < *options.maxItems)) {
        if (!audioStream->Read()) {
            break;
        }
        ++handedOut;
        ++count;
    }
    while (!countsOnly && (!options.maxItems || count < *options.maxItems)) {
        boost::intrusive_ptr<Proc::IData> item;
        const Proc::IDataVideo* frame = nullptr;
        const Proc::IDataAudio* block = nullptr;
        if (audioStream != nullptr) {
            boost::intrusive_ptr<Proc::IDataAudio> typed = audioStream->Read();
            block = typed.get();
            item = std::move(typed);
        } else if (videoStream != nullptr) {
            boost::intrusive_ptr<Proc::IDataVideo> typed = videoStream->Read();
            frame = typed.get();
            item = std::move(typed);
        } else {
            item = stream->ReadBase();
            frame = dynamic_cast<const Proc::IDataVideo*>(item.get());
            block = dynamic_cast<const Proc::IDataAudio*>(item.get());
        }
        if (!item) {
            break;
        }
        ++handedOut;
        if (frame == nullptr && block == nullptr) {
            QUORLEN_THROW(Quorlen::Exception,
                          "the decoder handed out an item that is neither a "
                          "picture nor an audio block");
        }
        const bool filler =
            wantsFiller && (frame != nullptr ? frame->IsFiller() : block->IsFiller());
        // Asked once: each is a virtual call, and the loop needs them three times.
        const int64_t time = wantsTimes ? item->GetTime() : Proc::NO_TIME;
        const int64_t duration = wantsTimes ? item->GetDuration() : Proc::NO_TIME;
        if ((filler && options.noFill) || EndsBy(time, duration, writeFrom)) {
            continue;
        }
        if (writes && frame != nullptr) {
            writer->WriteVideo(*frame, count);
        } else if (writes) {
            writer->WriteAudio(*block, count);
        }
        if (options.timeline) {
            const Timeline::Entry entry = timeline.Add(time, duration, filler);
            if (options.json) {
                entries.push_back(TimelineEntryJson(entry));
            } else {
                if (reportSharesProgressStream) {
                    progress.Interrupt();
                }
                report << Timeline::Format(entry) << '\n';
            }
        }
        ++count;
        progress.Update(count, time, duration);
    }
    writer->Finish();
    progress.Finish(count);
    VLOG(1) << "qdecode: " << count << " items written of " << handedOut << " decoded from "
            << options.file;

    if (options.json) {
        document["items"] = count;
        if (options.timeline) {
            document["timeline"] = {{"entries", std::move(entries)},
                                    {"summary", TimelineSummaryJson(timeline)}};
        }
        if (options.stats) {
            document["statistics"] = StatisticsJson(stream->GetStatistic());
        }
        report << document.dump(2) << '\n';
    } else {
        if (options.timeline) {
            report << timeline.Summary() << '\n';
        }
        if (options.stats) {
            report << stream->GetStatistic().ToText();
        }
    }
    report.flush();
}

}  // namespace Quorlen::Tools
