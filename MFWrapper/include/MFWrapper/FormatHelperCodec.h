// Media types for one codec's decoder transform: the input type built from the host's format
// description, and the output type chosen from what the transform offers. The transform driver
// makes one helper per opened decoder with Create and asks it for both types.
//
// Input types follow what a Media Foundation decoder expects: major type and subtype, the frame
// size, frame rate, pixel aspect ratio and interlacing (video) or sample rate, channels, channel
// mask, bits and block alignment, bit rate (audio) where the description knows them, and the
// codec extradata (MF_MT_MPEG_SEQUENCE_HEADER for H.264, H.265, MPEG-2, VC-1 and WMV3,
// MF_MT_USER_DATA otherwise). AAC carries MF_MT_AAC_PAYLOAD_TYPE (0 raw with an
// AudioSpecificConfig, 1 ADTS, 3 LOAS/LATM), MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION and the
// HEAACWAVEINFO tail plus AudioSpecificConfig as MF_MT_USER_DATA.
//
// Output types: audio takes 32-bit float or 16-bit PCM (the one matching the description's
// sample format first, then the transform's order); video takes NV12, I420/IYUV, P010, I422,
// I444, I210 or I410 (the one matching the description's pixel format first, then the
// transform's order). A platform transform that offers no video type at all is refused with
// "Unsupported pixel format:<name> in the decoded pictures", naming the pixel format it reports.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "MFWrapper/MFAttributes.h"
#include "Platform/MediaFoundation.h"
#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/Proc/MediaType.h"
#include "Quorlen/RefCount.h"

namespace Quorlen::Proc::MediaFoundation {

// Slots 0-3 are IRefCountable's; the slot comments below are the binary contract with the
// transform driver.
class FormatHelperCodec : public IRefCountable {
  public:
    // The helper of a host codec id (IFormatCodec::GetCodecID), or an empty pointer when the
    // wrapper cannot feed that codec to Media Foundation.
    static boost::intrusive_ptr<FormatHelperCodec> Create(const std::string& codecId);

    virtual std::string GetCodecID() const = 0;        // slot 4
    virtual Proc::MediaType GetMediaType() const = 0;  // slot 5
    // The compressed input subtype (MFVideoFormat_H264, MFAudioFormat_AAC, ...).
    virtual GUID GetSubtype() const = 0;  // slot 6

    // A new input media type for format, which must be a description of this helper's media
    // type (IFormatCodecVideo or IFormatCodecAudio). Throws std::invalid_argument for an empty
    // format, MFException for one of the other media type or with values Media Foundation
    // cannot carry, CodecException when an attribute cannot be set.
    virtual MFMediaType GetDecoderInputMediaType(
        const boost::intrusive_ptr<Conf::IFormatCodec>& format) const = 0;  // slot 7

    // The output type to set on transform (whose input type is set), picked from its
    // GetOutputAvailableType list as the file comment says. Throws std::invalid_argument for an
    // empty format or a null transform, CodecException when the list cannot be read, MFException
    // (with MF_E_INVALIDMEDIATYPE when it names a refused pixel format) when it offers nothing
    // the converters take.
    virtual MFMediaType GetDecoderOutputMediaType(
        const boost::intrusive_ptr<Conf::IFormatCodec>& format,
        IMFTransform* transform) const = 0;  // slot 8
};

}  // namespace Quorlen::Proc::MediaFoundation
