// What qdecode does when nothing is named: the plug-in it loads (QDECODE_PLUGIN, else the one
// installed relative to the program, which the build tree lays out the same way) and the version
// it reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "PluginDecoding.h"
#include "Quorlen/Version.h"
#include "qdecode/PluginSession.h"

namespace {

using Quorlen::Tools::DefaultPluginPath;
using Quorlen::Tools::kPluginEnvironmentVariable;

struct Output {
    int exitCode = -1;
    std::string text;  // standard output and standard error
};

// Runs qdecode through the shell with `prefix` (environment assignments) before it.
Output RunQdecode(const std::string& prefix, const std::string& args) {
    const std::string command =
        prefix + " '" + std::string(QUORLEN_QDECODE_PATH) + "' " + args + " 2>&1 </dev/null";
    Output output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.text.append(buffer, n);
    }
    const int status = pclose(pipe);
    output.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return output;
}

// Restores the variable as it was, whatever a test set it to.
class PluginVariable : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* value = std::getenv(kPluginEnvironmentVariable)) {
            m_saved = value;
        }
    }
    void TearDown() override {
        if (m_saved) {
            setenv(kPluginEnvironmentVariable, m_saved->c_str(), 1);
        } else {
            unsetenv(kPluginEnvironmentVariable);
        }
    }

  private:
    std::optional<std::string> m_saved;
};

TEST_F(PluginVariable, UnsetOrEmptyMeansThePluginBesideTheProgramAsInstalled) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(value ? "empty" : "unset");
        if (value) {
            setenv(kPluginEnvironmentVariable, value, 1);
        } else {
            unsetenv(kPluginEnvironmentVariable);
        }
        // The test program sits in the build tree's bin folder, as qdecode does.
        const std::string path = DefaultPluginPath();
        EXPECT_THAT(path, testing::EndsWith("/lib/quorlen/plugins/libquorlen_mf.so"));
        std::error_code error;
        EXPECT_TRUE(std::filesystem::equivalent(path, QUORLEN_PLUGIN_PATH, error))
            << path << " is not the built plug-in " << QUORLEN_PLUGIN_PATH << ": "
            << error.message();
    }
}

TEST_F(PluginVariable, NamesThePluginQdecodeLoads) {
    setenv(kPluginEnvironmentVariable, "/no/such/plugin.so", 1);
    EXPECT_EQ(DefaultPluginPath(), "/no/such/plugin.so");

    const Output refused = RunQdecode("QDECODE_PLUGIN=/no/such/plugin.so", "--list");
    EXPECT_EQ(refused.exitCode, 1) << refused.text;
    EXPECT_THAT(refused.text,
                testing::StartsWith("qdecode: Cannot load plug-in '/no/such/plugin.so'"));

    // --plugin wins over the variable.
    const Output named = RunQdecode("QDECODE_PLUGIN=/no/such/plugin.so",
                                    "--list --plugin '" + std::string(QUORLEN_PLUGIN_PATH) + "'");
    EXPECT_EQ(named.exitCode, 0) << named.text;
    EXPECT_THAT(named.text, testing::HasSubstr("  h264  MediaFoundation"));
}

TEST(QdecodeVersion, IsTheProjectVersion) {
    const Output output = RunQdecode("", "--version");
    EXPECT_EQ(output.exitCode, 0) << output.text;
    EXPECT_EQ(output.text, "qdecode " QUORLEN_VERSION "\n");
}

}  // namespace
