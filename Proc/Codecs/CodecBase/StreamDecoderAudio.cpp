#include "Proc/Codecs/CodecBase/StreamDecoderAudio.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "Proc/Errors/Errors.h"
#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Proc/DataAudioFF.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace Quorlen::Proc::Codec {

namespace {

constexpr int64_t MICROSECONDS_PER_SECOND = 1000000;
// A hole shorter than this is filled by one block; a longer one in pieces of SILENCE_PIECE.
constexpr int64_t SINGLE_SILENCE_LIMIT = 200000;
constexpr int64_t SILENCE_PIECE = 100000;
// Frames of MP3 decoded (and dropped) before a seek target.
constexpr int64_t MP3_PREROLL_FRAMES = 4;

// position - MP3_PREROLL_FRAMES * frame, or 0 when that is not positive or cannot be computed.
int64_t MovedBackByPreroll(int64_t position, int64_t frame) {
    int64_t preroll = 0;
    int64_t moved = 0;
    if (__builtin_mul_overflow(MP3_PREROLL_FRAMES, frame, &preroll) ||
        __builtin_sub_overflow(position, preroll, &moved) || moved <= 0) {
        return 0;
    }
    return moved;
}

}  // namespace

StreamDecoderAudio::StreamDecoderAudio(const boost::intrusive_ptr<IStreamRaw>& parent,
                                       std::unique_ptr<Decoder>&& decoder)
    : Core(parent, std::move(decoder)) {}

StreamDecoderAudio::~StreamDecoderAudio() = default;

boost::intrusive_ptr<IStreamAudio> StreamDecoderAudio::Create(
    const boost::intrusive_ptr<IStreamRaw>& parent, std::unique_ptr<Decoder>& decoder) {
    if (!parent) {
        QUORLEN_THROW_STD(std::invalid_argument, "parentStream is NULL.");
    }
    const MediaType type = parent->GetMediaType();
    if (type != MediaType::Audio) {
        QUORLEN_THROW(DecoderException,
                      "Media type of input stream is incompatible with audio decoder.",
                      TagMediaType(type));
    }
    return boost::intrusive_ptr<IStreamAudio>(new StreamDecoderAudio(parent, std::move(decoder)));
}

uint32_t StreamDecoderAudio::Release() const {
    const uint32_t count = m_refCount.ReleaseImpl();
    if (count == 0) {
        delete this;
    }
    return count;
}

void StreamDecoderAudio::Seek(int64_t position, const boost::intrusive_ptr<IStream>& origin) {
    std::lock_guard lock(GetApiMutex());
    m_requestedPosition = NO_TIME;
    const boost::intrusive_ptr<Conf::IFormatCodecAudio> format = GetFormatCodec();
    if (format->GetCodecID() == Conf::IFormatCodecAudio::CODEC_ID_MP3) {
        m_requestedPosition = position;
        const int frameSize = format->GetFrameSize();
        const int sampleRate = format->GetSampleInfo().sampleRate;
        // Without a frame size or rate the frame time is unknown: no preroll then.
        if (frameSize > 0 && sampleRate > 0) {
            const int64_t frame = av_rescale(MICROSECONDS_PER_SECOND, frameSize, sampleRate);
            position = MovedBackByPreroll(position, frame);
        }
    }
    Core::Seek(position, origin);
}

int64_t StreamDecoderAudio::DropLimit(const IDataAudio& item) const {
    const int64_t target = GetTarget();
    if (GetCachedCodecID() != Conf::IFormatCodecAudio::CODEC_ID_MP3) {
        return target;
    }
    // After a seek the preroll ends where the host asked to be, also when the target could not
    // be moved back by all four frames (a seek into the first eight frames).
    if (m_requestedPosition != NO_TIME) {
        return std::max(target, m_requestedPosition);
    }
    const int64_t duration = item.GetDuration();
    int64_t preroll = 0;
    int64_t start = 0;
    int64_t limit = 0;
    if (duration == NO_TIME || __builtin_mul_overflow(MP3_PREROLL_FRAMES, duration, &preroll) ||
        __builtin_sub_overflow(target, preroll, &start) || start < 0 ||
        __builtin_add_overflow(target, preroll, &limit)) {
        return target;
    }
    return limit;
}

boost::intrusive_ptr<IDataAudio> StreamDecoderAudio::Read() {
    std::lock_guard lock(GetApiMutex());
    boost::intrusive_ptr<IDataAudio> item = Core::Read();
    if (!item) {
        return nullptr;
    }
    const int64_t limit = DropLimit(*item);
    while (item->GetTime() != NO_TIME && item->GetTime() < limit) {
        // A block that straddles the limit goes too: the hole from the limit to the next block
        // is filled with silence.
        RestartGapAt(limit);
        item = Core::Read();
        if (!item) {
            return nullptr;
        }
    }
    return item;
}

boost::intrusive_ptr<IDataAudio> StreamDecoderAudio::FillGap(
    const boost::intrusive_ptr<IDataAudio>& next, const int64_t gapStart) {
    int64_t gap = 0;
    if (__builtin_sub_overflow(next->GetTime(), gapStart, &gap)) {
        gap = std::numeric_limits<int64_t>::max();
    }
    const int64_t piece = gap < SINGLE_SILENCE_LIMIT ? gap : SILENCE_PIECE;
    const Conf::SampleInfo info = next->GetSampleInfo();
    if (info.sampleRate <= 0 || piece <= 0) {
        return nullptr;
    }
    // At most rate * 0.2 s, which fits the 32-bit count.
    const int64_t count = av_rescale(info.sampleRate, piece, MICROSECONDS_PER_SECOND);
    if (count <= 0) {
        return nullptr;
    }
    boost::intrusive_ptr<IDataAudio> block =
        DataAudioFF::CreateBySampleCount(info, static_cast<int>(count));
    block->SetTime(gapStart);
    block->SetDuration(piece);
    block->SetSilence();
    return block;
}

}  // namespace Quorlen::Proc::Codec
