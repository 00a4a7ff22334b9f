// qdecode, its libraries and the plug-in never look for libraries in the working directory: a
// file there named as one of them is not loaded in its place.
#include <link.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "CommandRun.h"
#include "PluginDecoding.h"

extern "C" {
#include <libavcodec/version.h>
}

namespace {

// The file names of the libraries this test program has loaded: those of qdecode's closure
// (FFmpeg's, glog's, the C and C++ runtimes, the host library) are among them.
std::set<std::string> LoadedLibraryNames() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::filesystem::path path = info->dlpi_name == nullptr ? "" : info->dlpi_name;
            if (path.has_filename() && path.filename().string().find(".so") != std::string::npos) {
                static_cast<std::set<std::string>*>(data)->insert(path.filename().string());
            }
            return 0;
        },
        &names);
    return names;
}

TEST(QdecodeWorkingDirectory, LibrariesPlantedThereAreNotLoaded) {
    const std::filesystem::path folder = Quorlen::Tests::ScratchPath("planted");
    std::filesystem::create_directories(folder);
    const std::set<std::string> names = LoadedLibraryNames();
    ASSERT_TRUE(names.count("libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)))
        << "the test program should have libavcodec loaded";
    for (const std::string& name : names) {
        std::ofstream(folder / name) << "not a library\n";
    }
    // --list loads the plug-in as well, and with it the wrapper and platform libraries.
    for (const char* argument : {"--version", "--list"}) {
        const Quorlen::Tests::CommandResult run = Quorlen::Tests::RunCommand(
            {"sh", "-c",
             "cd " + Quorlen::Tests::ShellQuote(folder.string()) + " && exec " +
                 Quorlen::Tests::ShellQuote(QUORLEN_QDECODE_PATH) + " " + argument});
        EXPECT_EQ(run.exitCode, 0) << argument << ": " << run.err;
        EXPECT_FALSE(run.out.empty()) << argument;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
