#include "qdecode/MediaFile.h"

#include <cstdio>
#include <sstream>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"
#include "Quorlen/Proc/IData.h"

namespace Quorlen::Tools {

boost::intrusive_ptr<Proc::IStreamRaw> OpenStream(const std::string& path, Proc::MediaType type,
                                                  int typeIndex) {
    return Proc::StreamRawFile::Create(path, type, typeIndex);
}

// Built in a stream: GCC 12 at -O3 warns falsely (-Wrestrict) on chains of "literal" + string.
std::string DescribeFormat(const Conf::IFormatCodec& format) {
    std::ostringstream text;
    text << (format.ExistsCodecID() ? format.GetCodecID() : "unknown");
    if (const auto* video = dynamic_cast<const Conf::IFormatCodecVideo*>(&format)) {
        text << ' ' << video->GetWidth() << 'x' << video->GetHeight();
        const char* pixels = av_get_pix_fmt_name(video->GetPixelFormat());
        if (pixels != nullptr) {
            text << ' ' << pixels;
        }
        const boost::rational<int64_t> rate = video->GetFrameRate();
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
        text << ' ' << format.GetBitRate() / 1000 << " kb/s";
    }
    return text.str();
}

std::string DurationText(int64_t duration) {
    if (duration == Proc::NO_TIME) {
        return "unknown";
    }
    char text[64];
    const char* sign = duration < 0 ? "-" : "";
    const uint64_t magnitude =
        duration < 0 ? 0 - static_cast<uint64_t>(duration) : static_cast<uint64_t>(duration);
    std::snprintf(text, sizeof text, "%s%llu.%06llu s", sign,
                  static_cast<unsigned long long>(magnitude / 1000000),
                  static_cast<unsigned long long>(magnitude % 1000000));
    return text;
}

std::string FormatStreamLine(const std::string& path, const Proc::StreamRawFileEntry& entry) {
    std::string format;
    if (entry.type == Proc::MediaType::Video || entry.type == Proc::MediaType::Audio) {
        const auto stream = Proc::StreamRawFile::Create(path, entry.type, entry.typeIndex);
        const auto codec = stream->GetFormatCodec();
        format = codec ? DescribeFormat(*codec) : entry.codecId;
    } else {
        format = entry.codecId.empty() ? "unknown" : entry.codecId;
    }
    std::ostringstream line;
    line << '#' << entry.containerIndex << ' ' << Proc::ToString(entry.type) << ' '
         << entry.typeIndex << ": " << format << ", duration " << DurationText(entry.duration);
    return line.str();
}

}  // namespace Quorlen::Tools
