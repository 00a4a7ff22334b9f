/*
 * Walks the argument list once, storing option values in an Options and gathering the rest as file
 * names, then checks combinations that can be judged only after the whole list is read. Small
 * helpers turn value text into lists, numbers and formats, and throw on text they refuse.
 * ResolveOutputFormat derives the effective format from the finished Options, for the checks here
 * and for the decode command alike, so both work from the same answer.
 */
#include "qdecode/CommandLine.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "Quorlen/Throw.h"
#include "qdecode/Writers.h"

namespace Quorlen::Tools {

namespace {

// Drops empty pieces: "h264,,aac," gives h264 and aac, and an empty text gives an empty list.
// Blanks are kept, so "h264, aac" yields " aac".
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        if (end > start) {
            items.push_back(text.substr(start, end - start));
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return items;
}

// Accepts text only when from_chars consumes it whole, so "12x", " 5", "+5" and an empty text are
// refused. A number too large for T is refused too, not wrapped.
template <class T>
T ParseInteger(const std::string& option, const std::string& text, T minimum) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // For an unsigned T, from_chars takes no minus sign, so "-1" gives an error code; for int it
    // parses to -1 and fails the minimum test.
    if (error != std::errc() || ptr != end || value < minimum) {
        QUORLEN_THROW(Quorlen::Exception, option + " needs a whole number of at least " +
                                              std::to_string(minimum) + ", not '" + text + "'");
    }
    return value;
}

double ParseSeconds(const std::string& option, const std::string& text) {
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        // Zero characters used makes the length test fail for non-empty text, so a failed
        // conversion reaches the same message as "1.5s", where only 3 of 4 characters are used.
        used = 0;
    }
    // Beyond about 292 years the target does not fit in int64 microseconds.
    if (text.empty() || used != text.size() || !std::isfinite(value) || value < 0 ||
        value > 9.0e12) {
        QUORLEN_THROW(Quorlen::Exception,
                      option + " needs a number of seconds from 0 on, not '" + text + "'");
    }
    return value;
}

// The match is exact, so "PNG" is refused. A new format needs a branch here and in ToString, and a
// place in the message below and in the usage text.
OutputFormat ParseFormat(const std::string& text) {
    if (text == "raw")
        return OutputFormat::Raw;
    if (text == "y4m")
        return OutputFormat::Y4m;
    if (text == "wav")
        return OutputFormat::Wav;
    if (text == "md5")
        return OutputFormat::Md5;
    if (text == "null")
        return OutputFormat::Null;
    if (text == "framemd5")
        return OutputFormat::Framemd5;
    if (text == "png")
        return OutputFormat::Png;
    QUORLEN_THROW(Quorlen::Exception,
                  "unknown format '" + text + "' (raw, y4m, wav, md5, framemd5, png or null)");
}

// "-x..." and "--x..." name options; "-" (standard output) and negative numbers are values, so
// that "--frames -1" is refused for its number.
bool LooksLikeOption(const std::string& text) {
    // An empty text also counts as a value, and "-.5" passes by its second character. The cast is
    // needed because isdigit is undefined for a negative char, which a non-ASCII byte can be.
    return text.size() > 1 && text[0] == '-' &&
           !(std::isdigit(static_cast<unsigned char>(text[1])) || text[1] == '.');
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The length test must come first: with a shorter text the unsigned subtraction would wrap and
    // compare would throw.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// The loop's errors surface before the later checks, so an unknown option is reported even beside
// --help. A repeated option that takes a value replaces the earlier one.
Options ParseCommandLine(const std::vector<std::string>& args) {
    Options options;
    bool list = false;
    bool info = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> files;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i onto the value, so the loop's own increment then steps past it; a second call
        // for the same option would swallow the next argument. arg stays bound to the option's own
        // element, so passing arg and value() in one call works whichever is evaluated first.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                QUORLEN_THROW(Quorlen::Exception, arg + " needs a value");
            }
            // Catches a forgotten value: "--out --json" fails here instead of naming an output
            // file "--json".
            if (LooksLikeOption(args[i + 1])) {
                QUORLEN_THROW(Quorlen::Exception,
                              arg + " needs a value, not the option '" + args[i + 1] + "'");
            }
            return args[++i];
        };
        if (arg == "--list") {
            list = true;
        } else if (arg == "--info") {
            info = true;
        } else if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--plugin") {
            options.pluginPath = value();
            // An empty pluginPath stands for the default plug-in, so an explicitly empty one is
            // refused instead of quietly selecting the default.
            if (options.pluginPath.empty()) {
                QUORLEN_THROW(Quorlen::Exception, "--plugin needs a path");
            }
        } else if (arg == "--whitelist") {
            options.whiteList = SplitList(value());
        } else if (arg == "--blacklist") {
            options.blackList = SplitList(value());
        } else if (arg == "--video") {
            options.videoIndex = ParseInteger<int>(arg, value(), 0);
        } else if (arg == "--audio") {
            options.audioIndex = ParseInteger<int>(arg, value(), 0);
        } else if (arg == "--out" || arg == "-o") {
            options.outPath = value();
        } else if (arg == "--format" || arg == "-f") {
            options.format = ParseFormat(value());
        } else if (arg == "--seek") {
            options.seekSeconds = ParseSeconds(arg, value());
        } else if (arg == "--frames") {
            // Zero is accepted and means no items, since RunDecode tests the count before its
            // first read; leaving the option out means no limit.
            options.maxItems = ParseInteger<uint64_t>(arg, value(), 0);
        } else if (arg == "--stats") {
            options.stats = true;
        } else if (arg == "--timeline") {
            options.timeline = true;
        } else if (arg == "-v" || arg == "--verbose") {
            options.verbosity = ParseInteger<int>(arg, value(), 0);
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--seek-keyframe") {
            options.seekKeyFrame = true;
        } else if (arg == "--no-fill") {
            options.noFill = true;
        } else if (arg == "--progress" || arg == "--no-progress") {
            options.progress = arg == "--progress";
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (arg == "--gapless") {
            options.gapless = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            // Takes whatever starts with a dash and matched nothing above, "-5" and "--" included.
            // There is no end-of-options marker, so a file named -x has to be given as ./-x. A
            // lone "-" goes on to the files.
            QUORLEN_THROW(Quorlen::Exception, "unknown option '" + arg + "' (see --help)");
        } else {
            files.push_back(arg);
        }
    }

    // Help and version return before the combination checks, so --help with two files still gives
    // help. Help wins when both are asked for.
    if (help) {
        options.command = Command::Help;
        return options;
    }
    if (version) {
        options.command = Command::Version;
        return options;
    }
    if (list && info) {
        QUORLEN_THROW(Quorlen::Exception, "--list and --info cannot be combined");
    }
    // Tests whether the options were given, not their numbers, since 0 is a valid index.
    if (options.videoIndex && options.audioIndex) {
        QUORLEN_THROW(Quorlen::Exception, "choose either --video or --audio, not both");
    }
    if (files.size() > 1) {
        QUORLEN_THROW(Quorlen::Exception,
                      "one media file at a time, got '" + files[0] + "' and '" + files[1] + "'");
    }
    if (list) {
        options.command = Command::List;
        if (!files.empty()) {
            QUORLEN_THROW(Quorlen::Exception, "--list takes no file");
        }
        return options;
    }
    if (files.empty()) {
        QUORLEN_THROW(Quorlen::Exception, "no media file given (see --help)");
    }
    options.file = files[0];
    options.command = info ? Command::Info : Command::Decode;
    // Only an explicit format can clash: with --json alone, ResolveOutputFormat picks Null and the
    // report has standard output to itself. "--json --format md5" is refused, while adding "--out
    // a.md5" passes. The presence test on format must precede the dereference.
    if (options.json && options.command == Command::Decode && options.format &&
        *options.format != OutputFormat::Null &&
        (options.outPath.empty() || options.outPath == "-")) {
        QUORLEN_THROW(Quorlen::Exception,
                      "--json writes the report to standard output; give the decoded data a file "
                      "with --out");
    }
    // Uses the resolved format, so "--out a.png" is caught without --format. An unset maxItems
    // compares unequal to 1, so leaving out --frames is refused just like --frames 2 when the path
    // has no pattern.
    if (options.command == Command::Decode && ResolveOutputFormat(options) == OutputFormat::Png &&
        !HasPicturePattern(options.outPath) && options.maxItems != uint64_t{1}) {
        QUORLEN_THROW(Quorlen::Exception,
                      "--format png writes one file a picture: give --frames 1, or --out with a "
                      "number pattern such as frame-%04d.png");
    }
    return options;
}

// An explicit format beats the path: "--format raw --out a.png" writes raw data.
// DataGoesToStandardOutput and RunDecode call this too, so a change here also moves the choice of
// writer and the test for data on standard output.
OutputFormat ResolveOutputFormat(const Options& options) {
    if (options.format) {
        return *options.format;
    }
    const std::string& out = options.outPath;
    if (out.empty() || out == "-")
        return options.json ? OutputFormat::Null : OutputFormat::Md5;
    if (EndsWith(out, ".y4m"))
        return OutputFormat::Y4m;
    if (EndsWith(out, ".wav"))
        return OutputFormat::Wav;
    // The order against .md5 is free: "a.framemd5" does not end in ".md5", because the dot is part
    // of the suffix. Matching is case-sensitive, so "a.MD5" falls through to raw.
    if (EndsWith(out, ".framemd5"))
        return OutputFormat::Framemd5;
    if (EndsWith(out, ".md5"))
        return OutputFormat::Md5;
    if (EndsWith(out, ".png"))
        return OutputFormat::Png;
    return OutputFormat::Raw;
}

const char* ToString(OutputFormat format) {
    switch (format) {
        case OutputFormat::Raw:
            return "raw";
        case OutputFormat::Y4m:
            return "y4m";
        case OutputFormat::Wav:
            return "wav";
        case OutputFormat::Md5:
            return "md5";
        case OutputFormat::Null:
            return "null";
        case OutputFormat::Framemd5:
            return "framemd5";
        case OutputFormat::Png:
            return "png";
    }
    // Reached only by a value outside the enumerators. Having no default label lets compilers warn
    // when a new format lacks a case.
    return "?";
}

std::string UsageText() {
    // The raw string keeps quotes, line breaks, $ and % as typed. It ends at the first closing
    // parenthesis directly followed by a double quote, so the help text must not contain that
    // pair. Nothing ties it to the parser, so a changed option has to be edited in both places.
    return R"(usage:
  qdecode --list [--json] [plug-in options]
  qdecode --info FILE [--json] [plug-in options]
  qdecode FILE [--video N | --audio N] [--out OUT] [--format FORMAT]
               [--seek SECONDS [--seek-keyframe]] [--frames N] [--no-fill] [--stats]
               [--timeline] [--json] [--progress | --no-progress] [--quiet] [--gapless]
               [plug-in options]

commands:
  --list             the creators the plug-in registered and the decoders it could offer
  --info FILE        container, start, and per stream the codec and its parameters (chroma
                     format, bit depth, field order, sample aspect ratio), whether a registered
                     decoder takes it, start and duration
  FILE               decodes one stream (default: the first video, else the first audio);
                     "-" reads standard input
decoding:
  --video N, --audio N   the N-th video or audio stream, from 0
  -o, --out OUT      where the decoded data goes (default, or "-": standard output)
  -f, --format F     raw      picture planes in their own pixel format, interleaved PCM
                     y4m      YUV4MPEG2 video (planar)
                     wav      WAV audio
                     md5      one line per item: "frame N pts=... dur=... md5=..." (microseconds)
                     framemd5 what "ffmpeg -f framemd5" writes for the same stream
                     png      one PNG file a picture: OUT with --frames 1, or a pattern
                              such as shot-%04d.png (numbered from 1)
                     null     nothing
                     Without --format the extension of OUT decides (.y4m, .wav, .md5,
                     .framemd5, .png, anything else raw); without --out, md5 to standard
                     output. md5 lines of filler end with " filler".
  --seek SECONDS     write what is shown from SECONDS on (pictures that end by then are
                     dropped) and report "seek: target=... check=... position=..."
  --seek-keyframe    with --seek: write from the key frame the decoder lands on instead
  --frames N         stop after N items
  --no-fill          write decoded items only, no filler (silence, repeated pictures)
  --timeline         each item's time and duration, holes and overlaps, then a summary
  --stats            the stream chain's statistics
  --json             reports (--list, --info, --stats, --timeline, the seek) as one JSON
                     document on standard output; the decoded data then needs --out, and
                     without --out and --format nothing else is written
plug-in options:
  --plugin PATH      the plug-in library (default: $QDECODE_PLUGIN, else
                     ../lib/quorlen/plugins/libquorlen_mf.so from the program's folder)
  --whitelist a,b    sets decoder.MediaFoundation.whitelist (codec ids: h264,aac,...)
  --blacklist c      sets decoder.MediaFoundation.blacklist
  --gapless          sets decoder.MediaFoundation.gapless: the encoder's priming and padding
                     samples are trimmed where the container states them
other:
  --progress         a progress line and summary on standard error (default: on a terminal)
  --no-progress      neither
  -q, --quiet        neither, whatever else is asked
  -v N               log verbosity, to standard error: 0 errors only; 1 also FFmpeg's warnings
                     and qdecode's own notes; 21 seeks and audio holes; 31 the decoders'
                     set-up; 4001 every decoded item, with FFmpeg's debug output
  -h, --help         this text
  --version          qdecode's version

examples:
  qdecode in.mp4 --format framemd5 --out a.framemd5
  ffmpeg -i in.mp4 -map 0:v:0 -f framemd5 b.framemd5 && diff a.framemd5 b.framemd5
  qdecode in.mp4 --audio 0 --format wav --out sound.wav
  qdecode in.mkv --seek 1.5 --frames 1 --format png --out picture.png
  qdecode --info in.ts --json | jq '.streams[] | {codec, decodable: .decoder.decodes}'
  qdecode in.mp4 --timeline --json | jq '.timeline.summary'

Errors end with one line "qdecode: <message>" on standard error and exit code 1 (2 for a wrong
command line).
)";
}

}  // namespace Quorlen::Tools
