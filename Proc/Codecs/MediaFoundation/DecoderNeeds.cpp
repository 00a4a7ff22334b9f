/*
 * Judges a stream description by what it leaves out and returns the gaps as text. An AAC stream
 * with an AudioSpecificConfig is judged by parsing that configuration alone, other audio by its
 * sample rate and channel count, video by its picture size. An empty string means nothing is
 * missing, so test for it before calling MissingInUsersWords, which wraps whatever it is given.
 */
#include "Proc/Codecs/MediaFoundation/DecoderNeeds.h"

#include <vector>

#include "Proc/CodecParsers/AACCodecParser.h"
#include "Quorlen/Exception.h"
#include "Quorlen/Proc/IBlob.h"

namespace Quorlen::Proc::Codec::MediaFoundation {

namespace {

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : " and ") + part;
    }
    return text;
}

// The AudioSpecificConfig of an AAC stream: its bytes, or none when the stream has none (the
// packets carry the configuration) or an ADTS header stands in its place.
boost::intrusive_ptr<IBlob> AudioSpecificConfigOf(const Conf::IFormatCodecAudio& format) {
    if (!format.ExistsCodecID() || format.GetCodecID() != Conf::IFormatCodecAudio::CODEC_ID_AAC) {
        return nullptr;
    }
    boost::intrusive_ptr<IBlob> config = format.GetExtraData();
    // The size is tested before the bytes are looked at. An ADTS header read as a configuration
    // would give meaningless fields, so such a stream falls back to the rate and channel checks.
    if (!config || config->GetSize() == 0 ||
        CodecParsers::HasADTSSyncWord(config->GetData(), config->GetSize())) {
        return nullptr;
    }
    return config;
}

// Why the configuration cannot set up a decoder; "" when it can.
std::string AudioSpecificConfigFault(const IBlob& config) {
    CodecParsers::AudioSpecificConfig parsed;
    // A parse failure becomes the fault's text; exceptions of other types pass through.
    try {
        parsed = CodecParsers::DataToAudioSpecificConfig(config.GetData(), config.GetSize());
    } catch (const Quorlen::Exception& error) {
        return error.what();
    }
    if (parsed.objectType == 0) {
        return "audio object type 0, which is no audio";
    }
    if (parsed.sampleRate == 0) {
        // Index 15 means the frequency is written out in the configuration itself; with any other
        // index the rate comes from a table, so index 13 gives "reserved sampling frequency index
        // 13".
        return parsed.samplingIndex == 15
                   ? std::string("sampling frequency 0")
                   : "reserved sampling frequency index " + std::to_string(parsed.samplingIndex);
    }
    return "";
}

}  // namespace

std::string MissingForDecoding(const Conf::IFormatCodecAudio& format) {
    // A valid configuration gives the sample rate and the channels itself.
    if (const boost::intrusive_ptr<IBlob> config = AudioSpecificConfigOf(format)) {
        // A faulty configuration is reported even when the description states a rate and channels.
        const std::string fault = AudioSpecificConfigFault(*config);
        return fault.empty() ? "" : "no valid AudioSpecificConfig (" + fault + ")";
    }
    std::vector<std::string> missing;
    if (format.GetSampleRate() <= 0) {
        missing.emplace_back("no sample rate");
    }
    if (format.GetChannelCount() <= 0) {
        missing.emplace_back("no channel count");
    }
    return Joined(missing);
}

std::string MissingForDecoding(const Conf::IFormatCodecVideo& format) {
    if (format.GetWidth() > 0 && format.GetHeight() > 0) {
        return "";
    }
    return "no picture size (" + std::to_string(format.GetWidth()) + "x" +
           std::to_string(format.GetHeight()) + ")";
}

std::string MissingInUsersWords(const std::string& stream, const std::string& missing,
                                const std::string& decoderWords) {
    return stream + " has " + missing + ", which its decoder needs: " + decoderWords;
}

}  // namespace Quorlen::Proc::Codec::MediaFoundation
