/*
 * Builds the JSON values for qdecode's reports out of plain facts, a timeline, a property tree and
 * the plug-in registry. StatisticsJson hands each child of the root to StageJson, which recurses
 * through nested stages and gets its keys from StageName and ValueName, with SnakeCase as the
 * fallback for both. InfoJson does the same per stream through StreamJson, which relies on the
 * format helpers of MediaFile. The functions return fresh values and share no state beyond
 * constant name tables, so they can be called in any order.
 */
#include "qdecode/Json.h"

#include <cctype>
#include <map>
#include <type_traits>
#include <variant>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"
#include "Quorlen/Proc/PluginRegistry.h"

namespace Quorlen::Tools {

using nlohmann::json;

json TimeJson(int64_t time) {
    // Both arms are spelled as json because the conditional operator needs one common type for
    // null and a number.
    return time == Proc::NO_TIME ? json(nullptr) : json(time);
}

json TimelineEntryJson(const Timeline::Entry& entry) {
    return {{"index", entry.index},
            {"time_us", TimeJson(entry.time)},
            {"duration_us", TimeJson(entry.duration)},
            {"offset_us", entry.offset},
            {"gap", entry.gap},
            {"overlap", entry.overlap},
            {"non_monotonic", entry.nonMonotonic},
            {"no_time", entry.noTime},
            {"filler", entry.filler}};
}

json TimelineSummaryJson(const Timeline& timeline) {
    return {{"items", timeline.GetCount()},
            {"start_us", TimeJson(timeline.GetStart())},
            {"end_us", TimeJson(timeline.GetEnd())},
            {"gaps", timeline.GetGaps()},
            {"overlaps", timeline.GetOverlaps()},
            {"non_monotonic", timeline.GetNonMonotonic()},
            {"without_time", timeline.GetWithoutTime()},
            {"filler", timeline.GetFiller()}};
}

namespace {

// "m_pktRead" -> "pkt_read", "CanOptimize" -> "can_optimize".
std::string SnakeCase(const std::string& name) {
    // rfind with position 0 can match only at the very start, so this tests for a prefix without
    // searching the rest of the name.
    std::string text = name.rfind("m_", 0) == 0 ? name.substr(2) : name;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast matters: the cctype functions are undefined for negative values, which a plain
        // char can hold.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isupper(c)) {
            // Each capital starts a new word unless it opens the name or follows an underscore.
            // Runs of capitals are therefore split letter by letter: "TimeUS" becomes "time_u_s".
            if (i > 0 && !out.empty() && out.back() != '_') {
                out += '_';
            }
            out += static_cast<char>(std::tolower(c));
        } else {
            // Characters that are neither letters nor digits are replaced one for one and not
            // merged, so "a::b" becomes "a__b".
            out += std::isalnum(c) ? static_cast<char>(c) : '_';
        }
    }
    return out;
}

// Looks the key up exactly as the tree spells it, "m_" included, and falls back to SnakeCase. Unit
// suffixes that the key itself lacks, such as the "_s" of "time_s", can come only from this table,
// so a new timed value needs an entry here.
std::string ValueName(const std::string& key) {
    static const std::map<std::string, std::string> names = {
        {"Time", "time_s"},
        {"TimeUs", "time_us"},
        {"Count", "count"},
        {"Codec", "codec"},
        {"ImplName", "implementation"},
        {"CanOptimize", "can_optimize"},
        {"m_pktRead", "packets_read"},
        {"m_bytesRead", "bytes_read"},
        {"m_seeks", "seeks"},
        {"m_readErrors", "read_errors"},
        {"m_pktIn", "packets_in"},
        {"m_pktOut", "packets_out"},
        {"m_pktDropped", "packets_dropped"},
        {"m_frameOut", "items_out"},
        {"m_tilesIn", "tiles_in"},
        {"m_callCount", "decoder_calls"},
        {"m_decodeTime", "decode_time_s"},
        {"m_comProcessInput", "process_input_time_s"},
        {"m_comProcessOutput", "process_output_time_s"},
        {"m_sampleCreate", "sample_create_time_s"},
    };
    const auto found = names.find(key);
    return found != names.end() ? found->second : SnakeCase(key);
}

// Stage nodes are named after the function that made them ("...::StreamRawFile::GetStatistic").
std::string StageName(const std::string& node) {
    static const std::pair<const char*, const char*> stages[] = {
        {"StreamRawFile", "file_source"},
        {"FilterBitStream", "bitstream_filter"},
        {"DecoderGridVideo", "grid_decoder"},
        {"StreamDecoderImpl", "decoder"},
    };
    // The markers are searched anywhere in the name and the first hit in array order wins, so the
    // order decides when a name contains two of them.
    for (const auto& [marker, name] : stages) {
        if (node.find(marker) != std::string::npos) {
            return name;
        }
    }
    std::string name = node;
    // The method must be cut off before the last scope is taken, or that scope would be the method
    // itself. "A::FooBar::GetStatistic" shrinks to "A::FooBar", then to "FooBar", and is returned
    // as "foo_bar".
    const size_t method = name.rfind("::GetStatistic");
    if (method != std::string::npos) {
        name.resize(method);
    }
    const size_t scope = name.rfind("::");
    return SnakeCase(scope == std::string::npos ? name : name.substr(scope + 2));
}

json ValueJson(const Core::Property::Value& value) {
    // std::visit requires the same return type for every alternative, hence the explicit json
    // result of the lambda.
    return std::visit(
        [](const auto& v) -> json {
            // With if constexpr the other branch is not instantiated for std::monostate, which has
            // no conversion to json. A new alternative in Value must be convertible to json to
            // compile here.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
                return nullptr;
            } else {
                return v;
            }
        },
        value);
}

// Children without children of their own become members of this object, the others become nested
// objects by recursion. The value of a node that has children is not written, and of two leaves
// that map to the same key the later one stays.
json StageJson(const Core::Property& node) {
    json stage = {{"stage", StageName(node.GetName())}};
    json inner = json::array();
    for (const Core::Property& child : node.GetChildren()) {
        if (child.GetChildren().empty()) {
            stage[ValueName(child.GetName())] = ValueJson(child.GetValue());
        } else {
            inner.push_back(StageJson(child));
        }
    }
    // The key is left out for a stage with nothing nested, so readers must not expect an empty
    // array here.
    if (!inner.empty()) {
        stage["stages"] = std::move(inner);
    }
    return stage;
}

}  // namespace

json StatisticsJson(const Core::Property& tree) {
    // Starting from json::array() makes a tree without children print as [], where a
    // default-constructed json would print as null. The root's own name and value are not written.
    json stages = json::array();
    for (const Core::Property& child : tree.GetChildren()) {
        stages.push_back(StageJson(child));
    }
    return {{"stages", std::move(stages)}};
}

json ListJson(Proc::PluginRegistry& registry) {
    // Two separate lists from the registry, both written even when empty. Their objects share the
    // keys "codec" and "implementation", but fill them from different sources.
    json creators = json::array();
    for (const auto& creator : registry.GetDecoderCreators()) {
        creators.push_back({{"codec", creator->GetId()},
                            {"implementation", creator->GetImplName()},
                            {"auto_selectable", creator->IsAutoSelectable()}});
    }
    json possible = json::array();
    for (const auto& decoder : registry.GetPossibleDecoders()) {
        possible.push_back({{"media_type", Proc::ToString(decoder.mediaType)},
                            {"implementation", decoder.implName},
                            {"codec", decoder.name}});
    }
    return {{"creators", std::move(creators)}, {"possible_decoders", std::move(possible)}};
}

namespace {

template <class T>
json RatioJson(const boost::rational<T>& ratio, const char* separator) {
    // Zero stands for an unknown ratio, so it becomes null. boost::rational keeps its values
    // reduced, so a rate of 50/2 is written as "25/1".
    if (ratio.numerator() <= 0 || ratio.denominator() <= 0) {
        return nullptr;
    }
    return std::to_string(ratio.numerator()) + separator + std::to_string(ratio.denominator());
}

json NameOrNull(const char* name) {
    // The check is needed because building a string from a null pointer is undefined.
    return name != nullptr ? json(name) : json(nullptr);
}

json StreamJson(const StreamFacts& facts) {
    const Proc::StreamRawFileEntry& entry = facts.entry;
    json stream = {{"index", entry.containerIndex},
                   {"media_type", Proc::ToString(entry.type)},
                   {"type_index", entry.typeIndex},
                   {"codec", entry.codecId.empty() ? json(nullptr) : json(entry.codecId)},
                   {"start_us", TimeJson(facts.startTime)},
                   {"duration_us", TimeJson(entry.duration)}};
    // The bit rate belongs to the format, so this key is missing, not null, for a stream without
    // one; GatherFileFacts sets a format only for video and audio.
    if (facts.format) {
        stream["bit_rate_bps"] =
            facts.format->GetBitRate() > 0 ? json(facts.format->GetBitRate()) : json(nullptr);
    }
    // dynamic_cast on a null pointer yields null, so a stream without a format passes through both
    // branches and gains no format keys.
    if (const auto* video = dynamic_cast<const Conf::IFormatCodecVideo*>(facts.format.get())) {
        const PixFmt pixels = video->GetPixelFormat();
        const std::string chroma = ChromaFormatOf(pixels);
        const int depth = BitDepthOf(pixels);
        stream["width"] = video->GetWidth();
        stream["height"] = video->GetHeight();
        stream["pixel_format"] = NameOrNull(av_get_pix_fmt_name(pixels));
        stream["chroma_format"] = chroma.empty() ? json(nullptr) : json(chroma);
        // BitDepthOf answers 0 for a format it cannot describe, which is turned into null here.
        stream["bit_depth"] = depth > 0 ? json(depth) : json(nullptr);
        stream["frame_rate"] = RatioJson(video->GetFrameRate(), "/");
        stream["sample_aspect_ratio"] = RatioJson(video->GetSampleAspectRatio(), ":");
        stream["field_order"] = FieldOrderName(video->GetFieldOrder());
    } else if (const auto* audio =
                   dynamic_cast<const Conf::IFormatCodecAudio*>(facts.format.get())) {
        const int format = audio->GetSampleFormat();
        stream["sample_rate_hz"] = audio->GetSampleRate();
        stream["channels"] = audio->GetChannelCount();
        // The range is tested before the cast so that only real enum values reach FFmpeg; a format
        // of -1 ends up as null.
        stream["sample_format"] =
            NameOrNull(format >= 0 && format < AV_SAMPLE_FMT_NB
                           ? av_get_sample_fmt_name(static_cast<AVSampleFormat>(format))
                           : nullptr);
        stream["frame_size"] =
            audio->GetFrameSize() > 0 ? json(audio->GetFrameSize()) : json(nullptr);
    }
    // Three outcomes are kept apart: null when no decoder answer was recorded, an object with a
    // null refusal when the stream decodes, and an object with the refusal text when it does not.
    if (facts.decoder) {
        stream["decoder"] = {
            {"decodes", facts.decoder->decodes},
            {"implementation", facts.decoder->implementation.empty()
                                   ? json(nullptr)
                                   : json(facts.decoder->implementation)},
            {"refusal", facts.decoder->decodes ? json(nullptr) : json(facts.decoder->refusal)}};
    } else {
        stream["decoder"] = nullptr;
    }
    return stream;
}

}  // namespace

json InfoJson(const FileFacts& facts) {
    // Streams keep the order they have in the facts, and a file without streams gives [].
    json streams = json::array();
    for (const StreamFacts& stream : facts.streams) {
        streams.push_back(StreamJson(stream));
    }
    return {{"file", facts.path},
            {"container", facts.container.empty() ? json(nullptr) : json(facts.container)},
            {"container_start_us", TimeJson(facts.containerStart)},
            {"streams", std::move(streams)}};
}

}  // namespace Quorlen::Tools
