// qdecode's count of items: an audio decode to the null format that asks nothing of its blocks
// (no times, no time line, no filler marks) counts them without looking at them, and must count
// what a decode that looks at every block counts, up to the --frames limit in both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CommandRun.h"
#include "PluginDecoding.h"

namespace {

using nlohmann::json;
using Quorlen::Tests::CommandResult;
using Quorlen::Tests::Fixture;
using Quorlen::Tests::RunQdecode;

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

TEST(QdecodeItemCountTest, BlocksCountedUnseenAreTheBlocksOfADecodeThatLooksAtThem) {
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
