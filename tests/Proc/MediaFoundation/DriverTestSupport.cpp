/*
 * Supplies the fixtures for driver tests that run decoders against a fake Media Foundation
 * transform. ExclusiveFake hides the decoders registered for a codec and registers a fake in their
 * place, with a default output type that a test's hook can extend. The builders make matching
 * formats, media types and packets, and the test decoders feed a packet in and pop one output.
 * OpenedAudio ties these together: it sets the hook, opens an AAC decoder and clears the call log,
 * so that later checks see the calls made after opening.
 */
#include "DriverTestSupport.h"

#include <cstring>
#include <stdexcept>

#include <boost/exception/get_error_info.hpp>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "Quorlen/Conf/FormatCodecAudioFF.h"
#include "Quorlen/Conf/FormatCodecVideoFF.h"
#include "Quorlen/Exception.h"
#include "Quorlen/Proc/BlobFF.h"
#include "Quorlen/Proc/DataPacketFF.h"

namespace DriverTest {

using Quorlen::Proc::BlobFF;
using Quorlen::Proc::IDataPacket;

namespace {

// Category, input and output type under which a fake stands in for a codec's decoder. The category
// and input subtype also select which existing decoders get hidden.
struct CodecRegistration {
    GUID category;
    MFT_REGISTER_TYPE_INFO input;
    MFT_REGISTER_TYPE_INFO output;
};

CodecRegistration RegistrationOf(ExclusiveFake::Codec codec) {
    switch (codec) {
        case ExclusiveFake::Codec::Aac:
            return {MFT_CATEGORY_AUDIO_DECODER,
                    {MFMediaType_Audio, MFAudioFormat_AAC},
                    {MFMediaType_Audio, MFAudioFormat_Float}};
        case ExclusiveFake::Codec::H264:
            return {MFT_CATEGORY_VIDEO_DECODER,
                    {MFMediaType_Video, MFVideoFormat_H264},
                    {MFMediaType_Video, MFVideoFormat_NV12}};
        // H265 leaves the switch for the return below, which gives the function a result on every
        // path, including for a value outside the enumeration.
        case ExclusiveFake::Codec::H265:
            break;
    }
    return {MFT_CATEGORY_VIDEO_DECODER,
            {MFMediaType_Video, MFVideoFormat_HEVC},
            {MFMediaType_Video, MFVideoFormat_NV12}};
}

}  // namespace

ExclusiveFake::ExclusiveFake(Codec codec) : m_codec(codec) {
    const CodecRegistration wanted = RegistrationOf(codec);
    // Every registration of a class that decodes the codec goes, in all decoder categories, since
    // unregistering is by class id.
    m_hidden = std::make_unique<TestSupport::HiddenDecoders>(
        [&wanted](const GUID& category, const MFT_REGISTER_TYPE_INFO& input) {
            // The major type is not compared; category and subtype decide the match.
            return category == wanted.category && input.guidSubtype == wanted.input.guidSubtype;
        });

    // Registration has to follow the hiding: the fake uses the same category and input subtype, so
    // it would match the predicate above itself.
    TestSupport::FakeTransformRegistration::Options options;
    options.category = wanted.category;
    options.input = wanted.input;
    options.output = wanted.output;
    m_registration = std::make_unique<TestSupport::FakeTransformRegistration>(options);
    // An empty hook still installs the default output type and stream info, so a test that
    // configures nothing gets a transform with an output to offer.
    SetConfigure({});
}

// Teardown reverses construction: the fake's registration is released before the hiding of the
// other decoders ends.
ExclusiveFake::~ExclusiveFake() {
    m_registration.reset();
    m_hidden.reset();
}

// The stored lambda copies the codec and the hook instead of capturing this, so it does not depend
// on the lifetime of this object or of the caller's function. The defaults are applied first and
// the test's hook last, which lets the hook add to them or set the stream info again.
void ExclusiveFake::SetConfigure(std::function<void(FakeTransform&)> configure) {
    const Codec codec = m_codec;
    m_registration->SetConfigure([codec, configure](FakeTransform& fake) {
        if (codec == Codec::Aac) {
            fake.AddOutputAvailableType(FloatAudioType());
            fake.SetOutputStreamInfo({0, 4096, 0});
        } else {
            fake.AddOutputAvailableType(Nv12Type());
            fake.SetOutputStreamInfo({0, static_cast<DWORD>(Nv12Size()), 0});
        }
        if (configure) {
            configure(fake);
        }
    });
}

boost::intrusive_ptr<Quorlen::Conf::IFormatCodecAudio> AacFormat(
    const std::vector<uint8_t>& extraData) {
    auto format = Quorlen::Conf::FormatCodecAudioFF::Create();
    format->SetCodecID(Quorlen::Conf::IFormatCodecAudio::CODEC_ID_AAC);
    format->SetSampleRate(48000);
    format->SetChannelCount(2);
    format->SetChannelLayout(AV_CH_LAYOUT_STEREO);
    format->SetSampleFormat(AV_SAMPLE_FMT_FLTP);
    format->SetFrameSize(1024);
    // With empty input SetExtraData is not called at all, which is different from attaching an
    // empty blob.
    if (!extraData.empty()) {
        format->SetExtraData(BlobFF::Create(extraData.data(), extraData.size()));
    }
    return format;
}

boost::intrusive_ptr<Quorlen::Conf::IFormatCodecVideo> VideoFormat(const std::string& codecId) {
    auto format = Quorlen::Conf::FormatCodecVideoFF::Create();
    format->SetCodecID(codecId);
    format->SetWidth(16);
    format->SetHeight(16);
    format->SetFrameRate({25, 1});
    format->SetPixelFormat(static_cast<Quorlen::PixFmt>(AV_PIX_FMT_YUV420P));
    return format;
}

// Describes interleaved 32-bit float, so the sizes derive from 4 bytes per sample. For 48000 Hz
// and 2 channels the block alignment is 4 * 2 = 8 and the byte rate 8 * 48000 = 384000.
ComPtr<IMFMediaType> FloatAudioType(UINT32 rate, UINT32 channels) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 4 * channels);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 4 * channels * rate);
    return type;
}

ComPtr<IMFMediaType> Nv12Type(UINT32 width, UINT32 height) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 25, 1);
    // NV12 has one byte per luma sample, so a stride equal to the width means rows without
    // padding.
    type->SetUINT32(MF_MT_DEFAULT_STRIDE, width);
    return type;
}

boost::intrusive_ptr<IDataPacket> Packet(const std::vector<uint8_t>& payload, int64_t time,
                                         int64_t duration, bool key, bool discontinuity) {
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        throw std::bad_alloc();
    }
    // An empty payload leaves the packet as allocated, with null data and size zero.
    if (!payload.empty()) {
        if (av_new_packet(packet, static_cast<int>(payload.size())) < 0) {
            // Nothing else owns the packet yet, so it is freed here before the throw.
            av_packet_free(&packet);
            throw std::bad_alloc();
        }
        std::memcpy(packet->data, payload.data(), payload.size());
    }
    auto result = Quorlen::Proc::DataPacketFF::Create(packet, Quorlen::Proc::MediaType::Audio, time,
                                                      time, duration);
    result->SetKeyFrame(key);
    result->SetDiscontinuity(discontinuity);
    return result;
}

std::vector<uint8_t> AudioPayload(size_t frames, uint8_t marker) {
    // Eight bytes per frame equal the block alignment of two-channel float, so 1024 frames give
    // 8192 bytes, each set to the marker.
    return std::vector<uint8_t>(frames * 8, marker);
}

void TestAudioDecoder::UpdateFormatCodec(const boost::intrusive_ptr<FormatT>& format) {
    if (m_converter) {
        m_converter->UpdateFormatCodec(format);
    }
}

// Pops once per packet, so one call returns at most one output even if the packet produced more.
boost::intrusive_ptr<TestAudioDecoder::DataT> TestAudioDecoder::Decode(
    const boost::intrusive_ptr<IDataPacket>& packet) {
    ProcessPacket(packet);
    return PopOutput();
}

// Runs the test's hook in place of the base operation, which is not called from here.
void TestAudioDecoder::ConfigureTransform(IMFTransform* transform,
                                          const boost::intrusive_ptr<FormatT>& /*format*/) {
    if (configure) {
        configure(transform);
    }
}

// The hook runs before the base computes the time, so a hook that throws keeps that computation
// from happening.
int64_t TestAudioDecoder::GetInputTime(const boost::intrusive_ptr<IDataPacket>& packet) {
    if (inputTimeHook) {
        inputTimeHook();
    }
    return AudioDriver::GetInputTime(packet);
}

void TestVideoDecoder::UpdateFormatCodec(const boost::intrusive_ptr<FormatT>& format) {
    if (m_converter) {
        m_converter->UpdateFormatCodec(format);
    }
}

boost::intrusive_ptr<Quorlen::Proc::IDataVideo> TestVideoDecoder::DecodeFrame(
    const boost::intrusive_ptr<IDataPacket>& packet) {
    ProcessPacket(packet);
    return PopOutput();
}

boost::rational<int64_t> TestVideoDecoder::GetFrameRate() {
    // Without a format the rate is 0/1; the denominator must be nonzero because boost::rational
    // throws on zero.
    return m_formatCodec ? m_formatCodec->GetFrameRate() : boost::rational<int64_t>(0, 1);
}

std::string Description(const boost::exception& e) {
    const std::string* description = boost::get_error_info<Quorlen::TagDescription>(e);
    return description ? *description : "<none>";
}

// Keeps the recorded order of the calls. A call is added once even if several prefixes fit: with
// "Process" and "ProcessInput", the break stops "ProcessInput" from being listed twice.
std::vector<std::string> CallsStartingWith(const FakeTransform& fake,
                                           const std::vector<std::string>& prefixes) {
    std::vector<std::string> result;
    for (const std::string& call : fake.calls()) {
        for (const std::string& prefix : prefixes) {
            if (call.rfind(prefix, 0) == 0) {
                result.push_back(call);
                break;
            }
        }
    }
    return result;
}

// The hook must be set before Open so that it is in place when the decoder gets its transform, and
// last() is read after Open to pick up that instance.
OpenedAudio::OpenedAudio(std::function<void(FakeTransform&)> configure) {
    fake.SetConfigure(std::move(configure));
    decoder.Open(AacFormat());
    transform = fake.last();
    transform->ClearCalls();
}

std::vector<std::string> OpenedAudio::InputsAndMessages() const {
    return CallsStartingWith(*transform.Get(), {"ProcessInput", "ProcessMessage"});
}

size_t OpenedAudio::InputCount() const {
    return CallsStartingWith(*transform.Get(), {"ProcessInput"}).size();
}

}  // namespace DriverTest
