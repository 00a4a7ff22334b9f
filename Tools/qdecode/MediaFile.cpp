/*
 * Collects what is known about a media file's streams and puts it into words. GatherFileFacts
 * copies the result of StreamRawFile::Describe into FileFacts, and FormatStreamLine turns one
 * stream's facts into a line of text with the help of DescribeFormat, DurationText and the pixel
 * format helpers, some of which the JSON report uses too. CreateDescribedStream wraps the same
 * facts as a stream without packets, so that a decoder can be asked about them. The decoder answer
 * in StreamFacts is not filled in here, only printed when present.
 */
#include "qdecode/MediaFile.h"

#include <cstdio>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"
#include "Quorlen/Core/Property.h"
#include "Quorlen/Proc/IData.h"
#include "Quorlen/Proc/IDataPacket.h"
#include "Quorlen/Proc/IStreamVisitor.h"
#include "Quorlen/RefCount.h"

namespace Quorlen::Tools {

boost::intrusive_ptr<Proc::IStreamRaw> OpenStream(const std::string& path, Proc::MediaType type,
                                                  int typeIndex) {
    return Proc::StreamRawFile::Create(path, type, typeIndex);
}

// Built in a stream: GCC 12 at -O3 warns falsely (-Wrestrict) on chains of "literal" + string.
std::string DescribeFormat(const Conf::IFormatCodec& format) {
    // Parts that are unknown are left out along with their separating space, so a video format may
    // read "1920x1080 yuv420p 25/1 fps" after its codec ID, or just the size. A format that is
    // neither video nor audio gets only the codec ID and the bit rate.
    std::ostringstream text;
    text << (format.ExistsCodecID() ? format.GetCodecID() : "unknown");
    // The pointer form of dynamic_cast gives null on a mismatch, where the reference form would
    // throw.
    if (const auto* video = dynamic_cast<const Conf::IFormatCodecVideo*>(&format)) {
        text << ' ' << video->GetWidth() << 'x' << video->GetHeight();
        const char* pixels = av_get_pix_fmt_name(video->GetPixelFormat());
        if (pixels != nullptr) {
            text << ' ' << pixels;
        }
        const boost::rational<int64_t> rate = video->GetFrameRate();
        // A zero rate means unknown and is not printed.
        if (rate.numerator() > 0) {
            text << ' ' << rate.numerator() << '/' << rate.denominator() << " fps";
        }
    } else if (const auto* audio = dynamic_cast<const Conf::IFormatCodecAudio*>(&format)) {
        text << ' ' << audio->GetSampleRate() << " Hz " << audio->GetChannelCount() << " ch";
        const int sampleFormat = audio->GetSampleFormat();
        const char* samples =
            sampleFormat >= 0 && sampleFormat < AV_SAMPLE_FMT_NB
                ? av_get_sample_fmt_name(static_cast<AVSampleFormat>(sampleFormat))
                : nullptr;
        if (samples != nullptr) {
            text << ' ' << samples;
        }
        if (audio->GetFrameSize() > 0) {
            text << " frame " << audio->GetFrameSize();
        }
    }
    if (format.GetBitRate() > 0) {
        // Integer division drops the remainder: 128500 is shown as 128 kb/s.
        text << ' ' << format.GetBitRate() / 1000 << " kb/s";
    }
    return text.str();
}

std::string DurationText(int64_t duration) {
    // NO_TIME is a marker and not a length, so it must be caught before any arithmetic.
    if (duration == Proc::NO_TIME) {
        return "unknown";
    }
    char text[64];
    const char* sign = duration < 0 ? "-" : "";
    // The sign is removed in unsigned arithmetic because negating the smallest int64_t would
    // overflow. A duration of -1500000 gives the magnitude 1500000 and the text "-1.500000 s".
    const uint64_t magnitude =
        duration < 0 ? 0 - static_cast<uint64_t>(duration) : static_cast<uint64_t>(duration);
    // The fraction is padded to six digits; without that, 1000040 microseconds would read "1.40"
    // and not "1.000040".
    std::snprintf(text, sizeof text, "%s%llu.%06llu s", sign,
                  static_cast<unsigned long long>(magnitude / 1000000),
                  static_cast<unsigned long long>(magnitude % 1000000));
    return text;
}

namespace {

// What a decoder is opened with when --info asks whether it takes a stream: the stream's
// description, and no packets. Named as the file source names its streams (GetInfo's "File" and
// "Index"), so that a refusal names the stream as it would while decoding.
class DescribedStream final : public RefCounted<Proc::IStreamRawEx> {
  public:
    DescribedStream(const std::string& path, const StreamFacts& facts)
        : m_path(path), m_facts(facts) {}

    void Initialize() override {}
    Core::Property GetInfo() const override {
        Core::Property info("DescribedStream");
        info.SetChild("File", m_path);
        info.SetChild("Index", m_facts.entry.containerIndex);
        return info;
    }
    int64_t GetDuration() const override { return m_facts.entry.duration; }
    int64_t GetPosition() override { return Proc::NO_TIME; }
    // There are no packets to position, so seeking does nothing and CheckSeek can agree at once.
    // No method changes the object, so calls may come in any order.
    void Seek(int64_t /*position*/, const boost::intrusive_ptr<IStream>& /*origin*/) override {}
    int64_t GetSeekPosition() override { return Proc::NO_TIME; }
    bool CheckSeek() override { return true; }
    Core::Property GetStatistic() const override { return Core::Property("Statistics"); }
    void Stop() override {}
    bool IsStopped() const override { return false; }
    void Reset() override {}
    // The visitor is not called, so whoever walks a chain that ends here learns nothing from this
    // stream.
    void Accept(Proc::IStreamVisitor& /*visitor*/) override {}

    // An empty pointer on every call, so a reader gets no data however often it asks.
    boost::intrusive_ptr<Proc::IDataPacket> ReadPacket() override { return {}; }
    Proc::MediaType GetMediaType() const override { return m_facts.entry.type; }
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodec() const override {
        // Null when the facts carry no format, as GatherFileFacts leaves them for streams other
        // than video and audio.
        return m_facts.format;
    }

    int GetStreamIndex() const override { return m_facts.entry.containerIndex; }
    std::string GetContainerName() const override { return m_facts.container; }
    int64_t GetStartTime() const override { return m_facts.startTime; }

  private:
    // Path and facts are held as copies, so the stream stays valid after the caller's FileFacts is
    // gone.
    const std::string m_path;
    const StreamFacts m_facts;
};

}  // namespace

boost::intrusive_ptr<Proc::IStreamRaw> CreateDescribedStream(const std::string& path,
                                                             const StreamFacts& facts) {
    // The conversion to intrusive_ptr takes the first reference, so the object is freed when the
    // last holder lets go.
    return new DescribedStream(path, facts);
}

FileFacts GatherFileFacts(const std::string& path) {
    const Proc::StreamRawFileContents contents = Proc::StreamRawFile::Describe(path);
    FileFacts facts;
    facts.path = path;
    facts.container = contents.container;
    facts.containerStart = contents.containerStart;
    // The container's order is kept, one StreamFacts for each entry.
    for (const Proc::StreamRawFileEntry& entry : contents.streams) {
        StreamFacts stream;
        stream.entry = entry;
        // Other kinds of stream keep only their entry, and the remaining fields stay at their
        // defaults. FormatStreamLine and the JSON report depend on the null format to fall back to
        // the entry's codec ID or to leave out format details.
        if (entry.type == Proc::MediaType::Video || entry.type == Proc::MediaType::Audio) {
            stream.format = entry.format;
            stream.container = contents.container;
            stream.startTime = entry.startTime;
        }
        facts.streams.push_back(std::move(stream));
    }
    return facts;
}

// Short tokens for the JSON report; FieldOrderWords must cover the same cases for the text report.
// Values outside the known orders give "unknown".
const char* FieldOrderName(int order) {
    switch (order) {
        case AV_FIELD_PROGRESSIVE:
            return "progressive";
        case AV_FIELD_TT:
            return "tt";
        case AV_FIELD_BB:
            return "bb";
        case AV_FIELD_TB:
            return "tb";
        case AV_FIELD_BT:
            return "bt";
        default:
            return "unknown";
    }
}

// In FFmpeg's names the first letter is the field coded first and the second the field displayed
// first, so TB and BT are the orders in which the two differ.
const char* FieldOrderWords(int order) {
    switch (order) {
        case AV_FIELD_PROGRESSIVE:
            return "progressive";
        case AV_FIELD_TT:
            return "top first";
        case AV_FIELD_BB:
            return "bottom first";
        case AV_FIELD_TB:
            return "top coded first (swapped)";
        case AV_FIELD_BT:
            return "bottom coded first (swapped)";
        default:
            return "field order unknown";
    }
}

std::string ChromaFormatOf(PixFmt format) {
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
    if (description == nullptr) {
        return "";
    }
    // RGB must be recognised before the shifts are looked at, since its shifts are zero and it
    // would pass for 4:4:4.
    if ((description->flags & AV_PIX_FMT_FLAG_RGB) != 0) {
        return "rgb";
    }
    // Fewer than three components means gray, with or without alpha, so there is no chroma to
    // describe.
    if (description->nb_components < 3) {
        return "4:0:0";
    }
    // The shifts are powers of two: 1 and 1 mean chroma at half width and half height, which is
    // 4:2:0, and 2 and 0 mean a quarter of the width at full height, 4:1:1.
    const int w = description->log2_chroma_w;
    const int h = description->log2_chroma_h;
    if (w == 0 && h == 0)
        return "4:4:4";
    if (w == 1 && h == 0)
        return "4:2:2";
    if (w == 1 && h == 1)
        return "4:2:0";
    if (w == 2 && h == 0)
        return "4:1:1";
    if (w == 0 && h == 1)
        return "4:4:0";
    if (w == 2 && h == 2)
        return "4:1:0";
    // A combination without a usual name gives an empty string, which the callers turn into null
    // or leave out.
    return "";
}

int BitDepthOf(PixFmt format) {
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
    // The first component speaks for the whole format, counting significant bits and not storage:
    // P010 gives 10 although its samples take 16.
    return description != nullptr && description->nb_components > 0 ? description->comp[0].depth
                                                                    : 0;
}

// Built in a stream: GCC 12 at -O3 takes a chain of std::string additions here for an
// overlapping copy (-Wrestrict).
std::string FormatStreamLine(const StreamFacts& facts) {
    const Proc::StreamRawFileEntry& entry = facts.entry;
    std::ostringstream text;
    text << '#' << entry.containerIndex << ' ' << Proc::ToString(entry.type) << ' '
         << entry.typeIndex << ": ";
    // Without a format the codec ID of the entry is the best name left.
    if (facts.format) {
        text << DescribeFormat(*facts.format);
    } else {
        text << (entry.codecId.empty() ? "unknown" : entry.codecId);
    }
    if (const auto* video = dynamic_cast<const Conf::IFormatCodecVideo*>(facts.format.get())) {
        const std::string chroma = ChromaFormatOf(video->GetPixelFormat());
        // An empty chroma name also drops the bit depth, since the two are printed as one phrase.
        if (!chroma.empty()) {
            text << ", " << chroma << ' ' << BitDepthOf(video->GetPixelFormat()) << "-bit";
        }
        text << ", " << FieldOrderWords(video->GetFieldOrder());
        const boost::rational<int64_t> sar = video->GetSampleAspectRatio();
        // A zero ratio means unspecified and is not shown as a real aspect.
        if (sar.numerator() > 0) {
            text << ", SAR " << sar.numerator() << ':' << sar.denominator();
        }
    }
    // Without a decoder answer neither phrase is printed, so the line does not claim that the
    // stream cannot be decoded.
    if (facts.decoder) {
        if (facts.decoder->decodes) {
            text << ", decoder " << facts.decoder->implementation;
        } else {
            text << ", not decodable: " << facts.decoder->refusal;
        }
    }
    // An unknown start is omitted, whereas the duration is always printed and reads "unknown" when
    // the file does not tell.
    if (facts.startTime != Proc::NO_TIME) {
        text << ", start " << DurationText(facts.startTime);
    }
    text << ", duration " << DurationText(entry.duration);
    return text.str();
}

}  // namespace Quorlen::Tools
