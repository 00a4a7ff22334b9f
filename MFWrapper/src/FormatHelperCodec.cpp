/*
 * Builds the media types that a Media Foundation decoder transform is configured with, starting
 * from a format description. Create looks the codec id up in the codec table and chooses a helper
 * by media type and codec id. The helper then answers two questions: which input type describes
 * the compressed stream, and which of the output types the transform offers suits the description
 * best. Input types carry only what the description knows, with few defaults; output types are
 * ranked by a lambda and chosen by Pick. Helpers hold nothing that changes after construction, so
 * their methods can be called in whatever order the transform allows.
 */
#include "MFWrapper/FormatHelperCodec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "CodecTable.h"
#include "MFWrapper/DecoderTable.h"
#include "MFWrapper/MFException.h"
#include "MediaFormats.h"
#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
}

namespace Quorlen::Proc::MediaFoundation {

using boost::intrusive_ptr;
using Conf::IFormatCodec;
using Conf::IFormatCodecAudio;
using Conf::IFormatCodecVideo;

namespace {

// A transform that keeps offering types is not followed past this many.
constexpr DWORD kMaxOutputTypes = 256;

// HEAACWAVEINFO: wAudioProfileLevelIndication "no audio profile specified".
constexpr uint16_t kAacProfileLevelUnspecified = 0xFE;

// The numbers go unchanged into both MF_MT_AAC_PAYLOAD_TYPE and the wPayloadType field of the user
// data, so they are fixed by Media Foundation. The gap at 2 is its value for ADIF, which no helper
// here produces.
enum AacPayloadType : uint16_t {
    AAC_PAYLOAD_RAW = 0,
    AAC_PAYLOAD_ADTS = 1,
    AAC_PAYLOAD_LOAS = 3,
};

// Containers whose AAC packets carry ADTS headers when nothing strips them.
constexpr std::array<std::string_view, 2> kAdtsContainers = {"aac", "mpegts"};

// A null blob and an empty one count alike as "no data".
bool HasBytes(const intrusive_ptr<Proc::IBlob>& blob) {
    return blob && blob->GetSize() > 0;
}

// syncword (12 bits of 1) and layer 00.
bool StartsWithAdtsHeader(const intrusive_ptr<Proc::IBlob>& blob) {
    // The size test comes first so that both reads stay inside the blob. Mask 0xF6 drops the MPEG
    // version bit and the protection bit, which vary between valid headers: 0xF1 and 0xF9 both
    // give 0xF0 and match, while 0xFB, an MP3 header, gives 0xF2 and does not.
    return blob && blob->GetSize() >= 2 && blob->GetData()[0] == 0xFF &&
           (blob->GetData()[1] & 0xF6) == 0xF0;
}

// A rational as the two 32-bit halves Media Foundation packs, reduced to fit; nothing when it is
// not positive.
std::optional<std::pair<UINT32, UINT32>> FitRatio(int64_t num, int64_t den) {
    if (num <= 0 || den <= 0) {
        return std::nullopt;
    }
    // av_reduce divides by the common factor and, if a half still exceeds the int range, takes the
    // nearest fraction that fits: 50000/2000 becomes 25/1.
    int n = 0;
    int d = 0;
    av_reduce(&n, &d, num, den, std::numeric_limits<int>::max());
    // A tiny positive ratio can still be rounded to zero, as 1/2^40 is to 0/1, so the result is
    // tested again.
    if (n <= 0 || d <= 0) {
        return std::nullopt;
    }
    return std::pair{static_cast<UINT32>(n), static_cast<UINT32>(d)};
}

// Saturates instead of wrapping: 5000000000 becomes 4294967295, where a plain cast would give
// 705032704.
UINT32 ClampToUint32(int64_t value) {
    return static_cast<UINT32>(std::clamp<int64_t>(value, 0, std::numeric_limits<UINT32>::max()));
}

// Without bytes the attribute stays unset rather than being set to an empty blob.
void SetExtraData(MFMediaType& type, const GUID& key, const intrusive_ptr<Proc::IBlob>& data) {
    if (HasBytes(data)) {
        type.SetBlob(key, data->GetData(), data->GetSize());
    }
}

// Checks the description before a helper reads it: null is a caller's mistake and throws
// std::invalid_argument, the wrong kind of media throws MFException. The reference returned points
// into the caller's object and is valid only while that object lives.
template <class Format>
const Format& Require(const intrusive_ptr<IFormatCodec>& format, const char* mediaName) {
    if (!format) {
        QUORLEN_THROW_STD(std::invalid_argument, "FormatHelperCodec needs a format description");
    }
    const auto* typed = dynamic_cast<const Format*>(format.get());
    if (typed == nullptr) {
        QUORLEN_THROW(MFException, std::string("The format description is not ") + mediaName);
    }
    return *typed;
}

// Every type the transform offers, in its order.
std::vector<MFMediaType> AvailableOutputTypes(IMFTransform* transform) {
    if (transform == nullptr) {
        QUORLEN_THROW_STD(std::invalid_argument, "FormatHelperCodec needs a transform");
    }
    std::vector<MFMediaType> types;
    // Only output stream 0 is asked. Reaching the limit is no error: the types gathered so far are
    // returned.
    for (DWORD index = 0; index < kMaxOutputTypes; ++index) {
        IMFMediaType* type = nullptr;
        const HRESULT hr = transform->GetOutputAvailableType(0, index, &type);
        // This code is the normal end of the list, so it has to be tested before the general
        // check, which would throw on it.
        if (hr == MF_E_NO_MORE_TYPES) {
            break;
        }
        QUORLEN_THROW_IF_FAILED(hr, "Cannot get output media type");
        // GetOutputAvailableType gives the caller a reference of its own, so the way the pointer
        // is wrapped here has to keep the count balanced.
        if (type != nullptr) {
            types.emplace_back(type, false);
        }
    }
    return types;
}

// The first type whose rank is best (lowest); rank < 0 means unusable.
template <class Rank>
MFMediaType Pick(std::vector<MFMediaType> types, Rank rank) {
    // The strict comparison below lets the earlier type win a tie, which keeps the transform's own
    // order of preference. Ranks 1, -1, 0, 0 select index 2.
    int bestRank = std::numeric_limits<int>::max();
    std::optional<size_t> best;
    for (size_t i = 0; i < types.size(); ++i) {
        const int r = rank(types[i]);
        if (r >= 0 && r < bestRank) {
            bestRank = r;
            best = i;
        }
    }
    // An empty list ends here too, as does one in which each type was ranked unusable.
    if (!best) {
        QUORLEN_THROW(MFException,
                      "The decoder offers no output media type the wrapper can convert");
    }
    return std::move(types[*best]);
}

// Answers the identity questions from the codec table entry, leaving the two media type methods to
// the subclasses.
class HelperBase : public FormatHelperCodec {
  public:
    explicit HelperBase(const Detail::CodecEntry& entry) : m_entry(entry) {}

    std::string GetCodecID() const final { return std::string(m_entry.codecId); }
    Proc::MediaType GetMediaType() const final { return m_entry.mediaType; }
    GUID GetSubtype() const final { return m_entry.subtype; }

  protected:
    // Starts an input type with the two keys that identify the format; the subclasses add the
    // rest.
    MFMediaType NewType(const GUID& majorType) const {
        MFMediaType type = MFMediaType::Create();
        type.SetGUID(MF_MT_MAJOR_TYPE, majorType);
        type.SetGUID(MF_MT_SUBTYPE, m_entry.subtype);
        return type;
    }

    // A reference, not a copy: the entry has to outlive the helper.
    const Detail::CodecEntry& m_entry;
};

// Handles the video codecs. They differ here only in table entry and in the key under which extra
// data is stored, so one class serves them all.
class VideoHelper : public HelperBase {
  public:
    VideoHelper(const Detail::CodecEntry& entry, const GUID& extraDataKey)
        : HelperBase(entry), m_extraDataKey(extraDataKey) {}

    MFMediaType GetDecoderInputMediaType(const intrusive_ptr<IFormatCodec>& format) const override {
        const auto& video = Require<IFormatCodecVideo>(format, "video");
        MFMediaType type = NewType(MFMediaType_Video);
        // The two dimensions share one attribute, so it is set only when both are known.
        if (video.GetWidth() > 0 && video.GetHeight() > 0) {
            type.SetSize(MF_MT_FRAME_SIZE, static_cast<UINT32>(video.GetWidth()),
                         static_cast<UINT32>(video.GetHeight()));
        }
        // An unknown frame rate is left out, unlike the aspect ratio below, which falls back to
        // square pixels (1:1).
        const auto rate = video.GetFrameRate();
        if (const auto fitted = FitRatio(rate.numerator(), rate.denominator())) {
            type.SetRatio(MF_MT_FRAME_RATE, fitted->first, fitted->second);
        }
        const auto sar = video.GetSampleAspectRatio();
        const auto aspect = FitRatio(sar.numerator(), sar.denominator());
        type.SetRatio(MF_MT_PIXEL_ASPECT_RATIO, aspect ? aspect->first : 1,
                      aspect ? aspect->second : 1);
        if (const auto mode = InterlaceMode(video.GetFieldOrder())) {
            type.SetUINT32(MF_MT_INTERLACE_MODE, *mode);
        }
        if (video.GetBitRate() > 0) {
            type.SetUINT32(MF_MT_AVG_BITRATE, ClampToUint32(video.GetBitRate()));
        }
        SetExtraData(type, m_extraDataKey, video.GetExtraData());
        return type;
    }

    MFMediaType GetDecoderOutputMediaType(const intrusive_ptr<IFormatCodec>& format,
                                          IMFTransform* transform) const override {
        const auto& video = Require<IFormatCodecVideo>(format, "video");
        // An unmapped pixel format becomes AV_PIX_FMT_NONE. No usable offer can equal that, so
        // they all rank 1 and the first one wins.
        const AVPixelFormat wanted = Comparable(static_cast<AVPixelFormat>(video.GetPixelFormat()));
        std::vector<MFMediaType> types = AvailableOutputTypes(transform);
        // This may throw a more precise error. If it returns, Pick gets the empty list and throws
        // its general one.
        if (types.empty()) {
            RefuseDecodedPixelFormat(transform);
        }
        // Rank 0 is the wanted layout, 1 another known layout, -1 one without a known pixel
        // format. With YUV420P wanted and NV12 then YUV420P offered, the ranks are 1 and 0, so the
        // second is taken despite its later place.
        return Pick(std::move(types), [wanted](const MFMediaType& type) {
            const auto subtype = type.GetGUID(MF_MT_SUBTYPE);
            const AVPixelFormat offered =
                subtype ? Detail::VideoPixelFormat(*subtype) : AV_PIX_FMT_NONE;
            if (offered == AV_PIX_FMT_NONE) {
                return -1;
            }
            return offered == wanted ? 0 : 1;
        });
    }

  private:
    // What a decoded picture of the description's pixel format is delivered as.
    static AVPixelFormat Comparable(AVPixelFormat format) {
        // Full-range "J" formats and big-endian variants fold into one plain little-endian format,
        // since the comparison is about subsampling and depth. Ten-bit 4:2:0 is the special case:
        // its planar forms also map to semi-planar P010.
        switch (format) {
            case AV_PIX_FMT_YUV420P:
            case AV_PIX_FMT_YUVJ420P:
                return AV_PIX_FMT_YUV420P;
            case AV_PIX_FMT_NV12:
                return AV_PIX_FMT_NV12;
            case AV_PIX_FMT_YUV420P10LE:
            case AV_PIX_FMT_YUV420P10BE:
            case AV_PIX_FMT_P010LE:
            case AV_PIX_FMT_P010BE:
                return AV_PIX_FMT_P010LE;
            case AV_PIX_FMT_YUV422P:
            case AV_PIX_FMT_YUVJ422P:
                return AV_PIX_FMT_YUV422P;
            case AV_PIX_FMT_YUV444P:
            case AV_PIX_FMT_YUVJ444P:
                return AV_PIX_FMT_YUV444P;
            case AV_PIX_FMT_YUV422P10LE:
            case AV_PIX_FMT_YUV422P10BE:
                return AV_PIX_FMT_YUV422P10LE;
            case AV_PIX_FMT_YUV444P10LE:
            case AV_PIX_FMT_YUV444P10BE:
                return AV_PIX_FMT_YUV444P10LE;
            default:
                return AV_PIX_FMT_NONE;
        }
    }

    // A platform transform offers no output type for pictures it cannot hand out without loss
    // and says on its attributes which pixel format they have; any other transform that offers
    // nothing gets Pick's general refusal.
    static void RefuseDecodedPixelFormat(IMFTransform* transform) {
        Microsoft::WRL::ComPtr<IMFAttributes> attributes;
        UINT32 decoded = 0;
        // Having no attribute store, or none with this key, is not an error here; it only means
        // there is no detail to report.
        if (FAILED(transform->GetAttributes(attributes.GetAddressOf())) || !attributes ||
            FAILED(attributes->GetUINT32(PLATFORM_MFT_DECODED_PIXEL_FORMAT, &decoded))) {
            return;
        }
        // The name is null for a number FFmpeg does not know, and then the number itself goes into
        // the message.
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(decoded));
        QUORLEN_THROW(MFException,
                      "Unsupported pixel format:" +
                          (name != nullptr ? std::string(name) : std::to_string(decoded)) +
                          " in the decoded pictures",
                      TagHResult(MF_E_INVALIDMEDIATYPE));
    }

    static std::optional<UINT32> InterlaceMode(int fieldOrder) {
        switch (fieldOrder) {
            case Conf::FIELD_ORDER_PROGRESSIVE:
                return MFVideoInterlace_Progressive;
            // By the field that comes first. FFmpeg's own muxers and encoders write TB for
            // top-field-first pictures and BT for bottom-field-first ones, whatever the names
            // say about the order shown.
            case Conf::FIELD_ORDER_TT:
            case Conf::FIELD_ORDER_TB:
                return MFVideoInterlace_FieldInterleavedUpperFirst;
            case Conf::FIELD_ORDER_BB:
            case Conf::FIELD_ORDER_BT:
                return MFVideoInterlace_FieldInterleavedLowerFirst;
            // An unknown order gives no value, and the caller then leaves MF_MT_INTERLACE_MODE
            // unset instead of claiming progressive.
            default:
                return std::nullopt;
        }
    }

    const GUID m_extraDataKey;
};

// Serves audio codecs without special needs and is the base for the others. The input type is
// built in fixed steps, the last of which, AddCodecData, is virtual, so a codec can change its
// private data without repeating the rest.
class AudioHelper : public HelperBase {
  public:
    using HelperBase::HelperBase;

    MFMediaType GetDecoderInputMediaType(const intrusive_ptr<IFormatCodec>& format) const override {
        const auto& audio = Require<IFormatCodecAudio>(format, "audio");
        MFMediaType type = NewType(MFMediaType_Audio);
        SetCommon(type, audio);
        if (audio.GetBitsPerSample() > 0) {
            type.SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE,
                           static_cast<UINT32>(audio.GetBitsPerSample()));
        }
        if (audio.GetBlockAlign() > 0) {
            type.SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, static_cast<UINT32>(audio.GetBlockAlign()));
        }
        SetBitRate(type, audio);
        AddCodecData(type, audio);
        return type;
    }

    MFMediaType GetDecoderOutputMediaType(const intrusive_ptr<IFormatCodec>& format,
                                          IMFTransform* transform) const override {
        const auto& audio = Require<IFormatCodecAudio>(format, "audio");
        const int sampleFormat = audio.GetSampleFormat();
        // Packed and planar 16-bit both ask for packed S16. Everything else, including an unset
        // format and wider integers, asks for float.
        const bool wantsS16 =
            sampleFormat == AV_SAMPLE_FMT_S16 || sampleFormat == AV_SAMPLE_FMT_S16P;
        const AVSampleFormat wanted = wantsS16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
        return Pick(AvailableOutputTypes(transform), [wanted](const MFMediaType& type) {
            const auto subtype = type.GetGUID(MF_MT_SUBTYPE);
            const auto bits = type.GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE);
            // The subtype alone does not give the sample width, so a type without a bit depth
            // cannot be matched to a sample format.
            if (!subtype || !bits) {
                return -1;
            }
            const AVSampleFormat offered = Detail::AudioSampleFormat(*subtype, *bits);
            if (offered == AV_SAMPLE_FMT_NONE) {
                return -1;
            }
            // With float wanted and S16, S32, float offered, the ranks are 1, 2, 0 and float is
            // taken; without the float offer S16 would beat S32.
            if (offered == wanted) {
                return 0;
            }
            // Float and 16-bit output are what decoders are expected to give; the others pass.
            return offered == AV_SAMPLE_FMT_FLT || offered == AV_SAMPLE_FMT_S16 ? 1 : 2;
        });
    }

  protected:
    // Values that are zero or negative count as unknown and stay unset. PcmHelper shares this step
    // but rules out an unknown rate or channel count beforehand.
    static void SetCommon(MFMediaType& type, const IFormatCodecAudio& audio) {
        if (audio.GetSampleRate() > 0) {
            type.SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND,
                           static_cast<UINT32>(audio.GetSampleRate()));
        }
        if (audio.GetChannelCount() > 0) {
            type.SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(audio.GetChannelCount()));
        }
        // A mask of 0 names no speakers, so only the channel count then describes the layout.
        if (const UINT32 mask = Detail::ToSpeakerMask(audio.GetChannelLayout()); mask != 0) {
            type.SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, mask);
        }
    }

    static void SetBitRate(MFMediaType& type, const IFormatCodecAudio& audio) {
        if (audio.GetBitRate() > 0) {
            type.SetUINT32(MF_MT_AVG_BITRATE, ClampToUint32(audio.GetBitRate()));
            // The same rate in bytes: 128000 bits per second gives 16000.
            type.SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, ClampToUint32(audio.GetBitRate() / 8));
        }
    }

    // Called last for the input type. An override replaces this step entirely, so it has to write
    // MF_MT_USER_DATA itself if the decoder needs it.
    virtual void AddCodecData(MFMediaType& type, const IFormatCodecAudio& audio) const {
        SetExtraData(type, MF_MT_USER_DATA, audio.GetExtraData());
    }
};

// Changes only the codec data: AAC needs a payload type, and its user data is a fixed structure
// placed before the configuration.
class AacHelper : public AudioHelper {
  public:
    using AudioHelper::AudioHelper;

  protected:
    void AddCodecData(MFMediaType& type, const IFormatCodecAudio& audio) const override {
        intrusive_ptr<Proc::IBlob> config = audio.GetExtraData();
        // Only the local pointer is cleared; the description keeps its blob. Dropping the header
        // must come before PayloadType is asked, because having no configuration is what makes it
        // choose ADTS.
        if (StartsWithAdtsHeader(config)) {
            config.reset();  // an ADTS header, not an AudioSpecificConfig
        }
        const uint16_t payload = PayloadType(audio, HasBytes(config));
        type.SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, payload);
        type.SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, kAacProfileLevelUnspecified);

        // HEAACWAVEINFO after its WAVEFORMATEX: wPayloadType, wAudioProfileLevelIndication,
        // wStructType, wReserved1 (16 bits each), dwReserved2 (32 bits), little-endian; then
        // the AudioSpecificConfig.
        std::vector<uint8_t> userData = {
            static_cast<uint8_t>(payload),
            static_cast<uint8_t>(payload >> 8),
            static_cast<uint8_t>(kAacProfileLevelUnspecified),
            static_cast<uint8_t>(kAacProfileLevelUnspecified >> 8),
            0,
            0,  // wStructType
            0,
            0,  // wReserved1
            0,
            0,
            0,
            0,  // dwReserved2
        };
        // The fixed part is 12 bytes, so a 2-byte configuration gives a 14-byte blob. With none,
        // the 12 bytes are still written. For ADTS they begin 01 00 FE 00, repeating the two
        // attributes set above, and the two places must agree.
        if (HasBytes(config)) {
            userData.insert(userData.end(), config->GetData(),
                            config->GetData() + config->GetSize());
        }
        type.SetBlob(MF_MT_USER_DATA, userData.data(), userData.size());
    }

  private:
    // The tests run in order of precedence: the LATM codec id decides alone, then a missing
    // configuration, and only then the container.
    uint16_t PayloadType(const IFormatCodecAudio& audio, bool hasConfig) const {
        if (m_entry.codecId == "aac_latm") {
            return AAC_PAYLOAD_LOAS;
        }
        if (!hasConfig) {
            return AAC_PAYLOAD_ADTS;  // raw AAC cannot be decoded without its configuration
        }
        // Nothing strips the headers of an ADTS container when the decoder takes them.
        const std::string container = audio.GetContainerName();
        // The name must match exactly. For "mpegts" with a configuration the answer is ADTS if an
        // ADTS decoder is registered and raw if not; for other containers the registration is not
        // even asked about.
        const bool adtsContainer = std::find(kAdtsContainers.begin(), kAdtsContainers.end(),
                                             container) != kAdtsContainers.end();
        return adtsContainer && MF2FF::ADTSDecoderRegistered() ? AAC_PAYLOAD_ADTS : AAC_PAYLOAD_RAW;
    }
};

// Takes the sample width from the codec id by way of Create, not from the description, and
// computes the sizes that follow from it. Output selection is inherited; extra data and the
// described bit rate are not used.
class PcmHelper : public AudioHelper {
  public:
    PcmHelper(const Detail::CodecEntry& entry, UINT32 bits) : AudioHelper(entry), m_bits(bits) {}

    MFMediaType GetDecoderInputMediaType(const intrusive_ptr<IFormatCodec>& format) const override {
        const auto& audio = Require<IFormatCodecAudio>(format, "audio");
        // Block alignment and byte rate are products of these two values, so here they are
        // required, while other audio codecs may lack them.
        if (audio.GetSampleRate() <= 0 || audio.GetChannelCount() <= 0) {
            QUORLEN_THROW(MFException, "PCM format description needs a sample rate and channels");
        }
        MFMediaType type = NewType(MFMediaType_Audio);
        SetCommon(type, audio);
        // Bytes for one sample of every channel: 2 channels of 24 bits give 2 * 24 / 8 = 6, and at
        // 48000 Hz the byte rate below is 288000. That product is formed in 64 bits so that it is
        // clamped rather than wrapped.
        const auto blockAlign = static_cast<UINT32>(audio.GetChannelCount()) * m_bits / 8;
        type.SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, m_bits);
        type.SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, blockAlign);
        type.SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND,
                       ClampToUint32(static_cast<int64_t>(blockAlign) * audio.GetSampleRate()));
        type.SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
        return type;
    }

  private:
    const UINT32 m_bits;
};

// RefCounted supplies the counting that intrusive_ptr relies on, so helpers are created through
// here and not as bare objects.
template <class Helper, class... Args>
intrusive_ptr<FormatHelperCodec> Make(Args&&... args) {
    return intrusive_ptr<FormatHelperCodec>(new RefCounted<Helper>(std::forward<Args>(args)...));
}

}  // namespace

intrusive_ptr<FormatHelperCodec> FormatHelperCodec::Create(const std::string& codecId) {
    const Detail::CodecEntry* entry = Detail::FindCodec(codecId);
    // An unknown codec id is an ordinary answer, null, not an exception; callers have to test for
    // it.
    if (entry == nullptr) {
        return nullptr;
    }
    if (entry->mediaType == Proc::MediaType::Video) {
        const GUID& subtype = entry->subtype;
        // These codecs pass their extra data as a sequence header; the other video codecs pass it
        // as user data.
        const bool sequenceHeader = subtype == MFVideoFormat_H264 ||
                                    subtype == MFVideoFormat_HEVC ||
                                    subtype == MFVideoFormat_MPEG2 ||
                                    subtype == MFVideoFormat_WVC1 || subtype == MFVideoFormat_WMV3;
        return Make<VideoHelper>(*entry,
                                 sequenceHeader ? MF_MT_MPEG_SEQUENCE_HEADER : MF_MT_USER_DATA);
    }
    if (entry->codecId == "aac" || entry->codecId == "aac_latm") {
        return Make<AacHelper>(*entry);
    }
    if (entry->codecId == "pcm_u8") {
        return Make<PcmHelper>(*entry, 8);
    }
    if (entry->codecId == "pcm_s16le") {
        return Make<PcmHelper>(*entry, 16);
    }
    if (entry->codecId == "pcm_s24le") {
        return Make<PcmHelper>(*entry, 24);
    }
    // Integer and float share the 32-bit width; the subtype in the table entry is what can tell
    // them apart.
    if (entry->codecId == "pcm_s32le" || entry->codecId == "pcm_f32le") {
        return Make<PcmHelper>(*entry, 32);
    }
    // Whatever is not video and has no case above ends here, so a new audio codec that needs
    // special data must get its own case before this line.
    return Make<AudioHelper>(*entry);
}

}  // namespace Quorlen::Proc::MediaFoundation
