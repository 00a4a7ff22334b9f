// A block of decoded audio samples, as the audio decoders hand it to consumers and the audio
// stream fills holes with. Slots are a binary contract with the plug-in.
#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Conf/SampleInfo.h"
#include "Quorlen/Proc/IData.h"

struct AVFrame;

namespace Quorlen::Proc {

class IDataAudio : public virtual IData {
  public:
    // The FFmpeg frame under the block; borrowed, valid while the block lives.
    virtual const AVFrame* GetAVFrame() const = 0;  // slot 8
    // Number of data planes: the channel count for planar formats, 1 for packed ones.
    virtual int GetPlaneCount() const = 0;  // slot 9
    // Samples of one plane. Throws std::out_of_range for a plane outside [0, GetPlaneCount()).
    virtual const uint8_t* GetData(int plane) const = 0;  // slot 10
    // The same for writing; samples shared with another block are copied first.
    virtual uint8_t* GetWritableData(int plane) = 0;  // slot 11
    // Bytes of samples in each plane (GetSampleCount() samples, without alignment padding).
    virtual int GetLineSize() const = 0;      // slot 12
    virtual int GetSampleRate() const = 0;    // slot 13
    virtual int GetSampleCount() const = 0;   // slot 14
    virtual int GetChannelCount() const = 0;  // slot 15
    // FFmpeg AVSampleFormat number.
    virtual int GetSampleFormat() const = 0;             // slot 16
    virtual Conf::SampleInfo GetSampleInfo() const = 0;  // slot 17
    // FFmpeg channel mask; 0 when the channels have no known layout.
    virtual uint64_t GetChannelLayout() const = 0;  // slot 18
    virtual bool IsPlanar() const = 0;              // slot 19
    // Makes every sample silent (0x80 for unsigned 8-bit formats, zero otherwise).
    virtual void SetSilence() = 0;  // slot 20
    // A new block with the same samples: by reference when deep is false, copied when true.
    virtual boost::intrusive_ptr<IDataAudio> CloneData(bool deep) const = 0;  // slot 21
    // Drops the first `count` samples without copying the rest: the block then starts at the
    // sample `count`, its time (when it has one) moves on by the dropped samples' length and its
    // duration becomes the length of the samples left, both rounded to the microsecond (a time
    // that would pass the largest one becomes NO_TIME). Blocks sharing the samples keep all of
    // theirs. Throws std::out_of_range unless 0 <= count < GetSampleCount().
    virtual void DropLeadingSamples(int count) = 0;  // slot 22
    // Whether the block is filler that a decoding stream made to close a hole in the time line
    // (silence), not samples decoded from the stream. False unless set; clones and trimmed
    // blocks keep it.
    virtual bool IsFiller() const = 0;        // slot 23
    virtual void SetFiller(bool filler) = 0;  // slot 24
    // Drops the last `count` samples without copying: the duration becomes the length of the
    // samples left (rounded to the microsecond), the time stays. Blocks sharing the samples keep
    // all of theirs. Throws std::out_of_range unless 0 <= count < GetSampleCount().
    virtual void DropTrailingSamples(int count) = 0;  // slot 25
};

}  // namespace Quorlen::Proc
