/*
 * Joins a compressed stream, an optional bit-stream filter and a Media Foundation decoder into the
 * stream that is read for decoded audio or video. The CreateStream functions make the decoder and
 * pass it by reference to BuildStreamAudio or BuildStreamVideo, which choose the filter by codec
 * id and call the stream builder. The two paths treat an empty filter result differently: audio
 * falls back to the raw stream, while video passes the empty result on.
 */
#include "Plugin/CreateStream.h"

#include <string>

#include "MFWrapper/DecoderTable.h"
#include "Proc/Codecs/CodecBase/StreamDecoderAudio.h"
#include "Proc/Codecs/CodecBase/StreamDecoderVideo.h"
#include "Proc/Codecs/MediaFoundation/DecoderAudio.h"
#include "Proc/Codecs/MediaFoundation/DecoderVideo.h"
#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"
#include "Quorlen/Proc/DecoderGridVideo.h"
#include "Quorlen/Proc/FilterBitStream.h"
#include "Quorlen/Proc/SettingsFilterBitStream.h"

namespace Quorlen::Plugin {

namespace {

using Conf::IFormatCodecAudio;
using Conf::IFormatCodecVideo;
using Proc::FilterBitStream;
using Proc::IStreamRaw;
using Proc::SettingsFilterBitStream;
namespace MF2FF = Proc::MediaFoundation::MF2FF;

// A stream without a format description has no codec to filter for; the stream builder then
// refuses it.
std::string CodecIdOf(const boost::intrusive_ptr<IStreamRaw>& rawStream) {
    // Dereferences the stream, so callers check it for null first. The id is returned by value and
    // does not depend on the format object, whose reference ends here.
    const boost::intrusive_ptr<Conf::IFormatCodec> format = rawStream->GetFormatCodec();
    return format ? format->GetCodecID() : Conf::IFormatCodec::CODEC_ID_NONE;
}

boost::intrusive_ptr<IStreamRaw> Filter(const boost::intrusive_ptr<IStreamRaw>& rawStream,
                                        SettingsFilterBitStream::StreamFormat streamFormat) {
    return FilterBitStream::Create(rawStream, SettingsFilterBitStream(streamFormat));
}

}  // namespace

boost::intrusive_ptr<IStreamRaw> WrapVideoBitStream(
    const boost::intrusive_ptr<IStreamRaw>& rawStream) {
    if (!rawStream) {
        return nullptr;
    }
    const std::string codecId = CodecIdOf(rawStream);
    // Ids other than these two leave the stream unfiltered, CODEC_ID_NONE included.
    if (codecId == IFormatCodecVideo::CODEC_ID_H264 ||
        codecId == IFormatCodecVideo::CODEC_ID_H265) {
        return Filter(rawStream, SettingsFilterBitStream::STREAM_FORMAT_ANNEX_B);
    }
    return rawStream;
}

boost::intrusive_ptr<Proc::IStreamAudio> BuildStreamAudio(
    const boost::intrusive_ptr<IStreamRaw>& rawStream,
    std::unique_ptr<Proc::Codec::DecoderInternal<Proc::IStreamAudio>>& decoder, bool gapless) {
    boost::intrusive_ptr<IStreamRaw> input = rawStream;
    // The filter is needed only when no ADTS decoder is registered. A null stream skips the block,
    // since CodecIdOf would dereference it, and goes on to Create as it is.
    if (!MF2FF::ADTSDecoderRegistered() && rawStream) {
        const std::string codecId = CodecIdOf(rawStream);
        if (codecId == IFormatCodecAudio::CODEC_ID_AAC ||
            codecId == IFormatCodecAudio::CODEC_ID_AAC_LATM) {
            boost::intrusive_ptr<IStreamRaw> filtered =
                Filter(rawStream, SettingsFilterBitStream::STREAM_FORMAT_ADTS);
            // Without a filtered stream the decoder gets the raw one.
            if (filtered) {
                input = filtered;
            }
        }
    }
    return Proc::Codec::StreamDecoderAudio::Create(input, decoder, gapless);
}

boost::intrusive_ptr<Proc::IStreamVideo> BuildStreamVideo(
    const boost::intrusive_ptr<IStreamRaw>& rawStream,
    std::unique_ptr<Proc::Codec::DecoderInternalVideo>& decoder,
    const boost::intrusive_ptr<const Proc::IEffectFactory>& effects) {
    // The grid test looks at the raw stream, before any filter wraps it. Both ways then decode the
    // wrapped stream, but only the grid wrapper gets the effect factory.
    if (rawStream && Proc::DecoderGridVideo::IsGrid(rawStream)) {
        return Proc::DecoderGridVideo::CreateDecoderVideoGridWrapper(WrapVideoBitStream(rawStream),
                                                                     decoder, effects);
    }
    return Proc::Codec::StreamDecoderVideo::Create(WrapVideoBitStream(rawStream), decoder);
}

boost::intrusive_ptr<Proc::IStreamAudio> CreateStreamAudio(
    const boost::intrusive_ptr<IStreamRaw>& rawStream,
    const boost::intrusive_ptr<const Proc::IEffectFactory>& /*effects*/) {
    // Declared with the base type because BuildStreamAudio takes a non-const reference to exactly
    // this unique_ptr; one to DecoderAudio would not bind.
    std::unique_ptr<Proc::Codec::DecoderInternal<Proc::IStreamAudio>> decoder =
        std::make_unique<Proc::Codec::MediaFoundation::DecoderAudio>();
    return BuildStreamAudio(rawStream, decoder);
}

// Has the same signature as CreateStreamAudio, so either can be given to a decoder creator; the
// gapless choice lies in which function is passed.
boost::intrusive_ptr<Proc::IStreamAudio> CreateStreamAudioGapless(
    const boost::intrusive_ptr<IStreamRaw>& rawStream,
    const boost::intrusive_ptr<const Proc::IEffectFactory>& /*effects*/) {
    std::unique_ptr<Proc::Codec::DecoderInternal<Proc::IStreamAudio>> decoder =
        std::make_unique<Proc::Codec::MediaFoundation::DecoderAudio>();
    return BuildStreamAudio(rawStream, decoder, true);
}

boost::intrusive_ptr<Proc::IStreamVideo> CreateStreamVideo(
    const boost::intrusive_ptr<IStreamRaw>& rawStream,
    const boost::intrusive_ptr<const Proc::IEffectFactory>& effects) {
    // As for audio, the base type is what BuildStreamVideo's reference parameter needs.
    std::unique_ptr<Proc::Codec::DecoderInternalVideo> decoder =
        std::make_unique<Proc::Codec::MediaFoundation::DecoderVideo>();
    return BuildStreamVideo(rawStream, decoder, effects);
}

}  // namespace Quorlen::Plugin
