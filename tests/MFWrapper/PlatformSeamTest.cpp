// The wrapper declares the platform extras it uses by GUID (PlatformSeam.h), the stand-in
// platform implements them under declarations of its own: the two must name the same contracts,
// or pictures silently stop being taken by reference, field pictures lose their second decoding
// time and refused pixel formats lose their name.
#include "PlatformSeam.h"

#include <gtest/gtest.h>

#include "Platform/Extensions.h"
#include "Platform/Transforms/FrameBuffer.h"

namespace Quorlen::Proc::MediaFoundation::Detail {
namespace {

TEST(PlatformSeam, TheWrappersDeclarationsNameTheStandInsContracts) {
    struct Case {
        const char* name;
        const GUID& wrapper;
        const GUID& platform;
    };
    const Case cases[] = {
        {"frame buffer interface", kIID_DecodedFrameBuffer, IID_IPlatformFrameBuffer},
        {"decoded pixel format", kTransformDecodedPixelFormat, PLATFORM_MFT_DECODED_PIXEL_FORMAT},
        {"input sample count", kSampleInputSampleCount,
         PLATFORM_MFSampleExtension_InputSampleCount},
        {"I422", kVideoFormatI422, MFVideoFormat_I422},
        {"I444", kVideoFormatI444, MFVideoFormat_I444},
        {"I210", kVideoFormatI210, MFVideoFormat_I210},
        {"I410", kVideoFormatI410, MFVideoFormat_I410},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::ToString(c.wrapper), Platform::ToString(c.platform)) << c.name;
    }
    // The FOURCC rule against a subtype the SDK names.
    EXPECT_EQ(Platform::ToString(FourCCSubtype("NV12")), Platform::ToString(MFVideoFormat_NV12));
}

}  // namespace
}  // namespace Quorlen::Proc::MediaFoundation::Detail
