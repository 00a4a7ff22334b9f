// Pictures through the built plug-in hold every byte their description claims: a decoder that
// labels a picture with a larger format than its buffers hold (libavcodec's AV1 decoder over
// libdav1d, on a stream whose packets change the format its record gives) must not hand a reader
// rows that run past the end of the buffer.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "PluginDecoding.h"
#include "Quorlen/Exception.h"
#include "Quorlen/Proc/IDataVideo.h"
#include "ReferenceDecoder.h"

namespace {

using namespace Quorlen::Tests;
using Quorlen::Proc::MediaType;

// Why a picture's rows are not all inside its buffers; empty when they are. Rows run downwards
// in what the plug-in hands out.
std::string RowsOutsideBuffers(const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc == nullptr) {
        return "unknown pixel format";
    }
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
        const int chromaShift = plane == 1 || plane == 2 ? desc->log2_chroma_h : 0;
        const int64_t rows = -((-int64_t{frame.height}) >> chromaShift);
        const int64_t needed =
            (rows - 1) * frame.linesize[plane] + av_image_get_linesize(format, frame.width, plane);
        const uint8_t* start = frame.data[plane];
        bool found = false;
        for (const AVBufferRef* buffer : frame.buf) {
            if (buffer == nullptr || start < buffer->data || start >= buffer->data + buffer->size) {
                continue;
            }
            found = true;
            const int64_t available = buffer->data + buffer->size - start;
            if (frame.linesize[plane] <= 0 || needed > available) {
                return std::string(desc->name) + " " + std::to_string(frame.width) + "x" +
                       std::to_string(frame.height) + ": plane " + std::to_string(plane) +
                       " needs " + std::to_string(needed) + " bytes, its buffer holds " +
                       std::to_string(available);
            }
        }
        if (!found) {
            return "plane " + std::to_string(plane) + " lies in no buffer of the picture";
        }
    }
    return {};
}

struct Read {
    int pictures = 0;
    std::string error;
};

// Reads the stream to its end or its first error, checking every picture's buffers.
Read ReadCheckingBuffers(const std::string& file, int index) {
    Read read;
    const auto stream = OpenDecodingStream(Fixture(file), MediaType::Video, index);
    try {
        while (const auto item = stream->ReadBase()) {
            const auto* picture = dynamic_cast<const Quorlen::Proc::IDataVideo*>(item.get());
            if (picture == nullptr || picture->IsFiller()) {
                continue;
            }
            ++read.pictures;
            EXPECT_EQ(RowsOutsideBuffers(*picture->GetAVFrame()), "")
                << file << " picture " << read.pictures;
        }
    } catch (const Quorlen::Exception& error) {
        read.error = error.what();
    }
    return read;
}

TEST(PictureBuffersTest, PicturesWhoseBuffersHoldLessThanTheirFormatAreNotHandedOut) {
    ReadCheckingBuffers("av1_relabelled.mkv", 0);
}

TEST(PictureBuffersTest, SoundPicturesAllComeThrough) {
    for (const char* file : {"av1.mkv", "h264_422.mkv", "hevc_422_10bit.hevc"}) {
        const Read read = ReadCheckingBuffers(file, 0);
        EXPECT_EQ(read.error, "") << file;
        EXPECT_EQ(size_t(read.pictures), DecodeReferenceVideo(Fixture(file)).size()) << file;
    }
}

}  // namespace
