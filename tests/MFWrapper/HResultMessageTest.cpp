/*
 * Pins the exact text GetHResultMessage builds for a result code. Listed codes give a sentence
 * with symbol and value, others a generic text chosen by severity. The value has eight hex digits
 * in both.
 */
#include <string>

#include <gtest/gtest.h>

#include "MFWrapper/MFException.h"
#include "Platform/MediaFoundation.h"

namespace {

using Quorlen::Proc::MediaFoundation::GetHResultMessage;

TEST(GetHResultMessage, NamesEveryResultTheDriverReports) {
    struct Case {
        HRESULT hr;
        const char* expected;
    };
    const Case cases[] = {
        {S_OK, "The operation succeeded (S_OK, 0x00000000)"},
        {E_FAIL, "Unspecified failure (E_FAIL, 0x80004005)"},
        {MF_E_NOTACCEPTING,
         "The transform is not accepting more input (MF_E_NOTACCEPTING, 0xC00D36B5)"},
        {MF_E_TRANSFORM_NEED_MORE_INPUT,
         "The transform needs more input to produce output (MF_E_TRANSFORM_NEED_MORE_INPUT, "
         "0xC00D6D72)"},
        {MF_E_TRANSFORM_STREAM_CHANGE,
         "The transform's output format has changed (MF_E_TRANSFORM_STREAM_CHANGE, 0xC00D6D61)"},
        {MF_E_INVALIDMEDIATYPE,
         "The media type is not supported (MF_E_INVALIDMEDIATYPE, 0xC00D36B4)"},
        {REGDB_E_CLASSNOTREG, "The class is not registered (REGDB_E_CLASSNOTREG, 0x80040154)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetHResultMessage(c.hr), c.expected);
    }
}

TEST(GetHResultMessage, UnknownResultsGetAGenericMessageWithTheValue) {
    // The top bit marks failure: 0x8000ABCD has it set and reads as an error, 0x12345 has it clear
    // and is padded to 0x00012345.
    EXPECT_EQ(GetHResultMessage(static_cast<HRESULT>(0x8000ABCDu)), "Unknown error (0x8000ABCD)");
    EXPECT_EQ(GetHResultMessage(0x12345), "Unknown success code (0x00012345)");
}

TEST(GetHResultMessage, AnUnsignedPatternInALongIsTheSameResult) {
    // Where long has 64 bits this literal is positive, 3222105458, while the HRESULT constant is
    // negative; both must give one text.
    EXPECT_EQ(GetHResultMessage(0xC00D6D72L), GetHResultMessage(MF_E_TRANSFORM_NEED_MORE_INPUT));
}

}  // namespace
