// Owning pointers for the FFmpeg objects that the host's data and streams keep, and FFmpeg's text
// for an error code; shared by the files of this folder only.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace Quorlen::Proc::Detail {

// Deletes through an FFmpeg free function that takes the pointer's address (and nulls it).
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* object) const {
        Free(&object);
    }
};

using FramePtr = std::unique_ptr<AVFrame, FreeWith<av_frame_free>>;
using PacketPtr = std::unique_ptr<AVPacket, FreeWith<av_packet_free>>;

inline std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof(text));
    return text;
}

}  // namespace Quorlen::Proc::Detail
