// Audio blocks hold the transform's output samples themselves (no copy), and a sample goes back to
// the transform only when its block goes: a reader that keeps every block of a file still has
// every sample as decoded, and the decoder reports no copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PluginDecoding.h"
#include "Quorlen/Core/Property.h"
#include "Quorlen/Proc/IDataAudio.h"

namespace {

using namespace Quorlen::Tests;
using Quorlen::Core::Property;
using Quorlen::Proc::MediaType;

// The first node named `key` anywhere in the tree, or null.
const Property* Find(const Property& tree, const std::string& key) {
    for (const Property& child : tree.GetChildren()) {
        if (child.GetName() == key) {
            return &child;
        }
        if (const Property* found = Find(child, key)) {
            return found;
        }
    }
    return nullptr;
}

class HeldBlocksTest : public testing::TestWithParam<const char*> {};

TEST_P(HeldBlocksTest, EveryBlockKeptToTheEndStillHoldsItsSamples) {
    const std::string path = Fixture(GetParam());
    // One block at a time, each let go before the next is read.
    const Decoded streamed = ReadAll(OpenDecodingStream(path, MediaType::Audio));
    ASSERT_FALSE(streamed.pcm.empty());

    const auto stream = OpenDecodingStream(path, MediaType::Audio);
    std::vector<boost::intrusive_ptr<Quorlen::Proc::IDataAudio>> blocks;
    while (const auto data = stream->ReadBase()) {
        const auto block = boost::dynamic_pointer_cast<Quorlen::Proc::IDataAudio>(data);
        ASSERT_TRUE(block);
        ASSERT_FALSE(block->IsPlanar());
        blocks.push_back(block);
    }
    std::vector<uint8_t> held;
    for (const auto& block : blocks) {
        const uint8_t* bytes = block->GetData(0);
        held.insert(held.end(), bytes, bytes + block->GetLineSize());
    }
    ASSERT_EQ(held.size(), streamed.pcm.size());
    EXPECT_TRUE(held == streamed.pcm) << "a held block's samples were overwritten";

    const Property statistics = stream->GetStatistic();
    const Property* copies = Find(statistics, "m_copies");
    ASSERT_NE(copies, nullptr);
    EXPECT_EQ(std::get<int64_t>(copies->GetValue()), 0)
        << "the transform's float output is what the blocks hold: nothing to copy";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HeldBlocksTest,
                         testing::Values("aac_stereo.aac", "mp3_stereo.mp3", "flac.flac",
                                         "opus.ogg"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 c = c == '.' ? '_' : c;
                             }
                             return name;
                         });

}  // namespace
