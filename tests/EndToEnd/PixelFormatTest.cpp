// Pixel formats through the built plug-in: the decoding stream's format description names the
// full-chroma format of what it hands out, and pictures that no output type holds without loss
// are refused with a message naming their format, after every picture decoded before them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "PluginDecoding.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"
#include "Quorlen/Exception.h"
#include "Quorlen/Proc/IStreamVideo.h"
#include "ReferenceDecoder.h"

namespace {

using namespace Quorlen::Tests;
using Quorlen::Proc::MediaType;
using testing::HasSubstr;

TEST(PixelFormatTest, TheStreamDescribesThePixelFormatOfItsPictures) {
    const char* files[] = {"h264_422.mkv", "h264_444_10bit.h264", "hevc_422_10bit.hevc",
                           "hevc_444.mkv", "mpeg2_422.mkv"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::vector<ReferencePicture> reference = DecodeReferenceVideo(Fixture(file));
        ASSERT_FALSE(reference.empty());
        const auto stream = OpenDecodingStream(Fixture(file), MediaType::Video);
        const Decoded decoded = ReadAll(stream, std::nullopt, 1);
        ASSERT_EQ(decoded.items.size(), 1u);
        EXPECT_EQ(decoded.items[0].pixelFormat, reference[0].pixelFormat)
            << av_get_pix_fmt_name(static_cast<AVPixelFormat>(decoded.items[0].pixelFormat));
        const auto video = boost::dynamic_pointer_cast<Quorlen::Proc::IStreamVideo>(stream);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->GetFormatCodec()->GetPixelFormat(), reference[0].pixelFormat);
    }
}

// Reads the stream item by item until it ends or fails; the message of the failure, empty when
// none.
std::string ReadUntilFailure(const std::string& file, std::vector<DecodedItem>* items) {
    const auto stream = OpenDecodingStream(Fixture(file), MediaType::Video);
    try {
        for (;;) {
            Decoded one = ReadAll(stream, std::nullopt, 1);
            if (one.items.empty()) {
                return {};
            }
            items->push_back(one.items[0]);
        }
    } catch (const Quorlen::Exception& error) {
        return error.what();
    }
}

// An H.265 stream switching from 8 to 12 bits: libavcodec decodes both halves; the plug-in hands
// out every 8-bit picture, then refuses the first 12-bit one instead of reducing it to 10 bits.
// RGB H.264 (gbrp) is refused at its first picture instead of being turned into YUV.
TEST(PixelFormatTest, PicturesNoOutputTypeHoldsAreRefusedAfterThePicturesBeforeThem) {
    const struct {
        const char* file;
        const char* refused;
    } cases[] = {{"hevc_8to12bit.hevc", "yuv420p12le"}, {"h264_rgb.h264", "gbrp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<ReferencePicture> reference = DecodeReferenceVideo(Fixture(c.file));
        size_t accepted = 0;
        while (accepted < reference.size() &&
               reference[accepted].pixelFormat != av_get_pix_fmt(c.refused)) {
            ++accepted;
        }
        ASSERT_LT(accepted, reference.size()) << "libavcodec gives no " << c.refused;

        std::vector<DecodedItem> items;
        const std::string message = ReadUntilFailure(c.file, &items);
        EXPECT_THAT(message, HasSubstr(std::string("Unsupported pixel format:") + c.refused));
        ASSERT_EQ(items.size(), accepted);
        for (size_t i = 0; i < accepted; ++i) {
            EXPECT_EQ(items[i].md5, reference[i].md5) << "picture " << i;
            EXPECT_EQ(items[i].pixelFormat, reference[i].pixelFormat) << "picture " << i;
        }
    }
}

}  // namespace
