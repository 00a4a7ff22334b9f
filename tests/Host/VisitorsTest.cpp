/*
 * Pins the type numbers of three collectors, 0 to 2, and checks that each holds an empty list when
 * it has just been built.
 */
#include "Quorlen/Proc/Visitors.h"

#include <gtest/gtest.h>

namespace {

using namespace Quorlen::Proc;
using namespace Quorlen::Proc::Visitors;

TEST(Visitors, TypesAndLists) {
    InfoCollector info;
    FrameTypeCollector frames;
    DecoderCollector decoders;
    EXPECT_EQ(info.GetType(), 0);
    EXPECT_EQ(frames.GetType(), 1);
    EXPECT_EQ(decoders.GetType(), 2);
    EXPECT_TRUE(info.m_list.empty());
    EXPECT_TRUE(frames.m_list.empty());
    EXPECT_TRUE(decoders.m_list.empty());
}

}  // namespace
