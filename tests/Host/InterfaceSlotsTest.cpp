// Pins the virtual slot order of the host interfaces plug-ins are compiled against. Slots are
// counted as the plug-in's platform counts them (one destructor entry); see support/VtableSlot.h.
#include <gtest/gtest.h>

#include "Quorlen/Proc/IDecoderCreator.h"
#include "Quorlen/Proc/IEffectFactory.h"
#include "Quorlen/Proc/IPluginRegistry.h"
#include "Quorlen/Proc/IStream.h"
#include "Quorlen/Proc/IStreamAudio.h"
#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/Proc/IStreamVideo.h"
#include "Quorlen/Proc/IStreamVisitor.h"
#include "VtableSlot.h"

namespace {

using namespace Quorlen::Proc;
using Quorlen::IRefCountable;
using Quorlen::Test::VtableIndex;
using Quorlen::Test::VtableSlot;

// The later tests rest on these two helpers, so they are checked against each other here.
// VtableIndex counts table entries as they lie, with two for the destructor, which puts AddRef at
// 2; VtableSlot counts the destructor once, which gives 1.
TEST(VtableSlot, ReadsTheRefCountSlots) {
    EXPECT_EQ(VtableSlot(&IRefCountable::AddRef), 1);
    EXPECT_EQ(VtableSlot(&IRefCountable::GetRefCount), 2);
    EXPECT_EQ(VtableSlot(&IRefCountable::Release), 3);
    EXPECT_EQ(VtableIndex(&IRefCountable::AddRef), 2) << "the destructor takes two entries";
    // A member that is not virtual has no table entry. The answer -1 cannot be mistaken for a
    // position, since positions start at 0.
    EXPECT_EQ(VtableIndex(&IImplInfo::GetId), -1) << "not virtual";
}

// The destructor and the three counting operations take slots 0 to 3, so the creator's own
// operations begin at 4. A virtual function declared ahead of IsExist would shift both, and a
// plug-in built with the old order would call the wrong one.
TEST(InterfaceSlots, DecoderCreator) {
    EXPECT_EQ(VtableSlot(&IDecoderCreator::AddRef), 1);
    EXPECT_EQ(VtableSlot(&IDecoderCreator::Release), 3);
    EXPECT_EQ(VtableSlot(&IDecoderCreator::IsExist), 4);
    EXPECT_EQ(VtableSlot(&IDecoderCreator::Create), 5);
}

// No counting operations come first here: the registry's own operations start at 1, straight after
// the destructor.
TEST(InterfaceSlots, PluginRegistry) {
    EXPECT_EQ(VtableSlot(&IPluginRegistry::RegisterDecoderCreator), 1);
    EXPECT_EQ(VtableSlot(&IPluginRegistry::FindDecoderCreator), 2);
    EXPECT_EQ(VtableSlot(&IPluginRegistry::GetDecoderCreators), 3);
    EXPECT_EQ(VtableSlot(&IPluginRegistry::GetPossibleDecoders), 4);
    EXPECT_EQ(VtableSlot(&IPluginRegistry::RegisterPossibleDecoder), 5);
    EXPECT_EQ(VtableSlot(&IPluginRegistry::GetStringListOption), 6);
}

TEST(InterfaceSlots, StreamVisitor) {
    EXPECT_EQ(VtableSlot(&IStreamVisitor::GetType), 1);
}

// IStream's own operations follow the four reference-counting slots.
constexpr std::ptrdiff_t STREAM = 4;

// Expected positions are relative to STREAM, so the table reads as IStream's own declaration
// order. Seek, for example, has to be at 4 + 5 = 9.
TEST(InterfaceSlots, Stream) {
    struct Case {
        const char* name;
        std::ptrdiff_t slot;
        std::ptrdiff_t expected;
    };
    const Case cases[] = {
        {"Initialize", VtableSlot(&IStream::Initialize), 0},
        {"GetInfo", VtableSlot(&IStream::GetInfo), 1},
        {"GetDuration", VtableSlot(&IStream::GetDuration), 2},
        {"GetPosition", VtableSlot(&IStream::GetPosition), 3},
        {"ReadBase", VtableSlot(&IStream::ReadBase), 4},
        {"Seek", VtableSlot(&IStream::Seek), 5},
        {"GetSeekPosition", VtableSlot(&IStream::GetSeekPosition), 6},
        {"CheckSeek", VtableSlot(&IStream::CheckSeek), 7},
        {"GetFormatCodecBase", VtableSlot(&IStream::GetFormatCodecBase), 8},
        {"GetStatistic", VtableSlot(&IStream::GetStatistic), 9},
        {"Stop", VtableSlot(&IStream::Stop), 10},
        {"IsStopped", VtableSlot(&IStream::IsStopped), 11},
        {"Reset", VtableSlot(&IStream::Reset), 12},
        {"Accept", VtableSlot(&IStream::Accept), 13},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one inserted operation shows all those it
    // displaced. The name is printed because the failures share one source line.
    for (const Case& c : cases) {
        EXPECT_EQ(c.slot, STREAM + c.expected) << c.name;
    }
}

// The typed interfaces extend the table of their (virtual, primary) base: their own operations
// come right after IStream's 14, and overriding ReadBase or GetFormatCodecBase adds no entry.
constexpr std::ptrdiff_t TYPED = STREAM + 14;

// TYPED is 4 + 14 = 18, so IStreamRaw's own operations take 18 to 20 and IStreamRawEx carries on
// at 21.
TEST(InterfaceSlots, StreamRaw) {
    EXPECT_EQ(VtableSlot(&IStreamRaw::ReadPacket), TYPED + 0);
    EXPECT_EQ(VtableSlot(&IStreamRaw::GetMediaType), TYPED + 1);
    EXPECT_EQ(VtableSlot(&IStreamRaw::GetFormatCodec), TYPED + 2);
    // Named through the derived interface, the overrides must still be found at IStream's places,
    // 8 and 12.
    EXPECT_EQ(VtableSlot(&IStreamRaw::ReadBase), STREAM + 4);
    EXPECT_EQ(VtableSlot(&IStreamRaw::GetFormatCodecBase), STREAM + 8);
    EXPECT_EQ(VtableSlot(&IStreamRawEx::GetStreamIndex), TYPED + 3);
    EXPECT_EQ(VtableSlot(&IStreamRawEx::GetContainerName), TYPED + 4);
    EXPECT_EQ(VtableSlot(&IStreamRawEx::GetStartTime), TYPED + 5);
}

// There is no GetMediaType between Read and GetFormatCodec here, so GetFormatCodec sits at 19, not
// at 20 as in IStreamRaw.
TEST(InterfaceSlots, StreamAudio) {
    EXPECT_EQ(VtableSlot(&IStreamAudio::Read), TYPED + 0);
    EXPECT_EQ(VtableSlot(&IStreamAudio::GetFormatCodec), TYPED + 1);
    EXPECT_EQ(VtableSlot(&IStreamAudio::ReadBase), STREAM + 4);
    EXPECT_EQ(VtableSlot(&IStreamAudio::GetFormatCodecBase), STREAM + 8);
    EXPECT_EQ(VtableSlot(&IStreamAudio::Accept), STREAM + 13);
}

// The decoder interface continues after the two operations of IStreamVideo, at 20.
TEST(InterfaceSlots, StreamVideoAndVideoDecoder) {
    EXPECT_EQ(VtableSlot(&IStreamVideo::Read), TYPED + 0);
    EXPECT_EQ(VtableSlot(&IStreamVideo::GetFormatCodec), TYPED + 1);
    EXPECT_EQ(VtableSlot(&IStreamVideo::ReadBase), STREAM + 4);
    EXPECT_EQ(VtableSlot(&IStreamVideo::GetFormatCodecBase), STREAM + 8);
    EXPECT_EQ(VtableSlot(&IStreamVideoDecoder::GetFrameType), TYPED + 2);
    // This entry holds slot 21. Removing it would slide SetOuputColorSpace from 22 to 21.
    EXPECT_EQ(VtableSlot(&IStreamVideoDecoder::Reserved12), TYPED + 3);
    EXPECT_EQ(VtableSlot(&IStreamVideoDecoder::SetOuputColorSpace), TYPED + 4);
    // Read must keep slot 18 when named through the decoder interface, so that callers holding
    // either type use the same entry.
    EXPECT_EQ(VtableSlot(&IStreamVideoDecoder::Read), TYPED + 0);
}

TEST(InterfaceSlots, EffectFactory) {
    EXPECT_EQ(VtableSlot(&IEffectFactory::GetName), 4);
}

}  // namespace
