// Helpers for the decoder transform tests: a libavformat demuxer for the fixtures, input media
// types built the way the wrapper builds them, a Media Foundation client that drives a transform
// through its IMFTransform calls (enumeration, activation, types, streaming messages, input and
// output, stream changes, drain), and the plain libavcodec decode of the same packets that the
// outputs are compared with (checksums of pixels and PCM, times, counts).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "Platform/Extensions.h"

namespace TransformTests {

inline constexpr int64_t kNoTime = INT64_MIN;

// The fixture of the transform tests: Media Foundation started for each test and shut down after.
class MediaFoundationTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override { EXPECT_EQ(MFShutdown(), S_OK); }
};

std::string FixturePath(const std::string& name);

struct Packet {
    std::vector<uint8_t> data;
    int64_t time = kNoTime;  // 100 ns
    int64_t duration = kNoTime;
    bool key = false;
};

// One elementary stream of a fixture, demuxed whole.
struct Stream {
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&&) = delete;
    ~Stream();

    AVCodecParameters* parameters = nullptr;
    AVRational frameRate = {0, 1};
    bool declareFieldOrder = true;  // MF_MT_INTERLACE_MODE from the container's field order
    std::vector<Packet> packets;
};

// The best stream of the type; for H.264/H.265 with annexB, packets and extradata pass through
// the mp4-to-Annex-B filter as the host's bit-stream filter does. Fails the test on errors.
Stream Demux(const std::string& fixture, AVMediaType type, bool annexB = false);

// The input media type the wrapper gives the transform for the stream.
Microsoft::WRL::ComPtr<IMFMediaType> MakeInputType(const Stream& stream);
GUID SubtypeOf(AVCodecID codec);

// The decoder class registered for the stream's input type, as MFTEnumEx finds it.
Microsoft::WRL::ComPtr<IMFActivate> FindDecoder(const Stream& stream);
// The class's transform (ActivateObject); empty, and a test failure, when there is none.
Microsoft::WRL::ComPtr<IMFTransform> ActivateTransform(IMFActivate* activate);

struct Output {
    int64_t time = kNoTime;
    int64_t duration = kNoTime;
    bool cleanPoint = false;
    bool discontinuity = false;
    bool interlaced = false;
    bool bottomFieldFirst = false;
    bool repeatFirstField = false;
    UINT32 inputSamples = 0;  // PLATFORM_MFSampleExtension_InputSampleCount; 0 when absent
    GUID subtype = GUID_NULL;
    int width = 0;
    int height = 0;
    std::string frameChecksum;   // of the referenced AVFrame (provided video samples only)
    std::string layoutChecksum;  // of the bytes in the output type's layout
    std::vector<uint8_t> pcm;    // audio
};

struct ClientOptions {
    int threads = 1;                  // CODECAPI_AVDecNumWorkerThreads
    bool callerSamples = false;       // PLATFORM_MFT_WRITE_TO_CALLER_SAMPLES
    DWORD outputBufferSize = 0;       // caller's buffer size; 0: MFT_OUTPUT_STREAM_INFO::cbSize
    bool feedExtradataFirst = false;  // as the video decoder does right after opening
    bool preferPcm16 = false;         // audio: take the second available type
    bool foreignSamples = false;      // input and caller's output samples are ForeignSample
    bool foreignBuffers = false;      // and their buffers ForeignBuffer
    bool splitInput = false;          // each input packet of two bytes or more in two buffers
};

// Drives one transform the way a Media Foundation client does. Failures are gtest failures.
class Client {
  public:
    Client(Microsoft::WRL::ComPtr<IMFTransform> transform, ClientOptions options);
    ~Client();

    // GetAttributes (settings), SetInputType, output type negotiation, stream info, input
    // status, BEGIN_STREAMING and START_OF_STREAM.
    void Start(IMFMediaType* inputType, const std::vector<uint8_t>& extradata = {});
    // The input sample Feed gives the transform for the packet (its buffers as the options say,
    // its time, duration and clean point).
    Microsoft::WRL::ComPtr<IMFSample> InputSample(const Packet& packet) const;
    // ProcessInput, then ProcessOutput until MF_E_TRANSFORM_NEED_MORE_INPUT.
    void Feed(const Packet& packet);
    // END_OF_STREAM, DRAIN, every remaining output.
    void Drain();
    void Flush();
    void Stop();

    IMFTransform* transform() const { return m_transform.Get(); }
    const std::vector<Output>& outputs() const { return m_outputs; }
    std::vector<Output> TakeOutputs();
    // (width, height) of each output type taken after a stream change.
    const std::vector<std::pair<int, int>>& streamChanges() const { return m_streamChanges; }
    void PullOutputs();

  private:
    void NegotiateOutput();
    Microsoft::WRL::ComPtr<IMFSample> NewSample() const;
    Microsoft::WRL::ComPtr<IMFMediaBuffer> NewBuffer(DWORD maxLength) const;
    void Record(IMFSample* sample);

    Microsoft::WRL::ComPtr<IMFTransform> m_transform;
    ClientOptions m_options;
    bool m_video = false;
    bool m_provides = false;
    GUID m_subtype = GUID_NULL;
    int m_width = 0;
    int m_height = 0;
    Microsoft::WRL::ComPtr<IMFSample> m_outputSample;
    std::vector<Output> m_outputs;
    std::vector<std::pair<int, int>> m_streamChanges;
};

// The transform registered for the stream (FindDecoder, ActivateTransform) and a client that
// started it with the stream's input type; no client, and a test failure, when there is no
// transform.
struct StartedTransform {
    Microsoft::WRL::ComPtr<IMFActivate> activate;
    std::unique_ptr<Client> client;
};
StartedTransform StartTransform(const Stream& stream, ClientOptions options);

// libavcodec decoding the stream's packets directly, with the same thread count; each output
// in the form the transform gives (layout of `subtype` for video, interleaved float or s16 PCM
// for audio). `first` skips the packets before it; `layout` replaces the preferred video
// subtype.
std::vector<Output> ReferenceDecode(const Stream& stream, int threads, bool pcm16 = false,
                                    size_t first = 0, GUID layout = GUID_NULL);

// Expects the same outputs: count, checksums, times and, where asked, durations.
void ExpectSameOutputs(const std::vector<Output>& actual, const std::vector<Output>& expected,
                       const std::string& what, bool compareFrameChecksums);

std::string Md5(const uint8_t* data, size_t size);
// Checksum of the visible picture of a frame in its own pixel format.
std::string FrameChecksum(const AVFrame& frame);
// The picture in the layout of an output subtype (I420, NV12 or P010), written by the tests'
// own simple converter.
std::vector<uint8_t> ToLayout(const AVFrame& frame, REFGUID subtype);

}  // namespace TransformTests
