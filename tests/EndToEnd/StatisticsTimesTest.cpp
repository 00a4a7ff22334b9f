// The times in the statistics of a real decode through the plug-in are real: above zero, and no
// longer than the whole decode as the test's own steady clock saw it (totals kept in clock ticks
// and reported unconverted would be several times longer).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "PluginDecoding.h"
#include "Quorlen/Core/PerformanceTimer.h"
#include "Quorlen/Core/Property.h"

namespace {

using namespace Quorlen::Tests;
using Quorlen::Core::PerformanceTimer;
using Quorlen::Core::Property;
using Quorlen::Proc::MediaType;

// Every node named `key` in the tree, depth first.
void FindAll(const Property& tree, const std::string& key, std::vector<const Property*>& found) {
    for (const Property& child : tree.GetChildren()) {
        if (child.GetName() == key) {
            found.push_back(&child);
        }
        FindAll(child, key, found);
    }
}

struct Case {
    const char* file;
    MediaType type;
};

class StatisticsTimesTest : public testing::TestWithParam<Case> {};

TEST_P(StatisticsTimesTest, EveryReportedTimeIsARealPartOfTheDecode) {
    const auto begin = std::chrono::steady_clock::now();
    const auto stream = OpenDecodingStream(Fixture(GetParam().file), GetParam().type);
    const Decoded decoded = ReadAll(stream);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_FALSE(decoded.items.empty());
    const Property statistics = stream->GetStatistic();

    // The streams' nodes (decoding stream, file source), in seconds, and the decoder's step time.
    std::vector<const Property*> times;
    FindAll(statistics, PerformanceTimer::TIME, times);
    ASSERT_GE(times.size(), 2u) << statistics.ToJson();
    FindAll(statistics, "m_decodeTime", times);
    ASSERT_GE(times.size(), 3u) << statistics.ToJson();
    for (const Property* time : times) {
        const double seconds = std::get<double>(time->GetValue());
        EXPECT_GT(seconds, 0.0) << time->GetName() << " in " << statistics.ToJson();
        EXPECT_LE(seconds, wall) << time->GetName() << " in " << statistics.ToJson();
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StatisticsTimesTest,
                         testing::Values(Case{"aac_stereo.aac", MediaType::Audio},
                                         Case{"h264.h264", MediaType::Video}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             for (char& c : name) {
                                 c = c == '.' ? '_' : c;
                             }
                             return name;
                         });

}  // namespace
