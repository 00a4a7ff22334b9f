// Writes one seed of decoder_transform_fuzzer (layout in TransformFuzzInput.h) from a media file:
// the codec configuration and the first packets of its best stream of the asked kind, as
// libavformat demuxes them. Built and run by make-transform-seeds.sh.
//   transform_seed_writer <variant> <flags> <flush-at> <max-packets> <max-bytes> <in> <out>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "TransformFuzzInput.h"

using namespace QuorlenFuzz;

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "transform_seed_writer: %s\n", message.c_str());
    return 1;
}

// Low byte first, so 0x1234 is stored as 34 12. Bits above 16 are dropped silently, so callers
// must pass at most 0xFFFF: main caps the configuration at 4096 and skips larger packets.
void PutU16(std::vector<uint8_t>* out, size_t value) {
    out->push_back(uint8_t(value & 0xFF));
    out->push_back(uint8_t((value >> 8) & 0xFF));
}

// A value the table lacks gets the last index, which holds 0 in both tables used here: 44100 gives
// 6 in kSampleRates, 12345 gives 11.
uint8_t IndexOf(uint32_t value, const auto& table) {
    const auto found = std::find(table.begin(), table.end(), value);
    return uint8_t(found == table.end() ? table.size() - 1 : found - table.begin());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        return Fail("usage: <variant> <flags> <flush-at> <max-packets> <max-bytes> <in> <out>");
    }
    const std::string variant = argv[1];
    const auto found = std::find(kVariantNames.begin(), kVariantNames.end(), variant);
    if (found == kVariantNames.end()) {
        return Fail("unknown variant " + variant);
    }
    // Indices 0 to 10 are h264 to av1, and aac_raw at 11 starts the audio names. Adding or
    // reordering names in kVariantNames means changing this bound too.
    const bool video = found - kVariantNames.begin() <= 10;
    // Base 0 lets the numbers be given in hex as well, such as 0x21; the cast keeps the low 8
    // bits.
    const auto flags = uint8_t(std::strtoul(argv[2], nullptr, 0));
    const auto flushAt = uint8_t(std::strtoul(argv[3], nullptr, 0));
    const size_t maxPackets = std::strtoul(argv[4], nullptr, 0);
    const size_t maxBytes = std::strtoul(argv[5], nullptr, 0);

    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, argv[6], nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
        return Fail(std::string("cannot read ") + argv[6]);
    }
    const int index = av_find_best_stream(format, video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO,
                                          -1, -1, nullptr, 0);
    if (index < 0) {
        return Fail(std::string("no stream of that kind in ") + argv[6]);
    }
    const AVCodecParameters* par = format->streams[index]->codecpar;

    // The first six header bytes; the three zeros are set per kind below, and the configuration
    // size completes kHeaderSize.
    std::vector<uint8_t> out = {uint8_t(found - kVariantNames.begin()), flags, flushAt, 0, 0, 0};
    if (video) {
        // Inverse of 16 + 8 * code, rounded down: width 1920 gives 238. Sizes outside 16 to 2056
        // are clamped.
        out[3] = uint8_t(std::clamp((par->width - 16) / 8, 0, 255));
        out[4] = uint8_t(std::clamp((par->height - 16) / 8, 0, 255));
        out[5] = 25;
    } else {
        out[3] = IndexOf(uint32_t(par->sample_rate), kSampleRates);
        // Nine channels wrap to 0, which the layout reads as not set.
        out[4] = uint8_t(par->ch_layout.nb_channels % 9);
        out[5] = IndexOf(uint32_t(par->bits_per_coded_sample), kBitsPerSample);
    }
    const size_t configSize = std::min<size_t>(std::max(par->extradata_size, 0), 4096);
    PutU16(&out, configSize);
    out.insert(out.end(), par->extradata, par->extradata + configSize);

    AVPacket* packet = av_packet_alloc();
    size_t packets = 0;
    while (packets < maxPackets && av_read_frame(format, packet) >= 0) {
        // A packet too long for the 16-bit size field is skipped whole, since a cut size would
        // misplace every packet after it.
        if (packet->stream_index == index && packet->size > 0 && packet->size <= 0xFFFF) {
            // The 2 counts the size field. The first packet is taken even when it exceeds
            // maxBytes.
            if (out.size() + 2 + size_t(packet->size) > maxBytes && packets > 0) {
                av_packet_unref(packet);
                break;
            }
            PutU16(&out, size_t(packet->size));
            out.insert(out.end(), packet->data, packet->data + packet->size);
            ++packets;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);

    FILE* file = std::fopen(argv[7], "wb");
    // fclose is checked because buffered bytes may fail to reach the disk only then.
    if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() ||
        std::fclose(file) != 0) {
        return Fail(std::string("cannot write ") + argv[7]);
    }
    std::printf("%-40s %zu packets, %zu bytes\n", argv[7], packets, out.size());
    return 0;
}
