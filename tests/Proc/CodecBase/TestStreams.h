// Small concrete decoding streams for the tests of the stream core: StreamDecoderImpl completed
// with reference counting and a FillGap of their own that cuts a hole into pieces of at most
// `maxPiece` (copies of the next item), or gives nothing when `fillNothing` is set. Every gap
// start FillGap sees is recorded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "Proc/Codecs/CodecBase/StreamDecoderBaseImpl.h"
#include "Quorlen/Conf/FormatCodecAudioFF.h"
#include "Quorlen/Conf/FormatCodecVideoFF.h"
#include "Quorlen/Proc/IDataAudio.h"
#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/RefCount.h"
#include "ScriptedDecoder.h"
#include "ScriptedRawStream.h"

namespace Quorlen::Test {

// Builds whole decoding chains for tests: a parent plays scripted packets, a scripted decoder
// turns them into items, and a concrete stream over both hands the items out. MakeAudioChain and
// MakeVideoChain do the wiring and return the parts together, so a test can still reach the shared
// script and the parent while it reads. ReadAll then drains the stream into time and duration
// pairs that can be compared with a plain list. Gap filling here is simple enough that expected
// times can be worked out by hand.
template <class Stream>
class TestDecodingStreamBase : public RefCounted<Proc::Codec::StreamDecoderImpl<Stream>> {
    using Core = Proc::Codec::StreamDecoderImpl<Stream>;

  public:
    using typename Core::DataT;
    using typename Core::Decoder;

    TestDecodingStreamBase(const boost::intrusive_ptr<Proc::IStreamRaw>& parent,
                           std::unique_ptr<Decoder>&& decoder)
        : RefCounted<Core>(parent, std::move(decoder)) {}

    using Core::GetTarget;

    // Upper bound for one filling piece, in the unit of GetTime; a wider gap needs several FillGap
    // calls.
    int64_t maxPiece = 40000;
    bool fillNothing = false;
    std::vector<int64_t> gapStarts;

  protected:
    // Returns a piece that starts at gapStart and never reaches past next. With next at 100000 and
    // gapStart 30000 the duration is min(70000, 40000) = 40000; a further call with 70000 gives
    // 30000, which ends exactly at next. gapStart must lie before next's time, or the duration
    // would not be positive.
    boost::intrusive_ptr<DataT> FillGap(const boost::intrusive_ptr<DataT>& next,
                                        const int64_t gapStart) override {
        // Recorded before the fillNothing check, so a test also sees the gaps that were left open.
        gapStarts.push_back(gapStart);
        if (fillNothing) {
            return nullptr;
        }
        boost::intrusive_ptr<DataT> copy = next->CloneData(false);
        // Only the clone is given a new time and duration; next is still to be handed out at its
        // own time.
        copy->SetTime(gapStart);
        copy->SetDuration(std::min(next->GetTime() - gapStart, maxPiece));
        return copy;
    }
};

using TestAudioStream = TestDecodingStreamBase<Proc::IStreamAudio>;

// The video interface has calls beyond reading; they go straight to the decoder, so the scripted
// decoder answers them.
class TestVideoStream final : public TestDecodingStreamBase<Proc::IStreamVideoDecoder> {
  public:
    using TestDecodingStreamBase::TestDecodingStreamBase;

    uint32_t GetFrameType() override { return this->GetDecoder().GetFrameType(); }
    int32_t Reserved12() override { return this->GetDecoder().Reserved12(); }
    bool SetOuputColorSpace(const Conf::ColorSpace& space) override {
        return this->GetDecoder().SetOuputColorSpace(space);
    }
};

inline boost::intrusive_ptr<Conf::IFormatCodecAudio> AacFormat() {
    auto format = Conf::FormatCodecAudioFF::Create();
    format->SetCodecID(Conf::IFormatCodecAudio::CODEC_ID_AAC);
    format->SetSampleRate(44100);
    return format;
}

inline boost::intrusive_ptr<Conf::IFormatCodecVideo> H264Format() {
    auto format = Conf::FormatCodecVideoFF::Create();
    format->SetCodecID(Conf::IFormatCodecVideo::CODEC_ID_H264);
    format->SetFrameRate({25, 1});
    return format;
}

// A parent playing `packets`, a scripted audio decoder and the test stream built on them.
struct AudioChain {
    std::shared_ptr<DecoderScript> script = std::make_shared<DecoderScript>();
    boost::intrusive_ptr<ScriptedRawStream> parent;
    boost::intrusive_ptr<TestAudioStream> stream;
};

inline AudioChain MakeAudioChain(std::vector<ScriptedPacket> packets,
                                 int64_t duration = Proc::NO_TIME,
                                 const std::function<void(DecoderScript&)>& configure = {}) {
    AudioChain chain;
    // The script is set up before the decoder and the stream exist, so settings consulted during
    // their construction already count. An empty function is skipped, since calling it would
    // throw.
    if (configure) {
        configure(*chain.script);
    }
    chain.parent = ScriptedRawStream::Create(Proc::MediaType::Audio, AacFormat(),
                                             std::move(packets), duration);
    std::unique_ptr<Proc::Codec::DecoderInternal<Proc::IStreamAudio>> decoder =
        std::make_unique<ScriptedDecoderAudio>(chain.script);
    // The stream takes ownership of the decoder; afterwards the test influences it through
    // chain.script, which was passed to the decoder as a shared pointer.
    chain.stream.reset(new TestAudioStream(chain.parent, std::move(decoder)));
    return chain;
}

struct VideoChain {
    std::shared_ptr<DecoderScript> script = std::make_shared<DecoderScript>();
    boost::intrusive_ptr<ScriptedRawStream> parent;
    boost::intrusive_ptr<TestVideoStream> stream;
};

// Unlike the audio chain this has no configure step, so the script can be changed only after the
// stream has been built.
inline VideoChain MakeVideoChain(std::vector<ScriptedPacket> packets,
                                 int64_t duration = Proc::NO_TIME) {
    VideoChain chain;
    chain.parent = ScriptedRawStream::Create(Proc::MediaType::Video, H264Format(),
                                             std::move(packets), duration);
    std::unique_ptr<Proc::Codec::DecoderInternalVideo> decoder =
        std::make_unique<ScriptedDecoderVideo>(chain.script);
    chain.stream.reset(new TestVideoStream(chain.parent, std::move(decoder)));
    return chain;
}

// Time and duration of one item handed out.
using Piece = std::pair<int64_t, int64_t>;

// Reads until the stream gives nothing (at most `limit` items).
template <class StreamPtr>
std::vector<Piece> ReadAll(const StreamPtr& stream, size_t limit = 100) {
    std::vector<Piece> pieces;
    // The limit keeps a stream that never ends from hanging the test. A result of exactly `limit`
    // pieces may therefore be cut short, and no item beyond it is read.
    while (pieces.size() < limit) {
        auto item = stream->Read();
        if (!item) {
            break;
        }
        pieces.emplace_back(item->GetTime(), item->GetDuration());
    }
    return pieces;
}

}  // namespace Quorlen::Test
