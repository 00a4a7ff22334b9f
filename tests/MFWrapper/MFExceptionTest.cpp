// QUORLEN_THROW_IF_FAILED: which results throw, what the report carries, and that the site is the
// caller's.
#include <string>

#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>

#include "MFWrapper/MFException.h"
#include "Platform/MediaFoundation.h"

namespace {

using Quorlen::Proc::MediaFoundation::CodecException;
using Quorlen::Proc::MediaFoundation::TagHResult;

// The comma expression counts how often the macro evaluates its argument, and its extra
// parentheses keep the comma from splitting it into two macro arguments. The line constant after
// this function counts back two lines to the macro call, so nothing may be inserted between the
// two.
void CheckedCall(HRESULT hr, int* evaluations) {
    QUORLEN_THROW_IF_FAILED((++*evaluations, hr), "Cannot do the call");
}
constexpr int kCheckedCallLine = __LINE__ - 2;

TEST(ThrowIfFailed, ThrowsForFailuresOnlyWithTheResultAndTheCallersSite) {
    struct Case {
        HRESULT hr;
        bool throws;
    };
    // The sign decides: 0x7FFFFFFF is the largest value that passes and 0x80000000 the smallest
    // that throws. S_FALSE is not zero, yet still a success.
    const Case cases[] = {
        {S_OK, false},
        {S_FALSE, false},
        {0x7FFFFFFF, false},
        {E_FAIL, true},
        {MF_E_TRANSFORM_NEED_MORE_INPUT, true},
        {static_cast<HRESULT>(0x80000000), true},
    };
    for (const Case& c : cases) {
        int evaluations = 0;
        try {
            CheckedCall(c.hr, &evaluations);
            // Reached only when nothing was thrown; the handler checks the opposite case.
            EXPECT_FALSE(c.throws) << std::hex << c.hr;
        } catch (const CodecException& e) {
            EXPECT_TRUE(c.throws) << std::hex << c.hr;
            const long* hr = boost::get_error_info<TagHResult>(e);
            ASSERT_NE(hr, nullptr) << std::hex << c.hr;
            EXPECT_EQ(*hr, static_cast<long>(c.hr));
            EXPECT_EQ(*boost::get_error_info<Quorlen::TagDescription>(e), "Cannot do the call");
            EXPECT_NE(boost::get_error_info<Quorlen::TagCallStack>(e), nullptr);
            EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(e), "CheckedCall");
            EXPECT_EQ(*boost::get_error_info<boost::throw_line>(e), kCheckedCallLine);
        }
        // Runs after both outcomes, so a macro that evaluated the call again to build its report
        // would be caught here.
        EXPECT_EQ(evaluations, 1) << std::hex << c.hr;
    }
}

}  // namespace
