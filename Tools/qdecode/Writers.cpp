/*
 * Turns decoded pictures and audio blocks into output bytes, one ItemWriter subclass for a format.
 * An item passes through a byte-appending helper into the writer's m_bytes buffer, is hashed or
 * framed where the format asks for it, and goes to an OutputFile. CreateWriter's writers, except
 * the null one, borrow that OutputFile, while the PNG writer opens its own for a picture. Y4M, WAV
 * and framemd5 write a header from the first item they receive, so its properties fix the header
 * for the whole output. Finish must follow the last item: it patches the WAV sizes and calls
 * OutputFile::Close, which moves the temporary file onto its target.
 */
#include "qdecode/Writers.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <filesystem>
#endif

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "Quorlen/Proc/IDataAudio.h"
#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/Throw.h"
#include "qdecode/MediaBytes.h"
#include "qdecode/Snapshot.h"

namespace Quorlen::Tools {

namespace {

#ifdef _WIN32
// The C library's rename does not replace an existing file on Windows.
bool ReplaceFile(const std::string& from, const std::string& to) {
    if (MoveFileExW(std::filesystem::path(from).c_str(), std::filesystem::path(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    // MoveFileExW reports through GetLastError and not errno, while OutputFile::Fail builds its
    // message from errno. A fixed code is set here, so the text is the same whatever stopped the
    // move.
    errno = EACCES;
    return false;
}
#else
// rename swaps the target in one step but works only within one file system, which is why the
// temporary file is created in the target's own directory.
bool ReplaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}
#endif

}  // namespace

// ---- OutputFile ----------------------------------------------------------------------------

OutputFile::OutputFile(const std::string& path) {
    // Three cases follow: standard output, an existing path that is not a regular file, and a
    // regular or not yet existing file. Only the last sets m_partialPath, and that string being
    // non-empty is what later tells Close to rename and RemovePartial to delete.
    if (path.empty() || path == "-") {
        m_name = "standard output";
        m_file = stdout;
        m_standardOutput = true;
#ifdef _WIN32
        // Standard output is in text mode there, which would turn every LF byte into CR LF.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
    } else {
        m_name = path;
        struct stat status {};
        // A failing stat, as for a path that does not exist yet, falls to the temporary-file
        // branch.
        if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            // A device or pipe (/dev/null, a FIFO) is written in place: there is no file to
            // replace, and renaming onto it would replace the device itself.
            m_file = std::fopen(path.c_str(), "wb");
        } else {
            // Written beside the target and renamed onto it at Close, so that a decode that fails
            // leaves neither a partial file nor a damaged earlier one. A symbolic link is
            // followed: the file it names is replaced, not the link.
            m_finalPath = path;
#ifndef _WIN32
            // realpath returns a buffer from malloc, hence the free. It returns null when the file
            // does not exist yet, and m_finalPath then stays the path as given.
            if (char* real = ::realpath(path.c_str(), nullptr)) {
                m_finalPath = real;
                std::free(real);
            }
#endif
            // mkstemp overwrites the six X characters in place, so it must be handed the string's
            // own buffer; m_partialPath then holds the name that was really created.
            m_partialPath = m_finalPath + ".partial-XXXXXX";
            const int fd = ::mkstemp(m_partialPath.data());
            if (fd < 0) {
                // No file was created, so the name is dropped to keep RemovePartial from unlinking
                // a path this object does not own.
                m_partialPath.clear();
            } else {
#ifndef _WIN32
                // mkstemp creates the file readable by its owner only, and the rename would carry
                // that mode to the target. The mask can only be read by setting it, so it is set
                // to 0 and put back at once; with a mask of 022 the file gets 0666 & ~022 = 0644.
                // The mask belongs to the whole process, so another thread creating files at that
                // moment would be affected.
                const mode_t mask = ::umask(0);
                ::umask(mask);
                ::fchmod(fd, 0666 & ~mask);
#else
                _setmode(fd, _O_BINARY);
#endif
                m_file = ::fdopen(fd, "wb");
                // fdopen takes over the descriptor only when it succeeds; on failure it has to be
                // closed here.
                if (m_file == nullptr) {
                    ::close(fd);
                }
            }
        }
        if (m_file == nullptr) {
            // unlink inside RemovePartial may change errno, and Fail reads it, so the first error
            // is kept across the call. The cleanup cannot be left to the destructor, because that
            // does not run when the constructor throws.
            const int error = errno;
            RemovePartial();
            errno = error;
            Fail("cannot open");
        }
    }
    // Standard output redirected to a file may already hold bytes; offsets count from here.
    m_start = std::ftell(m_file);
    // ftell gives -1 on a pipe, which skips the seek and leaves m_seekable false. Where seeking
    // works, the position moves to the end, so new bytes follow what is already there.
    m_seekable = m_start >= 0 && std::fseek(m_file, 0, SEEK_END) == 0;
}

// Reaching this with m_file still set means Close was not called, and the output is discarded.
// After a good Close both steps do nothing, since m_file is null and m_partialPath is empty.
// Standard output belongs to the process and stays open.
OutputFile::~OutputFile() {
    if (m_file != nullptr && !m_standardOutput) {
        std::fclose(m_file);
    }
    RemovePartial();
}

void OutputFile::RemovePartial() {
    if (!m_partialPath.empty()) {
        ::unlink(m_partialPath.c_str());
        // Clearing the name makes a second call harmless, as when Close fails and the destructor
        // runs afterwards.
        m_partialPath.clear();
    }
}

// Reads errno, so a caller must get here with the value of the call that failed; code that cleans
// up first saves and restores it.
void OutputFile::Fail(const char* what) const {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): qdecode runs on one thread
    QUORLEN_THROW(Quorlen::Exception,
                  std::string(what) + " " + m_name + ": " + std::strerror(errno));
}

void OutputFile::Write(const void* data, size_t size) {
    if (m_file == nullptr) {
        QUORLEN_THROW(Quorlen::Exception, "write to " + m_name + " after it was closed");
    }
    // An empty write is skipped, as the data pointer of an empty vector may be null.
    if (size != 0 && std::fwrite(data, 1, size, m_file) != size) {
        Fail("cannot write to");
    }
}

void OutputFile::WriteAt(int64_t offset, const void* data, size_t size) {
    // Offsets are relative to m_start, not to the file. If standard output already held 100 bytes,
    // offset 4 lands on byte 104.
    if (!m_seekable || std::fseek(m_file, m_start + static_cast<long>(offset), SEEK_SET) != 0) {
        Fail("cannot seek in");
    }
    Write(data, size);
    // Goes back to the end so that the next Write appends and does not overwrite what follows the
    // patched bytes.
    if (std::fseek(m_file, 0, SEEK_END) != 0) {
        Fail("cannot seek in");
    }
}

void OutputFile::Close() {
    if (m_file == nullptr) {
        return;
    }
    FILE* file = m_file;
    // Cleared before anything can fail: a second Close then returns at once, a later Write throws,
    // and the destructor does not close the same stream twice.
    m_file = nullptr;
    const bool flushed = std::fflush(file) == 0;
    // A separate statement from the flush, so the stream is closed even when flushing failed.
    // Standard output is only flushed.
    const bool closed = m_standardOutput || std::fclose(file) == 0;
    if (!flushed || !closed) {
        const int error = errno;
        RemovePartial();
        errno = error;
        Fail("cannot write to");
    }
    // The rename comes last, once flush and close have both succeeded, so an earlier file at the
    // target is untouched by a write that fails. For standard output and devices the name is empty
    // and nothing is renamed.
    if (!m_partialPath.empty()) {
        if (!ReplaceFile(m_partialPath, m_finalPath)) {
            const int error = errno;
            RemovePartial();
            errno = error;
            Fail("cannot write");
        }
        // The temporary name no longer exists after the rename; forgetting it keeps the destructor
        // from unlinking that path.
        m_partialPath.clear();
    }
}

// ---- text helpers ---------------------------------------------------------------------------

std::string TimeText(int64_t time) {
    // The lowest int64 value stands for "no time". Zero and other negative times are real and
    // print as numbers, so -40000 gives "-40000".
    return time == std::numeric_limits<int64_t>::min() ? "none" : std::to_string(time);
}

// Index 3 at 120000 lasting 40000 gives "frame 3 pts=120000 dur=40000 md5=" and the hash. Both
// times go through TimeText, so either can read "none".
std::string Md5Line(uint64_t index, int64_t time, int64_t duration, const std::string& md5,
                    bool filler) {
    return "frame " + std::to_string(index) + " pts=" + TimeText(time) +
           " dur=" + TimeText(duration) + " md5=" + md5 + (filler ? " filler" : "") + "\n";
}

namespace {

// The number field of a picture pattern: where it is, how long it is, its zero-padded width.
struct NumberField {
    size_t start = 0;
    size_t length = 0;
    int width = 0;
};

// The single number field of `path`; false when there is none, more than one, or a '%' that
// starts anything else.
bool FindNumberField(const std::string& path, NumberField& field) {
    // Counts fields over the whole path without stopping at the first, because a second one makes
    // the pattern ambiguous and must be refused.
    int found = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            continue;
        }
        // "%%" is a literal percent sign. Both characters are consumed, so in "%%d" the second one
        // does not begin a field.
        if (i + 1 < path.size() && path[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        int width = 0;
        // A width is accepted only as a 0 followed by one digit from 1 to 9. "%04d" passes, while
        // "%0d", "%4d" and "%010d" are all rejected.
        if (j < path.size() && path[j] == '0') {
            ++j;
            if (j < path.size() && path[j] >= '1' && path[j] <= '9') {
                width = path[j] - '0';
                ++j;
            } else {
                return false;
            }
        }
        if (j >= path.size() || path[j] != 'd') {
            return false;
        }
        // For "frame-%04d.png" the '%' is at i = 6 and the 'd' at j = 9, so the field is start 6,
        // length 4, width 4.
        field = {i, j + 1 - i, width};
        ++found;
        i = j;
    }
    // `field` describes the pattern only when this is true; with two fields it would hold the
    // later one.
    return found == 1;
}

}  // namespace

bool HasPicturePattern(const std::string& path) {
    NumberField field;
    return FindNumberField(path, field);
}

std::string PicturePath(const std::string& pattern, uint64_t number) {
    NumberField field;
    if (!FindNumberField(pattern, field)) {
        QUORLEN_THROW(Quorlen::Exception, "'" + pattern + "' has no number field such as %04d");
    }
    std::string digits = std::to_string(number);
    // Pads but does not cut: with width 4, number 7 becomes "0007" and 12345 stays "12345".
    // Without a width (0) nothing is added.
    if (digits.size() < static_cast<size_t>(field.width)) {
        digits.insert(0, static_cast<size_t>(field.width) - digits.size(), '0');
    }
    std::string path;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (i == field.start) {
            path += digits;
            // The loop's own ++i covers the last character of the field, hence one less than its
            // length.
            i += field.length - 1;
        } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
            // Must read "%%" the way FindNumberField does, or the two would disagree about which
            // '%' starts the field.
            path += '%';
            ++i;
        } else {
            path += pattern[i];
        }
    }
    return path;
}

std::string Md5Hex(const std::vector<uint8_t>& bytes) {
    uint8_t digest[16];
    av_md5_sum(digest, bytes.data(), bytes.size());
    static const char hex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        // The high half of the byte comes first: 0xAF becomes "af".
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    return text;
}

namespace {

// Appends the low `bytes` bytes of value, lowest first, whatever the byte order of the machine:
// 0x1234 in 2 bytes gives 34 12. Higher bits are dropped, so a caller has to check or clamp a
// value that may not fit.
void PutLE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// The tag must have at least four characters; exactly four are copied, without a terminator.
void PutTag(std::vector<uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

// The picture's sample aspect ratio, else the stream's; 0/0 when neither is known.
std::pair<int64_t, int64_t> AspectOf(const Proc::IDataVideo& frame,
                                     const boost::rational<int64_t>& streamRatio) {
    const boost::rational<int> own = frame.GetSampleAspectRatio();
    // An unknown ratio such as 0/1 fails the numerator test, so the stream's ratio gets its turn
    // and is tested the same way.
    if (own.numerator() > 0 && own.denominator() > 0) {
        return {own.numerator(), own.denominator()};
    }
    if (streamRatio.numerator() > 0 && streamRatio.denominator() > 0) {
        return {streamRatio.numerator(), streamRatio.denominator()};
    }
    return {0, 0};
}

[[noreturn]] void RefuseMedia(const char* format, const char* media) {
    QUORLEN_THROW(Quorlen::Exception, std::string("the ") + format + " format cannot hold " +
                                          media + " (choose another --format)");
}

// ---- raw ------------------------------------------------------------------------------------

class RawWriter final : public ItemWriter {
  public:
    explicit RawWriter(OutputFile& out) : m_out(out) {}

    void WriteVideo(const Proc::IDataVideo& frame, uint64_t) override {
        // The buffer is a member so its storage can be reused from item to item; it is emptied
        // first so that only this item's bytes are written.
        m_bytes.clear();
        AppendNativePicture(frame, m_bytes);
        m_out.Write(m_bytes);
    }
    void WriteAudio(const Proc::IDataAudio& block, uint64_t) override {
        m_bytes.clear();
        AppendInterleavedSamples(block, m_bytes);
        m_out.Write(m_bytes);
    }
    void Finish() override { m_out.Close(); }

  private:
    OutputFile& m_out;
    std::vector<uint8_t> m_bytes;
};

// ---- Y4M ------------------------------------------------------------------------------------

// `siting` is the picture's AVChromaLocation; it tells the three 8-bit 4:2:0 layouts apart as
// libavformat's Y4M muxer does (chroma between the luma rows and columns is 420jpeg).
const char* Y4mColorTag(PixFmt format, int siting) {
    // The J formats share a tag with their plain counterparts, since the tag says nothing about
    // range; WriteHeader adds that through IsFullRange. An unspecified siting ends up as 420jpeg.
    // Deeper 4:2:0 formats ignore the siting.
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            return siting == AVCHROMA_LOC_LEFT      ? "420mpeg2"
                   : siting == AVCHROMA_LOC_TOPLEFT ? "420paldv"
                                                    : "420jpeg";
        case AV_PIX_FMT_YUV411P:
            return "411";
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
            return "422";
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
            return "444";
        case AV_PIX_FMT_GRAY8:
            return "mono";
        case AV_PIX_FMT_GRAY16LE:
            return "mono16";
        case AV_PIX_FMT_YUV420P9LE:
            return "420p9";
        case AV_PIX_FMT_YUV420P10LE:
            return "420p10";
        case AV_PIX_FMT_YUV420P12LE:
            return "420p12";
        case AV_PIX_FMT_YUV420P16LE:
            return "420p16";
        case AV_PIX_FMT_YUV422P10LE:
            return "422p10";
        case AV_PIX_FMT_YUV422P12LE:
            return "422p12";
        case AV_PIX_FMT_YUV422P16LE:
            return "422p16";
        case AV_PIX_FMT_YUV444P10LE:
            return "444p10";
        case AV_PIX_FMT_YUV444P12LE:
            return "444p12";
        case AV_PIX_FMT_YUV444P16LE:
            return "444p16";
        default:
            // Null tells WriteVideo that Y4M has no tag for this format, and the picture is then
            // refused.
            return nullptr;
    }
}

bool IsFullRange(PixFmt format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P;
}

// "176x144 yuv420p": a picture's size and (planar) pixel format.
std::string PictureText(int width, int height, PixFmt format) {
    const char* name = av_get_pix_fmt_name(format);
    return std::to_string(width) + "x" + std::to_string(height) + " " +
           (name != nullptr ? name : "unknown");
}

// A Y4M stream has one header for all its pictures, so the first picture sets the size and planar
// format and later ones must match. The checks run before any byte of a picture is written, so a
// refused one leaves no stray FRAME line.
class Y4mWriter final : public ItemWriter {
  public:
    Y4mWriter(OutputFile& out, const boost::rational<int64_t>& frameRate,
              const boost::rational<int64_t>& sampleAspectRatio)
        : m_out(out), m_frameRate(frameRate), m_sampleAspectRatio(sampleAspectRatio) {}

    void WriteVideo(const Proc::IDataVideo& frame, uint64_t) override {
        const PixFmt native = frame.GetPixelFormat();
        const PixFmt planar = PlanarFormatOf(native);
        const AVFrame* av = frame.GetAVFrame();
        // Siting comes from the underlying AVFrame when there is one; otherwise it counts as
        // unspecified.
        const char* tag =
            Y4mColorTag(planar, av != nullptr ? av->chroma_location : AVCHROMA_LOC_UNSPECIFIED);
        if (tag == nullptr) {
            const char* name = av_get_pix_fmt_name(native);
            QUORLEN_THROW(Quorlen::Exception, std::string("Y4M cannot hold pictures in ") +
                                                  (name != nullptr ? name : "this pixel format") +
                                                  " (use --format raw)");
        }
        if (!m_started) {
            // Formats are compared in planar form, so a change of native format that keeps the
            // same planar form is accepted. yuv420p and yuvj420p count as different, because the
            // header states the range.
            WriteHeader(frame, planar, tag);
        } else if (frame.GetWidth() != m_width || frame.GetHeight() != m_height ||
                   planar != m_format) {
            QUORLEN_THROW(Quorlen::Exception,
                          "picture size or format changes from " +
                              PictureText(m_width, m_height, m_format) + " to " +
                              PictureText(frame.GetWidth(), frame.GetHeight(), planar) +
                              ", which Y4M cannot hold (use --format raw or md5)");
        }
        m_bytes.clear();
        AppendPlanarPicture(frame, m_bytes);
        // A marker line precedes the planes of each picture. It carries no size: readers work that
        // out from the header, which is why the size may not change.
        m_out.Write("FRAME\n");
        m_out.Write(m_bytes);
    }
    void WriteAudio(const Proc::IDataAudio&, uint64_t) override { RefuseMedia("y4m", "audio"); }
    void Finish() override { m_out.Close(); }

  private:
    void WriteHeader(const Proc::IDataVideo& frame, PixFmt planar, const char* tag) {
        int64_t num = m_frameRate.numerator();
        int64_t den = m_frameRate.denominator();
        // The stream's rate wins when it is known. Otherwise the first picture's duration in
        // microseconds is inverted and reduced: 40000 has a gcd of 40000 with 1000000, giving
        // 25:1. Without a usable duration the rate is 25:1.
        if (num <= 0 || den <= 0) {
            const int64_t duration = frame.GetDuration();
            if (duration > 0 && duration != std::numeric_limits<int64_t>::min()) {
                const int64_t g = std::gcd(int64_t{1000000}, duration);
                num = 1000000 / g;
                den = duration / g;
            } else {
                num = 25;
                den = 1;
            }
        }
        // Field modes other than the two tested below are labelled progressive.
        char interlace = 'p';
        if (frame.GetFieldMode() == Proc::FIELD_MODE_TOP_FIRST)
            interlace = 't';
        if (frame.GetFieldMode() == Proc::FIELD_MODE_BOTTOM_FIRST)
            interlace = 'b';
        // When neither the picture nor the stream has a ratio this yields 0:0, written as "A0:0",
        // Y4M's form for unknown.
        const auto [sarNum, sarDen] = AspectOf(frame, m_sampleAspectRatio);
        std::string header = "YUV4MPEG2 W" + std::to_string(frame.GetWidth()) + " H" +
                             std::to_string(frame.GetHeight()) + " F" + std::to_string(num) + ":" +
                             std::to_string(den) + " I" + interlace + " A" +
                             std::to_string(sarNum) + ":" + std::to_string(sarDen) + " C" + tag;
        if (IsFullRange(planar)) {
            header += " XCOLORRANGE=FULL";
        }
        m_out.Write(header + "\n");
        // Set only after the header has been written; the fields below it are what later pictures
        // are compared with.
        m_started = true;
        m_width = frame.GetWidth();
        m_height = frame.GetHeight();
        m_format = planar;
    }

    OutputFile& m_out;
    const boost::rational<int64_t> m_frameRate;
    const boost::rational<int64_t> m_sampleAspectRatio;
    bool m_started = false;
    int m_width = 0;
    int m_height = 0;
    PixFmt m_format = PIX_FMT_NONE;
    std::vector<uint8_t> m_bytes;
};

// ---- WAV ------------------------------------------------------------------------------------

class WavWriter final : public ItemWriter {
  public:
    explicit WavWriter(OutputFile& out) : m_out(out) {}

    void WriteVideo(const Proc::IDataVideo&, uint64_t) override { RefuseMedia("wav", "video"); }

    void WriteAudio(const Proc::IDataAudio& block, uint64_t) override {
        // Formats are compared in packed form because the samples are written interleaved; a
        // switch between planar and packed storage of one sample type does not change the file.
        const int packed = PackedSampleFormat(block.GetSampleFormat());
        if (!m_started) {
            WriteHeader(block, packed);
        } else if (packed != m_sampleFormat || block.GetSampleRate() != m_sampleRate ||
                   block.GetChannelCount() != m_channels) {
            QUORLEN_THROW(Quorlen::Exception,
                          "audio format changes from " +
                              Describe(m_sampleFormat, m_sampleRate, m_channels) + " to " +
                              Describe(packed, block.GetSampleRate(), block.GetChannelCount()) +
                              ", which one WAV file cannot hold (use --format raw or md5)");
        }
        m_bytes.clear();
        AppendInterleavedSamples(block, m_bytes);
        m_out.Write(m_bytes);
        m_dataBytes += m_bytes.size();
    }

    void Finish() override {
        // With no audio block there is no known format to describe, so the output is closed empty,
        // without a header.
        if (!m_started) {
            m_out.Close();
            return;
        }
        // RIFF chunks are padded to an even length. The pad byte counts towards the RIFF size but
        // not the data size, so m_dataBytes is left as it is.
        if (m_dataBytes % 2 != 0) {
            const uint8_t pad = 0;
            m_out.Write(&pad, 1);
        }
        if (m_out.IsSeekable()) {
            // The RIFF size leaves out its own tag and size field, 8 bytes. With a 44-byte header
            // and 1001 data bytes it is 44 - 8 + 1001 + 1 = 1038, and the data size is 1001.
            const uint64_t riff = m_headerBytes - 8 + m_dataBytes + m_dataBytes % 2;
            std::vector<uint8_t> size;
            // A size beyond 32 bits is clamped to the placeholder; PutLE alone would keep only the
            // low bits and give a small, misleading number.
            PutLE(size, riff > kUnknownSize ? kUnknownSize : riff, 4);
            m_out.WriteAt(4, size.data(), 4);
            size.clear();
            PutLE(size, m_dataBytes > kUnknownSize ? kUnknownSize : m_dataBytes, 4);
            // The data size is the last field of the header, so it sits 4 bytes before the end: at
            // 40 in the plain 44-byte header and at 64 in the extensible 68-byte one.
            m_out.WriteAt(static_cast<int64_t>(m_headerBytes) - 4, size.data(), 4);
        }
        m_out.Close();
    }

  private:
    // Streamed WAV files (pipes) and files too large for 32-bit sizes carry this size.
    static constexpr uint64_t kUnknownSize = 0xFFFFFFFFu;

    static std::string Describe(int format, int rate, int channels) {
        const char* name =
            format < 0 ? nullptr : av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
        return std::string(name != nullptr ? name : "unknown") + " " + std::to_string(rate) +
               " Hz " + std::to_string(channels) + " ch";
    }

    // Checks the format fully before the first byte goes out, so a refused block leaves the output
    // without a header. A negative `packed` counts as 0 bytes a sample and is caught by the float
    // and integer test.
    void WriteHeader(const Proc::IDataAudio& block, int packed) {
        const int bytes =
            packed < 0 ? 0 : av_get_bytes_per_sample(static_cast<AVSampleFormat>(packed));
        const int channels = block.GetChannelCount();
        const int rate = block.GetSampleRate();
        const bool isFloat = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
        const bool isInt = packed == AV_SAMPLE_FMT_U8 || packed == AV_SAMPLE_FMT_S16 ||
                           packed == AV_SAMPLE_FMT_S32;
        if (!isFloat && !isInt) {
            QUORLEN_THROW(Quorlen::Exception, "WAV cannot hold samples in " +
                                                  Describe(packed, rate, channels) +
                                                  " (use --format raw or md5)");
        }
        if (channels <= 0 || channels > 65535 || rate <= 0) {
            QUORLEN_THROW(Quorlen::Exception,
                          "audio block has no valid format: " + Describe(packed, rate, channels));
        }
        // In WAV, 3 marks IEEE float samples and 1 integer PCM.
        const uint16_t formatTag = isFloat ? 3 : 1;
        // The extensible form is used for more than two channels, because only it has a field for
        // the speaker mask. Mono and stereo keep the shorter plain form.
        const bool extensible = channels > 2;
        const uint64_t blockAlign = static_cast<uint64_t>(bytes) * static_cast<uint64_t>(channels);
        // The frame size field is 16 bits wide. 8-byte samples in 8191 channels make 65528 and
        // fit; 8192 channels make 65536 and are refused.
        if (blockAlign > 0xFFFF) {
            QUORLEN_THROW(Quorlen::Exception,
                          "WAV cannot hold " + Describe(packed, rate, channels));
        }
        std::vector<uint8_t> h;
        PutTag(h, "RIFF");
        // Both size fields start as the unknown marker and simply stay that way when the output
        // cannot seek.
        PutLE(h, kUnknownSize, 4);
        PutTag(h, "WAVE");
        PutTag(h, "fmt ");
        // The length of the fmt chunk: 16 bytes of plain fields, plus 24 when extensible (2
        // cbSize, 2 valid bits, 4 mask, 16 GUID). It must agree with what is appended below.
        PutLE(h, extensible ? 40 : 16, 4);
        PutLE(h, extensible ? 0xFFFE : formatTag, 2);
        PutLE(h, static_cast<uint64_t>(channels), 2);
        PutLE(h, static_cast<uint64_t>(rate), 4);
        // Bytes per second: 48000 Hz with 2 channels of 2 bytes is 48000 * 4 = 192000.
        PutLE(h, static_cast<uint64_t>(rate) * blockAlign, 4);
        PutLE(h, blockAlign, 2);
        PutLE(h, static_cast<uint64_t>(bytes) * 8, 2);
        if (extensible) {
            PutLE(h, 22, 2);                                // cbSize
            PutLE(h, static_cast<uint64_t>(bytes) * 8, 2);  // wValidBitsPerSample
            // FFmpeg's first 18 channel bits are the speaker positions of the WAV mask.
            PutLE(h, block.GetChannelLayout() & 0x3FFFFu, 4);
            PutLE(h, formatTag, 2);  // sub-format GUID {0000000X-0000-0010-8000-00AA00389B71}
            static const uint8_t guidTail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            h.insert(h.end(), std::begin(guidTail), std::end(guidTail));
        }
        PutTag(h, "data");
        PutLE(h, kUnknownSize, 4);
        m_out.Write(h);
        // Taken from the real buffer, so Finish finds the size fields for both header forms.
        m_headerBytes = h.size();
        m_started = true;
        m_sampleFormat = packed;
        m_sampleRate = rate;
        m_channels = channels;
    }

    OutputFile& m_out;
    bool m_started = false;
    int m_sampleFormat = -1;
    int m_sampleRate = 0;
    int m_channels = 0;
    uint64_t m_headerBytes = 0;
    uint64_t m_dataBytes = 0;
    std::vector<uint8_t> m_bytes;
};

// ---- md5 ------------------------------------------------------------------------------------

class Md5Writer final : public ItemWriter {
  public:
    explicit Md5Writer(OutputFile& out) : m_out(out) {}

    void WriteVideo(const Proc::IDataVideo& frame, uint64_t index) override {
        m_bytes.clear();
        // Hashes the planar form where one exists and the native bytes otherwise. Framemd5Writer
        // makes the same choice, and both must change together if their hashes are to stay equal.
        if (PlanarFormatOf(frame.GetPixelFormat()) != PIX_FMT_NONE) {
            AppendPlanarPicture(frame, m_bytes);
        } else {
            AppendNativePicture(frame, m_bytes);
        }
        m_out.Write(Md5Line(index, frame.GetTime(), frame.GetDuration(), Md5Hex(m_bytes),
                            frame.IsFiller()));
    }
    void WriteAudio(const Proc::IDataAudio& block, uint64_t index) override {
        m_bytes.clear();
        AppendInterleavedSamples(block, m_bytes);
        m_out.Write(Md5Line(index, block.GetTime(), block.GetDuration(), Md5Hex(m_bytes),
                            block.IsFiller()));
    }
    void Finish() override { m_out.Close(); }

  private:
    OutputFile& m_out;
    std::vector<uint8_t> m_bytes;
};

// ---- framemd5 --------------------------------------------------------------------------------

// What libavformat's framemd5 muxer writes for the raw video (rawvideo) or PCM (pcm_*) that ffmpeg
// encodes the decoded items into: its header lines, then per item "stream, dts, pts, duration,
// size, hash" with times in the time base ffmpeg's encoder takes (1/frame rate for video, 25 fps
// when unknown; 1/sample rate for audio). The hashed bytes are those of the md5 format.
class Framemd5Writer final : public ItemWriter {
  public:
    Framemd5Writer(OutputFile& out, const boost::rational<int64_t>& frameRate,
                   const boost::rational<int64_t>& sampleAspectRatio)
        : m_out(out), m_sampleAspectRatio(sampleAspectRatio) {
        // AVRational holds ints, so a rate whose parts do not fit counts as unknown and is not cut
        // down.
        const bool known = frameRate.numerator() > 0 && frameRate.denominator() > 0 &&
                           frameRate.numerator() <= INT32_MAX &&
                           frameRate.denominator() <= INT32_MAX;
        // The time base is the inverse of the rate: 30000/1001 frames a second gives steps of
        // 1001/30000 s.
        m_videoBase = known ? AVRational{static_cast<int>(frameRate.denominator()),
                                         static_cast<int>(frameRate.numerator())}
                            : AVRational{1, 25};
    }

    void WriteVideo(const Proc::IDataVideo& frame, uint64_t) override {
        if (!m_started) {
            const auto [sarNum, sarDen] = AspectOf(frame, m_sampleAspectRatio);
            WriteHeader(m_videoBase, "video", "rawvideo",
                        "#dimensions 0: " + std::to_string(frame.GetWidth()) + "x" +
                            std::to_string(frame.GetHeight()) +
                            "\n#sar 0: " + std::to_string(sarNum) + "/" +
                            std::to_string(sarDen == 0 ? 1 : sarDen) + "\n");
        }
        m_bytes.clear();
        if (PlanarFormatOf(frame.GetPixelFormat()) != PIX_FMT_NONE) {
            AppendPlanarPicture(frame, m_bytes);
        } else {
            AppendNativePicture(frame, m_bytes);
        }
        // Rescale depends on m_base, which WriteHeader sets, so the header has to come first even
        // though it is written only once.
        WriteLine(frame.GetTime(), Rescale(frame.GetDuration()));
    }

    void WriteAudio(const Proc::IDataAudio& block, uint64_t) override {
        if (!m_started) {
            const int rate = block.GetSampleRate();
            if (rate <= 0) {
                QUORLEN_THROW(Quorlen::Exception, "audio block without a sample rate");
            }
            WriteHeader(AVRational{1, rate}, "audio", PcmCodecName(block),
                        "#sample_rate 0: " + std::to_string(rate) +
                            "\n#channel_layout_name 0: " + LayoutName(block) + "\n");
        }
        m_bytes.clear();
        AppendInterleavedSamples(block, m_bytes);
        // The sample count is already a duration in steps of 1/rate, so it is passed unscaled and
        // has no rounding error. WriteLine still rescales the start time.
        WriteLine(block.GetTime(), block.GetSampleCount());
    }

    void Finish() override { m_out.Close(); }

  private:
    static std::string PcmCodecName(const Proc::IDataAudio& block) {
        switch (PackedSampleFormat(block.GetSampleFormat())) {
            case AV_SAMPLE_FMT_U8:
                return "pcm_u8";
            case AV_SAMPLE_FMT_S16:
                return "pcm_s16le";
            case AV_SAMPLE_FMT_S32:
                return "pcm_s32le";
            case AV_SAMPLE_FMT_S64:
                return "pcm_s64le";
            case AV_SAMPLE_FMT_FLT:
                return "pcm_f32le";
            case AV_SAMPLE_FMT_DBL:
                return "pcm_f64le";
            default:
                QUORLEN_THROW(Quorlen::Exception, "framemd5 cannot name this sample format");
        }
    }

    static std::string LayoutName(const Proc::IDataAudio& block) {
        AVChannelLayout layout{};
        // The mask is used only if it is set, FFmpeg accepts it and it describes as many channels
        // as the block has. Otherwise the default layout for that channel count supplies the name.
        if (block.GetChannelLayout() == 0 ||
            av_channel_layout_from_mask(&layout, block.GetChannelLayout()) < 0 ||
            layout.nb_channels != block.GetChannelCount()) {
            av_channel_layout_default(&layout, block.GetChannelCount());
        }
        char name[128] = {};
        if (av_channel_layout_describe(&layout, name, sizeof name) < 0) {
            name[0] = 0;
        }
        av_channel_layout_uninit(&layout);
        return name;
    }

    void WriteHeader(AVRational base, const char* mediaType, const std::string& codec,
                     const std::string& streamLines) {
        // Stored before any line is written, since Rescale converts with it.
        m_base = base;
        const unsigned version = avformat_version();
        m_out.Write("#format: frame checksums\n#version: 2\n#hash: MD5\n#software: Lavf" +
                    std::to_string(AV_VERSION_MAJOR(version)) + "." +
                    std::to_string(AV_VERSION_MINOR(version)) + "." +
                    std::to_string(AV_VERSION_MICRO(version)) +
                    "\n#tb 0: " + std::to_string(base.num) + "/" + std::to_string(base.den) +
                    "\n#media_type 0: " + mediaType + "\n#codec_id 0: " + codec + "\n" +
                    streamLines + "#stream#, dts,        pts, duration,     size, hash\n");
        m_started = true;
    }

    // A microsecond time or duration in the output's time base, to the nearest step; items
    // without a time keep FFmpeg's "no time" value, as ffmpeg prints it.
    int64_t Rescale(int64_t microseconds) const {
        if (microseconds == Proc::NO_TIME) {
            return AV_NOPTS_VALUE;
        }
        // With a base of 1001/30000, 33367 microseconds is 1.00001 steps and becomes 1.
        // PASS_MINMAX lets the extreme int64 values through unscaled, so they keep their special
        // meaning.
        return av_rescale_q_rnd(microseconds, AVRational{1, 1000000}, m_base,
                                static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    }

    void WriteLine(int64_t time, int64_t duration) {
        const int64_t pts = Rescale(time);
        // Large enough for the widest line: four 20-character numbers, the 32-digit hash and the
        // separators come to 124 characters.
        char line[160];
        // The same value fills the dts and pts columns. m_bytes must still hold this item, as its
        // size and hash are taken here.
        std::snprintf(line, sizeof line,
                      "0, %10" PRId64 ", %10" PRId64 ", %8" PRId64 ", %8zu, %s\n", pts, pts,
                      duration, m_bytes.size(), Md5Hex(m_bytes).c_str());
        m_out.Write(std::string(line));
    }

    OutputFile& m_out;
    const boost::rational<int64_t> m_sampleAspectRatio;
    AVRational m_videoBase{1, 25};
    AVRational m_base{1, 25};
    bool m_started = false;
    std::vector<uint8_t> m_bytes;
};

// ---- PNG ------------------------------------------------------------------------------------

class PngWriter final : public ItemWriter {
  public:
    explicit PngWriter(std::string outPath)
        : m_path(std::move(outPath)), m_pattern(HasPicturePattern(m_path)) {}

    void WriteVideo(const Proc::IDataVideo& frame, uint64_t) override {
        if (!m_pattern && m_written > 0) {
            QUORLEN_THROW(Quorlen::Exception,
                          "a second picture for " + (m_path.empty() ? "standard output" : m_path) +
                              ", which holds one (use --frames 1 or a pattern such as "
                              "frame-%04d.png)");
        }
        // Encoded before the output is opened, so a picture that cannot be encoded does not touch
        // an existing file.
        const std::vector<uint8_t> png = EncodePng(frame);
        // Numbering follows the pictures written by this object, not the stream index: the first
        // is 1, the next 2, without gaps.
        OutputFile file(m_pattern ? PicturePath(m_path, m_written + 1) : m_path);
        file.Write(png);
        file.Close();
        // Counted only after Close succeeded; a picture that failed does not use up its number.
        ++m_written;
    }
    void WriteAudio(const Proc::IDataAudio&, uint64_t) override { RefuseMedia("png", "audio"); }
    void Finish() override {}

  private:
    // Must stay declared before m_pattern: members are initialised in declaration order, and
    // m_pattern is worked out from m_path because outPath has been moved from by then.
    const std::string m_path;
    const bool m_pattern;
    uint64_t m_written = 0;
};

// Takes items and drops them. It holds no OutputFile, which is why CreateWriter can accept a null
// `out` for this format.
class NullWriter final : public ItemWriter {
  public:
    void WriteVideo(const Proc::IDataVideo&, uint64_t) override {}
    void WriteAudio(const Proc::IDataAudio&, uint64_t) override {}
    void Finish() override {}
};

}  // namespace

std::unique_ptr<ItemWriter> CreateWriter(OutputFormat format, OutputFile* out,
                                         const boost::rational<int64_t>& frameRate,
                                         const boost::rational<int64_t>& sampleAspectRatio) {
    // Checked ahead of the switch, where `out` is dereferenced for the writers that keep a
    // reference to it.
    if (out == nullptr && format != OutputFormat::Null) {
        QUORLEN_THROW(Quorlen::Exception,
                      std::string("no output for the ") + ToString(format) + " format");
    }
    switch (format) {
        case OutputFormat::Raw:
            return std::make_unique<RawWriter>(*out);
        case OutputFormat::Y4m:
            return std::make_unique<Y4mWriter>(*out, frameRate, sampleAspectRatio);
        case OutputFormat::Wav:
            return std::make_unique<WavWriter>(*out);
        case OutputFormat::Md5:
            return std::make_unique<Md5Writer>(*out);
        case OutputFormat::Framemd5:
            return std::make_unique<Framemd5Writer>(*out, frameRate, sampleAspectRatio);
        case OutputFormat::Null:
            return std::make_unique<NullWriter>();
        case OutputFormat::Png:
            // One file a picture: the writer opens them itself.
            QUORLEN_THROW(Quorlen::Exception, "the png format is written by CreatePngWriter");
    }
    // The cases above all return or throw, so this is reached only by a value that matches none of
    // them.
    QUORLEN_THROW(Quorlen::Exception, "unknown output format");
}

std::unique_ptr<ItemWriter> CreatePngWriter(const std::string& outPath) {
    return std::make_unique<PngWriter>(outPath);
}

}  // namespace Quorlen::Tools
