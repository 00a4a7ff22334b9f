// The slot order of the decoder contract (a binary contract with the host) and of the stream
// classes' own virtual operations.
#include <gtest/gtest.h>

#include "Proc/Codecs/CodecBase/StreamDecoderBaseImpl.h"
#include "Proc/StreamTemplates/StreamBaseImpl.h"
#include "Quorlen/Proc/Codec/DecoderInternal.h"
#include "VtableSlot.h"

namespace {

using namespace Quorlen::Proc;
using Codec::DecoderInternal;
using Codec::DecoderInternalVideo;
using Quorlen::Test::VtableIndex;
using Quorlen::Test::VtableSlot;

// Slots 1 to 8, which the audio and the video contract share.
template <class D>
void ExpectSharedDecoderSlots(const char* name) {
    EXPECT_EQ(VtableIndex(&D::Open), 2) << name << ": the destructor comes first";
    EXPECT_EQ(VtableSlot(&D::Open), 1) << name;
    EXPECT_EQ(VtableSlot(&D::UpdateFormatCodec), 2) << name;
    EXPECT_EQ(VtableSlot(&D::Flush), 3) << name;
    EXPECT_EQ(VtableSlot(&D::ReleaseInternalData), 4) << name;
    EXPECT_EQ(VtableSlot(&D::GetImplName), 5) << name;
    EXPECT_EQ(VtableSlot(&D::Decode), 6) << name;
    EXPECT_EQ(VtableSlot(&D::GetStatistic), 7) << name;
    EXPECT_EQ(VtableSlot(&D::VisitFrameTypes), 8) << name;
}

TEST(SlotOrder, DecoderInternalAudio) {
    ExpectSharedDecoderSlots<DecoderInternal<IStreamAudio>>("audio");
}

TEST(SlotOrder, DecoderInternalVideo) {
    using D = DecoderInternalVideo;
    ExpectSharedDecoderSlots<D>("video");
    EXPECT_EQ(VtableSlot(&D::DecodeFrame), 9);
    EXPECT_EQ(VtableSlot(&D::GetFrameRate), 10);
    EXPECT_EQ(VtableSlot(&D::GetFrameType), 11);
    EXPECT_EQ(VtableSlot(&D::Reserved12), 12);
    EXPECT_EQ(VtableSlot(&D::SetOuputColorSpace), 13);
}

// Names the protected own operations so that their table entries can be read. The core derives
// from the base as its primary base, so the entries are the base's.
template <class Stream>
struct OwnSlots : Codec::StreamDecoderImpl<Stream> {
    static std::ptrdiff_t OfVisit() { return VtableIndex(&OwnSlots::Visit); }
    static std::ptrdiff_t OfReadNext() { return VtableIndex(&OwnSlots::ReadNext); }
    static std::ptrdiff_t OfSeekImpl() { return VtableIndex(&OwnSlots::SeekImpl); }
    static std::ptrdiff_t OfGetSeekPositionImpl() {
        return VtableIndex(&OwnSlots::GetSeekPositionImpl);
    }
    static std::ptrdiff_t OfFillGap() { return VtableIndex(&OwnSlots::FillGap); }
    // The last operation of the typed interface the stream implements.
    static std::ptrdiff_t OfLastInterfaceOperation() {
        return VtableIndex(&Stream::GetFormatCodec);
    }
};

template <class Stream>
void ExpectOwnOperationsInOrder(const char* name) {
    using S = OwnSlots<Stream>;
    const std::ptrdiff_t first = S::OfVisit();
    EXPECT_GT(first, 0) << name;
    EXPECT_EQ(S::OfReadNext(), first + 1) << name;
    EXPECT_EQ(S::OfSeekImpl(), first + 2) << name;
    EXPECT_EQ(S::OfGetSeekPositionImpl(), first + 3) << name;
    EXPECT_EQ(S::OfFillGap(), first + 4) << name << ": the core continues the base's list";
}

TEST(SlotOrder, StreamOwnOperations) {
    ExpectOwnOperationsInOrder<IStreamAudio>("audio");
    ExpectOwnOperationsInOrder<IStreamVideoDecoder>("video");
    // The audio stream's own operations follow the interface's, in its primary table.
    EXPECT_EQ(OwnSlots<IStreamAudio>::OfVisit(),
              OwnSlots<IStreamAudio>::OfLastInterfaceOperation() + 1);
}

}  // namespace
