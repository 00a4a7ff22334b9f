/*
 * Checks what an exception raised through QUORLEN_THROW or QUORLEN_THROW_STD carries to its
 * catcher. Small functions throw with different sets of tags, and the tests catch by concrete type
 * or by base and read the tags back through get_error_info, which yields null for a tag that was
 * not attached. The last two tests cover transport through an exception_ptr and a standard
 * exception, whose message holds the stack.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>

#include "Proc/Errors/Errors.h"

namespace {

using namespace Quorlen::Proc;
using MediaFoundation::CodecException;
using MediaFoundation::TagHResult;

// Kept out of line so that it has a stack frame of its own: the first test looks for its name in
// the captured call stack.
[[noreturn, gnu::noinline]] void Open(long hr) {
    QUORLEN_THROW(CodecException, "Cannot set input media type", TagHResult(hr));
}

[[noreturn]] void Create() {
    QUORLEN_THROW(EncoderException, "Trying to create nonexistent decoder", TagCodecID("h264"),
                  TagCodecImlp("MediaFoundation"));
}

[[noreturn]] void CreateStream() {
    QUORLEN_THROW(DecoderException,
                  "Media type of input stream is incompatible with audio decoder.",
                  TagMediaType(MediaType::Video));
}

template <class Tag>
bool Has(const boost::exception& e) {
    return boost::get_error_info<Tag>(e) != nullptr;
}

TEST(ThrowConvention, CarriesDescriptionTagsCallStackAndPlainFunctionName) {
    try {
        // The unsigned value exceeds a 32-bit long, where the cast makes it negative; the
        // expectation below uses the same cast, so both sides agree at either width.
        Open(static_cast<long>(0xC00D36B5u));
        FAIL() << "no throw";
    } catch (const CodecException& e) {
        EXPECT_EQ(*boost::get_error_info<Quorlen::TagDescription>(e),
                  "Cannot set input media type");
        EXPECT_EQ(*boost::get_error_info<TagHResult>(e), static_cast<long>(0xC00D36B5u));
        const std::string* stack = boost::get_error_info<Quorlen::TagCallStack>(e);
        ASSERT_NE(stack, nullptr);
        EXPECT_NE(stack->find("Open"), std::string::npos) << *stack;
        // An exact match, so a full signature such as "void Open(long)" would fail.
        EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(e), "Open");
        EXPECT_NE(std::string(*boost::get_error_info<boost::throw_file>(e))
                      .find("ThrowConventionTest.cpp"),
                  std::string::npos);
        EXPECT_GT(*boost::get_error_info<boost::throw_line>(e), 0);
        EXPECT_FALSE(Has<TagCodecID>(e));
        EXPECT_FALSE(Has<TagMediaType>(e));
        EXPECT_FALSE(Has<Quorlen::Proc::TagTranscodingErrorCode>(e));
        EXPECT_STREQ(e.what(), "Cannot set input media type");
    }
}

TEST(ThrowConvention, AttachesOnlyTheSiteTags) {
    try {
        Create();
        FAIL() << "no throw";
    } catch (const ProcException& e) {
        // Caught by base, so the casts prove that the thrown type survives and is not the sibling.
        ASSERT_NE(dynamic_cast<const EncoderException*>(&e), nullptr);
        EXPECT_EQ(dynamic_cast<const DecoderException*>(&e), nullptr);
        EXPECT_EQ(*boost::get_error_info<TagCodecID>(e), "h264");
        EXPECT_EQ(*boost::get_error_info<TagCodecImlp>(e), "MediaFoundation");
        EXPECT_FALSE(Has<TagHResult>(e));
        EXPECT_FALSE(Has<TagMediaType>(e));
        EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(e), "Create");
    }
    try {
        CreateStream();
        FAIL() << "no throw";
    } catch (const DecoderException& e) {
        EXPECT_EQ(*boost::get_error_info<TagMediaType>(e), MediaType::Video);
        EXPECT_FALSE(Has<TagCodecID>(e));
    }
}

TEST(ThrowConvention, ExceptionsCopyIntoExceptionPointers) {
    std::exception_ptr caught;
    try {
        CreateStream();
    } catch (...) {
        caught = std::current_exception();
    }
    // Rethrowing a null exception_ptr is undefined, so the test must stop here if nothing was
    // caught.
    ASSERT_TRUE(caught);
    try {
        std::rethrow_exception(caught);
    } catch (const Quorlen::Exception& e) {
        EXPECT_EQ(*boost::get_error_info<TagMediaType>(e), MediaType::Video);
    }
}

TEST(ThrowConvention, StandardExceptionCarriesTheCallStackInItsMessage) {
    try {
        QUORLEN_THROW_STD(std::invalid_argument, "parentStream is NULL.");
    } catch (const std::invalid_argument& e) {
        const std::string message = e.what();
        // Searching backwards from position 0 can match only at the start, so 0 means the message
        // begins with this text and a line break.
        EXPECT_EQ(message.rfind("parentStream is NULL.\n", 0), 0u) << message;
        EXPECT_NE(message.find("#0 "), std::string::npos) << message;
    }
}

}  // namespace
