// qdecode's view of a media file through the host's file source: what streams it has, and one
// of them opened as a raw stream of packets. Errors (no file, not media, no such stream) are the
// file source's exceptions, whose descriptions name the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/Proc/MediaType.h"

namespace Quorlen::Tools {

struct StreamSummary {
    int fileIndex = 0;  // position among all streams of the file
    Proc::MediaType type = Proc::MediaType::Unknown;
    int typeIndex = 0;  // position among the file's streams of the same kind (--video N)
    boost::intrusive_ptr<Proc::IStreamRaw> stream;
};

// Every audio and video stream of the file, opened, in file order.
std::vector<StreamSummary> ListStreams(const std::string& path);

// The typeIndex-th stream of that kind.
boost::intrusive_ptr<Proc::IStreamRaw> OpenStream(const std::string& path, Proc::MediaType type,
                                                  int typeIndex);

// One line: "#0 video 0: h264 176x144 yuv420p 25/1 fps, duration 2.000000 s".
std::string FormatSummary(const StreamSummary& stream);

}  // namespace Quorlen::Tools
