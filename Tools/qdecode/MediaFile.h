// qdecode's view of a media file through the host's file source (StreamRawFile): the streams it
// has, one line each, and one of them opened as a raw stream of packets. Errors (no file, not
// media, no such stream) are the file source's exceptions, whose descriptions name the file.
#pragma once

#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/Proc/StreamRawFile.h"

namespace Quorlen::Conf {
class IFormatCodec;
}

namespace Quorlen::Tools {

// The typeIndex-th stream of that kind (what --video N / --audio N name).
boost::intrusive_ptr<Proc::IStreamRaw> OpenStream(const std::string& path, Proc::MediaType type,
                                                  int typeIndex);

// The codec and its parameters: "h264 176x144 yuv420p 25/1 fps" for video,
// "aac 44100 Hz 2 ch fltp" for audio, the codec id alone otherwise ("unknown" when none).
std::string DescribeFormat(const Conf::IFormatCodec& format);

// A duration in seconds with microsecond precision ("2.000000 s"), or "unknown".
std::string DurationText(int64_t duration);

// "#<container index> <type> <type index>: <format>, duration <duration>"; the format described
// by DescribeFormat when the stream is audio or video.
std::string FormatStreamLine(const std::string& path, const Proc::StreamRawFileEntry& entry);

}  // namespace Quorlen::Tools
