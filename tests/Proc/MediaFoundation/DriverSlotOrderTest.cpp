// The transform driver's own virtual operations follow the decoder contract's slots, in the
// order derived decoders rely on: audio slots 9 to 14, video slots 14 to 19.
#include <gtest/gtest.h>

#include "DriverTestSupport.h"
#include "VtableSlot.h"

namespace DriverTest {
namespace {

using Quorlen::Test::VtableSlot;

template <class D>
void ExpectOwnSlotsFrom(std::ptrdiff_t first, const char* name) {
    EXPECT_EQ(VtableSlot(&D::GetOutputTime), first) << name;
    EXPECT_EQ(VtableSlot(&D::GetInputTime), first + 1) << name;
    EXPECT_EQ(VtableSlot(&D::ConfigureTransform), first + 2) << name;
    EXPECT_EQ(VtableSlot(&D::SetupDecoderOutput), first + 3) << name;
    EXPECT_EQ(VtableSlot(&D::CreateData), first + 4) << name;
    EXPECT_EQ(VtableSlot(&D::IsParsedFormatValid), first + 5) << name;
}

TEST(DriverSlotOrder, OwnOperationsFollowTheDecoderContract) {
    ExpectOwnSlotsFrom<AudioDriver>(9, "audio");
    ExpectOwnSlotsFrom<VideoDriver>(14, "video");
    // The contract's last slots come right before them.
    EXPECT_EQ(VtableSlot(&AudioDriver::VisitFrameTypes), 8);
    EXPECT_EQ(VtableSlot(&VideoDriver::SetOuputColorSpace), 13);
}

}  // namespace
}  // namespace DriverTest
