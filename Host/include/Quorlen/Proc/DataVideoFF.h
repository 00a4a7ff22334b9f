// The host's picture on an FFmpeg AVFrame; made by the video converters and the file source's
// raw video path, cloned by the video stream to fill holes.
#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Proc/IDataVideo.h"

namespace Quorlen::Proc {

class DataVideoFF {
  public:
    // A picture over frame by reference: av_frame_ref, no pixel copy; the caller keeps its
    // frame. The field mode comes from the frame's interlacing flags. Throws
    // std::invalid_argument when frame is null or is not a valid video frame.
    static boost::intrusive_ptr<IDataVideo> Create(const AVFrame* frame, int64_t time,
                                                   int64_t duration);

    // As Create, but takes frame over: it is freed with av_frame_free when the picture goes, and
    // also when this call throws.
    static boost::intrusive_ptr<IDataVideo> Adopt(AVFrame* frame, int64_t time, int64_t duration);

    // A new picture with fresh, uninitialised planes. Throws std::invalid_argument for a size
    // below 1 or an unknown pixel format.
    static boost::intrusive_ptr<IDataVideo> CreateBySize(int width, int height, PixFmt format);
};

}  // namespace Quorlen::Proc
