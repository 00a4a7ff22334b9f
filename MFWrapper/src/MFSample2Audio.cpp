/*
 * Turns decoded Media Foundation audio samples into the program's audio blocks, with the format
 * fixed once from the decoder's output type. A sample can be copied, or referenced so that the
 * block uses the sample's own memory. Referencing first asks an output pool for a lent frame;
 * without one it locks the sample's buffer and ties the lock to the life of the block. On these
 * paths the byte length becomes a count of sample frames, which must come out whole.
 */
#include "MFWrapper/MFSample2Audio.h"

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include "MFWrapper/MFAttributes.h"
#include "MFWrapper/MFException.h"
#include "MediaFormats.h"
#include "OutputSamplePoolSteps.h"
#include "Quorlen/Proc/DataAudioFF.h"
#include "SampleAccess.h"

namespace Quorlen::Proc::MediaFoundation::MF2FF {

using boost::intrusive_ptr;
using Microsoft::WRL::ComPtr;

namespace {
// More channels than any speaker layout; a type that claims more is broken.
constexpr UINT32 kMaxChannels = 64;
}  // namespace

MFSample2Audio::MFSample2Audio(const Conf::SampleInfo& info, int blockAlign)
    : m_info(info), m_blockAlign(blockAlign) {}

// Both the subtype and the bit depth are needed to choose a sample format, so a type that lacks
// either is refused as unsupported.
std::unique_ptr<MFSample2Audio> MFSample2Audio::Create(
    const intrusive_ptr<Conf::IFormatCodecAudio>& format, IMFMediaType* type) {
    if (type == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "MFSample2Audio needs an output media type");
    }
    const MFMediaType output(type, true);
    const auto subtype = output.GetGUID(MF_MT_SUBTYPE);
    const auto bits = output.GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE);
    const AVSampleFormat sampleFormat =
        subtype && bits ? Detail::AudioSampleFormat(*subtype, *bits) : AV_SAMPLE_FMT_NONE;
    if (sampleFormat == AV_SAMPLE_FMT_NONE) {
        QUORLEN_THROW(MFException, "Unsupported audio output media type");
    }

    UINT32 rate = output.GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND).value_or(0);
    UINT32 channels = output.GetUINT32(MF_MT_AUDIO_NUM_CHANNELS).value_or(0);
    // The media type has the first word. The codec format only fills a rate or channel count that
    // is missing or zero, and may itself be null.
    if (format) {
        if (rate == 0 && format->GetSampleRate() > 0) {
            rate = static_cast<UINT32>(format->GetSampleRate());
        }
        if (channels == 0 && format->GetChannelCount() > 0) {
            channels = static_cast<UINT32>(format->GetChannelCount());
        }
    }
    // The rate is kept as a signed 32-bit number, so a larger one would turn negative in the cast
    // below.
    if (rate == 0 || rate > static_cast<UINT32>(std::numeric_limits<int32_t>::max())) {
        QUORLEN_THROW(MFException, "Audio output media type has no valid sample rate");
    }
    if (channels == 0 || channels > kMaxChannels) {
        QUORLEN_THROW(MFException, "Audio output media type has no valid channel count");
    }

    Conf::SampleInfo info;
    info.sampleRate = static_cast<int32_t>(rate);
    info.sampleFormat = sampleFormat;
    info.channelCount = static_cast<int32_t>(channels);
    const auto mask = output.GetUINT32(MF_MT_AUDIO_CHANNEL_MASK);
    info.channelLayout = Detail::ToChannelLayout(mask.value_or(0), info.channelCount);
    // Bytes of one sample frame across all channels: 16-bit stereo gives 2 * 2 = 4. The length
    // check divides by it, which the nonzero channel count above allows.
    const int blockAlign = info.channelCount * av_get_bytes_per_sample(sampleFormat);
    return std::unique_ptr<MFSample2Audio>(new MFSample2Audio(info, blockAlign));
}

namespace {
[[noreturn, gnu::cold, gnu::noinline]] void ThrowBadLength(const char* what) {
    QUORLEN_THROW(MFException, what);
}
}  // namespace

// Inlined into Reference and Convert, whose every block asks; the failures are out of line.
[[gnu::always_inline]] inline int MFSample2Audio::SampleFrames(DWORD length) const {
    // With 4 bytes a frame, 4096 bytes make 1024 frames, while 4098 leave a remainder of 2 and
    // throw instead of dropping half a frame.
    if (length % static_cast<DWORD>(m_blockAlign) != 0) [[unlikely]] {
        ThrowBadLength("Audio sample length is not a whole number of sample frames");
    }
    const DWORD samples = length / static_cast<DWORD>(m_blockAlign);
    if (samples > static_cast<DWORD>(std::numeric_limits<int>::max())) [[unlikely]] {
        ThrowBadLength("Audio sample holds too many samples");
    }
    return static_cast<int>(samples);
}

namespace {

[[gnu::always_inline]] inline void SetTimes(IDataAudio& block, IMFSample* sample,
                                            bool timed = true) {
    if (timed) {
        block.SetTime(Detail::SampleTimeUs(sample));
    }
    // A sample without a duration leaves the block's own duration as it was set on creation.
    if (const int64_t duration = Detail::SampleDurationUs(sample); duration != NO_TIME) {
        block.SetDuration(duration);
    }
}

// The sample's buffer count; 0 also when it cannot be had.
DWORD BufferCount(IMFSample* sample) {
    if (sample == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "MFSample2Audio needs a sample");
    }
    DWORD count = 0;
    return SUCCEEDED(sample->GetBufferCount(&count)) ? count : 0;
}

// What a block made by Reference over a sample that is not a pool's holds: the sample, and its
// buffer locked. Going, it unlocks the buffer and lets the sample go.
struct Loan {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    bool locked = false;

    // The body runs before the members are destroyed, so the buffer is unlocked while its
    // reference is still held. The flag keeps a loan whose Lock failed, or was never reached, from
    // unlocking.
    ~Loan() {
        if (locked) {
            buffer->Unlock();
        }
    }

    // The free callback of the block's AVBufferRef.
    static void Return(void* opaque, uint8_t*) { delete static_cast<Loan*>(opaque); }
};

struct FreeFrame {
    // av_frame_free wants the address of a pointer and sets it to null; here that is the by-value
    // parameter.
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

}  // namespace

// Copies the sample, so the block does not depend on it afterwards. A sample with no buffers or no
// bytes gives null; a null sample throws.
intrusive_ptr<IDataAudio> MFSample2Audio::Convert(IMFSample* sample) const {
    if (BufferCount(sample) == 0) {
        return nullptr;
    }
    ComPtr<IMFMediaBuffer> buffer;
    QUORLEN_THROW_IF_FAILED(sample->ConvertToContiguousBuffer(buffer.GetAddressOf()),
                            "Cannot get contiguous sample buffer");
    const Detail::LockedBuffer bytes(buffer.Get());
    if (bytes.length() == 0) {
        return nullptr;
    }
    intrusive_ptr<IDataAudio> block =
        DataAudioFF::CreateBySampleCount(m_info, SampleFrames(bytes.length()));
    // Checked before the copy, because the memcpy writes the full sample length into the first
    // plane and relies on the line being at least that long.
    if (block->GetLineSize() < static_cast<int64_t>(bytes.length())) {
        QUORLEN_THROW(MFException, "Audio block is smaller than the sample");
    }
    std::memcpy(block->GetWritableData(0), bytes.data(), bytes.length());
    ++m_copies;
    SetTimes(*block, sample);
    return block;
}

// Shared end of both Reference overloads. A lent frame becomes a block that goes back through
// GiveBack; a null frame means the pool lent nothing, and the sample is then loaned directly.
intrusive_ptr<IDataAudio> MFSample2Audio::ReferenceLent(IMFSample* sample, AVFrame* frame,
                                                        DWORD length, bool timed) const {
    // Owns the frame while the length is checked, so a throw from SampleFrames frees it. Ownership
    // passes on only in the call that creates the block.
    std::unique_ptr<AVFrame, FreeFrame> lent(frame);
    if (lent) [[likely]] {
        const int frames = SampleFrames(length);
        intrusive_ptr<IDataAudio> block = DataAudioFF::CreateOnLentFrame(
            m_info, frames, lent.release(), &OutputSamplePool::GiveBack);
        SetTimes(*block, sample, timed);
        return block;
    }
    return ReferenceLoaned(sample);
}

intrusive_ptr<IDataAudio> MFSample2Audio::Reference(IMFSample* sample,
                                                    OutputSamplePool* pool) const {
    // The sample is the pool's again from here on, whatever happens below; a reference keeps it
    // from being handed out while the block lives.
    DWORD length = 0;
    // Without a pool the frame is null and the length stays 0, which is never read because the
    // loan path asks the buffer itself.
    AVFrame* const lent = pool != nullptr ? pool->Lend(sample, &length) : nullptr;
    return ReferenceLent(sample, lent, length, true);
}

// Starts a cache line: a packet runs it whole, and fewer lines hold it so.
[[gnu::aligned(64)]] intrusive_ptr<IDataAudio> MFSample2Audio::Reference(ComPtr<IMFSample>& sample,
                                                                         OutputSamplePool& pool,
                                                                         bool timed) const {
    // The pool may take the caller's reference back (`filled` is then empty); the sample lives
    // on in the pool.
    IMFSample* const raw = sample.Get();
    ComPtr<IMFSample> filled;
    DWORD length = 0;
    AVFrame* const lent = pool.RenewInline(sample, filled, &length);
    return ReferenceLent(raw, lent, length, timed);
}

intrusive_ptr<IDataAudio> MFSample2Audio::ReferenceLoaned(IMFSample* sample) const {
    if (BufferCount(sample) == 0) {
        return nullptr;
    }
    // Until the buffer reference exists the unique_ptr owns the loan, so an early return or a
    // throw unlocks the buffer and drops the sample by itself.
    auto loan = std::make_unique<Loan>();
    loan->sample = sample;
    QUORLEN_THROW_IF_FAILED(sample->ConvertToContiguousBuffer(loan->buffer.GetAddressOf()),
                            "Cannot get contiguous sample buffer");
    BYTE* data = nullptr;
    DWORD length = 0;
    QUORLEN_THROW_IF_FAILED(loan->buffer->Lock(&data, nullptr, &length),
                            "Cannot lock media buffer");
    // Set only after Lock succeeded, as the destructor unlocks by this flag.
    loan->locked = true;
    if (length == 0) {
        return nullptr;
    }
    const int frames = SampleFrames(length);
    // The loan travels as the opaque pointer, and Return deletes it when the last reference to the
    // buffer goes. The decoder's memory thus stays locked as long as a block uses it.
    AVBufferRef* reference = av_buffer_create(data, length, &Loan::Return, loan.get(), 0);
    if (reference == nullptr) {
        QUORLEN_THROW(MFException, "Cannot reference the audio sample");
    }
    loan.release();  // the reference's now, freed when the block lets it go
    intrusive_ptr<IDataAudio> block = DataAudioFF::CreateOnBuffer(m_info, frames, reference);
    SetTimes(*block, sample);
    return block;
}

void MFSample2Audio::UpdateFormatCodec(const intrusive_ptr<Conf::IFormatCodecAudio>& format) const {
    if (!format) {
        QUORLEN_THROW_STD(std::invalid_argument,
                          "MFSample2Audio::UpdateFormatCodec needs a format");
    }
    format->SetSampleRate(m_info.sampleRate);
    format->SetSampleFormat(m_info.sampleFormat);
    // A layout of 0 means that no speaker layout is known. The old layout is then cleared before
    // the plain channel count is written, so the format does not keep a layout that belongs to
    // other audio.
    if (m_info.channelLayout != 0) {
        format->SetChannelLayout(m_info.channelLayout);
    } else {
        format->SetChannelLayout(0);
        format->SetChannelCount(m_info.channelCount);
    }
}

}  // namespace Quorlen::Proc::MediaFoundation::MF2FF
