// The video converter on made-up samples: copied pictures in each layout, pictures taken by
// reference from a platform frame buffer, field modes and times.
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "MFWrapper/MFAttributes.h"
#include "MFWrapper/MFException.h"
#include "MFWrapper/MFSample2Video.h"
#include "MFWrapper/MediaBufferWriter.h"
#include "Platform/Extensions.h"
#include "Platform/Transforms/FrameBuffer.h"
#include "Quorlen/Conf/FormatCodecVideoFF.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using boost::intrusive_ptr;
using Microsoft::WRL::ComPtr;
using Quorlen::Conf::FormatCodecVideoFF;
using Quorlen::Proc::NO_TIME;
using Quorlen::Proc::MediaFoundation::MediaBufferWriter;
using Quorlen::Proc::MediaFoundation::MFException;
using Quorlen::Proc::MediaFoundation::MFMediaType;
using Quorlen::Proc::MediaFoundation::MF2FF::MFSample2Video;

// Without a stride the type carries no MF_MT_DEFAULT_STRIDE at all, which leaves the converter to
// work one out. The value is signed so that a test can also ask for a bottom-up picture.
MFMediaType VideoType(const GUID& subtype, UINT32 width, UINT32 height,
                      std::optional<INT32> stride = std::nullopt) {
    MFMediaType type = MFMediaType::Create();
    type.SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type.SetGUID(MF_MT_SUBTYPE, subtype);
    type.SetSize(MF_MT_FRAME_SIZE, width, height);
    if (stride) {
        type.SetInt(MF_MT_DEFAULT_STRIDE, *stride);
    }
    return type;
}

// MFCreateSample gives a sample without buffers, and Write adds one with the bytes. Callers pass
// the raw pointer to Convert in the same expression, so the temporary ComPtr keeps the sample
// alive until the call returns.
ComPtr<IMFSample> SampleOf(const std::vector<uint8_t>& bytes) {
    ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    MediaBufferWriter(sample.Get()).Write(bytes.data(), bytes.size());
    return sample;
}

// A byte that tells plane, row and column apart.
uint8_t Pattern(int plane, int row, int column) {
    // Bytes are distinct within a plane while lines hold at most 8 bytes. Longer lines overlap:
    // row 0 column 8 and row 1 column 0 both give 8. The 10-bit pictures still show a shift by one
    // row or one byte.
    return static_cast<uint8_t>(plane * 64 + row * 8 + column);
}

// This is 238, above the largest pattern byte used here: plane 2, row 3, column 11 gives 128 + 24
// + 11 = 163. Padding taken for pixels therefore fails the comparison.
constexpr uint8_t kPadding = 0xEE;

// Widths are in bytes, not samples: a line of 6 P010 samples has rowBytes 12. The stride must not
// be below rowBytes, or Contiguous would cut the line short.
struct PlaneShape {
    int rows;
    int rowBytes;
    int stride;
};

// A contiguous picture of the planes, each line padded to its stride with kPadding.
std::vector<uint8_t> Contiguous(const std::vector<PlaneShape>& planes) {
    std::vector<uint8_t> bytes;
    for (size_t p = 0; p < planes.size(); ++p) {
        for (int row = 0; row < planes[p].rows; ++row) {
            // The last line is padded too, so a plane takes rows * stride bytes: {4, 6, 8} and {2,
            // 6, 8} give 32 + 16 = 48.
            for (int column = 0; column < planes[p].stride; ++column) {
                bytes.push_back(column < planes[p].rowBytes
                                    ? Pattern(static_cast<int>(p), row, column)
                                    : kPadding);
            }
        }
    }
    return bytes;
}

TEST(MFSample2Video, CopiesContiguousPicturesOfEveryLayout) {
    // 6x4 pictures (chroma 3x2) with strides wider than the lines.
    struct Case {
        const char* name;
        GUID subtype;
        // The luma stride, the one value the media type states. The chroma strides in planes are
        // what the converter must derive from it: 8 stays 8 for NV12's interleaved plane and
        // becomes 4 for each I420 chroma plane.
        int stride;
        AVPixelFormat format;
        std::vector<PlaneShape> planes;
    };
    const Case cases[] = {
        {"NV12", MFVideoFormat_NV12, 8, AV_PIX_FMT_NV12, {{4, 6, 8}, {2, 6, 8}}},
        {"I420", MFVideoFormat_I420, 8, AV_PIX_FMT_YUV420P, {{4, 6, 8}, {2, 3, 4}, {2, 3, 4}}},
        {"IYUV", MFVideoFormat_IYUV, 6, AV_PIX_FMT_YUV420P, {{4, 6, 6}, {2, 3, 3}, {2, 3, 3}}},
        {"P010", MFVideoFormat_P010, 16, AV_PIX_FMT_P010LE, {{4, 12, 16}, {2, 12, 16}}},
        // Full chroma: Cb and Cr planes of the luma stride over the horizontal subsampling.
        {"I422", MFVideoFormat_I422, 8, AV_PIX_FMT_YUV422P, {{4, 6, 8}, {4, 3, 4}, {4, 3, 4}}},
        {"I444", MFVideoFormat_I444, 8, AV_PIX_FMT_YUV444P, {{4, 6, 8}, {4, 6, 8}, {4, 6, 8}}},
        {"I210",
         MFVideoFormat_I210,
         16,
         AV_PIX_FMT_YUV422P10LE,
         {{4, 12, 16}, {4, 6, 8}, {4, 6, 8}}},
        {"I410",
         MFVideoFormat_I410,
         16,
         AV_PIX_FMT_YUV444P10LE,
         {{4, 12, 16}, {4, 12, 16}, {4, 12, 16}}},
    };
    for (const Case& c : cases) {
        const auto converter =
            MFSample2Video::Create(nullptr, VideoType(c.subtype, 6, 4, c.stride));
        const std::vector<uint8_t> bytes = Contiguous(c.planes);
        // The size counts the padding: I444 with stride 8 takes 3 * 4 * 8 = 96 bytes, although its
        // pixels fill 72.
        EXPECT_EQ(converter->GetPictureSize(), static_cast<int64_t>(bytes.size())) << c.name;
        const auto frame = converter->Convert(SampleOf(bytes).Get());
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(frame->GetWidth(), 6) << c.name;
        EXPECT_EQ(frame->GetHeight(), 4) << c.name;
        EXPECT_EQ(frame->GetPixelFormat(), c.format) << c.name;
        // A wrong plane count has to end the test here, because the loop below runs to the frame's
        // count and indexes c.planes with it.
        ASSERT_EQ(frame->GetPlaneCount(), static_cast<int>(c.planes.size())) << c.name;
        for (int p = 0; p < frame->GetPlaneCount(); ++p) {
            for (int row = 0; row < c.planes[p].rows; ++row) {
                // The frame may pad its lines differently from the sample, so lines are found
                // through the frame's own stride and just the bytes that hold pixels are compared.
                const uint8_t* line = frame->GetData(p) + row * frame->GetStride(p);
                for (int column = 0; column < c.planes[p].rowBytes; ++column) {
                    ASSERT_EQ(line[column], Pattern(p, row, column))
                        << c.name << " plane " << p << " row " << row << " column " << column;
                }
            }
        }
    }
}

void SetAperture(MFMediaType& type, short left, short top, LONG width, LONG height) {
    // Each offset is a fraction followed by a whole number, so {0, left} means exactly left
    // samples.
    const MFVideoArea area{{0, left}, {0, top}, {width, height}};
    type.SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const uint8_t*>(&area),
                 sizeof(area));
}

TEST(MFSample2Video, TheFrameHoldsTheDisplayApertureOfAPaddedPicture) {
    // 8x8 pictures (chroma 4x4) whose aperture is the 4x4 square at (2, 2); the planes lie where
    // the whole picture puts them, the frame takes the aperture's samples only.
    struct Case {
        const char* name;
        GUID subtype;
        int stride;
        int columnBytes;  // bytes of one chroma column (NV12: Cb and Cr)
        int sampleBytes;
        std::vector<PlaneShape> planes;
    };
    const Case cases[] = {
        {"NV12", MFVideoFormat_NV12, 8, 2, 1, {{8, 8, 8}, {4, 8, 8}}},
        {"I420", MFVideoFormat_I420, 8, 1, 1, {{8, 8, 8}, {4, 4, 4}, {4, 4, 4}}},
        {"P010", MFVideoFormat_P010, 16, 4, 2, {{8, 16, 16}, {4, 16, 16}}},
    };
    for (const Case& c : cases) {
        MFMediaType type = VideoType(c.subtype, 8, 8, c.stride);
        SetAperture(type, 2, 2, 4, 4);
        const auto converter = MFSample2Video::Create(nullptr, type);
        const std::vector<uint8_t> bytes = Contiguous(c.planes);
        // The buffer must hold the padding around the aperture as well: NV12 needs 64 + 32 = 96
        // bytes for the 8x8 picture, not the 24 of the 4x4 part shown.
        EXPECT_EQ(converter->GetPictureSize(), static_cast<int64_t>(bytes.size())) << c.name;
        const auto frame = converter->Convert(SampleOf(bytes).Get());
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(frame->GetWidth(), 4) << c.name;
        EXPECT_EQ(frame->GetHeight(), 4) << c.name;
        for (int p = 0; p < frame->GetPlaneCount(); ++p) {
            // Chroma is halved in both directions in these three formats, so luma row 2 belongs to
            // chroma row 1, and 4 luma rows to 2 chroma rows.
            const int top = p == 0 ? 2 : 1;
            // The offset is in bytes. In P010 luma starts at 2 * 2 = 4, and chroma column 1 also
            // starts at 4, since a Cb and Cr pair takes 4 bytes.
            const int left = p == 0 ? 2 * c.sampleBytes : c.columnBytes;
            const int rows = p == 0 ? 4 : 2;
            const int rowBytes = p == 0 ? 4 * c.sampleBytes : 2 * c.columnBytes;
            for (int row = 0; row < rows; ++row) {
                const uint8_t* line = frame->GetData(p) + row * frame->GetStride(p);
                for (int column = 0; column < rowBytes; ++column) {
                    // The first NV12 chroma byte must be Pattern(1, 1, 2) = 64 + 8 + 2 = 74;
                    // copying from the picture's corner would give 64.
                    ASSERT_EQ(line[column], Pattern(p, top + row, left + column))
                        << c.name << " plane " << p << " row " << row << " column " << column;
                }
            }
        }
    }
}

TEST(MFSample2Video, TheVisibleSizeIsTheApertureWhenItLiesInsideTheFrame) {
    struct Case {
        const char* name;
        UINT32 width, height;       // MF_MT_FRAME_SIZE
        LONG apertureW, apertureH;  // 0: no aperture
        short apertureX, apertureY;
        int visibleW, visibleH;
    };
    // An unusable aperture is dropped whole, not clipped: 32 columns from offset 2 end at 34, past
    // the frame's 32, and the result is 32x16. Offset 1 is dropped because an NV12 chroma sample
    // spans two luma columns and the cut would fall inside one.
    const Case cases[] = {
        {"no aperture", 32, 16, 0, 0, 0, 0, 32, 16},
        {"1088 lines, 1080 shown", 64, 48, 64, 40, 0, 0, 64, 40},
        {"beyond the frame", 32, 16, 32, 18, 0, 0, 32, 16},
        {"beyond the frame by its offset", 32, 16, 32, 16, 2, 0, 32, 16},
        {"cutting a chroma sample", 32, 16, 16, 8, 1, 0, 32, 16},
        {"empty", 32, 16, 0, 8, 0, 0, 32, 16},
        {"negative offset", 32, 16, 16, 8, -2, 0, 32, 16},
    };
    for (const Case& c : cases) {
        MFMediaType type = VideoType(MFVideoFormat_NV12, c.width, c.height);
        // One size above zero is enough, so the "empty" case, 0x8, really stores an aperture; 0x0
        // stores none.
        if (c.apertureW > 0 || c.apertureH > 0) {
            SetAperture(type, c.apertureX, c.apertureY, c.apertureW, c.apertureH);
        }
        // The stream's own size does not decide what is shown.
        auto stream = FormatCodecVideoFF::Create();
        // None of the expected widths is 16, so a converter that took its size from the stream
        // would fail in each case.
        stream->SetWidth(16);
        stream->SetHeight(16);
        const auto converter = MFSample2Video::Create(stream, type);
        EXPECT_EQ(converter->GetWidth(), c.visibleW) << c.name;
        EXPECT_EQ(converter->GetHeight(), c.visibleH) << c.name;
        // Cropping does not shrink the buffer needed: 64x48 with 40 lines shown still takes 64 *
        // 48 * 3 / 2 = 4608 bytes.
        EXPECT_EQ(converter->GetPictureSize(), int64_t{c.width} * c.height * 3 / 2) << c.name;
        const auto frame =
            converter->Convert(SampleOf(std::vector<uint8_t>(converter->GetPictureSize())).Get());
        EXPECT_EQ(frame->GetWidth(), c.visibleW) << c.name;
        EXPECT_EQ(frame->GetHeight(), c.visibleH) << c.name;
        // The description still says 16x16 at this point; the update must replace that with the
        // visible size, not with MF_MT_FRAME_SIZE.
        converter->UpdateFormatCodec(stream);
        EXPECT_EQ(stream->GetWidth(), c.visibleW) << c.name;
        EXPECT_EQ(stream->GetHeight(), c.visibleH) << c.name;
    }
}

TEST(MFSample2Video, StrideDefaultsToTheNarrowestThatHoldsALine) {
    struct Case {
        GUID subtype;
        UINT32 width;
        int stride;
    };
    // Where chroma is halved, an odd width rounds up. Width 5 has 3 chroma columns, so NV12 needs
    // 3 * 2 = 6 bytes, P010 3 * 4 = 12, and I420 a luma stride of 6 whose half holds 3. I444 and
    // I410 have full-width chroma, so 5 samples take just 5 and 10 bytes.
    const Case cases[] = {{MFVideoFormat_NV12, 6, 6},  {MFVideoFormat_NV12, 5, 6},
                          {MFVideoFormat_I420, 5, 6},  {MFVideoFormat_P010, 5, 12},
                          {MFVideoFormat_I422, 5, 6},  {MFVideoFormat_I444, 5, 5},
                          {MFVideoFormat_I210, 5, 12}, {MFVideoFormat_I410, 5, 10}};
    for (const Case& c : cases) {
        const auto converter = MFSample2Video::Create(nullptr, VideoType(c.subtype, c.width, 4));
        EXPECT_EQ(converter->GetStride(), c.stride) << "width " << c.width;
    }
}

TEST(MFSample2Video, TypesItCannotConvertAreRefused) {
    EXPECT_THROW(MFSample2Video::Create(nullptr, VideoType(MFVideoFormat_YUY2, 16, 16)),
                 MFException);
    EXPECT_THROW(MFSample2Video::Create(nullptr, VideoType(MFVideoFormat_NV12, 16, 16, 8)),
                 MFException)
        << "stride narrower than a line";
    EXPECT_THROW(MFSample2Video::Create(nullptr, VideoType(MFVideoFormat_NV12, 16, 16, -16)),
                 MFException)
        << "bottom-up";
    EXPECT_THROW(MFSample2Video::Create(nullptr, VideoType(MFVideoFormat_NV12, 0, 16)),
                 MFException);
    EXPECT_THROW(MFSample2Video::Create(nullptr, VideoType(MFVideoFormat_NV12, 100000, 16)),
                 MFException);
    // A missing type is the caller's mistake and gives std::invalid_argument, while a type with
    // unusable contents gives MFException. A null description is accepted, as the other tests rely
    // on.
    EXPECT_THROW(MFSample2Video::Create(nullptr, nullptr), std::invalid_argument);

    MFMediaType noSize = MFMediaType::Create();
    noSize.SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    // Neither the type nor a description supplies a size here, so there is nothing to convert to.
    EXPECT_THROW(MFSample2Video::Create(nullptr, noSize), MFException);
    auto format = FormatCodecVideoFF::Create();
    format->SetWidth(32);
    format->SetHeight(16);
    // The description's size is a fallback: it counts when the type has no MF_MT_FRAME_SIZE, but
    // loses to one that is there, as the aperture test shows with its 16x16 stream.
    EXPECT_EQ(MFSample2Video::Create(format, noSize)->GetWidth(), 32) << "the description's size";
}

TEST(MFSample2Video, ABufferSmallerThanOnePictureIsAnError) {
    const auto converter = MFSample2Video::Create(nullptr, VideoType(MFVideoFormat_NV12, 6, 4));
    // One NV12 picture at the default stride of 6 takes 6 * 4 * 3 / 2 = 36 bytes, so 35 is one
    // byte short and 36 just enough.
    EXPECT_THROW(converter->Convert(SampleOf(std::vector<uint8_t>(35)).Get()), MFException);
    EXPECT_TRUE(converter->Convert(SampleOf(std::vector<uint8_t>(36)).Get()));
    ComPtr<IMFSample> noBuffer;
    ASSERT_EQ(MFCreateSample(noBuffer.GetAddressOf()), S_OK);
    // A sample without buffers is not an error but gives an empty result, so callers have to test
    // the frame before they use it.
    EXPECT_FALSE(converter->Convert(noBuffer.Get()));
    EXPECT_THROW(converter->Convert(nullptr), std::invalid_argument);
}

TEST(MFSample2Video, FieldModeComesFromTheSampleOrElseTheType) {
    struct Case {
        const char* name;
        std::optional<UINT32> typeMode;
        std::optional<UINT32> interlaced;
        std::optional<UINT32> bottomFirst;
        int fieldMode;
    };
    // Field mode 0 is progressive, 1 top field first and 2 bottom field first. The bottom-first
    // flag counts when the sample is marked interlaced, so Interlaced 0 with the flag set still
    // gives 0. Interlaced 0 also beats a lower-first type. A mixed type does not settle a single
    // picture, and without a word from the sample the result is 0.
    const Case cases[] = {
        {"nothing said", std::nullopt, std::nullopt, std::nullopt, 0},
        {"progressive sample", std::nullopt, 0, 1, 0},
        {"interlaced sample", std::nullopt, 1, std::nullopt, 1},
        {"interlaced, top first", std::nullopt, 1, 0, 1},
        {"interlaced, bottom first", std::nullopt, 1, 1, 2},
        {"type upper first", MFVideoInterlace_FieldInterleavedUpperFirst, std::nullopt,
         std::nullopt, 1},
        {"type lower first", MFVideoInterlace_FieldInterleavedLowerFirst, std::nullopt,
         std::nullopt, 2},
        {"type mixed", MFVideoInterlace_MixedInterlaceOrProgressive, std::nullopt, std::nullopt, 0},
        {"sample over type", MFVideoInterlace_FieldInterleavedLowerFirst, 0, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        MFMediaType type = VideoType(MFVideoFormat_NV12, 6, 4);
        if (c.typeMode) {
            type.SetUINT32(MF_MT_INTERLACE_MODE, *c.typeMode);
        }
        const auto converter = MFSample2Video::Create(nullptr, type);
        ComPtr<IMFSample> sample = SampleOf(std::vector<uint8_t>(36));
        // An unset value must not be written as 0: an absent attribute lets the type decide,
        // whereas a stored 0 declares the picture progressive.
        if (c.interlaced) {
            sample->SetUINT32(MFSampleExtension_Interlaced, *c.interlaced);
        }
        if (c.bottomFirst) {
            sample->SetUINT32(MFSampleExtension_BottomFieldFirst, *c.bottomFirst);
        }
        EXPECT_EQ(converter->Convert(sample.Get())->GetFieldMode(), c.fieldMode) << c.name;
    }
}

TEST(MFSample2Video, FieldPacketsAndRepeatedFieldsTravelApartFromTheFieldOrder) {
    struct Case {
        const char* name;
        std::optional<UINT32> inputSamples;
        std::optional<UINT32> repeatFirst;
        int packetCount;
        int repeatCount;
    };
    // A count of 3 is treated like a missing one and gives 1. The packet count and the repeat
    // count are independent, as the last case has both.
    const Case cases[] = {
        {"nothing said", std::nullopt, std::nullopt, 1, 0},
        {"one input sample", 1, 0, 1, 0},
        {"two field packets", 2, std::nullopt, 2, 0},
        {"a count no picture has", 3, std::nullopt, 1, 0},
        {"repeated first field", 1, 1, 1, 1},
        {"both", 2, 1, 2, 1},
    };
    for (const Case& c : cases) {
        const auto converter = MFSample2Video::Create(nullptr, VideoType(MFVideoFormat_NV12, 6, 4));
        ComPtr<IMFSample> sample = SampleOf(std::vector<uint8_t>(36));
        // The sample is bottom field first in each case, so the field mode must stay 2 whatever
        // the two counts are.
        sample->SetUINT32(MFSampleExtension_Interlaced, 1);
        sample->SetUINT32(MFSampleExtension_BottomFieldFirst, 1);
        if (c.inputSamples) {
            sample->SetUINT32(PLATFORM_MFSampleExtension_InputSampleCount, *c.inputSamples);
        }
        if (c.repeatFirst) {
            sample->SetUINT32(MFSampleExtension_RepeatFirstField, *c.repeatFirst);
        }
        const auto frame = converter->Convert(sample.Get());
        EXPECT_EQ(frame->GetFieldMode(), 2) << c.name;
        EXPECT_EQ(frame->GetPacketCount(), c.packetCount) << c.name;
        EXPECT_EQ(frame->GetRepeatCount(), c.repeatCount) << c.name;
    }
}

TEST(MFSample2Video, TimesKeyFlagAndAspectRatio) {
    MFMediaType type = VideoType(MFVideoFormat_NV12, 6, 4);
    type.SetRatio(MF_MT_FRAME_RATE, 25, 1);
    type.SetRatio(MF_MT_PIXEL_ASPECT_RATIO, 16, 11);
    const auto converter = MFSample2Video::Create(nullptr, type);

    ComPtr<IMFSample> sample = SampleOf(std::vector<uint8_t>(36));
    // Sample times are in units of 100 ns and frame times in microseconds, so 4000000 becomes
    // 400000, which is 0.4 s.
    sample->SetSampleTime(4000000);
    // This gives 20000 microseconds, unlike the 40000 of one frame at 25 per second, so the check
    // below shows that the sample's own duration wins over the rate.
    sample->SetSampleDuration(200000);
    sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    auto frame = converter->Convert(sample.Get());
    EXPECT_EQ(frame->GetTime(), 400000);
    EXPECT_EQ(frame->GetDuration(), 20000);
    EXPECT_TRUE(frame->IsKeyFrame());
    EXPECT_EQ(frame->GetSampleAspectRatio(), boost::rational<int>(16, 11));

    // Without a duration: one frame period; without a time: none.
    frame = converter->Convert(SampleOf(std::vector<uint8_t>(36)).Get());
    // The same converter handled a sample with a time and a key flag just before; nothing of that
    // may carry over to this one.
    EXPECT_EQ(frame->GetTime(), NO_TIME);
    EXPECT_EQ(frame->GetDuration(), 40000);
    EXPECT_FALSE(frame->IsKeyFrame());

    const auto noRate = MFSample2Video::Create(nullptr, VideoType(MFVideoFormat_NV12, 6, 4));
    // With neither a sample duration nor a frame rate there is nothing to derive a duration from.
    EXPECT_EQ(noRate->Convert(SampleOf(std::vector<uint8_t>(36)).Get())->GetDuration(), NO_TIME);
}

TEST(MFSample2Video, UpdateFormatCodecWritesTheOutputParameters) {
    MFMediaType type = VideoType(MFVideoFormat_P010, 1280, 720);
    type.SetRatio(MF_MT_FRAME_RATE, 30000, 1001);
    auto format = FormatCodecVideoFF::Create();
    // A rate unlike the type's, so that the check below can tell that it was replaced.
    format->SetFrameRate({25, 1});
    MFSample2Video::Create(nullptr, type)->UpdateFormatCodec(format);
    EXPECT_EQ(format->GetWidth(), 1280);
    EXPECT_EQ(format->GetHeight(), 720);
    EXPECT_EQ(format->GetPixelFormat(), AV_PIX_FMT_P010LE);
    EXPECT_EQ(format->GetFrameRate(), boost::rational<int64_t>(30000, 1001));

    // A type without a frame rate leaves the description's.
    MFSample2Video::Create(nullptr, VideoType(MFVideoFormat_NV12, 64, 32))
        ->UpdateFormatCodec(format);
    EXPECT_EQ(format->GetPixelFormat(), AV_PIX_FMT_NV12);
    // This is the rate the first update wrote, not the initial 25; the pixel format, in contrast,
    // has changed to the new type's.
    EXPECT_EQ(format->GetFrameRate(), boost::rational<int64_t>(30000, 1001));
    EXPECT_THROW(MFSample2Video::Create(nullptr, type)->UpdateFormatCodec(nullptr),
                 std::invalid_argument);
}

// What the platform's video transforms provide: a buffer over a decoded picture that makes a
// contiguous copy only when locked. Counts its locks.
class FakeFrameBuffer final : public Platform::ComObject<IMFMediaBuffer, IPlatformFrameBuffer> {
  public:
    // The picture's pixels are left unset, since the tests compare its plane pointers; contiguous
    // supplies the bytes that Lock hands out. The two are independent, so a test can give them
    // different layouts.
    FakeFrameBuffer(AVPixelFormat format, int width, int height, std::vector<uint8_t> contiguous)
        : m_frame(av_frame_alloc()), m_contiguous(std::move(contiguous)) {
        m_frame->format = format;
        m_frame->width = width;
        m_frame->height = height;
        // Format and size must be set first, because the plane sizes follow from them. The planes
        // come reference counted, which lets another AVFrame share them beyond this object's life.
        if (av_frame_get_buffer(m_frame, 0) < 0) {
            throw std::runtime_error("FakeFrameBuffer: no picture");
        }
    }
    // Drops this frame's references; planes that another frame still references stay allocated.
    ~FakeFrameBuffer() override { av_frame_free(&m_frame); }

    STDMETHODIMP_(const AVFrame*) GetFrame() override { return m_frame; }
    STDMETHODIMP Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
        // Unlock does not lower the count, so locks() tells how many times Lock was called, not
        // how many locks are held.
        ++m_locks;
        *data = m_contiguous.data();
        // Both lengths are optional for the caller, so null pointers are skipped.
        if (maxLength != nullptr) {
            *maxLength = static_cast<DWORD>(m_contiguous.size());
        }
        if (currentLength != nullptr) {
            *currentLength = static_cast<DWORD>(m_contiguous.size());
        }
        return S_OK;
    }
    STDMETHODIMP Unlock() override { return S_OK; }
    STDMETHODIMP GetCurrentLength(DWORD* length) override {
        *length = static_cast<DWORD>(m_contiguous.size());
        return S_OK;
    }
    STDMETHODIMP SetCurrentLength(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetMaxLength(DWORD* length) override { return GetCurrentLength(length); }

    AVFrame* frame() { return m_frame; }
    int locks() const { return m_locks; }

  private:
    AVFrame* m_frame;
    std::vector<uint8_t> m_contiguous;
    int m_locks = 0;
};

// Unlike SampleOf, this copies no bytes: the sample refers to the buffer object itself, so the
// converter can reach the picture behind it.
ComPtr<IMFSample> SampleOver(IMFMediaBuffer* buffer) {
    ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    EXPECT_EQ(sample->AddBuffer(buffer), S_OK);
    return sample;
}

TEST(MFSample2Video, APlatformPictureBecomesAFrameByReference) {
    // I420 is YUV420P, and the sizes agree too, so the picture already has the layout the
    // converter reports and its planes can be shared.
    const auto converter = MFSample2Video::Create(nullptr, VideoType(MFVideoFormat_I420, 64, 32));
    auto buffer = Platform::MakeCom<FakeFrameBuffer>(AV_PIX_FMT_YUV420P, 64, 32,
                                                     std::vector<uint8_t>(64 * 32 * 3 / 2));
    ComPtr<IMFSample> sample = SampleOver(buffer.Get());
    sample->SetSampleTime(1230000);
    sample->SetUINT32(MFSampleExtension_Interlaced, 1);
    sample->SetUINT32(MFSampleExtension_BottomFieldFirst, 1);
    sample->SetUINT32(MFSampleExtension_CleanPoint, 1);

    const auto frame = converter->Convert(sample.Get());
    ASSERT_TRUE(frame);
    EXPECT_EQ(buffer->locks(), 0) << "no contiguous copy was made";
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(frame->GetData(p), buffer->frame()->data[p]) << "plane " << p << " is shared";
    }
    EXPECT_EQ(frame->GetTime(), 123000);
    EXPECT_EQ(frame->GetFieldMode(), 2);
    EXPECT_TRUE(frame->IsKeyFrame());

    // The frame keeps the picture alive after the sample and its buffer are gone.
    const uint8_t* pixels = frame->GetData(0);
    // The sample and the test each hold a reference to the buffer, so both must go before it can
    // be destroyed.
    sample.Reset();
    buffer.Reset();
    EXPECT_EQ(frame->GetData(0), pixels);
    EXPECT_EQ(frame->GetAVFrame()->width, 64);
}

TEST(MFSample2Video, APlatformPictureInAnotherLayoutIsCopiedThroughLock) {
    // 10-bit planar pictures under a P010 output type: the frame must be P010 as reported.
    const auto converter = MFSample2Video::Create(nullptr, VideoType(MFVideoFormat_P010, 6, 4));
    // These bytes are in P010 layout with stride 12, the default for 6 samples of 2 bytes, while
    // the AVFrame below has three planes. Sharing those would contradict the reported format.
    const std::vector<uint8_t> contiguous = Contiguous({{4, 12, 12}, {2, 12, 12}});
    auto buffer = Platform::MakeCom<FakeFrameBuffer>(AV_PIX_FMT_YUV420P10LE, 6, 4, contiguous);
    const auto frame = converter->Convert(SampleOver(buffer.Get()).Get());
    ASSERT_TRUE(frame);
    EXPECT_EQ(buffer->locks(), 1);
    EXPECT_EQ(frame->GetPixelFormat(), AV_PIX_FMT_P010LE);
    EXPECT_NE(frame->GetData(0), buffer->frame()->data[0]);
    // The last byte of the last chroma line, 64 + 8 + 11 = 83, shows that the copy reached the end
    // of the second plane.
    EXPECT_EQ(frame->GetData(1)[frame->GetStride(1) + 11], Pattern(1, 1, 11));
}

}  // namespace
