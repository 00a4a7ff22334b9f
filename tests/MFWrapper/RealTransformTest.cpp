// The wrapper against the platform's real libavcodec decoders: the decoder table finds them, the
// codec helpers' media types open them, and the converters turn their output into host data.
// Video is decoded twice, with provided samples (taken by reference) and written into the
// caller's samples (copied), and both must give the same pictures.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MFWrapper/DecoderTable.h"
#include "MFWrapper/FormatHelperCodec.h"
#include "MFWrapper/MFSample2Audio.h"
#include "MFWrapper/MFSample2Video.h"
#include "MFWrapper/MFStartuper.h"
#include "MFWrapper/MediaBufferWriter.h"
#include "Platform/Extensions.h"
#include "Platform/Transforms/FrameBuffer.h"
#include "Quorlen/Conf/FormatCodecAudioFF.h"
#include "Quorlen/Conf/FormatCodecVideoFF.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

using boost::intrusive_ptr;
using Microsoft::WRL::ComPtr;
using Quorlen::Proc::IDataAudio;
using Quorlen::Proc::IDataVideo;
using Quorlen::Proc::MediaFoundation::FormatHelperCodec;
using Quorlen::Proc::MediaFoundation::MediaBufferWriter;
using Quorlen::Proc::MediaFoundation::MFMediaType;
using Quorlen::Proc::MediaFoundation::MFStartuper;
namespace MF2FF = Quorlen::Proc::MediaFoundation::MF2FF;

// The packets of the first stream of a kind in a fixture file.
class Demuxer {
  public:
    // Opens the fixture and picks one stream. Failures throw, so a test with a missing fixture
    // stops here and does not run on without packets.
    Demuxer(const std::string& name, AVMediaType kind) {
        const std::string path = std::string(QUORLEN_FIXTURES_DIR) + "/media/" + name;
        // The order matters: probing needs the context that opening allocates, and the short
        // circuit skips it when opening failed.
        if (avformat_open_input(&m_context, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(m_context, nullptr) < 0) {
            throw std::runtime_error("cannot open " + path);
        }
        // A negative result is an error code, so the check below also covers a file without a
        // stream of this kind.
        m_stream = av_find_best_stream(m_context, kind, -1, -1, nullptr, 0);
        if (m_stream < 0) {
            throw std::runtime_error("no stream in " + path);
        }
    }
    ~Demuxer() { avformat_close_input(&m_context); }

    // Borrowed from the context: the stream and its codecpar are gone once the Demuxer is
    // destroyed.
    AVStream* stream() const { return m_context->streams[m_stream]; }
    // The demuxer's own name, which can be a comma-separated list such as "matroska,webm" for an
    // mkv file.
    std::string container() const { return m_context->iformat->name; }

    // Calls each with the packet's payload and its time in 100-nanosecond units.
    void ForEachPacket(const std::function<void(const AVPacket&, int64_t)>& each) {
        // One packet serves the whole loop and is unreferenced after each call, so the callee must
        // not keep it. Reading also uses the file up: a second ForEachPacket would find no
        // packets, which is why each decode opens its own Demuxer.
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(m_context, packet) >= 0) {
            if (packet->stream_index == m_stream) {
                // With a time base of 1/1000, a pts of 40 becomes 40 * 10000000 / 1000 = 400000. A
                // missing pts is passed on unscaled so that the callee can still recognise it.
                const int64_t time =
                    packet->pts == AV_NOPTS_VALUE
                        ? AV_NOPTS_VALUE
                        : av_rescale_q(packet->pts, stream()->time_base, {1, 10000000});
                each(*packet, time);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }

  private:
    AVFormatContext* m_context = nullptr;
    int m_stream = -1;
};

// Opens the table's decoder of the format's codec with the helper's media types, feeds it the
// packets, and hands every output sample to `output`; `typeSet` sees every output type set.
class Session {
  public:
    // Leaves the transform with its input type set but no output type; Run sets that. The checks
    // are EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    Session(const intrusive_ptr<Quorlen::Conf::IFormatCodec>& format, bool writeToCaller)
        : m_format(format), m_helper(FormatHelperCodec::Create(format->GetCodecID())) {
        const auto info = MF2FF::GetDecoderInfo(format->GetCodecID(), format->GetContainerName());
        m_activate = info.GetActivateObject();
        EXPECT_EQ(m_activate->ActivateObject(IID_PPV_ARGS(m_transform.GetAddressOf())), S_OK);
        if (writeToCaller) {
            ComPtr<IMFAttributes> attributes;
            EXPECT_EQ(m_transform->GetAttributes(attributes.GetAddressOf()), S_OK);
            // Asked for before any media type is set. SetOutput does not rely on this request: it
            // reads from the stream info who supplies the samples.
            attributes->SetUINT32(PLATFORM_MFT_WRITE_TO_CALLER_SAMPLES, 1);
        }
        EXPECT_EQ(m_transform->SetInputType(0, m_helper->GetDecoderInputMediaType(format), 0),
                  S_OK);
    }
    // Runs before the members release their pointers, so the activation object is still there to
    // shut the transform down.
    ~Session() { m_activate->ShutdownObject(); }

    // Sets the output type first, so typeSet has run before the first output call and can build
    // the converter that output uses.
    void Run(Demuxer& demuxer, const std::function<void(const MFMediaType&)>& typeSet,
             const std::function<void(IMFSample*)>& output) {
        SetOutput(typeSet);
        m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
        m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
        // A failed ASSERT in this lambda leaves only the lambda: the failure is recorded and the
        // loop goes on with the next packet.
        demuxer.ForEachPacket([&](const AVPacket& packet, int64_t time) {
            ComPtr<IMFSample> input;
            ASSERT_EQ(MFCreateSample(input.GetAddressOf()), S_OK);
            MediaBufferWriter(input.Get()).Write(packet.data, static_cast<size_t>(packet.size));
            // A packet without a time leaves the sample without one, rather than storing the
            // marker value as if it were a time.
            if (time != AV_NOPTS_VALUE) {
                input->SetSampleTime(time);
            }
            // Pull empties the transform after each input, since a transform with output waiting
            // may refuse the next ProcessInput.
            ASSERT_EQ(m_transform->ProcessInput(0, input.Get(), 0), S_OK);
            Pull(typeSet, output);
        });
        // A decoder may hold pictures back for reordering. Draining makes it release them, and the
        // last Pull collects them; without both, the picture counts could fall short.
        m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
        Pull(typeSet, output);
    }

  private:
    // Used at the start and again at each stream change. typeSet is called only once the transform
    // has accepted the type, so a converter is never built for a refused one.
    void SetOutput(const std::function<void(const MFMediaType&)>& typeSet) {
        const MFMediaType type = m_helper->GetDecoderOutputMediaType(m_format, m_transform.Get());
        ASSERT_EQ(m_transform->SetOutputType(0, type, 0), S_OK);
        typeSet(type);
        MFT_OUTPUT_STREAM_INFO info{};
        ASSERT_EQ(m_transform->GetOutputStreamInfo(0, &info), S_OK);
        // Read anew for each output type, because Pull chooses both what it passes in and how it
        // takes the result by this flag.
        m_provides = (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
        // Dropped first, so that a sample sized for the previous type is not used again. It stays
        // null when the transform provides samples, and Pull tests for that.
        m_callerSample.Reset();
        if (!m_provides) {
            ASSERT_EQ(MFCreateSample(m_callerSample.GetAddressOf()), S_OK);
            MediaBufferWriter(m_callerSample.Get()).SetSize(info.cbSize, false);
        }
    }

    // Takes output until the transform asks for more input, which is the normal way out.
    void Pull(const std::function<void(const MFMediaType&)>& typeSet,
              const std::function<void(IMFSample*)>& output) {
        // Bounds the loop so that a misbehaving transform fails the test instead of hanging it. A
        // stream change uses up a round too.
        for (int guard = 0; guard < 1000; ++guard) {
            // The same sample receives every output, so its length is cleared of what the previous
            // picture left. An output callback must therefore take what it needs before it
            // returns.
            if (m_callerSample) {
                ComPtr<IMFMediaBuffer> buffer;
                m_callerSample->GetBufferByIndex(0, buffer.GetAddressOf());
                buffer->SetCurrentLength(0);
            }
            MFT_OUTPUT_DATA_BUFFER data{0, m_provides ? nullptr : m_callerSample.Get(), 0, nullptr};
            DWORD status = 0;
            const HRESULT hr = m_transform->ProcessOutput(0, 1, &data, &status);
            if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) {
                return;
            }
            // This result carries no sample: the new output type has to be set before
            // ProcessOutput is tried again.
            if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
                SetOutput(typeSet);
                continue;
            }
            ASSERT_EQ(hr, S_OK);
            ComPtr<IMFSample> sample;
            if (m_provides) {
                // ProcessOutput hands over a reference with a provided sample. Attach adopts it;
                // an assignment would add another and leak the first. The caller's sample below is
                // assigned, as the member keeps its own reference.
                sample.Attach(data.pSample);
            } else {
                sample = m_callerSample;
            }
            output(sample.Get());
        }
        FAIL() << "the transform never asked for more input";
    }

    intrusive_ptr<Quorlen::Conf::IFormatCodec> m_format;
    intrusive_ptr<FormatHelperCodec> m_helper;
    ComPtr<IMFActivate> m_activate;
    ComPtr<IMFTransform> m_transform;
    ComPtr<IMFSample> m_callerSample;
    bool m_provides = false;
};

// FNV-1a over the visible bytes of every plane.
uint64_t Hash(const IDataVideo& frame) {
    // Needed for the chroma height: 144 rows at 4:2:0 give 72, and an odd 145 rounds up to 73.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(frame.GetPixelFormat());
    uint64_t hash = 1469598103934665603ull;
    for (int p = 0; p < frame.GetPlaneCount(); ++p) {
        // Bytes that belong to the picture, not the stride: padding may differ between a
        // referenced and a copied picture and must not affect the hash. A 176-pixel YUV420P row
        // counts 176 bytes in plane 0 and 88 in the others.
        const int rowBytes = av_image_get_linesize(frame.GetPixelFormat(), frame.GetWidth(), p);
        const int rows = p == 0 ? frame.GetHeight()
                                : AV_CEIL_RSHIFT(frame.GetHeight(), descriptor->log2_chroma_h);
        for (int row = 0; row < rows; ++row) {
            const uint8_t* line = frame.GetData(p) + row * frame.GetStride(p);
            for (int x = 0; x < rowBytes; ++x) {
                // Unsigned overflow wraps, as the hash intends. Each byte is mixed in before the
                // multiplication, so the order of bytes counts as well as their values.
                hash = (hash ^ line[x]) * 1099511628211ull;
            }
        }
    }
    return hash;
}

class RealTransform : public ::testing::Test {
  protected:
    void SetUp() override { MF2FF::RegisterDecoders({}, {}); }
    // Constructed with the fixture, before SetUp registers the decoders, and destroyed after the
    // test body's sessions and converters.
    MFStartuper m_startuper;
};

TEST_F(RealTransform, TheTableOffersThePlatformsDecoders) {
    const auto video = MF2FF::GetDecoderIdList(Quorlen::Proc::MediaType::Video);
    const auto audio = MF2FF::GetDecoderIdList(Quorlen::Proc::MediaType::Audio);
    for (const char* id : {"h264", "hevc"}) {
        EXPECT_NE(std::find(video.begin(), video.end(), id), video.end()) << id;
    }
    for (const char* id : {"aac", "mp3"}) {
        EXPECT_NE(std::find(audio.begin(), audio.end(), id), audio.end()) << id;
    }
    EXPECT_TRUE(MF2FF::ADTSDecoderRegistered());
}

TEST_F(RealTransform, H264PicturesByReferenceEqualThoseWrittenIntoTheCallersSamples) {
    std::vector<uint64_t> hashes[2];
    // The flag is also the index into hashes: 0 holds the pictures by reference, 1 the copied
    // ones.
    for (const bool writeToCaller : {false, true}) {
        Demuxer demuxer("h264.h264", AVMEDIA_TYPE_VIDEO);
        auto format = Quorlen::Conf::FormatCodecVideoFF::Create(
            demuxer.stream()->codecpar, demuxer.container(), demuxer.stream()->avg_frame_rate);
        Session session(format, writeToCaller);
        std::unique_ptr<MF2FF::MFSample2Video> converter;
        int byReference = 0;
        session.Run(
            demuxer,
            [&](const MFMediaType& type) {
                converter = MF2FF::MFSample2Video::Create(format, type);
            },
            [&](IMFSample* sample) {
                const auto frame = converter->Convert(sample);
                ASSERT_TRUE(frame);
                EXPECT_EQ(frame->GetWidth(), 176);
                EXPECT_EQ(frame->GetHeight(), 144);
                EXPECT_EQ(frame->GetPixelFormat(), AV_PIX_FMT_YUV420P);
                ComPtr<IMFMediaBuffer> buffer;
                sample->GetBufferByIndex(0, buffer.GetAddressOf());
                ComPtr<IPlatformFrameBuffer> picture;
                // Only a buffer that wraps a decoder's frame answers to this interface. The
                // converted picture must then start at that frame's own address.
                if (SUCCEEDED(buffer.As(&picture))) {
                    EXPECT_EQ(frame->GetData(0), picture->GetFrame()->data[0]) << "not copied";
                    ++byReference;
                }
                hashes[writeToCaller].push_back(Hash(*frame));
            });
        // All or none: each provided sample must expose its frame, and no caller's sample may.
        EXPECT_EQ(byReference, writeToCaller ? 0 : static_cast<int>(hashes[writeToCaller].size()));
    }
    // The count guards the comparison below, which two empty runs would also pass.
    EXPECT_EQ(hashes[0].size(), 50u);
    EXPECT_EQ(hashes[0], hashes[1]);
}

TEST_F(RealTransform, TenBitPicturesComeOutAsP010) {
    Demuxer demuxer("hevc_10bit.mkv", AVMEDIA_TYPE_VIDEO);
    auto format = Quorlen::Conf::FormatCodecVideoFF::Create(
        demuxer.stream()->codecpar, demuxer.container(), demuxer.stream()->avg_frame_rate);
    Session session(format, false);
    std::unique_ptr<MF2FF::MFSample2Video> converter;
    int frames = 0;
    session.Run(
        demuxer,
        [&](const MFMediaType& type) { converter = MF2FF::MFSample2Video::Create(format, type); },
        [&](IMFSample* sample) {
            const auto frame = converter->Convert(sample);
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->GetPixelFormat(), AV_PIX_FMT_P010LE);
            ComPtr<IMFMediaBuffer> buffer;
            sample->GetBufferByIndex(0, buffer.GetAddressOf());
            ComPtr<IPlatformFrameBuffer> picture;
            ASSERT_TRUE(SUCCEEDED(buffer.As(&picture)));
            // P010 keeps the ten bits at the top of each 16-bit word.
            const AVFrame* decoded = picture->GetFrame();
            // linesize is in bytes, so row 5 is reached before the cast to 16-bit samples. A row
            // other than the first lets a wrong stride show.
            const auto* planar =
                reinterpret_cast<const uint16_t*>(decoded->data[0] + 5 * decoded->linesize[0]);
            const auto* packed =
                reinterpret_cast<const uint16_t*>(frame->GetData(0) + 5 * frame->GetStride(0));
            // The decoder's frame has the ten bits at the bottom of the word, so 1023 must come
            // out as 1023 * 64 = 65472.
            EXPECT_EQ(packed[7], static_cast<uint16_t>(planar[7] << 6));
            ++frames;
        });
    // Counted at the end of the callback, so a picture that failed an ASSERT there is missing
    // here.
    EXPECT_EQ(frames, 50);
}

TEST_F(RealTransform, AdtsAacDecodesIntoFloatBlocksOnAContinuousTimeLine) {
    Demuxer demuxer("aac_stereo.aac", AVMEDIA_TYPE_AUDIO);
    auto format =
        Quorlen::Conf::FormatCodecAudioFF::Create(demuxer.stream()->codecpar, demuxer.container());
    Session session(format, false);
    std::unique_ptr<MF2FF::MFSample2Audio> converter;
    std::vector<intrusive_ptr<IDataAudio>> blocks;
    session.Run(
        demuxer,
        [&](const MFMediaType& type) { converter = MF2FF::MFSample2Audio::Create(format, type); },
        [&](IMFSample* sample) {
            auto block = converter->Convert(sample);
            ASSERT_TRUE(block);
            blocks.push_back(block);
        });
    ASSERT_GT(blocks.size(), 80u);
    int64_t samples = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i]->GetSampleRate(), 44100);
        EXPECT_EQ(blocks[i]->GetSampleFormat(), AV_SAMPLE_FMT_FLT);
        EXPECT_EQ(blocks[i]->GetChannelLayout(), AV_CH_LAYOUT_STEREO);
        EXPECT_EQ(blocks[i]->GetSampleCount(), 1024) << "block " << i;
        if (i > 0) {
            // Times are in microseconds: 1024 samples at 44100 Hz last 23219.95, which the integer
            // division cuts to 23219. The tolerance of 1 also admits a step rounded to 23220.
            EXPECT_NEAR(blocks[i]->GetTime() - blocks[i - 1]->GetTime(), 1024 * 1000000 / 44100, 1)
                << "block " << i;
        }
        samples += blocks[i]->GetSampleCount();
    }
    // Two seconds less one block is 87176 samples. At 1024 a block that takes 86 blocks, so this
    // is stricter than the count checked above.
    EXPECT_GE(samples, 2 * 44100 - 1024);
}

}  // namespace
