// Doubles for the transform driver's tests: a fake transform that is the only decoder of one
// codec while it lives, format descriptions, output media types the fake offers, packets, and
// minimal audio and video decoders derived from the driver, with a peer that reaches its state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/exception/exception.hpp>
#include <boost/intrusive_ptr.hpp>

#include "FakeTransform.h"
#include "HiddenDecoders.h"
#include "MFWrapper/MFSample2Audio.h"
#include "MFWrapper/MFSample2Video.h"
#include "MFWrapper/MFStartuper.h"
#include "Proc/Codecs/MediaFoundation/DecoderBase.h"
#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"
#include "Quorlen/Proc/IDataPacket.h"

namespace Quorlen::Proc::Codec::MediaFoundation {

using AudioDriver = DecoderBase<::Quorlen::Proc::MediaFoundation::MF2FF::MFSample2Audio>;
using VideoDriver = DecoderBase<::Quorlen::Proc::MediaFoundation::MF2FF::MFSample2Video>;

// Reaches the driver's state and its private steps.
struct DecoderBaseTestPeer {
    template <class D>
    static Microsoft::WRL::ComPtr<IMFTransform> Transform(D& d) {
        return d.m_transform;
    }
    template <class D>
    static Microsoft::WRL::ComPtr<IMFActivate> Activate(D& d) {
        return d.m_activate;
    }
    template <class D>
    static auto& Format(D& d) {
        return d.m_formatCodec;
    }
    template <class D>
    static auto& Output(D& d) {
        return d.m_output;
    }
    template <class D>
    static auto& Kept(D& d) {
        return d.m_GOPNotDecoded;
    }
    template <class D>
    static Microsoft::WRL::ComPtr<IMFSample> OutputSample(D& d) {
        return d.m_outputSample;
    }
    template <class D>
    static Microsoft::WRL::ComPtr<IMFMediaBuffer> OutputBuffer(D& d) {
        return d.m_outputBuffer;
    }
    template <class D>
    static bool Streaming(D& d) {
        return d.m_streaming;
    }
    template <class D>
    static bool Draining(D& d) {
        return d.m_draining;
    }
    template <class D>
    static bool Hung(D& d) {
        return d.m_hung;
    }
    template <class D>
    static bool ProvidesSamples(D& d) {
        return d.m_providesSamples;
    }
    template <class D>
    static void SetRetryLimit(D& d, std::chrono::nanoseconds limit) {
        d.m_outputRetryLimit = limit;
    }
    template <class D>
    static auto Durations(D& d) {
        return std::vector<std::chrono::nanoseconds>{Core::ToNanoseconds(d.m_comProcessInput),
                                                     Core::ToNanoseconds(d.m_comProcessOutput),
                                                     Core::ToNanoseconds(d.m_sampleCreate)};
    }
    template <class D>
    static std::chrono::nanoseconds Elapsed(D& d) {
        return Core::ToNanoseconds(d.m_lap.Elapsed());
    }
    template <class D>
    static HRESULT ProcessOutput(D& d) {
        return d.ProcessOutput();
    }
    template <class D>
    static void ProcessSample(D& d, const boost::intrusive_ptr<IBlob>& data, int64_t time,
                              int64_t duration, int flags) {
        d.ProcessSample(data, time, duration, flags);
    }
    template <class D>
    static void StartStream(D& d) {
        d.StartStream();
    }
    template <class D>
    static void StopStream(D& d) {
        d.StopStream();
    }
    template <class D>
    static void Drain(D& d) {
        d.Drain();
    }
};

}  // namespace Quorlen::Proc::Codec::MediaFoundation

namespace DriverTest {

using Microsoft::WRL::ComPtr;
using Quorlen::Proc::Codec::MediaFoundation::AudioDriver;
using Quorlen::Proc::Codec::MediaFoundation::DecoderBaseTestPeer;
using Quorlen::Proc::Codec::MediaFoundation::VideoDriver;
using TestSupport::FakeOutput;
using TestSupport::FakeTransform;
using Peer = DecoderBaseTestPeer;

// The fake as the only decoder of one codec: every other transform that takes the codec's
// subtype is unregistered while this lives and registered again afterwards.
class ExclusiveFake {
  public:
    enum class Codec { Aac, H264, H265 };
    explicit ExclusiveFake(Codec codec);
    ~ExclusiveFake();
    ExclusiveFake(const ExclusiveFake&) = delete;
    ExclusiveFake& operator=(const ExclusiveFake&) = delete;

    TestSupport::FakeTransformRegistration& registration() { return *m_registration; }
    // Scripts every new instance: the codec's output type, then `configure`.
    void SetConfigure(std::function<void(FakeTransform&)> configure);
    // The instance the driver created last.
    ComPtr<FakeTransform> last() const { return m_registration->last(); }

  private:
    Codec m_codec;
    Quorlen::Proc::MediaFoundation::MFStartuper m_startuper;
    std::unique_ptr<TestSupport::HiddenDecoders> m_hidden;
    std::unique_ptr<TestSupport::FakeTransformRegistration> m_registration;
};

// 48 kHz stereo AAC, with the given extradata (none when empty).
boost::intrusive_ptr<Quorlen::Conf::IFormatCodecAudio> AacFormat(
    const std::vector<uint8_t>& extraData = {0x11, 0x90});
// 16x16 H.264 or H.265 at 25 frames per second.
boost::intrusive_ptr<Quorlen::Conf::IFormatCodecVideo> VideoFormat(const std::string& codecId);

// The output types the fake offers: 32-bit float at the given rate and channel count, or NV12
// of the given size.
ComPtr<IMFMediaType> FloatAudioType(UINT32 rate = 48000, UINT32 channels = 2);
ComPtr<IMFMediaType> Nv12Type(UINT32 width = 16, UINT32 height = 16);
// Bytes of one NV12 picture.
inline size_t Nv12Size(UINT32 width = 16, UINT32 height = 16) {
    return width * height * 3 / 2;
}

// A packet holding `payload` (no payload when empty), times in microseconds.
boost::intrusive_ptr<Quorlen::Proc::IDataPacket> Packet(const std::vector<uint8_t>& payload,
                                                        int64_t time, int64_t duration = 1000,
                                                        bool key = true,
                                                        bool discontinuity = false);
// `frames` stereo float sample frames whose bytes carry `marker`.
std::vector<uint8_t> AudioPayload(size_t frames, uint8_t marker = 1);

// A minimal audio decoder: Decode is ProcessPacket then PopOutput.
class TestAudioDecoder : public AudioDriver {
  public:
    bool parsedFormatValid = true;
    std::function<void(IMFTransform*)> configure;
    std::function<void()> inputTimeHook;

    void UpdateFormatCodec(const boost::intrusive_ptr<FormatT>& format) override;
    boost::intrusive_ptr<DataT> Decode(
        const boost::intrusive_ptr<Quorlen::Proc::IDataPacket>& packet) override;
    bool IsParsedFormatValid() override { return parsedFormatValid; }
    void ConfigureTransform(IMFTransform* transform,
                            const boost::intrusive_ptr<FormatT>& format) override;
    int64_t GetInputTime(const boost::intrusive_ptr<Quorlen::Proc::IDataPacket>& packet) override;

    using AudioDriver::PopOutput;
    using AudioDriver::ProcessPacket;
    using AudioDriver::PushOutput;
};

// A minimal video decoder: DecodeFrame is ProcessPacket then PopOutput.
class TestVideoDecoder : public VideoDriver {
  public:
    void UpdateFormatCodec(const boost::intrusive_ptr<FormatT>& format) override;
    boost::intrusive_ptr<Quorlen::Proc::IDataVideo> DecodeFrame(
        const boost::intrusive_ptr<Quorlen::Proc::IDataPacket>& packet) override;
    boost::rational<int64_t> GetFrameRate() override;
    bool IsParsedFormatValid() override { return true; }

    using VideoDriver::PopOutput;
    using VideoDriver::ProcessPacket;
};

// The description an exception carries; "<none>" without one.
std::string Description(const boost::exception& e);

// The calls of the fake that match one of the given prefixes, in order.
std::vector<std::string> CallsStartingWith(const FakeTransform& fake,
                                           const std::vector<std::string>& prefixes);

// An audio decoder opened over the exclusive AAC fake (scripted by `configure`), with the calls
// of opening forgotten.
struct OpenedAudio {
    ExclusiveFake fake{ExclusiveFake::Codec::Aac};
    TestAudioDecoder decoder;
    ComPtr<FakeTransform> transform;

    explicit OpenedAudio(std::function<void(FakeTransform&)> configure = {});
    // The transform's ProcessInput and ProcessMessage calls since opening.
    std::vector<std::string> InputsAndMessages() const;
    size_t InputCount() const;
};

}  // namespace DriverTest
