// qdecode's view of a media file through the host's file source (StreamRawFile): the streams it
// has, one line each, and one of them opened as a raw stream of packets. Errors (no file, not
// media, no such stream) are the file source's exceptions, whose descriptions name the file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/PixFmt.h"
#include "Quorlen/Proc/IData.h"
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

// Whether the plug-in's decoder takes a stream, found by creating its decoding stream.
struct DecoderCheck {
    bool decodes = false;
    std::string implementation;  // the creator's implementation name; "" when none is registered
    std::string refusal;         // why not, one line; "" when it decodes
};

// What --info tells about one stream.
struct StreamFacts {
    Proc::StreamRawFileEntry entry;
    // The stream's format; null for streams that are neither audio nor video.
    boost::intrusive_ptr<Conf::IFormatCodec> format;
    std::string container;                // the container format's short name, "" when not known
    int64_t startTime = Proc::NO_TIME;    // first packet on the file's time line
    std::optional<DecoderCheck> decoder;  // unset when no plug-in was asked
};

struct FileFacts {
    std::string path;
    std::string container;
    // Where the file's time line starts on the container's clock, in microseconds (NO_TIME when
    // the file gives no time).
    int64_t containerStart = Proc::NO_TIME;
    std::vector<StreamFacts> streams;
};

// The file's streams and their formats, without decoder checks, from one opening of the file.
// Throws as ListStreams does.
FileFacts GatherFileFacts(const std::string& path);

// A raw stream with the description of one audio or video stream of the file and no packets:
// what a decoder is opened with to learn whether it takes the stream, without opening the file
// again (a pipe can be read once).
boost::intrusive_ptr<Proc::IStreamRaw> CreateDescribedStream(const std::string& path,
                                                             const StreamFacts& facts);

// Names of a field order (Conf::FieldOrder, FFmpeg's AVFieldOrder): ffprobe's short names
// ("progressive", "tt", "bb", "tb", "bt", "unknown") and ffmpeg's words ("top first", ...).
const char* FieldOrderName(int order);
const char* FieldOrderWords(int order);

// The chroma layout of a pixel format ("4:2:0", "4:2:2", "4:4:4", "4:0:0" for gray, "rgb"), ""
// when unknown; and the bits of its first component, 0 when unknown.
std::string ChromaFormatOf(PixFmt format);
int BitDepthOf(PixFmt format);

// The stream line of --info, "#<container index> <type> <type index>: <format>, ...": the format
// described by DescribeFormat when the stream is audio or video, then for video chroma format, bit
// depth, field order and sample aspect ratio, whether the decoder takes it when checked, the start,
// and the duration last.
std::string FormatStreamLine(const StreamFacts& facts);

}  // namespace Quorlen::Tools
