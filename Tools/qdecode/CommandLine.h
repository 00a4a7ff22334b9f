// qdecode's command line: what the user asked for, parsed and checked before anything is loaded.
// Parse throws Quorlen::Exception with a one-line description for anything it cannot accept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorlen::Tools {

enum class Command { Decode, List, Info, Help, Version };

enum class OutputFormat { Raw, Y4m, Wav, Md5, Null, Framemd5, Png };

struct Options {
    Command command = Command::Decode;
    std::string file;
    // Empty: the plug-in DefaultPluginPath() names (QDECODE_PLUGIN, else the installed one).
    std::string pluginPath;
    // Unset lists leave the option unset in the registry; "--whitelist ''" sets an empty list.
    std::optional<std::vector<std::string>> whiteList;
    std::optional<std::vector<std::string>> blackList;

    // Which stream: the index-th video or audio stream; neither set means the file's first video
    // stream, or its first audio stream when it has no video.
    std::optional<int> videoIndex;
    std::optional<int> audioIndex;

    // Empty or "-": standard output.
    std::string outPath;
    // Unset: chosen from the output file's extension (.y4m, .wav, .md5, else raw), md5 without a
    // file.
    std::optional<OutputFormat> format;
    std::optional<double> seekSeconds;
    std::optional<uint64_t> maxItems;
    bool stats = false;
    bool timeline = false;
    int verbosity = 0;

    // Reports as one JSON document on standard output instead of text (--json). The decoded
    // data then needs a file of its own; without --out or --format nothing else is written.
    bool json = false;
    // What a seek shows, filler, progress and gapless audio.
    // --seek-keyframe: write from where the decoder lands (the key frame at or before the
    // target) instead of dropping the items that end at or before the target.
    bool seekKeyFrame = false;
    // --no-fill: write only decoded items, none of the filler the stream makes for holes.
    bool noFill = false;
    // --progress / --no-progress; unset: a progress line when standard error is a terminal.
    std::optional<bool> progress;
    // --quiet: no progress line and no closing summary, whatever else is asked.
    bool quiet = false;
    // --gapless: sets decoder.MediaFoundation.gapless, which trims the encoder's priming and
    // padding samples where the container states them.
    bool gapless = false;
};

Options ParseCommandLine(const std::vector<std::string>& args);

// The format the decode writes: the one asked for, or the one the output path suggests.
OutputFormat ResolveOutputFormat(const Options& options);

const char* ToString(OutputFormat format);

std::string UsageText();

}  // namespace Quorlen::Tools
