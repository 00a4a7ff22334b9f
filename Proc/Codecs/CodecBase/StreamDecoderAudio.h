// The audio decoding stream the host reads blocks of samples from: the decoding stream core with
// reference counting, silence for holes in the time line, and sample-exact starts. Output begins
// exactly at the seek target (at 0 without a seek): blocks wholly before it are dropped and the
// block that straddles it is trimmed there. Codecs whose decoder needs earlier frames to rebuild
// its state (overlap, bit reservoir) are decoded from a pre-roll before the target, so that what
// is handed out equals a decode from the start. Made only by Create, which the audio creation
// function calls.
//
// Reads run on the consumer's thread under the core's API mutex; see StreamDecoderImpl for what
// must not run beside another call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "Proc/Codecs/CodecBase/StreamDecoderBaseImpl.h"
#include "Quorlen/Proc/IDataAudio.h"
#include "Quorlen/Proc/IStreamAudio.h"
#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/RefCount.h"

namespace Quorlen::Proc::Codec {

// On lines of its own, so that what an item touches (the core's members, the position asked for,
// whether the stream is gapless) takes as few as it can.
class alignas(64) StreamDecoderAudio final : public StreamDecoderImpl<IStreamAudio> {
    using Core = StreamDecoderImpl<IStreamAudio>;

  public:
    // A new stream holding one reference, with `decoder` taken over and opened. Throws
    // std::invalid_argument "parentStream is NULL." for an empty parent and DecoderException
    // "Media type of input stream is incompatible with audio decoder." (with the media type) for
    // a parent that is not audio; in both cases `decoder` stays with the caller. The core's
    // construction errors destroy the decoder.
    static boost::intrusive_ptr<IStreamAudio> Create(const boost::intrusive_ptr<IStreamRaw>& parent,
                                                     std::unique_ptr<Decoder>& decoder);
    // The same; with `gapless` the stream also removes what the container says the encoder
    // added (packets' AV_PKT_DATA_SKIP_SAMPLES side data): the priming at the start (the
    // samples before the packet's time plus its skip, which the decoder may have dropped
    // already) and the padding samples at the end of the decoded samples. A first decoded block
    // that begins before 0 by less than a millisecond (rounded container times) begins at 0,
    // and every later block moves with it.
    static boost::intrusive_ptr<IStreamAudio> Create(const boost::intrusive_ptr<IStreamRaw>& parent,
                                                     std::unique_ptr<Decoder>& decoder,
                                                     bool gapless);

    // IRefCountable 0 to 3
    ~StreamDecoderAudio() override;
    uint32_t AddRef() const override { return m_refCount.AddRefImpl(); }
    uint32_t GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    uint32_t Release() const override;

    // IStream 5: the position is clamped to the time line as the base does it (0 to a known
    // duration). For a codec that needs a pre-roll (and a
    // position before a known end) the position moves back by it, also below 0, since streams
    // may begin there, before the core seeks; the core's target is then the moved position,
    // and Read starts at the position asked for.
    void Seek(int64_t position, const boost::intrusive_ptr<IStream>& origin) override;

    // IStream 7: the core's answer, except after a pre-roll that reached back before the
    // stream's first packet: then true when the first decoded block starts no more than 100
    // microseconds after the position asked for, since the output still starts there.
    bool CheckSeek() override;

    // IStreamAudio 0: the next block, not starting before the position of the last seek (0
    // without one). A block that straddles it starts there, trimmed of its earlier samples (its
    // end unchanged). Blocks without a time cannot be placed: they are handed out, except before
    // the first timed block after a pre-rolled seek, where they are the decoder's warm-up and
    // are dropped. Empty at the end of the data.
    boost::intrusive_ptr<IDataAudio> Read() override;

  protected:
    // Own slot 4: a silent block from gapStart, as long as the hole when that is shorter than
    // 200 ms, 100 ms otherwise, marked as filler; empty when the piece is shorter than one
    // sample.
    boost::intrusive_ptr<IDataAudio> FillGap(const boost::intrusive_ptr<IDataAudio>& next,
                                             const int64_t gapStart) override;

  private:
    StreamDecoderAudio(const boost::intrusive_ptr<IStreamRaw>& parent,
                       std::unique_ptr<Decoder>&& decoder, bool gapless);

    // The core's next block, or with gapless the next one with priming and padding removed.
    boost::intrusive_ptr<IDataAudio> ReadBlock();
    // Gapless: the core's next block less what is left of the priming, moved by its shift.
    boost::intrusive_ptr<IDataAudio> ReadWithoutPriming();
    // Gapless: blocks are held while padding is to be removed from the end, until the blocks
    // after the first hold at least that many samples or the data ends.
    boost::intrusive_ptr<IDataAudio> ReadWithoutPadding();
    // Read's gapless reading: ReadWithoutPadding, with the block's time in `time`. Out of line,
    // to keep Read's usual path short.
    [[gnu::noinline]] boost::intrusive_ptr<IDataAudio> ReadGaplessTimed(int64_t& time);
    void OnPacket(const IDataPacket& packet);

    // The time before which Read hands out no samples. After a pre-rolled seek the output starts
    // where the host asked to be, also when the position could not be moved back by the whole
    // pre-roll (a seek near the start).
    int64_t StartLimit() const {
        const int64_t target = GetTarget();
        return m_requestedPosition != NO_TIME ? std::max(target, m_requestedPosition) : target;
    }
    // Makes `block`, which starts before `limit`, start at `limit`; false when no sample of it
    // is left (it ends at or before the limit) or it cannot be cut.
    static bool TrimToStart(IDataAudio& block, int64_t limit);
    // A block that starts after `limit` by less than half a sample (too little for filler) has
    // the sample nearest the limit first: it is timed at the limit, its end unchanged. Out of
    // line: Read calls it only for a block that starts within a second after the limit.
    [[gnu::noinline]] static void StartAtLimitWhenNearest(IDataAudio& block, int64_t limit);
    // Read's seldom loop: drops the blocks before `limit` (untimed ones while a pre-roll is
    // being read), cutting the first that reaches past it; the block to hand out, or nothing.
    [[gnu::noinline]] boost::intrusive_ptr<IDataAudio> SkipBeforeLimit(
        boost::intrusive_ptr<IDataAudio> item, int64_t limit);

    RefCountImpl m_refCount;
    // The position the host asked for before the pre-roll moved it back, until Read has handed
    // out the first timed block from it; NO_TIME otherwise (and when the last seek had no
    // pre-roll, or there was none).
    int64_t m_requestedPosition = NO_TIME;

    // Gapless state; reset by Seek, set again by the packets read after it.
    struct Gapless {
        int64_t primingEnd = NO_TIME;  // where the priming a packet announced ends
        bool firstBlock = true;        // no decoded block yet since the stream was made
        int64_t paddingLeft = 0;       // samples to drop from the end of the decoded samples
        int64_t shift = 0;   // added to every block's time: content starts at 0, not before
        bool ended = false;  // the core has no more blocks
        std::deque<boost::intrusive_ptr<IDataAudio>> held;
    };
    // Null for a stream that is not gapless; apart from the object, as a block of one that is not
    // asks only this.
    const std::unique_ptr<Gapless> m_gapless;
};

}  // namespace Quorlen::Proc::Codec
