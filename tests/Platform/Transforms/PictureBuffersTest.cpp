// Whether a decoded picture's planes lie in its buffers: the check that keeps a picture whose
// description and buffers disagree from being read past its end.
#include <gtest/gtest.h>

#include "Transforms/VideoPicture.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using Platform::Transforms::Detail::PlanesLieInBuffers;

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A picture in one buffer per plane, as av_frame_get_buffer allocates it.
FramePtr Picture(AVPixelFormat format, int width, int height) {
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

TEST(PictureBuffers, PicturesAsAllocatedFitTheirBuffers) {
    const struct {
        AVPixelFormat format;
        int width;
        int height;
    } cases[] = {{AV_PIX_FMT_YUV420P, 176, 144},   {AV_PIX_FMT_YUV420P, 27, 17},
                 {AV_PIX_FMT_NV12, 64, 48},        {AV_PIX_FMT_P010LE, 26, 18},
                 {AV_PIX_FMT_YUV422P10LE, 26, 17}, {AV_PIX_FMT_YUV444P, 5, 3},
                 {AV_PIX_FMT_GRAY8, 1, 1}};
    for (const auto& c : cases) {
        const FramePtr frame = Picture(c.format, c.width, c.height);
        EXPECT_TRUE(PlanesLieInBuffers(*frame)) << c.format << " " << c.width << "x" << c.height;
    }
}

TEST(PictureBuffers, PicturesThatClaimMoreThanTheirBuffersHoldAreRefused) {
    // What libavcodec's AV1 decoder handed out: 8-bit 4:2:0 buffers labelled 10-bit 4:2:2.
    FramePtr relabelled = Picture(AV_PIX_FMT_YUV420P, 176, 144);
    relabelled->format = AV_PIX_FMT_YUV422P10LE;
    EXPECT_FALSE(PlanesLieInBuffers(*relabelled));

    FramePtr taller = Picture(AV_PIX_FMT_YUV420P, 64, 48);
    taller->height = 4 * 48;
    EXPECT_FALSE(PlanesLieInBuffers(*taller));

    FramePtr narrowStride = Picture(AV_PIX_FMT_YUV420P, 64, 48);
    narrowStride->linesize[1] = 16;  // 32 chroma samples a row do not fit
    EXPECT_FALSE(PlanesLieInBuffers(*narrowStride));

    // The same plane read bottom-up from its last row is fine; from its first row it is not.
    FramePtr upward = Picture(AV_PIX_FMT_GRAY8, 16, 8);
    upward->data[0] += (8 - 1) * upward->linesize[0];
    upward->linesize[0] = -upward->linesize[0];
    EXPECT_TRUE(PlanesLieInBuffers(*upward));
    upward->data[0] += upward->linesize[0];
    EXPECT_FALSE(PlanesLieInBuffers(*upward));

    FramePtr unowned = Picture(AV_PIX_FMT_YUV420P, 16, 16);
    AVBufferRef* buffer = unowned->buf[0];
    unowned->buf[0] = nullptr;
    EXPECT_FALSE(PlanesLieInBuffers(*unowned)) << "the luma plane has no buffer";
    unowned->buf[0] = buffer;

    FramePtr unknown = Picture(AV_PIX_FMT_YUV420P, 16, 16);
    unknown->format = AV_PIX_FMT_NB;
    EXPECT_FALSE(PlanesLieInBuffers(*unknown));
}

}  // namespace
