// The time line's one rule on filler (Quorlen/Proc/TimeLine.h): which holes may be filled after
// which filler and media, at the edges of the bound and of the int64 range.
#include "Quorlen/Proc/TimeLine.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

using Quorlen::Proc::FillerBudget;
using Quorlen::Proc::MAX_GAP_US;

constexpr int64_t MAX_TIME = std::numeric_limits<int64_t>::max();

TEST(FillerBudget, AHoleIsFilledWithinTheBoundAndWhileFillerStaysNearTheMedia) {
    struct Case {
        const char* name;
        int64_t media;   // counted before the question
        int64_t filler;  // counted before the question
        int64_t hole;
        bool mayFill;
    };
    const Case cases[] = {
        {"no hole", 0, 0, 0, false},
        {"negative hole", 0, 0, -1, false},
        {"the smallest hole", 0, 0, 1, true},
        {"the bound", 0, 0, MAX_GAP_US, true},
        {"one past the bound", 0, 0, MAX_GAP_US + 1, false},
        {"one past the bound after much media", MAX_TIME, 0, MAX_GAP_US + 1, false},
        {"the largest hole", MAX_TIME, 0, MAX_TIME, false},
        {"filler at the bound over media", 1000, MAX_GAP_US, 1000, true},
        {"filler one past it", 1000, MAX_GAP_US, 1001, false},
        {"media makes room again", 5 * MAX_GAP_US, 5 * MAX_GAP_US, MAX_GAP_US, true},
        {"saturated filler", MAX_TIME, MAX_TIME, 1, true},
        {"saturated filler, no media", 0, MAX_TIME, 1, false},
    };
    for (const Case& c : cases) {
        FillerBudget budget;
        // Counted in two parts, so that saturation is reached by adding, not only given.
        budget.AddMedia(c.media / 2);
        budget.AddMedia(c.media - c.media / 2);
        budget.AddFiller(c.filler / 2);
        budget.AddFiller(c.filler - c.filler / 2);
        EXPECT_EQ(budget.MayFill(c.hole), c.mayFill) << c.name;
    }
}

TEST(FillerBudget, DurationsBelowOneCountNothingAndRestartForgetsAll) {
    FillerBudget budget;
    budget.AddFiller(MAX_GAP_US);
    EXPECT_FALSE(budget.MayFill(1));
    budget.AddMedia(0);
    budget.AddMedia(-1000);
    budget.AddMedia(std::numeric_limits<int64_t>::min());
    EXPECT_FALSE(budget.MayFill(1)) << "no time is no media";
    budget.AddMedia(1);
    EXPECT_TRUE(budget.MayFill(1));
    budget.AddFiller(MAX_TIME);
    EXPECT_FALSE(budget.MayFill(1));
    budget.Restart();
    EXPECT_TRUE(budget.MayFill(MAX_GAP_US));
}

}  // namespace
