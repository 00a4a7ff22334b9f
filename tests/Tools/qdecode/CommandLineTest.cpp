// qdecode's command line and its time line check, without a plug-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quorlen/Exception.h"
#include "Quorlen/Proc/IData.h"
#include "qdecode/CommandLine.h"
#include "qdecode/Timeline.h"

namespace {

using namespace Quorlen::Tools;
using Quorlen::Proc::NO_TIME;

// One argument list, without a program name, mixes the media file, long options, the short -v and
// an empty value. Options that take a value must consume the next argument, otherwise "1" or
// "x.wav" would be read as a second media file.
TEST(CommandLineTest, ParsesADecodeWithEveryOption) {
    const Options o =
        ParseCommandLine({"in.mp4", "--audio", "1", "--out", "x.wav", "--seek", "1.5", "--frames",
                          "10", "--stats", "--timeline", "-v", "4001", "--plugin", "/p.so",
                          "--whitelist", "h264,aac", "--blacklist", ""});
    EXPECT_EQ(o.command, Command::Decode);
    EXPECT_EQ(o.file, "in.mp4");
    EXPECT_EQ(o.audioIndex, 1);
    // Giving --audio alone must leave the video index unset, which differs from an index of 0, a
    // valid stream choice.
    EXPECT_FALSE(o.videoIndex);
    EXPECT_EQ(o.outPath, "x.wav");
    // No --format was given, so the format is worked out after parsing, here from the ".wav"
    // ending of x.wav.
    EXPECT_EQ(ResolveOutputFormat(o), OutputFormat::Wav);
    // 1.5 has an exact binary form, so comparing doubles with plain equality is sound here.
    EXPECT_EQ(o.seekSeconds, 1.5);
    EXPECT_EQ(o.maxItems, 10u);
    EXPECT_TRUE(o.stats);
    EXPECT_TRUE(o.timeline);
    EXPECT_EQ(o.verbosity, 4001);
    EXPECT_EQ(o.pluginPath, "/p.so");
    EXPECT_EQ(o.whiteList, (std::vector<std::string>{"h264", "aac"}));
    // An empty value sets an empty list, which is not the same as leaving the option unset.
    EXPECT_EQ(o.blackList, std::vector<std::string>{});
}

TEST(CommandLineTest, ListAndInfo) {
    // --list works without a media file and still accepts the codec filters.
    EXPECT_EQ(ParseCommandLine({"--list", "--blacklist", "h264"}).command, Command::List);
    const Options info = ParseCommandLine({"--info", "a.mkv"});
    EXPECT_EQ(info.command, Command::Info);
    EXPECT_EQ(info.file, "a.mkv");
    // --help wins even though a file is also given, which alone would mean a decode.
    EXPECT_EQ(ParseCommandLine({"x", "--help"}).command, Command::Help);
}

// Pins the order of precedence: an explicit --format beats the extension, so a.y4m with raw stays
// raw. An unknown extension such as .yuv gives raw. With no output path, or with "-", the result
// is md5 unless --json is given.
TEST(CommandLineTest, OutputFormatFollowsTheExtensionUnlessGiven) {
    struct Case {
        std::vector<std::string> args;
        OutputFormat format;
    };
    const Case cases[] = {
        {{"f"}, OutputFormat::Md5},
        {{"f", "--out", "-"}, OutputFormat::Md5},
        {{"f", "--out", "a.y4m"}, OutputFormat::Y4m},
        {{"f", "--out", "a.wav"}, OutputFormat::Wav},
        {{"f", "--out", "a.md5"}, OutputFormat::Md5},
        {{"f", "--out", "a.yuv"}, OutputFormat::Raw},
        {{"f", "--out", "a.y4m", "--format", "raw"}, OutputFormat::Raw},
        {{"f", "--format", "null"}, OutputFormat::Null},
        {{"f", "--out", "a.framemd5"}, OutputFormat::Framemd5},
        // With --json the document is standard output's; the data goes only where --out says.
        {{"f", "--json"}, OutputFormat::Null},
        {{"f", "--json", "--out", "a.wav"}, OutputFormat::Wav},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveOutputFormat(ParseCommandLine(c.args)), c.format)
            << testing::PrintToString(c.args);
    }
}

// Runs the parser on unusable argument lists and compares the whole message, so a change of
// wording in the parser has to be repeated here.
TEST(CommandLineTest, RefusesWhatItCannotUseWithOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Numbers must use up the whole text ("1x" fails) and fit the target type (99999999999 exceeds
    // 32 bits). Seek times must also be in range, so nan and 1e300 fail although both parse as
    // doubles. A dash followed by a digit or a point, as in "-1" or "-.5", is judged as a number;
    // "-f" or "--json" is reported as an option standing where a value belongs.
    const Case cases[] = {
        {{}, "no media file given (see --help)"},
        {{"a", "b"}, "one media file at a time, got 'a' and 'b'"},
        {{"a", "--frames"}, "--frames needs a value"},
        {{"a", "--frames", "-1"}, "--frames needs a whole number of at least 0, not '-1'"},
        {{"a", "--video", "1x"}, "--video needs a whole number of at least 0, not '1x'"},
        {{"a", "--video", "99999999999"},
         "--video needs a whole number of at least 0, not '99999999999'"},
        {{"a", "--seek", "-0.5"}, "--seek needs a number of seconds from 0 on, not '-0.5'"},
        {{"a", "--seek", "nan"}, "--seek needs a number of seconds from 0 on, not 'nan'"},
        {{"a", "--seek", "1e300"}, "--seek needs a number of seconds from 0 on, not '1e300'"},
        {{"a", "--format", "mp4"},
         "unknown format 'mp4' (raw, y4m, wav, md5, framemd5, png or null)"},
        {{"a", "--video", "0", "--audio", "0"}, "choose either --video or --audio, not both"},
        {{"a", "--bogus"}, "unknown option '--bogus' (see --help)"},
        {{"--list", "a"}, "--list takes no file"},
        {{"--list", "--info", "a"}, "--list and --info cannot be combined"},
        {{"a", "--plugin", ""}, "--plugin needs a path"},
        // An option is not the value of the option before it; numbers keep their own message.
        {{"a", "--whitelist", "--format", "md5"},
         "--whitelist needs a value, not the option '--format'"},
        {{"a", "--blacklist", "--stats"}, "--blacklist needs a value, not the option '--stats'"},
        {{"a", "--out", "--json"}, "--out needs a value, not the option '--json'"},
        {{"a", "-o", "-f", "md5"}, "-o needs a value, not the option '-f'"},
        {{"a", "--format", "--out", "x"}, "--format needs a value, not the option '--out'"},
        {{"a", "--seek", "--frames", "1"}, "--seek needs a value, not the option '--frames'"},
        {{"--plugin", "--list"}, "--plugin needs a value, not the option '--list'"},
        {{"a", "--seek", "-1"}, "--seek needs a number of seconds from 0 on, not '-1'"},
        {{"a", "--frames", "-.5"}, "--frames needs a whole number of at least 0, not '-.5'"},
        {{"a", "--json", "--format", "md5"},
         "--json writes the report to standard output; give the decoded data a file with --out"},
    };
    for (const Case& c : cases) {
        try {
            ParseCommandLine(c.args);
            // Records the failure without leaving the loop, so the remaining rows still run.
            ADD_FAILURE() << "accepted " << testing::PrintToString(c.args);
        } catch (const Quorlen::Exception& e) {
            // The conversion to std::string makes this compare text rather than two char pointers.
            EXPECT_EQ(std::string(e.what()), c.message) << testing::PrintToString(c.args);
        }
    }
}

// Feeds one Timeline item by item, so the rows depend on their order: inserting or moving one
// changes the index and the expected fit of those after it.
TEST(TimelineTest, FlagsEachKindOfFault) {
    struct Case {
        const char* name;
        int64_t time;
        int64_t duration;
        // The expected text starts with the item's index, which also counts items without a time.
        std::string line;
    };
    // Items follow one another; each expectation is about how the item fits after the last.
    const Case cases[] = {
        {"first", 1000, 100, "0 time=1000 dur=100"},
        {"contiguous", 1100, 100, "1 time=1100 dur=100"},
        {"rounding, late", 1201, 100, "2 time=1201 dur=100"},
        {"rounding, early", 1300, 100, "3 time=1300 dur=100"},
        {"gap just beyond rounding", 1402, 100, "4 time=1402 dur=100 gap=+2"},
        {"overlap just beyond rounding", 1500, 100, "5 time=1500 dur=100 overlap=-2"},
        {"back in time", 1000, 100, "6 time=1000 dur=100 overlap=-600 non-monotonic"},
        {"same start", 1000, 100, "7 time=1000 dur=100 overlap=-100 non-monotonic"},
        {"no time", NO_TIME, 100, "8 time=none dur=100 no-time"},
        {"no duration", 1100, NO_TIME, "9 time=1100 dur=none no-time"},
        {"large gap", 1100 + 500000, 100, "10 time=501100 dur=100 gap=+500000"},
    };
    // The fit is the item's time minus the previous end, and a difference of 1 passes as rounding.
    // After 1201+100 the expected start is 1301, so 1300 passes; its end is 1400, so 1402 gives
    // gap=+2; its end is 1502, so 1500 gives overlap=-2. Repeating the start 1000 is also
    // non-monotonic, since starts must rise.
    Timeline timeline;
    for (const Case& c : cases) {
        EXPECT_EQ(Timeline::Format(timeline.Add(c.time, c.duration)), c.line) << c.name;
    }
    // Gaps are items 4 and 10, overlaps 5, 6 and 7. Items 6 and 7 count twice, as overlap and as
    // non-monotonic, while 8 and 9 count just as without time.
    EXPECT_EQ(timeline.GetGaps(), 2u);
    EXPECT_EQ(timeline.GetOverlaps(), 3u);
    EXPECT_EQ(timeline.GetNonMonotonic(), 2u);
    EXPECT_EQ(timeline.GetWithoutTime(), 2u);
    EXPECT_FALSE(timeline.IsContinuous());
    // The end is that of the last item, 501100+100.
    EXPECT_EQ(timeline.Summary(),
              "timeline: 11 items, start=1000 end=501200, 2 gaps, 3 overlaps, 2 non-monotonic, 2 "
              "without time, 0 filler");
}

TEST(TimelineTest, SurvivesTimesAtTheEndsOfTheRange) {
    Timeline timeline;
    const int64_t max = std::numeric_limits<int64_t>::max();
    // Adding this duration to the start passes the int64_t maximum, so the end cannot be formed
    // with a plain signed addition, which would be undefined behaviour.
    timeline.Add(max - 10, 100);
    // One above the NO_TIME marker still counts as a real time, so the item must be judged and not
    // skipped as untimed.
    const Timeline::Entry after = timeline.Add(NO_TIME + 1, 100);
    EXPECT_TRUE(after.overlap);
    EXPECT_TRUE(after.nonMonotonic);
    // The opposite jump, from the low end to near the maximum, must come out as a gap and not wrap
    // round to a negative difference.
    const Timeline::Entry jump = timeline.Add(max - 5, 1);
    EXPECT_TRUE(jump.gap);
}

TEST(TimelineTest, AContinuousRunIsContinuous) {
    Timeline timeline;
    for (int i = 0; i < 50; ++i) {
        // 1024 samples at 44.1 kHz, times from absolute conversions: durations 23219 or 23220.
        const int64_t start = i * 1024 * 1000000LL / 44100;
        // Computed with the same formula as the next start, so truncation cannot add up: the first
        // item runs from 0 to 23219, the second from 23219 to 46439, a duration of 23220. The LL
        // factor makes the product 64-bit.
        const int64_t end = (i + 1) * 1024 * 1000000LL / 44100;
        timeline.Add(start, end - start);
    }
    EXPECT_TRUE(timeline.IsContinuous()) << timeline.Summary();
    // With no items the start and end read none, not 0, which would be a valid time.
    EXPECT_EQ(Timeline().Summary(),
              "timeline: 0 items, start=none end=none, 0 gaps, 0 overlaps, 0 non-monotonic, 0 "
              "without time, 0 filler");
}

}  // namespace
