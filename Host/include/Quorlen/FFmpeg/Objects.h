// Owning pointers for FFmpeg objects, for the host and its plug-ins: FreeWith makes a deleter of
// any FFmpeg free function that takes the pointer's address.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

namespace Quorlen::FFmpeg {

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

}  // namespace Quorlen::FFmpeg
