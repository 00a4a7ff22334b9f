/*
 * Loads real shared libraries through PluginLoader and checks both outcomes. The failing cases go
 * through one helper, which constructs a loader, catches the exception and returns its
 * description, so that each test only looks for the file name and the loader's words in it. The
 * successful case follows a plug-in from loading through registration to unloading, where the
 * order matters: whatever the plug-in put into a registry has to be gone before its library is.
 */
#include "Quorlen/Proc/PluginLoader.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Quorlen/Exception.h"
#include "Quorlen/Proc/PluginRegistry.h"

namespace {

using Quorlen::Proc::MediaType;
using Quorlen::Proc::PluginLoader;
using Quorlen::Proc::PluginRegistry;

// Only the constructor runs here, so an error seen by the callers was raised while loading and not
// by Register. An exception of another type is not caught and fails the test through gtest.
std::string DescriptionOfLoading(const std::string& path) {
    try {
        PluginLoader loader(path);
    } catch (const Quorlen::Exception& e) {
        // get_error_info returns null when the exception carries no such tag. ASSERT_TRUE cannot
        // be used in a function that returns a value, hence the non-fatal check and the test for
        // null below. The text is returned as a copy because it belongs to the exception, which
        // ends with the handler.
        const std::string* description = boost::get_error_info<Quorlen::TagDescription>(e);
        EXPECT_TRUE(description);
        EXPECT_TRUE(boost::get_error_info<Quorlen::TagCallStack>(e));
        return description ? *description : "";
    }
    ADD_FAILURE() << "loading " << path << " did not throw";
    return "";
}

TEST(PluginLoader, MissingFileNamesTheFileAndTheError) {
    const std::string path = "/nonexistent/dir/libnothing.so";
    const std::string description = DescriptionOfLoading(path);
    EXPECT_NE(description.find(path), std::string::npos) << description;
    EXPECT_NE(description.find("No such file"), std::string::npos) << description;
}

TEST(PluginLoader, LibraryWithoutRegistratorNamesTheFileAndTheError) {
    const std::string path = QUORLEN_TEST_PLUGIN_NO_REGISTRATOR;
    const std::string description = DescriptionOfLoading(path);
    // The system's message alone might not say which plug-in was at fault, so the path is required
    // beside the symbol's name.
    EXPECT_NE(description.find(path), std::string::npos) << description;
    EXPECT_NE(description.find("Registrator"), std::string::npos) << description;
    EXPECT_NE(description.find("undefined symbol"), std::string::npos) << description;
}

// The symbol is looked for when the library loads: a plug-in built against another host is
// refused with the loader's words, instead of ending the process at its first call.
TEST(PluginLoader, LibraryThatCallsAMissingFunctionIsRefusedAtLoad) {
    const std::string path = QUORLEN_TEST_PLUGIN_MISSING_SYMBOL;
    const std::string description = DescriptionOfLoading(path);
    EXPECT_NE(description.find(path), std::string::npos) << description;
    EXPECT_NE(description.find("undefined symbol: QuorlenTestFunctionNoLibraryDefines"),
              std::string::npos)
        << description;
}

TEST(PluginLoader, FileThatIsNotALibraryThrows) {
    const std::string path = ::testing::TempDir() + "/PluginLoaderTest_not_a_library.so";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // loader finds the complete file.
    std::ofstream(path) << "not an ELF file\n";
    const std::string description = DescriptionOfLoading(path);
    std::remove(path.c_str());
    EXPECT_NE(description.find(path), std::string::npos) << description;
}

TEST(PluginLoader, RegisterCallsTheRegistrator) {
    // The optional lets the test unload the library at a chosen point, with reset. It is declared
    // outside the block so that it also outlives the registry when an ASSERT leaves the test
    // early.
    std::optional<PluginLoader> loader;
    loader.emplace(QUORLEN_TEST_PLUGIN);
    EXPECT_EQ(loader->GetPath(), QUORLEN_TEST_PLUGIN);
    {
        PluginRegistry registry;
        // Set before Register, since the creators expected below carry these same ids in the same
        // order.
        registry.SetStringListOption("test.ids", {"aac", "mp3"});
        loader->Register(registry);

        const auto creators = registry.GetDecoderCreators();
        // Fatal, because the lines below index both elements.
        ASSERT_EQ(creators.size(), 2u);
        EXPECT_EQ(creators[0]->GetId(), "aac");
        EXPECT_EQ(creators[1]->GetId(), "mp3");
        EXPECT_EQ(creators[0]->GetImplName(), "Test");
        EXPECT_FALSE(creators[0]->IsExist());
        const std::vector<Quorlen::Proc::PossibleDecoder> expected = {
            {"Test", MediaType::Audio, "count2"}};
        EXPECT_EQ(registry.GetPossibleDecoders(), expected);
    }
    // The registry and its creators are gone before the library is unloaded.
    loader.reset();
}

}  // namespace
