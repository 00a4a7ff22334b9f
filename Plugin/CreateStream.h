// The creation functions the decoder creators hold: given a compressed raw stream, they make a
// fresh Media Foundation decoder, put the host's bit-stream filter in front of the codecs whose
// decoder needs it (H.264/H.265 to start codes; AAC to ADTS when the wrapper has no ADTS
// decoder), and build the decoding stream the host reads from. Grid video goes to the host's grid
// wrapper instead. Nothing is kept between calls; any host thread may call them.
//
// Nothing is caught: errors of the filter, the decoders and the stream builders reach the
// creator unchanged, and a decoder that was not handed over is destroyed.
#pragma once

#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Proc/Codec/DecoderInternal.h"
#include "Quorlen/Proc/IEffectFactory.h"
#include "Quorlen/Proc/IStreamAudio.h"
#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/Proc/IStreamVideo.h"

namespace Quorlen::Plugin {

// An audio decoding stream over `rawStream` with a new DecoderAudio. The effect factory is not
// used.
boost::intrusive_ptr<Proc::IStreamAudio> CreateStreamAudio(
    const boost::intrusive_ptr<Proc::IStreamRaw>& rawStream,
    const boost::intrusive_ptr<const Proc::IEffectFactory>& effects);
// The same with the gapless trim of StreamDecoderAudio on (decoder.MediaFoundation.gapless).
boost::intrusive_ptr<Proc::IStreamAudio> CreateStreamAudioGapless(
    const boost::intrusive_ptr<Proc::IStreamRaw>& rawStream,
    const boost::intrusive_ptr<const Proc::IEffectFactory>& effects);

// A video decoding stream over `rawStream` with a new DecoderVideo, or the host's grid wrapper
// around that decoder when the raw stream is a grid.
boost::intrusive_ptr<Proc::IStreamVideo> CreateStreamVideo(
    const boost::intrusive_ptr<Proc::IStreamRaw>& rawStream,
    const boost::intrusive_ptr<const Proc::IEffectFactory>& effects);

// The bit-stream filter to start codes over an H.264 or H.265 raw stream (empty when the host
// makes none); any other stream itself. An empty stream stays empty.
boost::intrusive_ptr<Proc::IStreamRaw> WrapVideoBitStream(
    const boost::intrusive_ptr<Proc::IStreamRaw>& rawStream);

// What the creation functions do once they have made their decoder, for a decoder the caller
// made: `decoder` is taken when the stream builder takes it and left with the caller otherwise.
// Tests drive these with scripted decoders.
boost::intrusive_ptr<Proc::IStreamAudio> BuildStreamAudio(
    const boost::intrusive_ptr<Proc::IStreamRaw>& rawStream,
    std::unique_ptr<Proc::Codec::DecoderInternal<Proc::IStreamAudio>>& decoder,
    bool gapless = false);
boost::intrusive_ptr<Proc::IStreamVideo> BuildStreamVideo(
    const boost::intrusive_ptr<Proc::IStreamRaw>& rawStream,
    std::unique_ptr<Proc::Codec::DecoderInternalVideo>& decoder,
    const boost::intrusive_ptr<const Proc::IEffectFactory>& effects);

}  // namespace Quorlen::Plugin
