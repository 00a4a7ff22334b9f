// A compressed stream's format description: codec, container, codec extradata and the
// parameters common to audio and video. Slots 9 and 10 are a binary contract with the plug-in.
#pragma once

#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Conf/IFormat.h"
#include "Quorlen/Proc/IBlob.h"

namespace Quorlen::Conf {

class IFormatCodec : public virtual IFormat {
  public:
    // No codec.
    static inline const std::string CODEC_ID_NONE = "";

    // FFmpeg codec name (avcodec_get_name), compared as an exact string; CODEC_ID_NONE if none.
    virtual std::string GetCodecID() const = 0;          // slot 7
    virtual void SetCodecID(const std::string& id) = 0;  // slot 8
    // The codec's extradata (decoder configuration record); an empty pointer clears it.
    virtual void SetExtraData(const boost::intrusive_ptr<Proc::IBlob>& extraData) = 0;  // slot 9
    // Empty pointer when there is none.
    virtual boost::intrusive_ptr<Proc::IBlob> GetExtraData() const = 0;  // slot 10
    // True when a codec id other than CODEC_ID_NONE is set.
    virtual bool ExistsCodecID() const = 0;  // slot 11
    // Short name of the demuxer the stream came from ("mov,mp4,m4a,3gp,3g2,mj2", "mpegts"...);
    // empty when unknown.
    virtual std::string GetContainerName() const = 0;            // slot 12
    virtual void SetContainerName(const std::string& name) = 0;  // slot 13
    virtual void SetLossless(bool lossless) = 0;                 // slot 14
    virtual bool IsLossless() const = 0;                         // slot 15
    // Bits per second; 0 when unknown.
    virtual int64_t GetBitRate() const = 0;        // slot 16
    virtual void SetBitRate(int64_t bitRate) = 0;  // slot 17
    // FFmpeg profile and level numbers; FF_PROFILE_UNKNOWN / FF_LEVEL_UNKNOWN (-99) when unknown.
    virtual int GetProfile() const = 0;        // slot 18
    virtual void SetProfile(int profile) = 0;  // slot 19
    virtual int GetLevel() const = 0;          // slot 20
    virtual void SetLevel(int level) = 0;      // slot 21
    // The container's codec tag (fourcc or format tag); 0 when none.
    virtual uint32_t GetCodecTag() const = 0;    // slot 22
    virtual void SetCodecTag(uint32_t tag) = 0;  // slot 23
};

}  // namespace Quorlen::Conf
