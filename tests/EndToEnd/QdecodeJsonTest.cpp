// qdecode --json: every report parses back as one JSON document, and what it says agrees with
// ffprobe on the same file and with qdecode's own text reports of the same run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CommandRun.h"
#include "PluginDecoding.h"

namespace {

using nlohmann::json;
using Quorlen::Tests::CommandResult;
using Quorlen::Tests::Fixture;
using Quorlen::Tests::RunCommand;
using Quorlen::Tests::RunQdecode;

// qdecode's standard output, which must be exactly one JSON document.
json QdecodeJson(const std::vector<std::string>& args) {
    const CommandResult run = RunQdecode(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    try {
        return json::parse(run.out);
    } catch (const json::exception& e) {
        ADD_FAILURE() << "not one JSON document (" << e.what() << "):\n" << run.out;
        return json();
    }
}

json Ffprobe(const std::string& path) {
    const CommandResult run = RunCommand(
        {"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", path});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return json::parse(run.out);
}

int64_t Microseconds(const json& seconds) {
    return std::llround(std::stod(seconds.get<std::string>()) * 1e6);
}

// Stream facts against ffprobe's: codec, picture or sample parameters, field order, aspect
// ratio, starts on the file's time line (ffprobe's stream start less the format's), and the
// container and its start.
TEST(QdecodeJsonTest, InfoAgreesWithFfprobe) {
    for (const char* file : {"h264_aac.mp4", "late_3600.ts", "mpeg2_tff.mpg", "h264_tff.ts",
                             "hevc_10bit.mkv", "aac_51.m4a", "flac.flac"}) {
        SCOPED_TRACE(file);
        const std::string path = Fixture(file);
        const json info = QdecodeJson({"--info", path, "--json"});
        const json probe = Ffprobe(path);
        EXPECT_EQ(info["file"], path);
        EXPECT_EQ(info["container"], probe["format"]["format_name"]);
        const int64_t formatStart = Microseconds(probe["format"]["start_time"]);
        EXPECT_NEAR(info["container_start_us"].get<int64_t>(), formatStart, 1);
        ASSERT_EQ(info["streams"].size(), probe["streams"].size());
        for (size_t i = 0; i < info["streams"].size(); ++i) {
            const json& ours = info["streams"][i];
            const json& theirs = probe["streams"][i];
            SCOPED_TRACE(i);
            EXPECT_EQ(ours["index"], theirs["index"]);
            EXPECT_EQ(ours["media_type"], theirs["codec_type"]);
            EXPECT_EQ(ours["codec"], theirs["codec_name"]);
            EXPECT_NEAR(ours["start_us"].get<int64_t>(),
                        Microseconds(theirs["start_time"]) - formatStart, 1);
            ASSERT_TRUE(ours["decoder"].is_object());
            EXPECT_EQ(ours["decoder"]["decodes"], true) << ours["decoder"];
            if (theirs["codec_type"] == "video") {
                EXPECT_EQ(ours["width"], theirs["width"]);
                EXPECT_EQ(ours["height"], theirs["height"]);
                EXPECT_EQ(ours["pixel_format"], theirs["pix_fmt"]);
                EXPECT_EQ(ours["frame_rate"], theirs["r_frame_rate"]);
                EXPECT_EQ(ours["sample_aspect_ratio"], theirs["sample_aspect_ratio"]);
                EXPECT_EQ(ours["field_order"], theirs.value("field_order", "unknown"));
                if (theirs.contains("bits_per_raw_sample")) {
                    EXPECT_EQ(std::to_string(ours["bit_depth"].get<int>()),
                              theirs["bits_per_raw_sample"]);
                }
            } else {
                EXPECT_EQ(std::to_string(ours["sample_rate_hz"].get<int>()), theirs["sample_rate"]);
                EXPECT_EQ(ours["channels"], theirs["channels"]);
                EXPECT_EQ(ours["sample_format"], theirs["sample_fmt"]);
            }
        }
    }
}

// A 12-bit stream is refused before anything is decoded, naming its pixel format; the text
// report says the same on the stream's line.
TEST(QdecodeJsonTest, InfoSaysWhichStreamTheDecoderRefuses) {
    const std::string path = Fixture("hevc_12bit.mkv");
    const std::string pixels = Ffprobe(path)["streams"][0]["pix_fmt"];
    ASSERT_EQ(pixels, "yuv420p12le");
    const json info = QdecodeJson({"--info", path, "--json"});
    const json& decoder = info["streams"][0]["decoder"];
    EXPECT_EQ(decoder["decodes"], false);
    EXPECT_EQ(decoder["implementation"], "MediaFoundation");
    EXPECT_THAT(decoder["refusal"].get<std::string>(), testing::HasSubstr(pixels));
    EXPECT_EQ(info["streams"][0]["bit_depth"], 12);
    EXPECT_EQ(info["streams"][0]["chroma_format"], "4:2:0");

    const CommandResult text = RunQdecode({"--info", path});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_THAT(text.out, testing::HasSubstr("4:2:0 12-bit"));
    EXPECT_THAT(text.out, testing::HasSubstr("not decodable: Unsupported pixel format:" + pixels));
    // The decoder refuses it just so when asked to decode.
    const CommandResult decode = RunQdecode({path, "--format", "null"});
    EXPECT_EQ(decode.exitCode, 1);
    EXPECT_THAT(decode.err, testing::HasSubstr(pixels));
}

// The same decode as JSON and as text: each time line entry, the summary, the seek and the
// number of items agree with the text lines; the file source read as many packets as ffprobe
// counts in the stream, and the last stage is the decoder.
TEST(QdecodeJsonTest, DecodeReportsAgreeWithTheTextReports) {
    const std::string path = Fixture("h264_aac.mp4");
    for (const char* stream : {"--video", "--audio"}) {
        SCOPED_TRACE(stream);
        const json report = QdecodeJson({path, stream, "0", "--json", "--timeline", "--stats"});
        const CommandResult text =
            RunQdecode({path, stream, "0", "--format", "null", "--timeline"});
        ASSERT_EQ(text.exitCode, 0) << text.err;
        std::vector<std::string> lines;
        std::istringstream in(text.out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        const json& entries = report["timeline"]["entries"];
        ASSERT_EQ(entries.size() + 1, lines.size());
        EXPECT_EQ(report["items"], entries.size());
        const std::regex item("(\\d+) time=(-?\\d+) dur=(\\d+)");
        for (size_t i = 0; i < entries.size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(lines[i], m, item)) << lines[i];
            EXPECT_EQ(entries[i]["index"], std::stoull(m[1]));
            EXPECT_EQ(entries[i]["time_us"], std::stoll(m[2]));
            EXPECT_EQ(entries[i]["duration_us"], std::stoll(m[3]));
            EXPECT_EQ(entries[i]["gap"], lines[i].find("gap=") != std::string::npos);
            EXPECT_EQ(entries[i]["filler"], lines[i].find(" filler") != std::string::npos);
        }
        const json& summary = report["timeline"]["summary"];
        EXPECT_EQ(lines.back(), "timeline: " + std::to_string(summary["items"].get<int>()) +
                                    " items, start=" + summary["start_us"].dump() + " end=" +
                                    summary["end_us"].dump() + ", " + summary["gaps"].dump() +
                                    " gaps, " + summary["overlaps"].dump() + " overlaps, " +
                                    summary["non_monotonic"].dump() + " non-monotonic, " +
                                    summary["without_time"].dump() + " without time, " +
                                    summary["filler"].dump() + " filler");

        const CommandResult packets =
            RunCommand({"ffprobe", "-v", "error", "-select_streams",
                        std::string(stream) == "--video" ? "v:0" : "a:0", "-count_packets",
                        "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
        ASSERT_EQ(packets.exitCode, 0) << packets.err;
        const json& stages = report["statistics"]["stages"];
        ASSERT_FALSE(stages.empty());
        EXPECT_EQ(stages[0]["stage"], "file_source");
        EXPECT_EQ(stages[0]["packets_read"], std::stoll(packets.out));
        EXPECT_EQ(stages.back()["stage"], "decoder");
    }

    const json seek = QdecodeJson({path, "--seek", "1.5", "--frames", "1", "--json"});
    const CommandResult text =
        RunQdecode({path, "--seek", "1.5", "--frames", "1", "--format", "null"});
    EXPECT_EQ(text.out, "seek: target=" + seek["seek"]["target_us"].dump() +
                            " check=" + seek["seek"]["check"].dump() +
                            " position=" + seek["seek"]["position_us"].dump() + "\n");
    EXPECT_EQ(seek["seek"]["target_us"], 1500000);
    EXPECT_EQ(seek["items"], 1);
}

TEST(QdecodeJsonTest, ListNamesTheCreatorsTheTextListNames) {
    const json list = QdecodeJson({"--list", "--json"});
    const CommandResult text = RunQdecode({"--list"});
    ASSERT_EQ(text.exitCode, 0);
    ASSERT_FALSE(list["creators"].empty());
    EXPECT_THAT(text.out, testing::HasSubstr("creators (" +
                                             std::to_string(list["creators"].size()) + "):\n"));
    EXPECT_THAT(text.out,
                testing::HasSubstr("possible decoders (" +
                                   std::to_string(list["possible_decoders"].size()) + "):\n"));
    for (const json& creator : list["creators"]) {
        EXPECT_THAT(text.out, testing::HasSubstr("  " + creator["codec"].get<std::string>() + "  " +
                                                 creator["implementation"].get<std::string>()));
    }
}

// A file name with quotes, a backslash, a control character and non-ASCII letters comes back
// unchanged.
TEST(QdecodeJsonTest, AFileNameSurvivesEscaping) {
    const std::string path = Quorlen::Tests::ScratchPath("we\"ird\\name\t\xC3\xBC.mp4");
    std::filesystem::copy_file(Fixture("h264_aac.mp4"), path,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(QdecodeJson({"--info", path, "--json"})["file"], path);
    EXPECT_EQ(QdecodeJson({path, "--frames", "1", "--json"})["file"], path);
    std::filesystem::remove(path);
}

// A qdecode without a plug-in beside it still describes the streams; the decoders are marked as
// not checked, not as refusing.
TEST(QdecodeJsonTest, InfoWithoutThePluginLeavesTheDecoderOpen) {
    const std::filesystem::path folder = Quorlen::Tests::ScratchPath("alone/bin");
    std::filesystem::create_directories(folder);
    const std::string program = (folder / "qdecode").string();
    std::filesystem::copy_file(QUORLEN_QDECODE_PATH, program,
                               std::filesystem::copy_options::overwrite_existing);
    // qdecode finds its library beside it as in the installed tree (../lib), the plug-in not.
    const std::filesystem::path library = QUORLEN_HOST_LIBRARY_PATH;
    std::filesystem::create_directories(folder.parent_path() / "lib");
    std::filesystem::copy_file(library, folder.parent_path() / "lib" / library.filename(),
                               std::filesystem::copy_options::overwrite_existing);
    const CommandResult run = RunCommand({program, "--info", Fixture("h264_aac.mp4"), "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.err, testing::HasSubstr("qdecode: decoders not checked: "));
    const json info = json::parse(run.out);
    ASSERT_EQ(info["streams"].size(), 2u);
    EXPECT_TRUE(info["streams"][0]["decoder"].is_null());
    EXPECT_EQ(info["streams"][0]["codec"], "h264");
    std::filesystem::remove_all(folder.parent_path());
}

// The decoded data cannot share standard output with the document.
TEST(QdecodeJsonTest, DataForStandardOutputIsRefused) {
    const CommandResult run = RunQdecode({Fixture("h264_aac.mp4"), "--json", "--format", "md5"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, testing::HasSubstr("give the decoded data a file with --out"));
}

// An audio decode to the null format that asks nothing of its blocks (no times, no time line,
// no filler marks) counts them without looking at them, and must count what a decode that looks
// at every block counts, up to the --frames limit in both.
TEST(QdecodeJsonTest, BlocksCountedUnseenAreTheBlocksOfADecodeThatLooksAtThem) {
    // A continuous stream of long and short blocks, one with a hole filled by silence, and the
    // audio of a file with video.
    for (const char* file : {"vorbis.ogg", "aac_hole.mkv", "h264_aac.mp4"}) {
        SCOPED_TRACE(file);
        const std::string path = Fixture(file);
        const json looked = QdecodeJson({path, "--audio", "0", "--json", "--timeline"});
        ASSERT_TRUE(looked.contains("timeline"));
        const size_t blocks = looked["timeline"]["entries"].size();
        ASSERT_GT(blocks, 3u);
        EXPECT_EQ(looked["items"], blocks);
        EXPECT_EQ(QdecodeJson({path, "--audio", "0", "--json"})["items"], blocks);
        EXPECT_EQ(QdecodeJson({path, "--audio", "0", "--json", "--frames", "3"})["items"], 3);
        EXPECT_EQ(QdecodeJson({path, "--audio", "0", "--json", "--frames", "3",
                               "--timeline"})["timeline"]["entries"]
                      .size(),
                  3u);
    }
}

}  // namespace

namespace Quorlen::Tests {
namespace {

// Filler carries its mark into the JSON time line as into the text one: the 1 s hole of
// jump_1.mkv is filled with one silent block.
TEST(QdecodeJsonTest, FillerIsMarkedInTheTimeline) {
    const std::string path = Fixture("jump_1.mkv");
    const json report = QdecodeJson({path, "--audio", "0", "--json", "--timeline"});
    const CommandResult text = RunQdecode({path, "--audio", "0", "--format", "null", "--timeline"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    const std::vector<std::string> lines = SplitLines(text.out);
    const json& entries = report["timeline"]["entries"];
    ASSERT_EQ(entries.size() + 1, lines.size());
    size_t marked = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]["filler"], lines[i].find(" filler") != std::string::npos) << lines[i];
        marked += entries[i]["filler"].get<bool>() ? 1 : 0;
    }
    EXPECT_GE(marked, 1u);
    EXPECT_EQ(report["timeline"]["summary"]["filler"], marked);
}

}  // namespace
}  // namespace Quorlen::Tests
