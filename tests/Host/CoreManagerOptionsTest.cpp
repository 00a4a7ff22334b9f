/*
 * Pins the text of the option names that hold codec lists: a prefix chosen by the coder type, the
 * implementation name, then the kind of list. Unknown coder types and empty implementation names
 * must end in std::invalid_argument.
 */
#include "Quorlen/Core/CoreManagerOptions.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "Quorlen/Proc/ImplNames.h"

namespace {

using Quorlen::Core::CoreManagerOptions;

TEST(ImplNames, MediaFoundation) {
    EXPECT_EQ(Quorlen::Proc::ImplNames::MEDIA_FOUNDATION, "MediaFoundation");
}

TEST(CoreManagerOptions, CodecListOptionNames) {
    struct Case {
        int coder;
        const char* implName;
        const char* black;
        const char* white;
    };
    // Type 1 gives the prefix "decoder" and type 2 "encoder". The names are compared as literal
    // text, because settings stored under the old spelling would no longer be found if it changed.
    const Case cases[] = {
        {1, "MediaFoundation", "decoder.MediaFoundation.blacklist",
         "decoder.MediaFoundation.whitelist"},
        {2, "MediaFoundation", "encoder.MediaFoundation.blacklist",
         "encoder.MediaFoundation.whitelist"},
        {1, "FFmpeg", "decoder.FFmpeg.blacklist", "decoder.FFmpeg.whitelist"},
    };
    for (const Case& c : cases) {
        const CoreManagerOptions::CoderType type(c.coder);
        EXPECT_EQ(type.GetValue(), c.coder);
        EXPECT_EQ(CoreManagerOptions::BlackListCodecOption(type, c.implName), c.black);
        EXPECT_EQ(CoreManagerOptions::WhiteListCodecOption(type, c.implName), c.white);
    }
}

TEST(CoreManagerOptions, RejectsUnknownCoderTypesAndEmptyNames) {
    // 0 and 3 are the nearest values on either side of the valid 1 and 2.
    for (const int value : {-1, 0, 3, 1000}) {
        EXPECT_THROW(CoreManagerOptions::CoderType{value}, std::invalid_argument) << value;
    }
    // A valid type, so that the empty name is the one thing left to cause the exception.
    const CoreManagerOptions::CoderType decoder(1);
    EXPECT_THROW(CoreManagerOptions::BlackListCodecOption(decoder, ""), std::invalid_argument);
    EXPECT_THROW(CoreManagerOptions::WhiteListCodecOption(decoder, ""), std::invalid_argument);
}

}  // namespace
