/*
 * Exercises the picture type that wraps an FFmpeg AVFrame: its metadata, its plane access, its
 * clones and its refusal of unusable input. MakeFrame builds a valid source frame, and the tests
 * then hand it over in one of two ways. Create takes its own reference, so the test still frees
 * its frame; Adopt takes the frame itself, so the test must not. Tests that need no source frame
 * start from CreateBySize. Buffer sharing is checked through plane addresses and reference counts,
 * not just through sample values.
 */
#include "Quorlen/Proc/DataVideoFF.h"

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "VtableSlot.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using Quorlen::Proc::DataVideoFF;
using Quorlen::Proc::IDataVideo;
using Quorlen::Proc::NO_TIME;
using Quorlen::Test::VtableSlot;

// Pins the position of these virtual functions in the table. Inserting, removing or reordering a
// virtual function ahead of them shifts the numbers, which would break callers built against the
// old layout, so new functions belong at the end.
TEST(DataVideoFF, SlotsAreTheBinaryContract) {
    EXPECT_EQ(VtableSlot(&IDataVideo::GetDuration), 4);
    EXPECT_EQ(VtableSlot(&IDataVideo::SetDuration), 5);
    EXPECT_EQ(VtableSlot(&IDataVideo::GetTime), 6);
    EXPECT_EQ(VtableSlot(&IDataVideo::SetTime), 7);
    EXPECT_EQ(VtableSlot(&IDataVideo::GetFieldMode), 16);
    EXPECT_EQ(VtableSlot(&IDataVideo::CloneData), 26);
    // Appended after the original slots.
    EXPECT_EQ(VtableSlot(&IDataVideo::GetPacketCount), 27);
    EXPECT_EQ(VtableSlot(&IDataVideo::SetPacketCount), 28);
    EXPECT_EQ(VtableSlot(&IDataVideo::SetRepeatCount), 29);
}

// A 16x8 yuv420p frame whose planes hold 1, 2 and 3.
AVFrame* MakeFrame() {
    AVFrame* frame = av_frame_alloc();
    frame->width = 16;
    frame->height = 8;
    frame->format = AV_PIX_FMT_YUV420P;
    // Alignment 0 lets FFmpeg choose one for the CPU, so a row may be longer than the 16 visible
    // samples.
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    // Fills whole rows by linesize, padding included. In 4:2:0 the chroma planes have half the
    // height, hence 8 luma rows but 4 rows for each chroma plane.
    std::memset(frame->data[0], 1, frame->linesize[0] * 8);
    std::memset(frame->data[1], 2, frame->linesize[1] * 4);
    std::memset(frame->data[2], 3, frame->linesize[2] * 4);
    return frame;
}

TEST(DataVideoFF, CreateReferencesThePictureWithoutCopying) {
    AVFrame* frame = MakeFrame();
    ASSERT_NE(frame, nullptr);
    frame->key_frame = 1;
    frame->sample_aspect_ratio = AVRational{4, 3};
    frame->color_range = AVCOL_RANGE_JPEG;
    auto picture = DataVideoFF::Create(frame, 40000, 40000);
    ASSERT_EQ(picture->GetPlaneCount(), 3);
    for (int plane = 0; plane < 3; ++plane) {
        // Equal addresses prove that the samples were not copied; equal values alone could not.
        EXPECT_EQ(picture->GetData(plane), frame->data[plane]) << plane;
        EXPECT_EQ(picture->GetStride(plane), frame->linesize[plane]) << plane;
    }
    // The picture has an AVFrame of its own that refers to the same buffers. That is why freeing
    // the caller's frame below leaves the samples readable.
    EXPECT_NE(picture->GetAVFrame(), frame);
    EXPECT_EQ(picture->GetWidth(), 16);
    EXPECT_EQ(picture->GetHeight(), 8);
    EXPECT_EQ(picture->GetPixelFormat(), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(picture->GetTime(), 40000);
    EXPECT_EQ(picture->GetDuration(), 40000);
    EXPECT_TRUE(picture->IsKeyFrame());
    EXPECT_EQ(picture->GetSampleAspectRatio(), boost::rational<int>(4, 3));
    EXPECT_EQ(picture->GetColorSpace().range, AVCOL_RANGE_JPEG);
    av_frame_free(&frame);
    EXPECT_EQ(picture->GetData(0)[0], 1) << "the picture outlives the caller's frame";
}

TEST(DataVideoFF, FieldModeFollowsTheFrameFlags) {
    struct Case {
        int interlaced;
        int topFirst;
        // The resulting mode is 0 for progressive, 1 for top field first and 2 for bottom field
        // first. The second case shows that the top-first flag counts for nothing unless the frame
        // is interlaced.
        int mode;
    } cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 1}, {1, 0, 2}};
    for (const Case& c : cases) {
        AVFrame* frame = MakeFrame();
        ASSERT_NE(frame, nullptr);
        frame->interlaced_frame = c.interlaced;
        frame->top_field_first = c.topFirst;
        auto picture = DataVideoFF::Create(frame, 0, 0);
        EXPECT_EQ(picture->GetFieldMode(), c.mode) << c.interlaced << c.topFirst;
        av_frame_free(&frame);
    }
    auto picture = DataVideoFF::CreateBySize(4, 4, AV_PIX_FMT_GRAY8);
    // Setting a mode also writes the frame's flags: 2 becomes interlaced with top_field_first
    // cleared, the reverse of the mapping above.
    picture->SetFieldMode(2);
    EXPECT_EQ(picture->GetFieldMode(), 2);
    EXPECT_TRUE(picture->GetAVFrame()->interlaced_frame);
    EXPECT_FALSE(picture->GetAVFrame()->top_field_first);
    // A value outside the three modes comes back unchanged; it is neither clamped nor refused.
    picture->SetFieldMode(7);
    EXPECT_EQ(picture->GetFieldMode(), 7);
}

TEST(DataVideoFF, ShallowCloneSharesPlanesDeepCloneCopiesThem) {
    AVFrame* frame = MakeFrame();
    ASSERT_NE(frame, nullptr);
    frame->interlaced_frame = 1;
    frame->top_field_first = 1;
    // Different numbers for time and duration, so that swapping the two arguments would show up in
    // the clones.
    auto picture = DataVideoFF::Create(frame, 1000, 2000);
    av_frame_free(&frame);
    // Both counts differ from a new picture's 1 and 0, so a clone that merely kept the defaults
    // would fail.
    picture->SetPacketCount(2);
    picture->SetRepeatCount(1);

    auto shallow = picture->CloneData(false);
    auto deep = picture->CloneData(true);
    EXPECT_NE(shallow.get(), picture.get());
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_EQ(shallow->GetData(plane), picture->GetData(plane)) << plane;
        // The deep clone must have new addresses and still hold MakeFrame's samples, which are
        // plane + 1.
        EXPECT_NE(deep->GetData(plane), picture->GetData(plane)) << plane;
        EXPECT_EQ(deep->GetData(plane)[0], plane + 1) << plane;
    }
    for (const auto& clone : {shallow, deep}) {
        EXPECT_EQ(clone->GetTime(), 1000);
        EXPECT_EQ(clone->GetDuration(), 2000);
        EXPECT_EQ(clone->GetFieldMode(), 1);
        EXPECT_EQ(clone->GetPacketCount(), 2);
        EXPECT_EQ(clone->GetRepeatCount(), 1);
        EXPECT_EQ(clone->GetWidth(), 16);
    }
    // The clone's own times do not reach the original.
    shallow->SetTime(0);
    shallow->SetDuration(1);
    EXPECT_EQ(picture->GetTime(), 1000);
    EXPECT_EQ(picture->GetDuration(), 2000);
}

// The same number goes to both setters because their lower limits differ: packets never fall below
// 1, repeats never below 0. So -1 reads back as 1 and 0, while 2 reads back as 2 and 2.
TEST(DataVideoFF, PacketAndRepeatCountsKeepTheirRange) {
    struct Case {
        int set;
        int packets;
        int repeats;
    };
    auto picture = DataVideoFF::CreateBySize(8, 8, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(picture->GetPacketCount(), 1);
    EXPECT_EQ(picture->GetRepeatCount(), 0);
    for (const Case& c : {Case{-1, 1, 0}, Case{0, 1, 0}, Case{1, 1, 1}, Case{2, 2, 2}}) {
        picture->SetPacketCount(c.set);
        picture->SetRepeatCount(c.set);
        EXPECT_EQ(picture->GetPacketCount(), c.packets) << c.set;
        EXPECT_EQ(picture->GetRepeatCount(), c.repeats) << c.set;
    }
}

TEST(DataVideoFF, WritingASharedPictureCopiesItFirst) {
    auto picture = DataVideoFF::CreateBySize(8, 8, AV_PIX_FMT_YUV420P);
    std::memset(picture->GetWritableData(0), 9, picture->GetStride(0) * 8);
    // From here both pictures refer to the same buffers, so asking either for writable data has to
    // detach it first. Without that copy the 0 written through the clone would replace the
    // original's 9.
    auto shallow = picture->CloneData(false);
    shallow->GetWritableData(0)[0] = 0;
    EXPECT_EQ(picture->GetData(0)[0], 9);
    EXPECT_EQ(shallow->GetData(0)[0], 0);
}

TEST(DataVideoFF, AdoptTakesTheFrameOver) {
    AVFrame* frame = MakeFrame();
    ASSERT_NE(frame, nullptr);
    // An extra reference that outlives the frame and makes its release observable: the count is 2
    // while the frame lives and 1 once just this one is left.
    AVBufferRef* watch = av_buffer_ref(frame->buf[0]);
    {
        auto picture = DataVideoFF::Adopt(frame, NO_TIME, NO_TIME);
        // The very same AVFrame, where Create would have made another one.
        EXPECT_EQ(picture->GetAVFrame(), frame);
    }
    EXPECT_EQ(av_buffer_get_ref_count(watch), 1);
    av_buffer_unref(&watch);

    AVFrame* invalid = MakeFrame();
    watch = av_buffer_ref(invalid->buf[0]);
    invalid->width = 0;
    // Adopt owns the frame from the moment of the call, even when it throws. The test therefore
    // does not free `invalid`; doing so would free it twice.
    EXPECT_THROW(DataVideoFF::Adopt(invalid, 0, 0), std::invalid_argument);
    EXPECT_EQ(av_buffer_get_ref_count(watch), 1) << "the frame must be freed on failure";
    av_buffer_unref(&watch);
}

TEST(DataVideoFF, RejectsFramesThatAreNotPictures) {
    EXPECT_THROW(DataVideoFF::Create(nullptr, 0, 0), std::invalid_argument);
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so each case can spoil
        // the frame in its own way.
        void (*spoil)(AVFrame*);
    } cases[] = {
        {"no width", [](AVFrame* f) { f->width = 0; }},
        {"negative height", [](AVFrame* f) { f->height = -8; }},
        {"no pixel format", [](AVFrame* f) { f->format = AV_PIX_FMT_NONE; }},
        {"unknown pixel format", [](AVFrame* f) { f->format = 100000; }},
        {"hardware pixel format", [](AVFrame* f) { f->format = AV_PIX_FMT_VAAPI; }},
        {"missing plane", [](AVFrame* f) { f->data[2] = nullptr; }},
    };
    // Every case starts from a fresh valid frame and damages one property, so a refusal can be
    // traced to that property.
    for (const Case& c : cases) {
        AVFrame* frame = MakeFrame();
        ASSERT_NE(frame, nullptr);
        uint8_t* third = frame->data[2];
        c.spoil(frame);
        EXPECT_THROW(DataVideoFF::Create(frame, 0, 0), std::invalid_argument) << c.name;
        frame->data[2] = third;
        // After a failed Create the frame still belongs to the caller, unlike after a failed
        // Adopt.
        av_frame_free(&frame);
    }
    EXPECT_THROW(DataVideoFF::CreateBySize(0, 8, AV_PIX_FMT_YUV420P), std::invalid_argument);
    EXPECT_THROW(DataVideoFF::CreateBySize(8, 8, AV_PIX_FMT_NONE), std::invalid_argument);
    // One byte per sample makes 2^60 bytes here. Each side is a valid int, but the product is not,
    // and the size must be refused as a bad argument like the others.
    EXPECT_THROW(DataVideoFF::CreateBySize(1 << 30, 1 << 30, AV_PIX_FMT_GRAY8),
                 std::invalid_argument);
}

TEST(DataVideoFF, ColourValuesFFmpegDoesNotDefineBecomeUnspecified) {
    auto picture = DataVideoFF::CreateBySize(4, 4, AV_PIX_FMT_YUV420P);
    picture->SetColorSpace(
        {AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084});
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(picture->GetColorSpace(),
              (Quorlen::Conf::ColorSpace{AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, AVCOL_PRI_BT2020,
                                         AVCOL_TRC_SMPTE2084}));
    // One unusable number per field; AVCOL_PRI_NB is the count of known primaries and so lies one
    // past the last of them. All four fields must fall back to the default.
    picture->SetColorSpace({-1, 1000, AVCOL_PRI_NB, 99999});
    EXPECT_EQ(picture->GetColorSpace(), Quorlen::Conf::ColorSpace{});

    // A decoder copies a file's numbers into its frames unchecked; they are read as ints.
    AVFrame* frame = MakeFrame();
    ASSERT_NE(frame, nullptr);
    const int outside[] = {34, -1, 1000, AVCOL_TRC_NB};
    // Copying the bytes puts an int into the enum field without converting an out-of-range value
    // to the enum type, which C++ leaves undefined.
    std::memcpy(&frame->colorspace, &outside[0], sizeof(int));
    std::memcpy(&frame->color_range, &outside[1], sizeof(int));
    std::memcpy(&frame->color_primaries, &outside[2], sizeof(int));
    std::memcpy(&frame->color_trc, &outside[3], sizeof(int));
    // Here the numbers arrive with the frame and never pass through SetColorSpace, so this path
    // has to replace them as well.
    auto decoded = DataVideoFF::Create(frame, 0, 40000);
    av_frame_free(&frame);
    EXPECT_EQ(decoded->GetColorSpace(), Quorlen::Conf::ColorSpace{});
}

TEST(DataVideoFF, PlaneOutsideThePictureIsRejected) {
    // NV12 keeps Cb and Cr interleaved in one plane, so the valid indexes are 0 and 1. Index 2 is
    // the first one past the end, and the three accessors must each check the range.
    auto picture = DataVideoFF::CreateBySize(4, 4, AV_PIX_FMT_NV12);
    EXPECT_EQ(picture->GetPlaneCount(), 2);
    EXPECT_THROW(picture->GetData(2), std::out_of_range);
    EXPECT_THROW(picture->GetStride(-1), std::out_of_range);
    EXPECT_THROW(picture->GetWritableData(3), std::out_of_range);
}

}  // namespace
