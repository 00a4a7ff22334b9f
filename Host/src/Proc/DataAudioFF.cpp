#include "Quorlen/Proc/DataAudioFF.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "FFmpegObjects.h"
#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Throw.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libavutil/version.h>
}

namespace Quorlen::Proc {

namespace {

using FFmpeg::FramePtr;

bool IsKnownSampleFormat(int format) {
    return format >= 0 && format < AV_SAMPLE_FMT_NB;
}

// What libavutil tells of each sample format (av_get_bytes_per_sample, av_sample_fmt_is_planar),
// asked several times a block: fixed by its interface, so looked up here instead of called for.
// Formats outside it get what libavutil gives them, 0 and not planar.
struct SampleFormatFacts {
    int bytes = 0;
    bool planar = false;
};

constexpr std::array<SampleFormatFacts, AV_SAMPLE_FMT_NB> SAMPLE_FORMAT_FACTS = [] {
    std::array<SampleFormatFacts, AV_SAMPLE_FMT_NB> facts{};
    facts[AV_SAMPLE_FMT_U8] = {1, false};
    facts[AV_SAMPLE_FMT_S16] = {2, false};
    facts[AV_SAMPLE_FMT_S32] = {4, false};
    facts[AV_SAMPLE_FMT_FLT] = {4, false};
    facts[AV_SAMPLE_FMT_DBL] = {8, false};
    facts[AV_SAMPLE_FMT_U8P] = {1, true};
    facts[AV_SAMPLE_FMT_S16P] = {2, true};
    facts[AV_SAMPLE_FMT_S32P] = {4, true};
    facts[AV_SAMPLE_FMT_FLTP] = {4, true};
    facts[AV_SAMPLE_FMT_DBLP] = {8, true};
    facts[AV_SAMPLE_FMT_S64] = {8, false};
    facts[AV_SAMPLE_FMT_S64P] = {8, true};
    return facts;
}();
static_assert(std::all_of(SAMPLE_FORMAT_FACTS.begin(), SAMPLE_FORMAT_FACTS.end(),
                          [](const SampleFormatFacts& facts) { return facts.bytes != 0; }),
              "a sample format of libavutil without its facts");

// The facts packed into two constants, four bits of bytes and one bit of planarity a format, so
// that a block's look-up reads no table (a line of data per block).
constexpr uint64_t PACKED_BYTES = [] {
    uint64_t packed = 0;
    for (size_t format = 0; format < SAMPLE_FORMAT_FACTS.size(); ++format) {
        packed |= static_cast<uint64_t>(SAMPLE_FORMAT_FACTS[format].bytes) << (4 * format);
    }
    return packed;
}();
constexpr uint64_t PACKED_PLANAR = [] {
    uint64_t packed = 0;
    for (size_t format = 0; format < SAMPLE_FORMAT_FACTS.size(); ++format) {
        packed |= static_cast<uint64_t>(SAMPLE_FORMAT_FACTS[format].planar) << format;
    }
    return packed;
}();
static_assert(AV_SAMPLE_FMT_NB <= 16 &&
                  std::all_of(SAMPLE_FORMAT_FACTS.begin(), SAMPLE_FORMAT_FACTS.end(),
                              [](const SampleFormatFacts& facts) { return facts.bytes < 16; }),
              "sample format facts that do not fit the packed constants");

// SAMPLE_FORMAT_FACTS[format] of a known format.
SampleFormatFacts KnownFactsOf(int format) {
    const auto shift = static_cast<unsigned>(format);
    return {static_cast<int>((PACKED_BYTES >> (4 * shift)) & 0xF),
            ((PACKED_PLANAR >> shift) & 1) != 0};
}

SampleFormatFacts FactsOf(int format) {
    return IsKnownSampleFormat(format) ? KnownFactsOf(format) : SampleFormatFacts{};
}

// The span of count samples at rate, in microseconds.
int64_t SamplesDuration(int64_t count, int rate) {
    return FFmpeg::AvRescale(count, 1000000, rate);
}

// Bytes of samples in each plane of frame.
int64_t PlaneBytes(const AVFrame& frame) {
    const SampleFormatFacts facts = FactsOf(frame.format);
    const int64_t channels = facts.planar ? 1 : frame.ch_layout.nb_channels;
    return int64_t{facts.bytes} * channels * frame.nb_samples;
}

void CheckAudioFrame(const AVFrame* frame) {
    if (frame == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "frame is NULL.");
    }
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || !IsKnownSampleFormat(frame->format) ||
        frame->ch_layout.nb_channels <= 0 || frame->extended_data == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "frame is not a valid audio frame.");
    }
    const int planes = FactsOf(frame->format).planar ? frame->ch_layout.nb_channels : 1;
    for (int plane = 0; plane < planes; ++plane) {
        if (frame->extended_data[plane] == nullptr) {
            QUORLEN_THROW_STD(std::invalid_argument, "frame lacks a plane of samples.");
        }
    }
    if (frame->linesize[0] < PlaneBytes(*frame)) {
        QUORLEN_THROW_STD(std::invalid_argument, "frame planes are smaller than its samples.");
    }
}

// Sample buffers of new blocks come from pools by size: a decoder makes blocks of one or two sizes
// over and over, and a fresh aligned allocation for each costs about as much as decoding a small
// block. A pooled buffer goes back to its pool when the last frame referring to it lets it go, so
// blocks stay valid however many more are made. The few most recently used sizes have a pool; a
// pool that drops out is freed once its buffers come back.
class SampleBufferPools {
  public:
    // Larger blocks are rare and would keep much memory in the pool.
    static constexpr int kMaxPooledSize = 1 << 20;

    // Never destroyed: blocks may be made while other static objects are destroyed.
    static SampleBufferPools& Instance() {
        static SampleBufferPools* const pools = new SampleBufferPools;
        return *pools;
    }

    // A buffer of `size` bytes (uninitialised, like av_buffer_alloc's); null when none can be had.
    AVBufferRef* Get(int size) {
        std::lock_guard lock(m_mutex);
        auto found = std::find_if(m_pools.begin(), m_pools.end(),
                                  [size](const Pool& pool) { return pool.size == size; });
        if (found == m_pools.end()) {
            found = m_pools.end() - 1;
            av_buffer_pool_uninit(&found->pool);
            found->size = size;
            found->pool = av_buffer_pool_init(static_cast<size_t>(size), nullptr);
            if (found->pool == nullptr) {
                found->size = 0;
                return nullptr;
            }
        }
        // Most recently used first.
        std::rotate(m_pools.begin(), found, found + 1);
        return av_buffer_pool_get(m_pools.front().pool);
    }

  private:
    struct Pool {
        int size = 0;
        AVBufferPool* pool = nullptr;
    };
    std::mutex m_mutex;
    std::array<Pool, 4> m_pools;
};

// The fields of the old channel API, which av_frame_get_buffer fills as well.
void SetOldChannelFields([[maybe_unused]] AVFrame& frame) {
#if FF_API_OLD_CHANNEL_LAYOUT
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    frame.channels = frame.ch_layout.nb_channels;
    frame.channel_layout =
        frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame.ch_layout.u.mask : 0;
#pragma GCC diagnostic pop
#endif
}

// What av_frame_get_buffer(frame, 0) does for an audio frame, with the planes from the pools.
// False (and the frame as it was) when the block is not pooled or no buffer can be had.
bool GetPooledBuffers(AVFrame& frame) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int channels = frame.ch_layout.nb_channels;
    const int planes = FactsOf(format).planar ? channels : 1;
    if (planes > AV_NUM_DATA_POINTERS) {
        return false;
    }
    int lineSize = 0;
    if (av_samples_get_buffer_size(&lineSize, channels, frame.nb_samples, format, 0) < 0 ||
        lineSize <= 0 || lineSize > SampleBufferPools::kMaxPooledSize) {
        return false;
    }
    for (int plane = 0; plane < planes; ++plane) {
        frame.buf[plane] = SampleBufferPools::Instance().Get(lineSize);
        if (frame.buf[plane] == nullptr) {
            for (int taken = 0; taken < plane; ++taken) {
                av_buffer_unref(&frame.buf[taken]);
                frame.data[taken] = nullptr;
            }
            return false;
        }
        frame.data[plane] = frame.buf[plane]->data;
    }
    frame.linesize[0] = lineSize;
    frame.extended_data = frame.data;
    SetOldChannelFields(frame);
    return true;
}

// One is made and let go per block: the object itself is kept for the next one (its frame given
// back or emptied at once), which spares the destructors' and constructors' chain of the
// interfaces and a virtual call each.
// On lines of its own: a block touches as few as its size allows.
class alignas(64) DataAudioFFImpl final : public IDataAudio {
  public:
    // A block on `frame`; with `giveBack`, over a lent frame (its buf[0] the lent reference),
    // returned through giveBack. The pointer holds the block's only reference.
    static boost::intrusive_ptr<DataAudioFFImpl> Make(FramePtr frame, int64_t time,
                                                      int64_t duration,
                                                      DataAudioFF::GiveBack giveBack = nullptr) {
        DataAudioFFImpl* block = Detail::KeptObjects<DataAudioFFImpl>::Take();
        if (block == nullptr) [[unlikely]] {
            block = Fresh();
        }
        block->m_lent = giveBack != nullptr ? frame->buf[0] : nullptr;
        block->m_giveBack = giveBack;
        block->m_frame = std::move(frame);
        block->m_time = time;
        block->m_duration = duration;
        block->m_filler = false;
        block->m_refCount.TakeFirstImpl();
        return {block, false};
    }

    // IRefCountable
    uint32_t AddRef() const override { return m_refCount.AddRefImpl(); }
    uint32_t GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    uint32_t Release() const override {
        const uint32_t count = m_refCount.ReleaseImpl();
        if (count == 0) {
            const_cast<DataAudioFFImpl*>(this)->LetGo();
        }
        return count;
    }

    int64_t GetDuration() const override { return m_duration; }
    void SetDuration(int64_t duration) override { m_duration = duration; }
    int64_t GetTime() const override { return m_time; }
    void SetTime(int64_t time) override { m_time = time; }

    const AVFrame* GetAVFrame() const override { return m_frame.get(); }
    int GetPlaneCount() const override { return IsPlanar() ? GetChannelCount() : 1; }

    const uint8_t* GetData(int plane) const override {
        CheckPlane(plane);
        return m_frame->extended_data[plane];
    }

    uint8_t* GetWritableData(int plane) override {
        CheckPlane(plane);
        MakeWritable();
        return m_frame->extended_data[plane];
    }

    int GetLineSize() const override { return static_cast<int>(PlaneBytes(*m_frame)); }
    int GetSampleRate() const override { return m_frame->sample_rate; }
    int GetSampleCount() const override { return m_frame->nb_samples; }
    int GetChannelCount() const override { return m_frame->ch_layout.nb_channels; }
    int GetSampleFormat() const override { return m_frame->format; }

    Conf::SampleInfo GetSampleInfo() const override {
        return {GetSampleRate(), GetSampleFormat(), GetChannelLayout(), GetChannelCount()};
    }

    uint64_t GetChannelLayout() const override {
        return m_frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? m_frame->ch_layout.u.mask : 0;
    }

    bool IsPlanar() const override { return FactsOf(m_frame->format).planar; }

    void SetSilence() override {
        MakeWritable();
        av_samples_set_silence(m_frame->extended_data, 0, m_frame->nb_samples, GetChannelCount(),
                               static_cast<AVSampleFormat>(m_frame->format));
    }

    boost::intrusive_ptr<IDataAudio> CloneData(bool deep) const override {
        FramePtr copy(av_frame_alloc());
        if (copy == nullptr) {
            QUORLEN_THROW(Exception, "Can't allocate AVFrame");
        }
        if (!deep) {
            if (av_frame_ref(copy.get(), m_frame.get()) < 0) {
                QUORLEN_THROW(Exception, "Can't reference AVFrame");
            }
        } else {
            copy->format = m_frame->format;
            copy->sample_rate = m_frame->sample_rate;
            copy->nb_samples = m_frame->nb_samples;
            if (av_channel_layout_copy(&copy->ch_layout, &m_frame->ch_layout) < 0 ||
                av_frame_get_buffer(copy.get(), 0) < 0 ||
                av_frame_copy(copy.get(), m_frame.get()) < 0 ||
                av_frame_copy_props(copy.get(), m_frame.get()) < 0) {
                QUORLEN_THROW(Exception, "Can't copy audio samples");
            }
        }
        auto clone = Make(std::move(copy), m_time, m_duration);
        clone->m_filler = m_filler;
        return clone;
    }

    bool IsFiller() const override { return m_filler; }
    void SetFiller(bool filler) override { m_filler = filler; }

    void DropTrailingSamples(int count) override {
        if (count < 0 || count >= m_frame->nb_samples) {
            QUORLEN_THROW_STD(std::out_of_range, "sample count to drop out of range.");
        }
        const SampleFormatFacts facts = FactsOf(m_frame->format);
        const int step = facts.bytes * (facts.planar ? 1 : GetChannelCount());
        m_frame->linesize[0] -= step * count;
        m_frame->nb_samples -= count;
        m_duration = SamplesDuration(m_frame->nb_samples, m_frame->sample_rate);
    }

    void DropLeadingSamples(int count) override {
        if (count < 0 || count >= m_frame->nb_samples) {
            QUORLEN_THROW_STD(std::out_of_range, "sample count to drop out of range.");
        }
        if (count == 0) {
            return;
        }
        const SampleFormatFacts facts = FactsOf(m_frame->format);
        // Bytes of one sample in one plane: all channels of a packed frame, one of a planar one.
        const int step = facts.bytes * (facts.planar ? 1 : GetChannelCount());
        const int skipped = step * count;
        // The buffer references stay: only the views into them move. extended_data is the
        // frame's own array (data itself, or one allocated with the frame), not the buffers'.
        for (int plane = 0; plane < GetPlaneCount(); ++plane) {
            m_frame->extended_data[plane] += skipped;
            if (plane < AV_NUM_DATA_POINTERS && m_frame->extended_data != m_frame->data) {
                m_frame->data[plane] += skipped;
            }
        }
        m_frame->linesize[0] -= skipped;
        m_frame->nb_samples -= count;
        const int rate = m_frame->sample_rate;
        if (m_time != NO_TIME &&
            __builtin_add_overflow(m_time, SamplesDuration(count, rate), &m_time)) {
            m_time = NO_TIME;
        }
        m_duration = SamplesDuration(m_frame->nb_samples, rate);
    }

  private:
    friend class Detail::KeptObjects<DataAudioFFImpl>;

    DataAudioFFImpl() = default;
    // Only for a block the shelf does not take (full, or its thread ending); its frame has gone.
    ~DataAudioFFImpl() override = default;

    // A block object when none is kept: out of the way of the usual one, which is.
    [[gnu::cold, gnu::noinline]] static DataAudioFFImpl* Fresh() { return new DataAudioFFImpl; }

    // The last reference went: the frame is given back (or emptied and kept) at once, the object
    // waits for the next block.
    void LetGo() {
        if (m_giveBack != nullptr && HoldsTheLentBytesOnly()) [[likely]] {
            m_giveBack(m_frame.release());
        } else {
            KeepFrame();
        }
        Detail::KeptObjects<DataAudioFFImpl>::Keep(this);
    }

    // LetGo for a frame that is not given back; out of line, as blocks are mostly lent ones.
    [[gnu::cold, gnu::noinline]] void KeepFrame() {
        Detail::RecycledFrames::Put(m_frame.release());
    }

    // Making the samples writable replaces the lent reference (after allocating its
    // replacement, so that the replacement cannot have the lent one's address).
    bool HoldsTheLentBytesOnly() const {
        const AVFrame& frame = *m_frame;
        return frame.buf[0] == m_lent && frame.buf[1] == nullptr && frame.nb_extended_buf == 0 &&
               frame.nb_side_data == 0 && frame.metadata == nullptr &&
               frame.extended_data == frame.data;
    }

    void CheckPlane(int plane) const {
        if (plane < 0 || plane >= GetPlaneCount()) {
            QUORLEN_THROW_STD(std::out_of_range, "plane index out of range.");
        }
    }

    void MakeWritable() {
        if (av_frame_make_writable(m_frame.get()) < 0) {
            QUORLEN_THROW(Exception, "Can't make audio samples writable");
        }
    }

    RefCountImpl m_refCount;
    FramePtr m_frame;  // null while the object is kept
    int64_t m_time = NO_TIME;
    int64_t m_duration = 0;
    bool m_filler = false;
    AVBufferRef* m_lent = nullptr;
    DataAudioFF::GiveBack m_giveBack = nullptr;
};

boost::intrusive_ptr<IDataAudio> Make(FramePtr frame, int64_t time, int64_t duration) {
    CheckAudioFrame(frame.get());
    // Samples that the frame does not own would outlive their owner here: take a copy.
    if (frame->buf[0] == nullptr && av_frame_make_writable(frame.get()) < 0) {
        QUORLEN_THROW(Exception, "Can't copy audio samples");
    }
    if (duration == NO_TIME) {
        duration = SamplesDuration(frame->nb_samples, frame->sample_rate);
    }
    return DataAudioFFImpl::Make(std::move(frame), time, duration);
}

}  // namespace

namespace {

// The std::invalid_argument that CheckDescription throws.
[[noreturn, gnu::cold, gnu::noinline]] void ThrowBadDescription(const Conf::SampleInfo& info,
                                                                int count) {
    if (count <= 0) {
        QUORLEN_THROW_STD(std::invalid_argument, "Sample count must be positive.");
    }
    if (info.sampleRate <= 0) {
        QUORLEN_THROW_STD(std::invalid_argument, "Sample rate must be positive.");
    }
    QUORLEN_THROW_STD(std::invalid_argument, "Unknown sample format.");
}

// Checks info and count as CreateBySampleCount documents (std::invalid_argument).
inline void CheckDescription(const Conf::SampleInfo& info, int count) {
    if (count <= 0 || info.sampleRate <= 0 || !IsKnownSampleFormat(info.sampleFormat)) {
        ThrowBadDescription(info, count);
    }
}

// Gives an emptied frame (its channel layout uninitialised) the description of info, checked by
// CheckDescription, and count samples.
void Describe(AVFrame& frame, const Conf::SampleInfo& info, int count) {
    if (info.channelLayout != 0) {
        if (info.channelCount != 0 && info.channelCount != std::popcount(info.channelLayout)) {
            QUORLEN_THROW_STD(std::invalid_argument,
                              "Channel count disagrees with channel layout.");
        }
        if (av_channel_layout_from_mask(&frame.ch_layout, info.channelLayout) < 0) {
            QUORLEN_THROW_STD(std::invalid_argument, "Invalid channel layout.");
        }
    } else {
        if (info.channelCount <= 0) {
            QUORLEN_THROW_STD(std::invalid_argument, "No channels.");
        }
        frame.ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        frame.ch_layout.nb_channels = info.channelCount;
    }
    frame.format = info.sampleFormat;
    frame.sample_rate = info.sampleRate;
    frame.nb_samples = count;
}

// Whether frame already has the description Describe would give it for info.
bool HasDescription(const AVFrame& frame, const Conf::SampleInfo& info) {
    if (frame.format != info.sampleFormat || frame.sample_rate != info.sampleRate) {
        return false;
    }
    const AVChannelLayout& layout = frame.ch_layout;
    if (info.channelLayout != 0) {
        return layout.order == AV_CHANNEL_ORDER_NATIVE && layout.u.mask == info.channelLayout &&
               (info.channelCount == 0 || info.channelCount == layout.nb_channels);
    }
    return layout.order == AV_CHANNEL_ORDER_UNSPEC && layout.nb_channels == info.channelCount;
}

// A frame with the description of count samples and no buffers; throws std::invalid_argument as
// CreateBySampleCount documents.
FramePtr DescribedFrame(const Conf::SampleInfo& info, int count) {
    CheckDescription(info, count);
    FramePtr frame(Detail::RecycledFrames::Get());
    if (frame == nullptr) {
        QUORLEN_THROW(Exception, "Can't allocate AVFrame");
    }
    Describe(*frame, info, count);
    return frame;
}

// The std::invalid_argument that PlacePackedSamples throws.
[[noreturn, gnu::cold, gnu::noinline]] void ThrowNotPlaceable(bool planar) {
    if (planar) {
        QUORLEN_THROW_STD(std::invalid_argument, "A buffer holds one plane: packed samples only.");
    }
    QUORLEN_THROW_STD(std::invalid_argument, "buffer is smaller than the samples.");
}

// Packed samples of frame (described) in its buf[0], which must hold them; the frame's views set.
inline void PlacePackedSamples(AVFrame& frame) {
    const bool planar = FactsOf(frame.format).planar;
    const int64_t bytes = PlaneBytes(frame);
    if (planar || static_cast<int64_t>(frame.buf[0]->size) < bytes) {
        ThrowNotPlaceable(planar);
    }
    frame.data[0] = frame.buf[0]->data;
    frame.extended_data = frame.data;
    frame.linesize[0] = static_cast<int>(bytes);
    SetOldChannelFields(frame);
}

}  // namespace

boost::intrusive_ptr<IDataAudio> DataAudioFF::CreateBySampleCount(const Conf::SampleInfo& info,
                                                                  int count) {
    FramePtr frame = DescribedFrame(info, count);
    if (!GetPooledBuffers(*frame) && av_frame_get_buffer(frame.get(), 0) < 0) {
        QUORLEN_THROW(Exception, "Can't allocate audio samples");
    }
    return DataAudioFFImpl::Make(std::move(frame), NO_TIME,
                                 SamplesDuration(count, info.sampleRate));
}

boost::intrusive_ptr<IDataAudio> DataAudioFF::CreateOnBuffer(const Conf::SampleInfo& info,
                                                             int count, AVBufferRef* buffer) {
    // Owned from here on, whatever is thrown.
    std::unique_ptr<AVBufferRef, void (*)(AVBufferRef*)> owned(
        buffer, [](AVBufferRef* p) { av_buffer_unref(&p); });
    if (buffer == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "buffer is NULL.");
    }
    FramePtr frame = DescribedFrame(info, count);
    frame->buf[0] = owned.release();
    PlacePackedSamples(*frame);
    return DataAudioFFImpl::Make(std::move(frame), NO_TIME,
                                 SamplesDuration(count, info.sampleRate));
}

namespace {

// CreateOnLentFrame for every frame: describes one that is not, checks all and throws.
[[gnu::cold, gnu::noinline]] boost::intrusive_ptr<IDataAudio> DescribeLentFrame(
    const Conf::SampleInfo& info, int count, AVFrame* frame, DataAudioFF::GiveBack giveBack) {
    FramePtr owned(frame);  // freed, with its reference, whatever is thrown
    if (frame == nullptr || frame->buf[0] == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "frame holds no buffer.");
    }
    if (giveBack == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "giveBack is NULL.");
    }
    CheckDescription(info, count);
    if (HasDescription(*frame, info)) {
        frame->nb_samples = count;
    } else {
        av_channel_layout_uninit(&frame->ch_layout);
        Describe(*frame, info, count);
    }
    PlacePackedSamples(*frame);
    return DataAudioFFImpl::Make(std::move(owned), NO_TIME, SamplesDuration(count, info.sampleRate),
                                 giveBack);
}

}  // namespace

boost::intrusive_ptr<IDataAudio> DataAudioFF::CreateOnLentFrame(const Conf::SampleInfo& info,
                                                                int count, AVFrame* frame,
                                                                GiveBack giveBack) {
    // The lender's usual frame: one given back before, which kept its description, with enough
    // bytes for the samples. Anything else takes the whole way.
    if (frame != nullptr && frame->buf[0] != nullptr && giveBack != nullptr && count > 0 &&
        info.sampleRate > 0 && IsKnownSampleFormat(info.sampleFormat) &&
        HasDescription(*frame, info)) [[likely]] {
        const SampleFormatFacts facts = KnownFactsOf(info.sampleFormat);
        const int64_t bytes = int64_t{facts.bytes} * frame->ch_layout.nb_channels * count;
        if (!facts.planar && static_cast<int64_t>(frame->buf[0]->size) >= bytes) {
            frame->nb_samples = count;
            frame->data[0] = frame->buf[0]->data;
            frame->extended_data = frame->data;
            frame->linesize[0] = static_cast<int>(bytes);
            SetOldChannelFields(*frame);
            // SamplesDuration of a positive count and rate.
            const int64_t duration =
                (int64_t{count} * 1000000 + info.sampleRate / 2) / info.sampleRate;
            return DataAudioFFImpl::Make(FramePtr(frame), NO_TIME, duration, giveBack);
        }
    }
    return DescribeLentFrame(info, count, frame, giveBack);
}

boost::intrusive_ptr<IDataAudio> DataAudioFF::Create(const AVFrame* frame, int64_t time,
                                                     int64_t duration) {
    CheckAudioFrame(frame);
    FramePtr copy(av_frame_alloc());
    if (copy == nullptr || av_frame_ref(copy.get(), frame) < 0) {
        QUORLEN_THROW(Exception, "Can't reference AVFrame");
    }
    return Make(std::move(copy), time, duration);
}

boost::intrusive_ptr<IDataAudio> DataAudioFF::Adopt(AVFrame* frame, int64_t time,
                                                    int64_t duration) {
    return Make(FramePtr(frame), time, duration);
}

}  // namespace Quorlen::Proc
