// Turns the transform's decoded audio samples into host audio blocks. The transform driver makes
// one converter per output media type (Create) and turns every output sample into a block with
// it: by reference (Reference) when the sample is the block's from then on, else by copy
// (Convert).
#pragma once

#include <cstdint>
#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "MFWrapper/OutputSamplePool.h"
#include "Platform/MediaFoundation.h"
#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Conf/SampleInfo.h"
#include "Quorlen/Proc/IDataAudio.h"

namespace Quorlen::Proc::MediaFoundation::MF2FF {

class MFSample2Audio {
  public:
    // A converter for samples of the output type: interleaved 32-bit float
    // (AV_SAMPLE_FMT_FLT) or 8/16/32-bit PCM (U8/S16/S32). Rate and channel count come from the
    // type, or from format where the type lacks them; the layout from MF_MT_AUDIO_CHANNEL_MASK,
    // else FFmpeg's default for the count. Throws std::invalid_argument for a null type and
    // MFException for a type it cannot convert.
    static std::unique_ptr<MFSample2Audio> Create(
        const boost::intrusive_ptr<Conf::IFormatCodecAudio>& format, IMFMediaType* type);

    // A new block holding the sample's samples (count = buffer length / block alignment), with
    // time = sample time / 10 (microseconds; NO_TIME when the sample has none) and duration =
    // sample duration / 10, or computed from the count when the sample has none. Empty when the
    // sample holds no bytes. Throws std::invalid_argument for a null sample, MFException for a
    // length that is not whole sample frames, CodecException for a failed buffer call.
    boost::intrusive_ptr<IDataAudio> Convert(IMFSample* sample) const;

    // As Convert, but the block's samples are the sample's own bytes, not a copy. A sample of
    // `pool` (when not null) goes back to it at once, and the block holds the pool's reference
    // to its locked bytes (OutputSamplePool::Lend), so that the pool does not hand it out again
    // while the block lives. Any other sample the block holds with its buffer locked (the
    // ordinary IMFMediaBuffer::Lock; a sample of several buffers through its contiguous buffer)
    // and unlocks and releases when it goes, at once when no block is made (an empty sample, a
    // throw). Either way the caller must not hand the sample to a transform again itself.
    boost::intrusive_ptr<IDataAudio> Reference(IMFSample* sample, OutputSamplePool* pool) const;
    // Reference(sample, &pool) for a sample of the pool's that a transform filled, with `sample`
    // replaced first by the pool's next sample (OutputSamplePool::Renew): the transform driver's
    // every block in one call. A failure to make the next sample leaves `sample` as it was. With
    // `timed` false a block the pool lent is left without a time (NO_TIME; its duration is set
    // as always), for a caller that gives it one of its own at once.
    boost::intrusive_ptr<IDataAudio> Reference(Microsoft::WRL::ComPtr<IMFSample>& sample,
                                               OutputSamplePool& pool, bool timed = true) const;

    // How many blocks Convert made by copying samples: the copies of this converter.
    uint64_t GetCopyCount() const { return m_copies; }

    // Writes the output's sample rate, sample format and channel layout (channel count when
    // there is no layout) into format. Throws std::invalid_argument for an empty format.
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecAudio>& format) const;

    const Conf::SampleInfo& GetSampleInfo() const { return m_info; }
    // Bytes of one sample frame (all channels).
    int GetBlockAlign() const { return m_blockAlign; }

  private:
    MFSample2Audio(const Conf::SampleInfo& info, int blockAlign);

    // Reference's block from what the pool lent for the sample (null: not lent).
    [[gnu::always_inline]] inline boost::intrusive_ptr<IDataAudio> ReferenceLent(IMFSample* sample,
                                                                                 AVFrame* lent,
                                                                                 DWORD length,
                                                                                 bool timed) const;
    // Reference's block for a sample the pool did not lend: the sample and its buffer loaned.
    [[gnu::noinline]] boost::intrusive_ptr<IDataAudio> ReferenceLoaned(IMFSample* sample) const;
    // The sample frames in `length` bytes; throws MFException when they are not whole or too many.
    int SampleFrames(DWORD length) const;

    const Conf::SampleInfo m_info;
    const int m_blockAlign;
    mutable uint64_t m_copies = 0;
};

}  // namespace Quorlen::Proc::MediaFoundation::MF2FF
