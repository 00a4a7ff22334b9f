// Where qdecode puts what it decodes: raw planes or Y4M for video, WAV or raw interleaved PCM for
// audio, one md5 line per item, ffmpeg's framemd5 listing, or nothing. A writer is fed the items in
// the order the decoding stream hands them out, then Finish is called once. Writers throw
// Quorlen::Exception when an item cannot be written (a picture whose size changes inside a Y4M
// stream, a write error).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/rational.hpp>

#include "qdecode/CommandLine.h"

namespace Quorlen::Proc {
class IDataAudio;
class IDataVideo;
}  // namespace Quorlen::Proc

namespace Quorlen::Tools {

// A file opened for writing, or standard output. Write errors throw, naming the file. A regular
// file appears (or replaces an earlier one) only when Close succeeds: until then the bytes go to a
// temporary file beside it, which is removed when the object is destroyed without a good Close.
class OutputFile {
  public:
    // Empty or "-": standard output. Devices and pipes are written in place.
    explicit OutputFile(const std::string& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    void Write(const void* data, size_t size);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
    // Whether WriteAt can go back (false for pipes and terminals).
    bool IsSeekable() const { return m_seekable; }
    // Overwrites bytes at `offset` from where this output started, then continues at the end.
    void WriteAt(int64_t offset, const void* data, size_t size);
    // Flushes and, for a file, closes it; throws when that fails.
    void Close();
    bool IsStandardOutput() const { return m_standardOutput; }
    const std::string& GetName() const { return m_name; }

  private:
    [[noreturn]] void Fail(const char* what) const;
    void RemovePartial();

    std::string m_name;
    // The temporary file while a regular file is written, empty otherwise; and the file it
    // becomes (the path, or the file a symbolic link there names).
    std::string m_partialPath;
    std::string m_finalPath;
    FILE* m_file = nullptr;
    bool m_standardOutput = false;
    bool m_seekable = false;
    long m_start = 0;
};

class ItemWriter {
  public:
    virtual ~ItemWriter() = default;
    // index counts the items the stream handed out, from 0.
    virtual void WriteVideo(const Proc::IDataVideo& frame, uint64_t index) = 0;
    virtual void WriteAudio(const Proc::IDataAudio& block, uint64_t index) = 0;
    // After the last item: completes headers (WAV sizes when the output can seek) and closes.
    virtual void Finish() = 0;
};

// Video formats take the stream's frame rate for the Y4M header (0/1 when unknown: the first
// frame's duration decides, else 25 fps) and the framemd5 time base (1/rate, 1/25 when unknown),
// and the stream's sample aspect ratio for pictures that carry none (0/1: unknown). Wav refuses
// video and Y4m refuses audio. `out` is borrowed and must outlive the writer; it may be null for
// the null format only.
std::unique_ptr<ItemWriter> CreateWriter(OutputFormat format, OutputFile* out,
                                         const boost::rational<int64_t>& frameRate,
                                         const boost::rational<int64_t>& sampleAspectRatio = {0,
                                                                                              1});

// "frame N pts=T dur=D md5=H", times in microseconds ("none" for no time), and " filler" for
// an item the decoding stream made to fill a hole.
std::string Md5Line(uint64_t index, int64_t time, int64_t duration, const std::string& md5,
                    bool filler = false);

// One PNG file a picture, 8-bit pictures as RGB24 and deeper ones as RGB48. `outPath` is a file
// for one picture (empty or "-": standard output) or a pattern with one number field ("%d",
// "%04d"; "%%" is a percent sign) that names the n-th picture's file, counting from 1. A second
// picture for a path without a pattern is refused; audio is refused.
std::unique_ptr<ItemWriter> CreatePngWriter(const std::string& outPath);

// Whether `path` holds exactly one number field ("%d" or "%0Nd") for PicturePath.
bool HasPicturePattern(const std::string& path);
// The pattern with its number field replaced by `number`. Throws for a path that is not a
// pattern (HasPicturePattern false).
std::string PicturePath(const std::string& pattern, uint64_t number);

// A microsecond time as text: the number, or "none" for NO_TIME.
std::string TimeText(int64_t time);

// Lower-case hex MD5 of the bytes.
std::string Md5Hex(const std::vector<uint8_t>& bytes);

}  // namespace Quorlen::Tools
