// The host's file source: one elementary stream of a media file, demuxed with libavformat, as a
// raw stream of compressed packets. The bottom of every processing chain that qdecode and the
// end-to-end tests build.
//
// Packets carry presentation time, decoding time and duration in microseconds on the file's time
// line, which starts at the file's start: every stream's times less the container's start time,
// one offset for the whole file, so streams keep their offsets to one another and a recording
// whose clock starts late (MPEG-TS, program streams) starts near 0. Packets before the file's
// start (B-frame decoding times, codec delay) keep negative times; NO_TIME where the container
// has none. Durations, seek targets and seek positions are on the same time line. The source is
// used by one thread at a time; Stop may be called from any thread and also interrupts a read
// that is waiting for the file.
//
// `path` "-" reads standard input. An input that cannot seek (standard input, a named pipe) is
// read once, forward: a Seek before the first packet was read finds its key frame by reading
// from the start; any later Seek throws Quorlen::Exception saying the input cannot seek. A file
// that such an input cannot give packets for, because its index comes after the data (an MP4
// whose moov follows its mdat, larger than what the demuxer keeps of the input's start), is
// refused when it is opened, with Quorlen::Exception naming that cause.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/Proc/IData.h"
#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/Proc/MediaType.h"

namespace Quorlen::Proc {

// One stream of a file, as StreamRawFile::ListStreams reports it.
struct StreamRawFileEntry {
    int containerIndex = 0;  // index of the stream within the container
    MediaType type = MediaType::Unknown;
    int typeIndex = 0;        // index among the streams of the same type: Create's `index`
    std::string codecId;      // host codec id (FFmpeg codec name), "" when unknown
    int64_t duration = 0;     // end of the stream on the file's time line, NO_TIME when unknown
    std::string description;  // the format description as text
    // The format description Create's stream would give; empty unless audio or video.
    boost::intrusive_ptr<Conf::IFormatCodec> format;
    int64_t startTime = NO_TIME;  // the first packet on the file's time line, as GetStartTime
};

// What one opening of a file tells about it.
struct StreamRawFileContents {
    std::string container;  // the container format's short name, "" when not known
    // Where the file's time line starts on the container's clock, in microseconds.
    int64_t containerStart = 0;
    std::vector<StreamRawFileEntry> streams;  // in container order
};

class StreamRawFile {
  public:
    // The index-th stream of `type` in the file at `path` (index counts streams of that type
    // only, from 0). Throws Quorlen::Exception naming the file when it cannot be opened, is not
    // media, or has no such stream; std::invalid_argument for a negative index.
    static boost::intrusive_ptr<IStreamRawEx> Create(const std::string& path, MediaType type,
                                                     int index = 0);

    // The file's first video stream, else its first audio stream, from one opening of the file
    // (a named pipe or standard input can be opened only once). Throws as Create does, and
    // Quorlen::Exception "<path>: no audio or video stream" when it has neither.
    static boost::intrusive_ptr<IStreamRawEx> CreateDefault(const std::string& path);

    // Every stream of the file in container order; the same errors as Create for a file that
    // cannot be opened or is not media.
    static std::vector<StreamRawFileEntry> ListStreams(const std::string& path);

    // The streams as ListStreams gives them, the container's name and the file's start, from
    // one opening of the file (a named pipe or standard input can be opened only once). Throws
    // as ListStreams does.
    static StreamRawFileContents Describe(const std::string& path);
};

}  // namespace Quorlen::Proc
