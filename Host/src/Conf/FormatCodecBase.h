// The fields every codec format description has, shared by the audio and video descriptions.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/Proc/BlobFF.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_desc.h>
}

namespace Quorlen::Conf::Detail {

// True when both hold the same bytes; an empty pointer equals an empty blob.
inline bool SameBytes(const boost::intrusive_ptr<Proc::IBlob>& a,
                      const boost::intrusive_ptr<Proc::IBlob>& b) {
    // A null pointer counts as size 0. The size tests must come before memcmp: once the sizes are
    // equal and not 0, neither pointer can be null.
    const size_t sizeA = a == nullptr ? 0 : a->GetSize();
    const size_t sizeB = b == nullptr ? 0 : b->GetSize();
    return sizeA == sizeB && (sizeA == 0 || std::memcmp(a->GetData(), b->GetData(), sizeA) == 0);
}

inline boost::intrusive_ptr<Proc::IBlob> CopyBlob(const boost::intrusive_ptr<Proc::IBlob>& blob) {
    // Null stays null, so a description without extradata does not gain a blob by being copied.
    if (blob == nullptr) {
        return {};
    }
    return Proc::BlobFF::Create(blob->GetData(), blob->GetSize());
}

// Implements the accessors common to codec descriptions on top of the reference count; Interface
// is the audio or video interface that the final class exposes. The protected helpers each list
// the fields by hand, so a new shared field has to be added to CopyCodecFields, ReadCodecFields
// and CompareCodecFields, or clones and comparisons will miss it.
template <class Interface>
class FormatCodecBase : public RefCounted<Interface> {
  public:
    std::string GetCodecID() const override { return m_codecId; }
    void SetCodecID(const std::string& id) override { m_codecId = id; }
    // Keeps a reference to the caller's blob, not a copy, and GetExtraData hands out that same
    // blob. Null removes the extradata.
    void SetExtraData(const boost::intrusive_ptr<Proc::IBlob>& extraData) override {
        m_extraData = extraData;
    }
    boost::intrusive_ptr<Proc::IBlob> GetExtraData() const override { return m_extraData; }
    // Tests against the same constant that ReadCodecFields stores when FFmpeg does not know the
    // codec.
    bool ExistsCodecID() const override { return m_codecId != IFormatCodec::CODEC_ID_NONE; }
    std::string GetContainerName() const override { return m_containerName; }
    void SetContainerName(const std::string& name) override { m_containerName = name; }
    void SetLossless(bool lossless) override { m_lossless = lossless; }
    bool IsLossless() const override { return m_lossless; }
    int64_t GetBitRate() const override { return m_bitRate; }
    void SetBitRate(int64_t bitRate) override { m_bitRate = bitRate; }
    int GetProfile() const override { return m_profile; }
    void SetProfile(int profile) override { m_profile = profile; }
    int GetLevel() const override { return m_level; }
    void SetLevel(int level) override { m_level = level; }
    uint32_t GetCodecTag() const override { return m_codecTag; }
    void SetCodecTag(uint32_t tag) override { m_codecTag = tag; }

  protected:
    FormatCodecBase() = default;

    // The shared fields of other, deep: the extradata is copied.
    void CopyCodecFields(const IFormatCodec& other) {
        m_codecId = other.GetCodecID();
        m_containerName = other.GetContainerName();
        // The getter returns the blob that other still holds, so storing it directly would leave
        // both descriptions sharing one.
        m_extraData = CopyBlob(other.GetExtraData());
        m_lossless = other.IsLossless();
        m_bitRate = other.GetBitRate();
        m_profile = other.GetProfile();
        m_level = other.GetLevel();
        m_codecTag = other.GetCodecTag();
    }

    void ReadCodecFields(const AVCodecParameters& parameters, const std::string& containerName);

    bool CompareCodecFields(const IFormatCodec& other) const {
        // The extradata comes last, so its bytes are compared only when the cheaper fields already
        // match.
        return m_codecId == other.GetCodecID() && m_containerName == other.GetContainerName() &&
               m_lossless == other.IsLossless() && m_bitRate == other.GetBitRate() &&
               m_profile == other.GetProfile() && m_level == other.GetLevel() &&
               m_codecTag == other.GetCodecTag() && SameBytes(m_extraData, other.GetExtraData());
    }

    // Unset values are left out. Profile, level and codec tag are not printed, so two descriptions
    // that compare unequal can give the same text.
    void PrintCodecFields(std::ostream& out) const {
        out << (m_codecId.empty() ? std::string("none") : m_codecId);
        if (!m_containerName.empty()) {
            out << " (" << m_containerName << ")";
        }
        if (m_lossless) {
            out << ", lossless";
        }
        if (m_bitRate > 0) {
            out << ", " << m_bitRate << " b/s";
        }
        if (m_extraData != nullptr && m_extraData->GetSize() != 0) {
            out << ", extradata " << m_extraData->GetSize() << " bytes";
        }
    }

  private:
    std::string m_codecId = IFormatCodec::CODEC_ID_NONE;
    std::string m_containerName;
    boost::intrusive_ptr<Proc::IBlob> m_extraData;
    bool m_lossless = false;
    int64_t m_bitRate = 0;
    // FFmpeg's own markers for unknown; 0 would not do, as it is a real profile for some codecs,
    // such as AAC Main.
    int m_profile = FF_PROFILE_UNKNOWN;
    int m_level = FF_LEVEL_UNKNOWN;
    uint32_t m_codecTag = 0;
};

template <class Interface>
void FormatCodecBase<Interface>::ReadCodecFields(const AVCodecParameters& parameters,
                                                 const std::string& containerName) {
    // Null for an id without a descriptor, hence the checks below.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id);
    m_codecId = descriptor == nullptr ? IFormatCodec::CODEC_ID_NONE : descriptor->name;
    m_containerName = containerName;
    // Some codecs carry both flags because they have lossy and lossless modes. Only a purely
    // lossless one counts: FLAC gives true, DTS, which has both, gives false.
    m_lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0 &&
                 (descriptor->props & AV_CODEC_PROP_LOSSY) == 0;
    m_bitRate = parameters.bit_rate;
    m_profile = parameters.profile;
    m_level = parameters.level;
    m_codecTag = parameters.codec_tag;
    // The size is a signed int, so it must be positive before the cast to size_t. Without
    // extradata the member is left as it was, which is null on a newly made description.
    if (parameters.extradata != nullptr && parameters.extradata_size > 0) {
        m_extraData = Proc::BlobFF::Create(parameters.extradata,
                                           static_cast<size_t>(parameters.extradata_size));
    }
}

}  // namespace Quorlen::Conf::Detail
