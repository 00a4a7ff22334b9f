// qdecode's reports as JSON (--json): one document per run, field names and units as README's
// qdecode section documents them (times in microseconds, "_us"; rates as "N/D" text as ffprobe
// writes them). Absent values are null, never a sentinel number.
#pragma once

#include <nlohmann/json.hpp>

#include "Quorlen/Core/Property.h"
#include "qdecode/MediaFile.h"
#include "qdecode/Timeline.h"

namespace Quorlen::Proc {
class PluginRegistry;
}

namespace Quorlen::Tools {

// A microsecond time, null for NO_TIME.
nlohmann::json TimeJson(int64_t time);

// One item of --timeline: {"index", "time_us", "duration_us", "offset_us", "gap", "overlap",
// "non_monotonic", "no_time"}.
nlohmann::json TimelineEntryJson(const Timeline::Entry& entry);

// The summary of --timeline: {"items", "start_us", "end_us", "gaps", "overlaps",
// "non_monotonic", "without_time"}.
nlohmann::json TimelineSummaryJson(const Timeline& timeline);

// A stream chain's statistics tree: {"stages": [{"stage": "file_source", "time_s": ...,
// ...}, ...]}, one object per stream of the chain in the tree's order, its values under
// documented names (times in seconds "_s" or microseconds "_us", counts without a suffix) and
// the stages inside it under "stages". Names the table does not know are written in snake case.
nlohmann::json StatisticsJson(const Core::Property& tree);

// --list: {"creators": [{"codec", "implementation", "auto_selectable"}], "possible_decoders":
// [{"media_type", "implementation", "codec"}]}.
nlohmann::json ListJson(Proc::PluginRegistry& registry);

// --info: {"file", "container", "container_start_us", "streams": [...]}; see README.
nlohmann::json InfoJson(const FileFacts& facts);

}  // namespace Quorlen::Tools
