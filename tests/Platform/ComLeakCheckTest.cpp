// The leak check fails a test that ends with a COM object it made still alive.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <string>

#include "ComLeakCheck.h"
#include "Platform/Extensions.h"

namespace {

// Only run by the test below, in a process of its own.
TEST(ComLeakCheckProbe, DISABLED_LeaksOneSample) {
    IMFSample* sample = nullptr;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    EXPECT_EQ(Platform::Testing::LiveComObjectCount(), TestSupport::ComObjectsAtTestStart() + 1);
}

TEST(ComLeakCheck, FailsATestThatLeaksAnObject) {
    // The path of this program, resolved here: in the shell /proc/self/exe is the shell.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string command = "'" + std::string(self) +
                                "' --gtest_also_run_disabled_tests "
                                "--gtest_filter=ComLeakCheckProbe.DISABLED_LeaksOneSample 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char chunk[512];
    while (size_t read = fread(chunk, 1, sizeof(chunk), child)) {
        output.append(chunk, read);
    }
    const int status = pclose(child);
    // A sanitizer's own leak report may end the child by a signal instead.
    EXPECT_TRUE(!WIFEXITED(status) || WEXITSTATUS(status) != 0) << output;
    EXPECT_NE(output.find("COM leak: 1 COM object(s) made during this test are still alive"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("[  FAILED  ] ComLeakCheckProbe.DISABLED_LeaksOneSample"),
              std::string::npos)
        << output;
}

}  // namespace
