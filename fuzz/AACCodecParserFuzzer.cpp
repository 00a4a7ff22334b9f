// libFuzzer target over the AAC bit-stream readers: every input goes to DataToADTSHeader,
// DataToAudioSpecificConfig, GetADTSHeaderSize and RemoveADTSHeader. A clear error
// (Quorlen::Exception) is a fine answer; anything else (a crash, a read outside the block, a leak,
// another exception) is a finding. What reads successfully must also write back and read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Proc/CodecParsers/AACCodecParser.h"
#include "Quorlen/Exception.h"
#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Proc/DataPacketFF.h"

using namespace Quorlen::Proc;
using namespace Quorlen::Proc::CodecParsers;

namespace {

bool SameBlob(const boost::intrusive_ptr<IBlob>& a, const boost::intrusive_ptr<IBlob>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return a->GetSize() == b->GetSize() &&
           std::memcmp(a->GetData(), b->GetData(), a->GetSize()) == 0;
}

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void FuzzADTSHeader(const uint8_t* data, size_t size) {
    ADTSHeader header;
    try {
        header = DataToADTSHeader(data, size);
    } catch (const Quorlen::Exception&) {
        return;
    }
    if (header.channelConfig == 0 && !header.pce) {
        // A layout that only an earlier PCE could give cannot be written.
        try {
            ADTSHeaderToData(header);
            std::abort();
        } catch (const Quorlen::Exception&) {
        }
        return;
    }
    const auto written = ADTSHeaderToData(header);
    const auto framed = SetADTSFrameLength(written, static_cast<unsigned>(written->GetSize()));
    const ADTSHeader back = DataToADTSHeader(framed->GetData(), framed->GetSize());
    Check(back.sampleRate == header.sampleRate && back.objectType == header.objectType &&
          back.samplingIndex == header.samplingIndex &&
          back.channelConfig == header.channelConfig && back.protectionAbsent == 1 &&
          SameBlob(back.pce, header.pce));
    Check(GetADTSHeaderSize(framed->GetData(), framed->GetSize()) == framed->GetSize());
}

void FuzzAudioSpecificConfig(const uint8_t* data, size_t size) {
    AudioSpecificConfig config;
    try {
        config = DataToAudioSpecificConfig(data, size);
    } catch (const Quorlen::Exception&) {
        return;
    }
    // Their configuration is not in the record, so they are not written.
    if (config.objectType == 5 || config.objectType == 29 || config.objectType == 36) {
        return;
    }
    const auto written = AudioSpecificConfigToData(config);
    const AudioSpecificConfig back =
        DataToAudioSpecificConfig(written->GetData(), written->GetSize());
    Check(back.sampleRate == config.sampleRate && back.objectType == config.objectType &&
          back.samplingIndex == config.samplingIndex &&
          back.channelConfig == config.channelConfig && SameBlob(back.pce, config.pce));
    try {
        const auto adts = ADTSHeaderToData(ASCtoADTS(config));
        const auto framed = SetADTSFrameLength(adts, static_cast<unsigned>(adts->GetSize()));
        Check(SameBlob(ADTStoASC(framed), written));
    } catch (const Quorlen::Exception&) {
        // Not every configuration can be carried in ADTS.
    }
}

void FuzzHeaderSizeAndRemove(const uint8_t* data, size_t size) {
    size_t headerSize = 0;
    try {
        headerSize = GetADTSHeaderSize(data, size);
    } catch (const Quorlen::Exception&) {
        headerSize = SIZE_MAX;
    }
    AVPacket* packet = Quorlen::FFmpeg::CreatePacket(size);
    if (!packet) {
        return;
    }
    if (size > 0) {
        std::memcpy(packet->data, data, size);
    }
    const auto in = DataPacketFF::Create(packet, MediaType::Audio, 0, 0, 0);
    try {
        const auto out = RemoveADTSHeader(in);
        Check(headerSize < size && out->GetSize() == size - headerSize &&
              std::memcmp(out->GetData(), data + headerSize, out->GetSize()) == 0);
    } catch (const Quorlen::Exception&) {
        Check(headerSize == SIZE_MAX || headerSize >= size);
    }
    try {
        ExtractADTSHeader(in->GetAVPacket());
    } catch (const Quorlen::Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read one byte past the block is caught.
    const std::vector<uint8_t> block(data, data + size);
    const uint8_t* bytes = block.empty() ? nullptr : block.data();
    FuzzADTSHeader(bytes, size);
    FuzzAudioSpecificConfig(bytes, size);
    FuzzHeaderSizeAndRemove(bytes, size);
    return 0;
}
