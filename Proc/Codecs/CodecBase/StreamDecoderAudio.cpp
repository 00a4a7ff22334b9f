#include "Proc/Codecs/CodecBase/StreamDecoderAudio.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "Proc/Errors/Errors.h"
#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Proc/DataAudioFF.h"
#include "Quorlen/Utils/CheckedMath.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
}

namespace Quorlen::Proc::Codec {

namespace {

constexpr int64_t MICROSECONDS_PER_SECOND = 1000000;
// A hole shorter than this is filled by one block; a longer one in pieces of SILENCE_PIECE.
constexpr int64_t SINGLE_SILENCE_LIMIT = 200000;
constexpr int64_t SILENCE_PIECE = 100000;
// How late the first block after a seek may start and still count as at the position (as the
// core's CheckSeek counts it).
constexpr int64_t SEEK_TOLERANCE = 100;
// Gapless: the coarsest rounding of container times the start allows for (Matroska's default
// millisecond), plus the microsecond of our own.
constexpr int64_t kRoundingTick = 1001;

// Samples (at the decoded rate) that a decoder must see before its output is the signal a decode
// from the start gives: the previous frame(s) for the transform's overlap, MP3's bit reservoir,
// Opus's recommended 80 ms. "Needed" is the smallest pre-roll at which seeks into the fixtures
// (block boundaries, overlaps, starts and ends) gave a full decode's samples; each entry adds
// margin. Codecs without an entry (FLAC, ALAC, PCM) decode every frame alone.
struct Preroll {
    const std::string& codec;
    int64_t samples;
};
const Preroll PREROLLS[] = {
    // Needed 1024 (one frame); with SBR a frame is 2048 samples at the doubled rate.
    {Conf::IFormatCodecAudio::CODEC_ID_AAC, 4096},
    {Conf::IFormatCodecAudio::CODEC_ID_AAC_LATM, 4096},  // as AAC
    // Needed 3072 at 128 kb/s; the reservoir (511 bytes) spans more frames at low bit rates.
    {Conf::IFormatCodecAudio::CODEC_ID_MP3, 6 * 1152},
    {Conf::IFormatCodecAudio::CODEC_ID_MP2, 1152},       // needed 256 (filter bank history)
    {Conf::IFormatCodecAudio::CODEC_ID_AC3, 1536},       // needed 256 (half a block's overlap)
    {Conf::IFormatCodecAudio::CODEC_ID_EAC3, 2 * 1536},  // needed 1536
    // The previous packet, up to half of the largest block (8192). Not measurable here: the
    // Ogg fixture's seeks land at its start.
    {Conf::IFormatCodecAudio::CODEC_ID_VORBIS, 4096},
    {Conf::IFormatCodecAudio::CODEC_ID_OPUS, 3840},  // 80 ms at 48 kHz; converged at 512
};

int64_t PrerollSamples(const std::string& codec) {
    for (const Preroll& entry : PREROLLS) {
        if (entry.codec == codec) {
            return entry.samples;
        }
    }
    return 0;
}

}  // namespace

StreamDecoderAudio::StreamDecoderAudio(const boost::intrusive_ptr<IStreamRaw>& parent,
                                       std::unique_ptr<Decoder>&& decoder, bool gapless)
    : Core(parent, std::move(decoder)), m_gapless(gapless ? std::make_unique<Gapless>() : nullptr) {
    if (gapless) {
        ObservePackets([this](const IDataPacket& packet) { OnPacket(packet); });
    }
}

StreamDecoderAudio::~StreamDecoderAudio() = default;

boost::intrusive_ptr<IStreamAudio> StreamDecoderAudio::Create(
    const boost::intrusive_ptr<IStreamRaw>& parent, std::unique_ptr<Decoder>& decoder) {
    return Create(parent, decoder, false);
}

boost::intrusive_ptr<IStreamAudio> StreamDecoderAudio::Create(
    const boost::intrusive_ptr<IStreamRaw>& parent, std::unique_ptr<Decoder>& decoder,
    bool gapless) {
    if (!parent) {
        QUORLEN_THROW_STD(std::invalid_argument, "parentStream is NULL.");
    }
    const MediaType type = parent->GetMediaType();
    if (type != MediaType::Audio) {
        QUORLEN_THROW(DecoderException,
                      "Media type of input stream is incompatible with audio decoder.",
                      TagMediaType(type));
    }
    return boost::intrusive_ptr<IStreamAudio>(
        new StreamDecoderAudio(parent, std::move(decoder), gapless));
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
    if (m_gapless) {
        m_gapless->primingEnd = NO_TIME;
        m_gapless->firstBlock = false;
        m_gapless->paddingLeft = 0;
        m_gapless->ended = false;
        m_gapless->held.clear();
    }
    position = ClampSeekTarget(position);
    const boost::intrusive_ptr<Conf::IFormatCodecAudio> format = GetFormatCodec();
    const int64_t samples = PrerollSamples(format->GetCodecID());
    const int sampleRate = format->GetSampleInfo().sampleRate;
    // Without a rate the pre-roll's length is unknown: the decode then starts at the position.
    // At or past a known end there is nothing to pre-roll for.
    const int64_t duration = GetDuration();
    if (samples > 0 && sampleRate > 0 && (duration == NO_TIME || position < duration)) {
        m_requestedPosition = position;
        // Not held at 0: a stream may begin before 0 (an edit list's or Opus's priming), and a
        // seek near 0 needs those packets as much as any other.
        position -= av_rescale(samples, MICROSECONDS_PER_SECOND, sampleRate);
    }
    SeekUnclamped(position, origin);
}

bool StreamDecoderAudio::CheckSeek() {
    const bool landed = Core::CheckSeek();
    if (landed || m_requestedPosition == NO_TIME) {
        return landed;
    }
    // The parent had nothing that early: the pre-roll is shorter, the start is still exact when
    // the first block begins by the asked position.
    const int64_t time = GetBufferedTime();
    int64_t latest = 0;
    return time != NO_TIME &&
           (Utils::AddOverflows(m_requestedPosition, SEEK_TOLERANCE, &latest) || time <= latest);
}

bool StreamDecoderAudio::TrimToStart(IDataAudio& block, int64_t limit) {
    const int64_t time = block.GetTime();
    const int rate = block.GetSampleRate();
    const int count = block.GetSampleCount();
    const int64_t end = EndTime(time, block.GetDuration());
    int64_t lead = 0;
    if (rate <= 0 || count <= 0 || end <= limit || Utils::SubOverflows(limit, time, &lead)) {
        return false;
    }
    // The sample nearest the limit is the first one kept.
    const int64_t drop = av_rescale(lead, rate, MICROSECONDS_PER_SECOND);
    if (drop >= count) {
        return false;
    }
    if (drop > 0) {
        block.DropLeadingSamples(static_cast<int>(drop));
    }
    // The block ends where it did, so the clock-timed block after it follows without a hole.
    block.SetTime(limit);
    block.SetDuration(end - limit);
    return true;
}

void StreamDecoderAudio::StartAtLimitWhenNearest(IDataAudio& block, int64_t limit) {
    const int64_t time = block.GetTime();
    const int rate = block.GetSampleRate();
    // A second or more after the limit is at least one sample at any rate: no division needed
    // for the blocks of a running decode.
    if (time == NO_TIME || time <= limit || rate <= 0 || time - limit >= MICROSECONDS_PER_SECOND ||
        av_rescale(time - limit, rate, MICROSECONDS_PER_SECOND) != 0) {
        return;
    }
    block.SetDuration(EndTime(time, block.GetDuration()) - limit);
    block.SetTime(limit);
}

boost::intrusive_ptr<IDataAudio> StreamDecoderAudio::ReadBlock() {
    return m_gapless ? ReadWithoutPadding() : Core::ReadLocked();
}

boost::intrusive_ptr<IDataAudio> StreamDecoderAudio::Read() {
    std::lock_guard lock(GetApiMutex());
    boost::intrusive_ptr<IDataAudio> item;
    int64_t time = NO_TIME;
    if (m_gapless) {
        item = ReadGaplessTimed(time);
        if (!item) {
            return nullptr;
        }
    } else {
        // The core knows the block's time already.
        ItemTimes times;
        item = ReadLockedTimed([this](ItemTimes& next) { return ReadNextTimed(next); }, times);
        if (!item) {
            return nullptr;
        }
        time = times.time;
    }
    const int64_t limit = StartLimit();
    // Untimed blocks of a pre-roll cannot be placed before or after the position; they are the
    // decoder's warm-up and go with the rest of it.
    if ((m_requestedPosition != NO_TIME && time == NO_TIME) || (time != NO_TIME && time < limit))
        [[unlikely]] {
        item = SkipBeforeLimit(std::move(item), limit);
        if (!item) {
            return nullptr;
        }
        time = item->GetTime();
    }
    // A second or more after the limit is at least one sample at any rate: the blocks of a
    // running decode need no closer look.
    if (time != NO_TIME && time > limit && time - limit < MICROSECONDS_PER_SECOND) {
        StartAtLimitWhenNearest(*item, limit);
    }
    if (time != NO_TIME) {
        // Reading has reached the position: from here on blocks are handed out as they come.
        m_requestedPosition = NO_TIME;
    }
    return item;
}

boost::intrusive_ptr<IDataAudio> StreamDecoderAudio::ReadGaplessTimed(int64_t& time) {
    boost::intrusive_ptr<IDataAudio> item = ReadWithoutPadding();
    if (item) {
        time = item->GetTime();
    }
    return item;
}

boost::intrusive_ptr<IDataAudio> StreamDecoderAudio::SkipBeforeLimit(
    boost::intrusive_ptr<IDataAudio> item, int64_t limit) {
    while ((m_requestedPosition != NO_TIME && item->GetTime() == NO_TIME) ||
           (item->GetTime() != NO_TIME && item->GetTime() < limit)) {
        if (item->GetTime() != NO_TIME && TrimToStart(*item, limit)) {
            break;
        }
        // A block wholly before the limit goes: the hole from the limit to the next block, if
        // any, is filled with silence.
        RestartGapAt(limit);
        item = ReadBlock();
        if (!item) {
            return nullptr;
        }
    }
    return item;
}

void StreamDecoderAudio::OnPacket(const IDataPacket& packet) {
    Gapless& gapless = *m_gapless;
    size_t size = 0;
    const uint8_t* side = packet.GetSideData(AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (side == nullptr || size < 8) {
        return;
    }
    // Samples to skip at the start of the packet's decoded samples, then to discard at their
    // end; both little-endian 32-bit (libavcodec's packet.h).
    const uint32_t skip = AV_RL32(side);
    const uint32_t discard = AV_RL32(side + 4);
    const int rate = GetFormatCodec()->GetSampleInfo().sampleRate;
    const int64_t time = packet.GetTime();
    // The priming ends at a time, not after a count of decoded samples: a decoder may skip a
    // codec's delay itself (Opus), and what it skipped must not go twice.
    if (skip > 0 && rate > 0 && time != NO_TIME) {
        gapless.primingEnd = time + av_rescale(skip, MICROSECONDS_PER_SECOND, rate);
    }
    if (discard > 0) {
        gapless.paddingLeft = discard;
    }
}

boost::intrusive_ptr<IDataAudio> StreamDecoderAudio::ReadWithoutPriming() {
    Gapless& gapless = *m_gapless;
    for (;;) {
        boost::intrusive_ptr<IDataAudio> block = Core::ReadLocked();
        if (!block) {
            return nullptr;
        }
        const int64_t time = block->GetTime();
        if (gapless.primingEnd != NO_TIME && !block->IsFiller() && time != NO_TIME) {
            if (time < gapless.primingEnd && !TrimToStart(*block, gapless.primingEnd)) {
                continue;
            }
            gapless.primingEnd = NO_TIME;
            gapless.firstBlock = false;
        }
        if (gapless.firstBlock && !block->IsFiller() && time != NO_TIME) {
            gapless.firstBlock = false;
            // A decoder that skipped the codec's delay itself starts the content where the
            // container's rounded times put it (Matroska: to the millisecond), before 0 by less
            // than a tick: the content starts at the file's start.
            if (time < 0 && time > -kRoundingTick) {
                gapless.shift = -time;
            }
        }
        if (gapless.shift != 0 && block->GetTime() != NO_TIME) {
            block->SetTime(block->GetTime() + gapless.shift);
        }
        return block;
    }
}

boost::intrusive_ptr<IDataAudio> StreamDecoderAudio::ReadWithoutPadding() {
    Gapless& gapless = *m_gapless;
    for (;;) {
        if (!gapless.held.empty()) {
            int64_t after = -gapless.held.front()->GetSampleCount();
            for (const auto& block : gapless.held) {
                after += block->GetSampleCount();
            }
            if (gapless.ended || after >= gapless.paddingLeft) {
                boost::intrusive_ptr<IDataAudio> front = gapless.held.front();
                gapless.held.pop_front();
                return front;
            }
        }
        if (gapless.ended) {
            return nullptr;
        }
        boost::intrusive_ptr<IDataAudio> block = ReadWithoutPriming();
        if (block) {
            gapless.held.push_back(block);
            continue;
        }
        gapless.ended = true;
        while (gapless.paddingLeft > 0 && !gapless.held.empty()) {
            const int count = gapless.held.back()->GetSampleCount();
            if (gapless.paddingLeft >= count) {
                gapless.paddingLeft -= count;
                gapless.held.pop_back();
            } else {
                gapless.held.back()->DropTrailingSamples(static_cast<int>(gapless.paddingLeft));
                gapless.paddingLeft = 0;
            }
        }
        gapless.paddingLeft = 0;
    }
}

boost::intrusive_ptr<IDataAudio> StreamDecoderAudio::FillGap(
    const boost::intrusive_ptr<IDataAudio>& next, const int64_t gapStart) {
    int64_t gap = 0;
    if (Utils::SubOverflows(next->GetTime(), gapStart, &gap)) {
        gap = std::numeric_limits<int64_t>::max();
    }
    const int64_t piece = gap < SINGLE_SILENCE_LIMIT ? gap : SILENCE_PIECE;
    const int rate = next->GetSampleRate();
    if (rate <= 0 || piece <= 0) {
        return nullptr;
    }
    // The count is at most rate * 0.2 s, which fits the 32-bit count. Clock-timed blocks follow
    // each other within rounding, a microsecond "hole" every few blocks: it rounds to no sample
    // (and the core does not ask for it, StreamDecoderTraits::NoFillerFor).
    const int64_t count = StreamDecoderTraits<IStreamAudio>::SilenceSamples(rate, piece);
    if (count <= 0) {
        return nullptr;
    }
    const Conf::SampleInfo info = next->GetSampleInfo();
    boost::intrusive_ptr<IDataAudio> block =
        DataAudioFF::CreateBySampleCount(info, static_cast<int>(count));
    block->SetTime(gapStart);
    block->SetDuration(piece);
    block->SetSilence();
    block->SetFiller(true);
    return block;
}

}  // namespace Quorlen::Proc::Codec
