// Options that take a value refuse to take the next option as it: the message names the option
// that has no value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quorlen/Throw.h"
#include "qdecode/CommandLine.h"

namespace {

using Quorlen::Tools::ParseCommandLine;

TEST(OptionValueTest, AnOptionIsNotAValue) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"a", "--whitelist", "--format", "md5"},
         "--whitelist needs a value, not the option '--format'"},
        {{"a", "--blacklist", "--stats"}, "--blacklist needs a value, not the option '--stats'"},
        {{"a", "--out", "--json"}, "--out needs a value, not the option '--json'"},
        {{"a", "-o", "-f", "md5"}, "-o needs a value, not the option '-f'"},
        {{"a", "--format", "--out", "x"}, "--format needs a value, not the option '--out'"},
        {{"a", "--seek", "--frames", "1"}, "--seek needs a value, not the option '--frames'"},
        {{"--plugin", "--list"}, "--plugin needs a value, not the option '--list'"},
        // Numbers keep their own message, and "-" is standard output.
        {{"a", "--seek", "-1"}, "--seek needs a number of seconds from 0 on, not '-1'"},
        {{"a", "--frames", "-.5"}, "--frames needs a whole number of at least 0, not '-.5'"},
    };
    for (const Case& c : cases) {
        try {
            ParseCommandLine(c.args);
            ADD_FAILURE() << "accepted " << testing::PrintToString(c.args);
        } catch (const Quorlen::Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << testing::PrintToString(c.args);
        }
    }
    EXPECT_EQ(ParseCommandLine({"a", "--out", "-", "--whitelist", ""}).outPath, "-");
}

}  // namespace
