// The table of decoder classes and their registration with the class registry and the transform
// enumeration.
#include <algorithm>
#include <deque>
#include <mutex>
#include <new>

#include "Platform/Transforms/DecoderTransforms.h"
#include "Platform/Transforms/FrameBuffer.h"
#include "Transforms.h"

namespace Platform::Transforms {

namespace Detail {

namespace {

// Our class ids: {B7E4C1xx-3F2A-4D6B-9C1E-7A5D0F2E8Bxx}, one number per class.
constexpr CLSID ClassId(uint8_t number) {
    // The number fills the low byte of the first field, which the base leaves zero, and the last
    // byte of the id. ClassId(10) gives 0xB7E4C10A and a final byte of 0x0A, ClassId(32) gives
    // 0xB7E4C120 and 0x20. As a uint8_t it cannot spill into the fixed digits, so two ids differ
    // exactly when their numbers do.
    return {
        0xB7E4C100u | number, 0x3F2A, 0x4D6B, {0x9C, 0x1E, 0x7A, 0x5D, 0x0F, 0x2E, 0x8B, number}};
}

// Stays alive to the very end of the process: class factories and transforms refer to it.
const std::vector<CodecEntry>* MakeTable() {
    using K = MediaKind;
    // The class id is what a caller creates a decoder by, so an entry's number has to stay the
    // same when entries are added or reordered, and no number may serve twice. The factories keep
    // references to the elements, so the vector must not grow or shrink once it is built.
    return new std::vector<CodecEntry>{
        {"h264",
         K::Video,
         AV_CODEC_ID_H264,
         ClassId(1),
         L"Quorlen H.264 Video Decoder MFT",
         {MFVideoFormat_H264}},
        {"hevc",
         K::Video,
         AV_CODEC_ID_HEVC,
         ClassId(2),
         L"Quorlen H.265 Video Decoder MFT",
         {MFVideoFormat_HEVC}},
        {"mpeg2",
         K::Video,
         AV_CODEC_ID_MPEG2VIDEO,
         ClassId(3),
         L"Quorlen MPEG-2 Video Decoder MFT",
         {MFVideoFormat_MPEG2}},
        {"mpeg4",
         K::Video,
         AV_CODEC_ID_MPEG4,
         ClassId(4),
         L"Quorlen MPEG-4 Part 2 Video Decoder MFT",
         {MFVideoFormat_MP4V, MFVideoFormat_M4S2}},
        {"vc1",
         K::Video,
         AV_CODEC_ID_VC1,
         ClassId(5),
         L"Quorlen VC-1 Video Decoder MFT",
         {MFVideoFormat_WVC1}},
        {"wmv3",
         K::Video,
         AV_CODEC_ID_WMV3,
         ClassId(6),
         L"Quorlen WMV3 Video Decoder MFT",
         {MFVideoFormat_WMV3}},
        {"mjpeg",
         K::Video,
         AV_CODEC_ID_MJPEG,
         ClassId(7),
         L"Quorlen MJPEG Video Decoder MFT",
         {MFVideoFormat_MJPG}},
        {"vp8",
         K::Video,
         AV_CODEC_ID_VP8,
         ClassId(8),
         L"Quorlen VP8 Video Decoder MFT",
         {MFVideoFormat_VP80}},
        {"vp9",
         K::Video,
         AV_CODEC_ID_VP9,
         ClassId(9),
         L"Quorlen VP9 Video Decoder MFT",
         {MFVideoFormat_VP90}},
        {"av1",
         K::Video,
         AV_CODEC_ID_AV1,
         ClassId(10),
         L"Quorlen AV1 Video Decoder MFT",
         {MFVideoFormat_AV1}},
        // Payload types 0 (raw), 1 (ADTS) and 3 (LOAS/LATM) under MFAudioFormat_AAC.
        {"aac",
         K::Audio,
         AV_CODEC_ID_AAC,
         ClassId(32),
         L"Quorlen AAC Audio Decoder MFT",
         {MFAudioFormat_AAC, MFAudioFormat_ADTS}},
        {"mp3",
         K::Audio,
         AV_CODEC_ID_MP3,
         ClassId(33),
         L"Quorlen MP3 Audio Decoder MFT",
         {MFAudioFormat_MP3}},
        {"mpeg_audio",
         K::Audio,
         AV_CODEC_ID_MP2,
         ClassId(34),
         L"Quorlen MPEG Audio Decoder MFT",
         {MFAudioFormat_MPEG}},
        {"ac3",
         K::Audio,
         AV_CODEC_ID_AC3,
         ClassId(35),
         L"Quorlen AC-3 Audio Decoder MFT",
         {MFAudioFormat_Dolby_AC3}},
        {"eac3",
         K::Audio,
         AV_CODEC_ID_EAC3,
         ClassId(36),
         L"Quorlen E-AC-3 Audio Decoder MFT",
         {MFAudioFormat_Dolby_DDPlus}},
        {"flac",
         K::Audio,
         AV_CODEC_ID_FLAC,
         ClassId(37),
         L"Quorlen FLAC Audio Decoder MFT",
         {MFAudioFormat_FLAC}},
        {"alac",
         K::Audio,
         AV_CODEC_ID_ALAC,
         ClassId(38),
         L"Quorlen ALAC Audio Decoder MFT",
         {MFAudioFormat_ALAC}},
        {"opus",
         K::Audio,
         AV_CODEC_ID_OPUS,
         ClassId(39),
         L"Quorlen Opus Audio Decoder MFT",
         {MFAudioFormat_Opus}},
        {"vorbis",
         K::Audio,
         AV_CODEC_ID_VORBIS,
         ClassId(40),
         L"Quorlen Vorbis Audio Decoder MFT",
         {MFAudioFormat_Vorbis}},
        {"pcm",
         K::Audio,
         AV_CODEC_ID_PCM_S16LE,
         ClassId(41),
         L"Quorlen PCM Audio Decoder MFT",
         {MFAudioFormat_PCM, MFAudioFormat_Float}},
    };
}

// The output types depend on the kind alone, not on the codec, and serve the enumeration. A video
// transform offers fewer: just the subtypes that fit the format of its current pictures.
std::vector<MFT_REGISTER_TYPE_INFO> OutputTypesOf(MediaKind kind) {
    if (kind == MediaKind::Video) {
        return {{MFMediaType_Video, MFVideoFormat_NV12}, {MFMediaType_Video, MFVideoFormat_I420},
                {MFMediaType_Video, MFVideoFormat_P010}, {MFMediaType_Video, MFVideoFormat_I422},
                {MFMediaType_Video, MFVideoFormat_I444}, {MFMediaType_Video, MFVideoFormat_I210},
                {MFMediaType_Video, MFVideoFormat_I410}};
    }
    return {{MFMediaType_Audio, MFAudioFormat_Float}, {MFMediaType_Audio, MFAudioFormat_PCM}};
}

// A class factory that lives as long as the process: its reference count is not kept, and it
// is not a counted platform object, so that registering never looks like a leak.
class DecoderClassFactory final : public IClassFactory {
  public:
    // Keeps a reference, not a copy, so the entry must outlive the factory; the elements of
    // CodecTable do.
    explicit DecoderClassFactory(const CodecEntry& entry) : m_entry(entry) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        // Both interfaces get the same pointer, which keeps the object's COM identity. No AddRef
        // is needed before returning it, since no count is kept.
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts that look as if one reference is always left: Release never returns 0, so no
    // caller sees the factory as destroyed, however its calls are balanced.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        // The result is cleared before this check, so a refused aggregation leaves a null pointer
        // behind and not the caller's old value.
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        // The creating functions report lack of memory by throwing std::bad_alloc, which must
        // become an HRESULT here, as a COM caller cannot catch it.
        try {
            return m_entry.kind == MediaKind::Video ? CreateVideoDecoder(m_entry, riid, ppv)
                                                    : CreateAudioDecoder(m_entry, riid, ppv);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    // There is no server to keep loaded, as the factories stay until the process ends, so a lock
    // needs no bookkeeping.
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  private:
    const CodecEntry& m_entry;
};

// The codecs libavcodec has a decoder for, in one walk over its codec list: each
// avcodec_find_decoder walks the list itself (about 30 k instructions for one of the table's
// ids), and the table is checked at every start.
std::vector<AVCodecID> DecodableCodecs() {
    std::vector<AVCodecID> ids;
    // The iterator's state belongs to libavcodec: it has to start as null, and the walk ends when
    // the call returns null.
    void* position = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&position)) {
        // The list holds encoders too. An id with several decoders is added once for each, which
        // does no harm to a plain search.
        if (av_codec_is_decoder(codec) != 0) {
            ids.push_back(codec->id);
        }
    }
    return ids;
}

}  // namespace

const std::vector<CodecEntry>& CodecTable() {
    // Built by the first call, and just once even when threads race for it. The static is a bare
    // pointer, so no destructor runs on the table at exit.
    static const std::vector<CodecEntry>* table = MakeTable();
    return *table;
}

}  // namespace Detail

// Gives one element for each table entry, in table order, undecodable codecs included but marked
// as not available. RegisterDecoderTransforms relies on that order to pair the two lists by index.
std::vector<DecoderClassInfo> GetDecoderClasses() {
    const std::vector<AVCodecID> decodable = Detail::DecodableCodecs();
    std::vector<DecoderClassInfo> classes;
    for (const Detail::CodecEntry& entry : Detail::CodecTable()) {
        DecoderClassInfo info;
        info.key = entry.key;
        info.clsid = entry.clsid;
        info.friendlyName = entry.name;
        const bool video = entry.kind == Detail::MediaKind::Video;
        info.category = video ? MFT_CATEGORY_VIDEO_DECODER : MFT_CATEGORY_AUDIO_DECODER;
        // One input type for each subtype: the aac entry yields two, AAC and ADTS, both with the
        // audio major type.
        for (const GUID& subtype : entry.subtypes) {
            info.inputTypes.push_back({video ? MFMediaType_Video : MFMediaType_Audio, subtype});
        }
        info.outputTypes = Detail::OutputTypesOf(entry.kind);
        // The entry's single codec id decides for all its subtypes: pcm counts as available when
        // the 16-bit little-endian decoder exists, for its float input as well.
        info.available =
            std::find(decodable.begin(), decodable.end(), entry.codecId) != decodable.end();
        classes.push_back(std::move(info));
    }
    return classes;
}

// The key must match exactly, case included. An unknown key gives GUID_NULL, while a known one
// gives its id even if libavcodec lacks the decoder.
CLSID GetDecoderClassId(const std::string& key) {
    for (const Detail::CodecEntry& entry : Detail::CodecTable()) {
        if (key == entry.key) {
            return entry.clsid;
        }
    }
    return GUID_NULL;
}

// The work is done by the first call; concurrent callers wait for it, and later ones get the same
// result, a failure included, without another attempt.
HRESULT RegisterDecoderTransforms() {
    static std::once_flag once;
    static HRESULT result = S_OK;
    // An exception that left this lambda would leave the flag unset and make the next call start
    // again, so running out of memory is turned into a stored result instead.
    std::call_once(once, [] {
        try {
            const auto& table = Detail::CodecTable();
            const std::vector<DecoderClassInfo> classes = GetDecoderClasses();
            // Never freed and always reachable: the class registry may release the factories
            // at any time up to the end of the process.
            static auto* factories = new std::deque<Detail::DecoderClassFactory>();
            for (size_t i = 0; i < table.size(); ++i) {
                const DecoderClassInfo& info = classes[i];
                // A codec that this libavcodec cannot decode is passed over without counting as a
                // failure.
                if (!info.available) {
                    continue;
                }
                // A deque does not move its elements when it grows at the end, so the pointers
                // already given to the class registry stay valid; a vector could relocate them.
                auto* factory = &factories->emplace_back(table[i]);
                DWORD cookie = 0;
                // The class object comes first, so that a transform found by enumeration already
                // has a factory to create it.
                HRESULT hr = CoRegisterClassObject(info.clsid, factory, CLSCTX_INPROC_SERVER,
                                                   REGCLS_MULTIPLEUSE, &cookie);
                if (SUCCEEDED(hr)) {
                    hr = MFTRegisterLocalByCLSID(
                        info.clsid, info.category, info.friendlyName.c_str(), 0,
                        UINT32(info.inputTypes.size()), info.inputTypes.data(),
                        UINT32(info.outputTypes.size()), info.outputTypes.data());
                }
                // The first failure ends the loop: the classes before it stay registered, those
                // after it are not tried.
                if (FAILED(hr)) {
                    result = hr;
                    return;
                }
            }
        } catch (const std::bad_alloc&) {
            result = E_OUTOFMEMORY;
        }
    });
    return result;
}

}  // namespace Platform::Transforms
