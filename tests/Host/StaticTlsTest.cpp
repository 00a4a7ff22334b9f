// The host library's per-thread shelves are reached through variables in the static TLS block,
// which a library loaded with dlopen takes from the little room the C library keeps free there.
// The library must still load into a program that does not link it, even when the C library
// keeps none of the room meant for such libraries (glibc.rtld.optional_static_tls=0): its block
// must stay a few words, not the shelves themselves.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(HostStaticTls, TheLibraryLoadsWithDlopenWithoutTheOptionalStaticTls) {
    const std::string command = std::string("GLIBC_TUNABLES=glibc.rtld.optional_static_tls=0 '") +
                                QUORLEN_DLOPEN_PROBE + "' '" + QUORLEN_HOST_LIBRARY + "' 2>&1";
    FILE* const pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[256];
    while (const size_t read = std::fread(chunk, 1, sizeof(chunk), pipe)) {
        output.append(chunk, read);
    }
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_EQ(output, "loaded\n");
}

}  // namespace
