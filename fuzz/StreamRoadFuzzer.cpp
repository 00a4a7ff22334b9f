// libFuzzer target over the whole road of a packet: the host's file source on a file written from
// the input, the bit-stream filter and the plug-in's decoding stream as its creation functions
// build them, and the platform's decoder transform underneath. The settings come from the first
// bytes of the input:
//
//   byte 0  bit 0: video (else audio); bit 1: the second stream of that kind; bit 2: the AAC
//           decoder's ADTS input hidden ("aac_adts" black-listed, so the host adds headers);
//           bit 3: a Reset half-way; bit 4: statistics and info read after every item
//   byte 1  seek target before reading, in 40 ms steps (0: no seek)
//   byte 2  items read (1 + byte % 16)
//   byte 3  reserved
//   ...     the file
//
// Reading stops at the end of the data or after the items; it always ends with the decoding
// stream drained (read to its end, within a bound) and flushed (a seek back to the start).
// A Quorlen::Exception is a clear error and an answer; a crash, a sanitizer report, a leaked
// COM object or any other exception is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <glog/logging.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "FuzzProcess.h"
#include "MFWrapper/DecoderTable.h"
#include "MFWrapper/MFStartuper.h"
#include "Platform/Extensions.h"
#include "Plugin/CreateStream.h"
#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/Exception.h"
#include "Quorlen/Proc/IData.h"
#include "Quorlen/Proc/IDataAudio.h"
#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/Proc/IStreamAudio.h"
#include "Quorlen/Proc/IStreamVideo.h"
#include "Quorlen/Proc/StreamRawFile.h"

using namespace Quorlen;
namespace MF2FF = Quorlen::Proc::MediaFoundation::MF2FF;

namespace {

constexpr size_t kHeaderSize = 4;
// Items pulled by the final drain; past them the stream is left undrained.
constexpr int kMaxDrainItems = 8;
constexpr int64_t kSeekStep = 40000;  // microseconds

bool g_verbose = false;
std::string g_path;
// Whether the registry now hides the ADTS decoder (1) or not (0); -1 before the first input.
int g_registered = -1;

// Holds Media Foundation started for the whole process.
Proc::MediaFoundation::MFStartuper* g_startuper = nullptr;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool WriteFile(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(g_path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

uint8_t Sum(const uint8_t* bytes, size_t count) {
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum = uint8_t(sum + bytes[i]);
    }
    return sum;
}

// Reads every byte an item says it holds, so that a picture or block smaller than its
// description shows.
void Inspect(const Proc::IData& item) {
    volatile int64_t sink = item.GetTime() + item.GetDuration();
    if (const auto* picture = dynamic_cast<const Proc::IDataVideo*>(&item)) {
        const AVFrame* frame = picture->GetAVFrame();
        Check(frame != nullptr);
        const auto format = static_cast<AVPixelFormat>(frame->format);
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
        Check(desc != nullptr && frame->width > 0 && frame->height > 0);
        for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
            const int rowBytes = av_image_get_linesize(format, frame->width, plane);
            const int rows = (plane == 1 || plane == 2)
                                 ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h)
                                 : frame->height;
            Check(rowBytes > 0 && frame->data[plane] != nullptr);
            for (int row = 0; row < rows; ++row) {
                sink = sink + Sum(frame->data[plane] + ptrdiff_t(row) * frame->linesize[plane],
                                  size_t(rowBytes));
            }
        }
    } else if (const auto* block = dynamic_cast<const Proc::IDataAudio*>(&item)) {
        const AVFrame* frame = block->GetAVFrame();
        Check(frame != nullptr);
        const auto format = static_cast<AVSampleFormat>(frame->format);
        const int channels = frame->ch_layout.nb_channels;
        Check(channels > 0 && frame->nb_samples >= 0);
        const bool planar = av_sample_fmt_is_planar(format) != 0;
        const size_t bytes = size_t(frame->nb_samples) * av_get_bytes_per_sample(format) *
                             size_t(planar ? 1 : channels);
        for (int plane = 0; plane < (planar ? channels : 1); ++plane) {
            sink = sink + Sum(frame->extended_data[plane], bytes);
        }
    }
}

int ReadItems(Proc::IStream& stream, int count, bool statistics) {
    int read = 0;
    for (; read < count; ++read) {
        const boost::intrusive_ptr<Proc::IData> item = stream.ReadBase();
        if (!item) {
            break;
        }
        Inspect(*item);
        if (statistics) {
            stream.GetStatistic();
            stream.GetInfo();
            stream.GetPosition();
        }
    }
    return read;
}

void Run(const uint8_t* data, size_t size) {
    if (size < kHeaderSize) {
        return;
    }
    const uint8_t flags = data[0];
    const uint8_t seek = data[1];
    const int items = 1 + data[2] % 16;
    if (!WriteFile(data + kHeaderSize, size - kHeaderSize)) {
        std::fprintf(stderr, "stream_road_fuzzer: cannot write %s\n", g_path.c_str());
        std::abort();
    }
    // The registry is rebuilt only when the input asks for the other one.
    const bool hideAdts = (flags & 0x04) != 0;
    if (g_registered != int(hideAdts)) {
        MF2FF::RegisterDecoders(
            {}, hideAdts ? std::vector<std::string>{"aac_adts"} : std::vector<std::string>{});
        g_registered = int(hideAdts);
    }
    const bool video = (flags & 0x01) != 0;
    const int index = (flags & 0x02) != 0 ? 1 : 0;
    const bool statistics = (flags & 0x10) != 0;

    boost::intrusive_ptr<Proc::IStreamRawEx> raw;
    try {
        raw = Proc::StreamRawFile::Create(
            g_path, video ? Proc::MediaType::Video : Proc::MediaType::Audio, index);
    } catch (const Quorlen::Exception&) {
        return;  // not media, or no such stream
    }
    Check(raw != nullptr);

    boost::intrusive_ptr<Proc::IStream> stream;
    try {
        if (video) {
            stream = Plugin::CreateStreamVideo(raw, nullptr);
        } else {
            stream = Plugin::CreateStreamAudio(raw, nullptr);
        }
    } catch (const Quorlen::Exception&) {
        return;  // no decoder for it, or the decoder would not open
    }
    if (!stream) {
        return;
    }
    int got = 0;
    try {
        stream->Initialize();
        if (seek != 0) {
            stream->Seek(int64_t(seek) * kSeekStep, stream);
            stream->CheckSeek();
            stream->GetSeekPosition();
        }
        if ((flags & 0x08) != 0) {
            got += ReadItems(*stream, items / 2, statistics);
            stream->Reset();
            got += ReadItems(*stream, items - items / 2, statistics);
        } else {
            got += ReadItems(*stream, items, statistics);
        }
    } catch (const Quorlen::Exception& error) {
        if (g_verbose) {
            std::fprintf(stderr, "error: %s\n", error.what());
        }
    }
    // Drain, then flush.
    try {
        got += ReadItems(*stream, kMaxDrainItems, false);
        stream->Seek(0, stream);
        stream->CheckSeek();
        stream->GetStatistic();
    } catch (const Quorlen::Exception& error) {
        if (g_verbose) {
            std::fprintf(stderr, "error at the end: %s\n", error.what());
        }
    }
    if (g_verbose) {
        const auto format = raw->GetFormatCodec();
        std::fprintf(stderr, "%s: %d items\n",
                     format ? format->GetCodecID().c_str() : "(no format)", got);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz::QuietSingleThreadedDecoding();
    g_verbose = std::getenv("QUORLEN_FUZZ_VERBOSE") != nullptr;
    const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    g_path = std::string(shm) + "/quorlen-stream-road-" + std::to_string(getpid()) + ".bin";
    g_startuper = new Proc::MediaFoundation::MFStartuper();
    Check(g_startuper->Check());
    std::atexit([] { std::remove(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const long objects = Platform::Testing::LiveComObjectCount();
    Run(data, size);
    Check(Platform::Testing::LiveComObjectCount() == objects);
    return 0;
}
