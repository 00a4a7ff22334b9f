// Format description of a compressed (or raw PCM) audio stream.
#pragma once

#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/Conf/SampleInfo.h"

namespace Quorlen::Conf {

class IFormatCodecAudio : public virtual IFormatCodec {
  public:
    // FFmpeg codec names.
    static inline const std::string CODEC_ID_AAC = "aac";
    static inline const std::string CODEC_ID_AAC_LATM = "aac_latm";
    static inline const std::string CODEC_ID_MP3 = "mp3";
    static inline const std::string CODEC_ID_MP2 = "mp2";
    static inline const std::string CODEC_ID_AC3 = "ac3";
    static inline const std::string CODEC_ID_EAC3 = "eac3";
    static inline const std::string CODEC_ID_FLAC = "flac";
    static inline const std::string CODEC_ID_ALAC = "alac";
    static inline const std::string CODEC_ID_OPUS = "opus";
    static inline const std::string CODEC_ID_VORBIS = "vorbis";
    static inline const std::string CODEC_ID_WMAV2 = "wmav2";
    static inline const std::string CODEC_ID_WMAPRO = "wmapro";
    static inline const std::string CODEC_ID_PCM_U8 = "pcm_u8";
    static inline const std::string CODEC_ID_PCM_S16LE = "pcm_s16le";
    static inline const std::string CODEC_ID_PCM_S16BE = "pcm_s16be";
    static inline const std::string CODEC_ID_PCM_S24LE = "pcm_s24le";
    static inline const std::string CODEC_ID_PCM_S32LE = "pcm_s32le";
    static inline const std::string CODEC_ID_PCM_F32LE = "pcm_f32le";

    // Hz; 0 when unknown.
    virtual int GetSampleRate() const = 0;
    virtual void SetSampleRate(int rate) = 0;
    // FFmpeg AVSampleFormat number of the decoded samples; -1 none.
    virtual int GetSampleFormat() const = 0;
    virtual void SetSampleFormat(int format) = 0;
    // FFmpeg channel mask; 0 none. Setting a mask other than 0 also sets the channel count.
    virtual uint64_t GetChannelLayout() const = 0;
    virtual void SetChannelLayout(uint64_t layout) = 0;
    // Setting a count that disagrees with the layout clears the layout.
    virtual int GetChannelCount() const = 0;
    virtual void SetChannelCount(int count) = 0;
    // Samples per frame of the codec; 0 when unknown or variable.
    virtual int GetFrameSize() const = 0;
    virtual void SetFrameSize(int samples) = 0;
    // Bytes per coded block (WMA, PCM); 0 when unknown.
    virtual int GetBlockAlign() const = 0;
    virtual void SetBlockAlign(int bytes) = 0;
    // Bits per coded sample; 0 when unknown.
    virtual int GetBitsPerSample() const = 0;
    virtual void SetBitsPerSample(int bits) = 0;
    virtual SampleInfo GetSampleInfo() const = 0;
    // An independent copy (extradata copied).
    virtual boost::intrusive_ptr<IFormatCodecAudio> Clone() const = 0;
};

}  // namespace Quorlen::Conf
