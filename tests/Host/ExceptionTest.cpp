#include "Quorlen/Exception.h"

#include <gtest/gtest.h>

namespace {

[[gnu::noinline]] std::string InnerFunctionForStack() {
    return Quorlen::GetCallStack();
}

TEST(CallStack, NamesTheCallingFunctions) {
    const std::string stack = InnerFunctionForStack();
    EXPECT_NE(stack.find("InnerFunctionForStack"), std::string::npos) << stack;
    EXPECT_NE(stack.find("#1 "), std::string::npos) << stack;
}

TEST(Exception, WhatIsTheDescription) {
    Quorlen::Exception e;
    EXPECT_STREQ(e.what(), "Quorlen::Exception");
    e << Quorlen::TagDescription("bad thing");
    EXPECT_STREQ(e.what(), "bad thing");
}

}  // namespace
