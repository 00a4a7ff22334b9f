// AAC decodes the same whether the platform's decoder takes ADTS input or not: without an ADTS
// decoder the plug-in puts the host's bit-stream filter (ADTS headers from the configuration) in
// front of the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MFWrapper/DecoderTable.h"
#include "PluginDecoding.h"
#include "Quorlen/Proc/Visitors.h"

namespace Quorlen::Tests {
namespace {

using Proc::MediaType;
namespace MF2FF = Proc::MediaFoundation::MF2FF;

bool Filtered(Proc::IStream& stream) {
    Proc::Visitors::InfoCollector info;
    stream.Accept(info);
    for (const std::string& line : info.m_list) {
        if (line.rfind("FilterBitStream: ", 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(AdtsInput, AacDecodesToTheSameSamplesWithAndWithoutAnAdtsDecoder) {
    Plugin();  // registered with empty lists: the ADTS input is offered
    for (const char* file : {"h264_aac.mp4", "aac_51.m4a", "aac_stereo.aac"}) {
        SCOPED_TRACE(file);
        MF2FF::RegisterDecoders({}, {});
        ASSERT_TRUE(MF2FF::ADTSDecoderRegistered());
        const auto withAdts = OpenDecodingStream(Fixture(file), MediaType::Audio);
        EXPECT_FALSE(Filtered(*withAdts));
        const Decoded direct = ReadAll(withAdts);

        MF2FF::RegisterDecoders({}, {"aac_adts"});
        ASSERT_FALSE(MF2FF::ADTSDecoderRegistered());
        const auto withoutAdts = OpenDecodingStream(Fixture(file), MediaType::Audio);
        const Decoded filtered = ReadAll(withoutAdts);
        MF2FF::RegisterDecoders({}, {});

        ASSERT_FALSE(direct.pcm.empty());
        EXPECT_EQ(filtered.pcm, direct.pcm);
        EXPECT_EQ(filtered.items.size(), direct.items.size());
        EXPECT_TRUE(filtered.timeline.IsContinuous()) << filtered.timeline.Summary();
        EXPECT_TRUE(Filtered(*withoutAdts));
    }
}

}  // namespace
}  // namespace Quorlen::Tests
