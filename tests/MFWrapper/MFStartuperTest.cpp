/*
 * Checks that each successful MFStartuper adds one Media Foundation start-up for its lifetime,
 * nested ones included, and that a failed one takes none away, by comparing the platform's
 * start-up count around each scope.
 */
#include <gtest/gtest.h>

#include "MFWrapper/MFStartuper.h"
#include "Platform/Extensions.h"

namespace {

using Quorlen::Proc::MediaFoundation::MFStartuper;
namespace Testing = Platform::Testing;

class MFStartuperTest : public ::testing::Test {
  protected:
    // The forced result outlives a test, so it is set back to S_OK here, which also runs after a
    // failed assertion.
    void TearDown() override { Testing::SetStartupResultForTesting(S_OK); }
};

TEST_F(MFStartuperTest, KeepsMediaFoundationStartedWhileAlive) {
    const int before = Testing::StartupCount();
    {
        const MFStartuper outer;
        EXPECT_TRUE(outer.Check());
        EXPECT_EQ(outer.GetResult(), S_OK);
        EXPECT_EQ(Testing::StartupCount(), before + 1);
        {
            const MFStartuper inner;
            EXPECT_TRUE(inner.Check());
            EXPECT_EQ(Testing::StartupCount(), before + 2);
        }
        EXPECT_EQ(Testing::StartupCount(), before + 1)
            << "each start-up is matched by its shut-down";
    }
    EXPECT_EQ(Testing::StartupCount(), before);
}

TEST_F(MFStartuperTest, FailedStartUpIsReportedAndNotShutDown) {
    const MFStartuper running;  // a shut-down without start-up would end this one's
    const int before = Testing::StartupCount();
    // Set after running has started, so that just the next start-up meets the error.
    Testing::SetStartupResultForTesting(MF_E_PLATFORM_NOT_INITIALIZED);
    {
        const MFStartuper failed;
        EXPECT_FALSE(failed.Check());
        EXPECT_EQ(failed.GetResult(), MF_E_PLATFORM_NOT_INITIALIZED);
    }
    EXPECT_EQ(Testing::StartupCount(), before);
    EXPECT_TRUE(running.Check());
}

}  // namespace
