#include "Quorlen/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

[[gnu::noinline]] std::string InnerFunctionForStack() {
    return Quorlen::GetCallStack();
}

// A body of its own, so that the two are not folded into one function.
[[gnu::noinline]] std::string OtherFunctionForStack() {
    static volatile int calls = 0;
    calls = calls + 1;
    return Quorlen::GetCallStack();
}

TEST(CallStack, NamesTheCallingFunctions) {
    const std::string stack = InnerFunctionForStack();
    EXPECT_NE(stack.find("InnerFunctionForStack"), std::string::npos) << stack;
    EXPECT_NE(stack.find("#1 "), std::string::npos) << stack;
}

// The frames' texts are kept after the first stack: later stacks from the same place read the
// same, each address with its own function.
TEST(CallStack, RepeatedStacksReadTheSame) {
    std::vector<std::string> stacks;
    for (int i = 0; i < 3; ++i) {
        stacks.push_back(InnerFunctionForStack());
    }
    EXPECT_EQ(stacks[1], stacks[0]);
    EXPECT_EQ(stacks[2], stacks[0]);
    const std::string other = OtherFunctionForStack();
    EXPECT_NE(other.find("OtherFunctionForStack"), std::string::npos) << other;
    EXPECT_EQ(other.find("InnerFunctionForStack"), std::string::npos) << other;
}

TEST(Exception, WhatIsTheDescription) {
    Quorlen::Exception e;
    EXPECT_STREQ(e.what(), "Quorlen::Exception");
    e << Quorlen::TagDescription("bad thing");
    EXPECT_STREQ(e.what(), "bad thing");
}

}  // namespace
