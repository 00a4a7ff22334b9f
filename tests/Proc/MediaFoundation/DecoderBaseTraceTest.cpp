// The driver's per-block traces: the input sample it feeds and the object it queues, at
// verbosity 4001 and not below.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverTestSupport.h"
#include "LogCapture.h"

namespace DriverTest {
namespace {

using Quorlen::Test::LogCapture;
using Quorlen::Test::ScopedVerbosity;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

TEST(DecoderBaseTrace, TheInputSampleAndTheQueuedObjectAreTracedAtVerbosity4001) {
    struct Case {
        int verbosity;
        bool traced;
    };
    for (const Case c : {Case{4001, true}, Case{4000, false}}) {
        SCOPED_TRACE(c.verbosity);
        OpenedAudio t;
        t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(1), 1230, 100));
        LogCapture log;
        std::vector<std::string> lines;
        {
            ScopedVerbosity verbosity(c.verbosity);
            // 250 us for 40 us: the sample carries them in 100-ns units.
            const auto block = t.decoder.Decode(Packet(AudioPayload(1), 250, 40));
            ASSERT_TRUE(block);
            lines = log.Messages(google::GLOG_INFO);
            const std::string frame = "frame:" + std::to_string(block->GetTime()) + "[" +
                                      std::to_string(block->GetDuration()) + "]";
            if (c.traced) {
                EXPECT_THAT(lines, Contains("inputSample:2500[400]"));
                EXPECT_THAT(lines, Contains(frame));
            } else {
                EXPECT_THAT(lines, Not(Contains(HasSubstr("inputSample:"))));
                EXPECT_THAT(lines, Not(Contains(HasSubstr("frame:"))));
            }
        }
    }
}

}  // namespace
}  // namespace DriverTest
