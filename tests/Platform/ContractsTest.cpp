// Platform/Contracts.h computes its subtypes with a FOURCC rule of its own, since the stand-in's
// (Platform::Detail) is not there on Windows: it must give the SDK's GUIDs.
#include "Platform/Contracts.h"

#include <gtest/gtest.h>

#include "Platform/Extensions.h"

namespace {

TEST(Contracts, FourCCSubtypesAreTheMediaSubtypeGuidsOfTheirCodes) {
    struct Case {
        const char* name;
        GUID subtype;
        const char* expected;  // Data1 is the four characters, the first in the lowest byte
    };
    const Case cases[] = {
        {"NV12", Platform::Contracts::FourCCSubtype("NV12"),
         "{3231564E-0000-0010-8000-00AA00389B71}"},
        {"I422", MFVideoFormat_I422, "{32323449-0000-0010-8000-00AA00389B71}"},
        {"I444", MFVideoFormat_I444, "{34343449-0000-0010-8000-00AA00389B71}"},
        {"I210", MFVideoFormat_I210, "{30313249-0000-0010-8000-00AA00389B71}"},
        {"I410", MFVideoFormat_I410, "{30313449-0000-0010-8000-00AA00389B71}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::ToString(c.subtype), c.expected) << c.name;
    }
    EXPECT_TRUE(Platform::Contracts::FourCCSubtype("NV12") == MFVideoFormat_NV12);
}

}  // namespace
