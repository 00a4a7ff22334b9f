// The creation functions: which raw streams get the host's bit-stream filter and in which form,
// which video streams go to the grid wrapper, and what happens to the decoder when building
// fails. The filter choice is driven with scripted decoders (BuildStreamAudio/BuildStreamVideo),
// so nothing is decoded; the filter shows itself in the visitor walk ("FilterBitStream: ...")
// and in what the decoder is opened with and given.
#include "Plugin/CreateStream.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>

#include "MFWrapper/DecoderTable.h"
#include "MFWrapper/MFStartuper.h"
#include "Proc/Codecs/CodecBase/DecoderCreatorsDefault.h"
#include "Proc/Codecs/CodecBase/StreamDecoderVideo.h"
#include "Proc/Errors/Errors.h"
#include "Quorlen/Conf/FormatCodecAudioFF.h"
#include "Quorlen/Conf/FormatCodecVideoFF.h"
#include "Quorlen/Proc/BlobFF.h"
#include "Quorlen/Proc/DecoderGridVideo.h"
#include "Quorlen/Proc/FilterBitStream.h"
#include "Quorlen/Proc/IDecoderCreator.h"
#include "Quorlen/Proc/IEffectFactory.h"
#include "Quorlen/Proc/ImplNames.h"
#include "Quorlen/Proc/Visitors.h"
#include "Quorlen/RefCount.h"
#include "ScriptedDecoder.h"
#include "ScriptedRawStream.h"

namespace {

using namespace Quorlen;
using namespace Quorlen::Proc;
using namespace Quorlen::Test;
using ::testing::ElementsAre;
using ::testing::StartsWith;
namespace MF2FF = Quorlen::Proc::MediaFoundation::MF2FF;

using AudioDecoderPtr = std::unique_ptr<Codec::DecoderInternal<IStreamAudio>>;
using VideoDecoderPtr = std::unique_ptr<Codec::DecoderInternalVideo>;
using Bytes = std::vector<uint8_t>;

// Handed to the scripted streams as their length; no check in these tests depends on the value.
constexpr int64_t DURATION = 10000000;

// AudioSpecificConfig: audioObjectType 2 (AAC LC), samplingFrequencyIndex 4 (44100),
// channelConfiguration 2.
const Bytes kAudioSpecificConfig = {0x12, 0x10};

// avcC: configurationVersion 1, AVCProfileIndication 66, profile_compatibility 0xC0,
// AVCLevelIndication 10, lengthSizeMinusOne 3, one SPS (64x64, POC type 0, one reference frame)
// and one PPS (CAVLC, deblocking control present).
const Bytes kAvcC = {0x01, 0x42, 0xC0, 0x0A, 0xFF, 0xE1, 0x00, 0x07, 0x67, 0x42, 0xC0,
                     0x0A, 0xF4, 0x21, 0x32, 0x01, 0x00, 0x04, 0x68, 0xCE, 0x3C, 0x80};
// The same parameter sets with start codes.
const Bytes kAnnexBParameterSets = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x0A, 0xF4, 0x21,
                                    0x32, 0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x3C, 0x80};

// The callers pass file-level constants, so the source bytes outlive any format that holds the
// blob.
boost::intrusive_ptr<IBlob> Blob(const Bytes& bytes) {
    return BlobFF::Create(bytes.data(), bytes.size());
}

// A null blob and a blob of size zero both give an empty vector, so a comparison with Bytes{}
// accepts either form of "no extra data". The early return also keeps GetData() from being called
// in both cases.
Bytes BytesOf(const boost::intrusive_ptr<IBlob>& blob) {
    if (!blob || blob->GetSize() == 0) {
        return {};
    }
    return Bytes(blob->GetData(), blob->GetData() + blob->GetSize());
}

// Only the two AAC variants get extra data; MP3 and AC-3 formats carry none. The rate and channel
// count set here agree with kAudioSpecificConfig, so change them together.
boost::intrusive_ptr<Conf::IFormatCodecAudio> AudioFormat(const std::string& codecId) {
    auto format = Conf::FormatCodecAudioFF::Create();
    format->SetCodecID(codecId);
    format->SetSampleRate(44100);
    format->SetChannelCount(2);
    if (codecId == Conf::IFormatCodecAudio::CODEC_ID_AAC ||
        codecId == Conf::IFormatCodecAudio::CODEC_ID_AAC_LATM) {
        format->SetExtraData(Blob(kAudioSpecificConfig));
    }
    return format;
}

// Only H.264 gets extra data, an avcC whose SPS matches the 64x64 size set here. H.265 and the
// other codecs go without, which is why just the H.264 case can check converted parameter sets.
boost::intrusive_ptr<Conf::IFormatCodecVideo> VideoFormat(const std::string& codecId) {
    auto format = Conf::FormatCodecVideoFF::Create();
    format->SetCodecID(codecId);
    format->SetFrameRate({25, 1});
    format->SetWidth(64);
    format->SetHeight(64);
    format->SetPixelFormat(AV_PIX_FMT_YUV420P);
    if (codecId == Conf::IFormatCodecVideo::CODEC_ID_H264) {
        format->SetExtraData(Blob(kAvcC));
    }
    return format;
}

// Runs the info visitor through a chain of streams and returns what they pushed, outermost first.
// The tests rely on that order: front() is the decoding stream and back() is the raw stream at the
// bottom.
std::vector<std::string> InfoWalk(IStream& stream) {
    Visitors::InfoCollector info;
    stream.Accept(info);
    return info.m_list;
}

bool HasFilter(const std::vector<std::string>& walk) {
    for (const std::string& entry : walk) {
        // rfind with start position 0 can match only at the very beginning, so this is a prefix
        // test: "FilterBitStream: x" counts, an entry that merely contains the text further on
        // does not.
        if (entry.rfind("FilterBitStream: ", 0) == 0) {
            return true;
        }
    }
    return false;
}

std::string DescriptionOf(const boost::exception& e) {
    const std::string* description = boost::get_error_info<TagDescription>(e);
    return description ? *description : "<none>";
}

// A raw video stream of grid tiles: a ScriptedRawStream with a grid layout.
class GridRawStream final : public RefCounted<IStreamRawGrid> {
  public:
    // The inner stream has no packets; it supplies format, position and stop state, while this
    // class adds the layout. The format pointer comes back unchanged from GetFormatCodec(), which
    // lets the grid test compare it with the one the decoder was opened with.
    GridRawStream(const boost::intrusive_ptr<Conf::IFormatCodec>& format, GridLayout layout)
        : m_inner(ScriptedRawStream::Create(MediaType::Video, format, {}, DURATION)),
          m_layout(layout) {}

    static inline const std::string INFO = "GridRawStream";
    GridLayout GetGridLayout() const override { return m_layout; }
    void Initialize() override {}
    Core::Property GetInfo() const override { return Core::Property(INFO); }
    int64_t GetDuration() const override { return m_inner->GetDuration(); }
    int64_t GetPosition() override { return m_inner->GetPosition(); }
    void Seek(int64_t position, const boost::intrusive_ptr<IStream>& origin) override {
        m_inner->Seek(position, origin);
    }
    int64_t GetSeekPosition() override { return m_inner->GetSeekPosition(); }
    bool CheckSeek() override { return true; }
    Core::Property GetStatistic() const override { return m_inner->GetStatistic(); }
    void Stop() override { m_inner->Stop(); }
    bool IsStopped() const override { return m_inner->IsStopped(); }
    void Reset() override { m_inner->Reset(); }
    // The type check is what makes the static_cast valid. The visitor is not passed on to m_inner,
    // so a walk ends with this class's INFO and not with ScriptedRawStream::INFO.
    void Accept(IStreamVisitor& visitor) override {
        if (visitor.GetType() == Visitors::INFO_COLLECTOR) {
            static_cast<Visitors::InfoCollector&>(visitor).m_list.push_back(INFO);
        }
    }
    boost::intrusive_ptr<IDataPacket> ReadPacket() override { return m_inner->ReadPacket(); }
    MediaType GetMediaType() const override { return MediaType::Video; }
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodec() const override {
        return m_inner->GetFormatCodec();
    }

  private:
    boost::intrusive_ptr<ScriptedRawStream> m_inner;
    GridLayout m_layout;
};

// Media Foundation is started for every test; the codec lists decide whether the wrapper offers
// an ADTS decoder ("aac_adts" on the black list hides it) and are open again afterwards.
class CreateStream : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs without Media
    // Foundation started.
    void SetUp() override { ASSERT_TRUE(m_startuper.Check()); }
    // The decoder lists are shared by the whole process. Clearing both keeps an "aac_adts" entry
    // left by one test from changing the filter choice in the next.
    void TearDown() override { MF2FF::RegisterDecoders({}, {}); }

    // Both lists empty means offered; "aac_adts" in the second list means hidden. The result is
    // read back at once, because the audio expectations mean nothing if the platform disagrees. A
    // failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
    static void OfferAdtsDecoder(bool offer) {
        MF2FF::RegisterDecoders(
            {}, offer ? std::vector<std::string>{} : std::vector<std::string>{"aac_adts"});
        ASSERT_EQ(MF2FF::ADTSDecoderRegistered(), offer)
            << "the platform's AAC decoder is expected to take ADTS input";
    }

  private:
    // As a fixture member it is built before SetUp and destroyed after TearDown, so the lists are
    // also reset while it is still alive.
    MediaFoundation::MFStartuper m_startuper;
};

// ---- audio ----

TEST_F(CreateStream, AacIsFilteredToAdtsOnlyWithoutAnAdtsDecoder) {
    struct Case {
        std::string codecId;
        bool adtsDecoder;
        bool filtered;
    };
    // Exactly one row expects a filter: plain AAC with no ADTS decoder on offer. The other rows
    // change the codec or the offer, one or both, and must leave the stream alone.
    const Case cases[] = {
        {Conf::IFormatCodecAudio::CODEC_ID_AAC, false, true},
        {Conf::IFormatCodecAudio::CODEC_ID_AAC, true, false},
        // The host's filter declines LATM (its packets are not raw AAC frames): unchanged.
        {Conf::IFormatCodecAudio::CODEC_ID_AAC_LATM, false, false},
        {Conf::IFormatCodecAudio::CODEC_ID_AAC_LATM, true, false},
        {Conf::IFormatCodecAudio::CODEC_ID_MP3, false, false},
        {Conf::IFormatCodecAudio::CODEC_ID_MP3, true, false},
        {Conf::IFormatCodecAudio::CODEC_ID_AC3, false, false},
    };
    for (const Case& c : cases) {
        const std::string name = c.codecId + (c.adtsDecoder ? " with" : " without") + " ADTS";
        OfferAdtsDecoder(c.adtsDecoder);
        const auto format = AudioFormat(c.codecId);
        auto raw =
            ScriptedRawStream::Create(MediaType::Audio, format, PacketsAt({0}, 23220), DURATION);
        auto script = std::make_shared<DecoderScript>();
        Bytes firstPacket;
        // Captures firstPacket by reference. The decoder and the stream are declared later and so
        // destroyed earlier, which means this cannot be called after firstPacket is gone. Only the
        // first non-empty packet is kept.
        script->produce = [&firstPacket](const IDataPacket& packet) {
            if (firstPacket.empty()) {
                firstPacket.assign(packet.GetData(), packet.GetData() + packet.GetSize());
            }
            // One output item per packet, with the packet's own time and duration, gives Read()
            // something to return.
            return std::vector<ItemSpec>{{packet.GetTime(), packet.GetDuration()}};
        };
        AudioDecoderPtr decoder = std::make_unique<ScriptedDecoderAudio>(script);

        const auto stream = Plugin::BuildStreamAudio(raw, decoder);
        ASSERT_TRUE(stream) << name;
        // The builder takes the pointer by reference and empties it on success, so an empty
        // pointer here shows that ownership moved into the stream.
        EXPECT_FALSE(decoder) << name;
        const std::vector<std::string> walk = InfoWalk(*stream);
        EXPECT_EQ(HasFilter(walk), c.filtered) << name;
        EXPECT_EQ(walk.back(), ScriptedRawStream::INFO) << name << ": the raw stream is reached";
        // The decoder is opened while the stream is being built, so the format can be checked
        // before anything is read. The packet bytes are another matter: Read() has to succeed
        // before firstPacket is compared.
        ASSERT_TRUE(script->openedWith) << name;
        ASSERT_TRUE(stream->Read()) << name;
        if (c.filtered) {
            // A different format object shows that the decoder was opened with the filter's output
            // format and not with the raw stream's.
            EXPECT_NE(script->openedWith.get(), format.get()) << name;
            EXPECT_EQ(BytesOf(script->openedWith->GetExtraData()), Bytes{})
                << name << ": ADTS headers carry the configuration";
            // 7 bytes of ADTS header without a checksum plus the 4 payload bytes of the scripted
            // packet make 11.
            ASSERT_EQ(firstPacket.size(), 7u + 4u) << name << ": an ADTS header in front";
            EXPECT_EQ(firstPacket[0], 0xFF) << name << ": syncword";
            // The ADTS syncword is 12 bits long, all ones: the whole first byte and the high half
            // of the second. The low half holds other header fields, so it is masked out.
            EXPECT_EQ(firstPacket[1] & 0xF0, 0xF0) << name << ": syncword";
        } else {
            // Compares pointers, not contents: an equal copy of the format would fail, since
            // nothing may stand between the raw stream and the decoder.
            EXPECT_EQ(script->openedWith.get(), format.get()) << name << ": the raw format";
            EXPECT_EQ(firstPacket, (Bytes{0, 0, 0, 0})) << name << ": the packet as it was";
        }
    }
}

// A null stream and a stream of the wrong media type are refused with different exception types.
// One decoder is used for both attempts, so the checks at the end cover both refusals.
TEST_F(CreateStream, AudioBuildRefusalsLeaveTheDecoderWithTheCaller) {
    OfferAdtsDecoder(false);
    auto script = std::make_shared<DecoderScript>();
    AudioDecoderPtr decoder = std::make_unique<ScriptedDecoderAudio>(script);
    EXPECT_THROW(Plugin::BuildStreamAudio(nullptr, decoder), std::invalid_argument);
    auto video = ScriptedRawStream::Create(MediaType::Video, VideoFormat("h264"), {}, DURATION);
    // A try block is used in place of EXPECT_THROW because the description inside the exception is
    // checked too. Any other exception type escapes and fails the test.
    try {
        Plugin::BuildStreamAudio(video, decoder);
        ADD_FAILURE() << "a video stream was accepted";
    } catch (const DecoderException& e) {
        EXPECT_EQ(DescriptionOf(e),
                  "Media type of input stream is incompatible with audio decoder.");
    }
    // Two separate conditions: the caller's pointer is still set, and the decoder object behind it
    // has not been destroyed.
    EXPECT_TRUE(decoder);
    EXPECT_FALSE(script->destroyed);
}

// ---- video ----

TEST_F(CreateStream, H264AndH265AreFilteredToStartCodesOtherVideoIsNot) {
    struct Case {
        std::string codecId;
        bool filtered;
    };
    // The streams have no packets and nothing is read; the filter shows in the walk and in the
    // format the decoder was opened with.
    const Case cases[] = {
        {Conf::IFormatCodecVideo::CODEC_ID_H264, true},
        {Conf::IFormatCodecVideo::CODEC_ID_H265, true},
        {Conf::IFormatCodecVideo::CODEC_ID_MPEG2, false},
        {Conf::IFormatCodecVideo::CODEC_ID_VP9, false},
    };
    for (const Case& c : cases) {
        const auto format = VideoFormat(c.codecId);
        auto raw = ScriptedRawStream::Create(MediaType::Video, format, {}, DURATION);
        auto script = std::make_shared<DecoderScript>();
        VideoDecoderPtr decoder = std::make_unique<ScriptedDecoderVideo>(script);

        const auto stream = Plugin::BuildStreamVideo(raw, decoder, nullptr);
        ASSERT_TRUE(stream) << c.codecId;
        EXPECT_FALSE(decoder) << c.codecId;
        // This cast separates the two possible results: a plain decoding stream passes it, while
        // the grid test expects it to give null for a grid.
        EXPECT_NE(dynamic_cast<Codec::StreamDecoderVideo*>(stream.get()), nullptr)
            << c.codecId << ": a plain decoding stream";
        const std::vector<std::string> walk = InfoWalk(*stream);
        EXPECT_EQ(HasFilter(walk), c.filtered) << c.codecId;
        EXPECT_EQ(walk.back(), ScriptedRawStream::INFO) << c.codecId;
        // Both sides are booleans. For H.264 the pointers differ, giving false, and !filtered is
        // false as well; for VP9 both are true.
        EXPECT_EQ(script->openedWith.get() == format.get(), !c.filtered) << c.codecId;
        // The 22-byte avcC shrinks to 19 bytes: its header, counts and 2-byte lengths go, and a
        // 4-byte start code precedes each set, so 4 + 7 for the SPS and 4 + 4 for the PPS.
        if (c.codecId == Conf::IFormatCodecVideo::CODEC_ID_H264) {
            EXPECT_EQ(BytesOf(script->openedWith->GetExtraData()), kAnnexBParameterSets)
                << "the parameter sets in start-code form";
        }
    }
}

// Tests the filter choice without a decoder. A filtered stream comes back as a new object whose
// parent is the raw stream; an unfiltered one comes back as the very same pointer.
TEST_F(CreateStream, WrapVideoBitStreamFiltersOnlyH264AndH265) {
    const std::string filtered[] = {"h264", "hevc"};
    for (const std::string& codecId : filtered) {
        auto raw = ScriptedRawStream::Create(MediaType::Video, VideoFormat(codecId), {}, DURATION);
        const auto wrapped = Plugin::WrapVideoBitStream(raw);
        ASSERT_TRUE(wrapped) << codecId;
        EXPECT_NE(wrapped.get(), raw.get()) << codecId;
        EXPECT_EQ(FilterBitStream::GetParent(wrapped).get(), raw.get()) << codecId;
    }
    const std::string unfiltered[] = {"mpeg4", "av1", "h263"};
    for (const std::string& codecId : unfiltered) {
        auto raw = ScriptedRawStream::Create(MediaType::Video, VideoFormat(codecId), {}, DURATION);
        EXPECT_EQ(Plugin::WrapVideoBitStream(raw).get(), raw.get()) << codecId;
    }
    // A stream without a format cannot be matched to a codec and is returned as it is. Null gives
    // null here, whereas BuildStreamVideo throws std::invalid_argument for it.
    auto noFormat = ScriptedRawStream::Create(MediaType::Video, nullptr, {}, DURATION);
    EXPECT_EQ(Plugin::WrapVideoBitStream(noFormat).get(), noFormat.get());
    EXPECT_FALSE(Plugin::WrapVideoBitStream(nullptr));
}

// The video counterpart of the audio refusal test: same exception types, same rule that a refused
// decoder stays with the caller, but its own message text.
TEST_F(CreateStream, VideoBuildRefusalsLeaveTheDecoderWithTheCaller) {
    auto script = std::make_shared<DecoderScript>();
    VideoDecoderPtr decoder = std::make_unique<ScriptedDecoderVideo>(script);
    EXPECT_THROW(Plugin::BuildStreamVideo(nullptr, decoder, nullptr), std::invalid_argument);
    auto audio = ScriptedRawStream::Create(MediaType::Audio, AudioFormat("mp3"), {}, DURATION);
    try {
        Plugin::BuildStreamVideo(audio, decoder, nullptr);
        ADD_FAILURE() << "an audio stream was accepted";
    } catch (const DecoderException& e) {
        EXPECT_EQ(DescriptionOf(e),
                  "Media type of input stream is incompatible with video decoder.");
    }
    EXPECT_TRUE(decoder);
    EXPECT_FALSE(script->destroyed);
}

TEST_F(CreateStream, GridStreamsGoToTheGridWrapperOverTheFilteredStream) {
    const GridLayout grid{2, 2, 100, 100};
    const GridLayout single{1, 1, 64, 64};
    struct Case {
        const char* name;
        std::string codecId;
        GridLayout layout;
        bool toGridWrapper;
        bool filtered;
    };
    // Grid wrapping and filtering are decided independently. The rows cover both together, the
    // grid wrapper without a filter (MPEG-4), and a filter without the grid wrapper (the single
    // tile).
    const Case cases[] = {
        {"H.264 grid", "h264", grid, true, true},
        {"H.265 grid", "hevc", grid, true, true},
        {"MPEG-4 grid", "mpeg4", grid, true, false},
        {"a single tile is no grid", "h264", single, false, true},
    };
    for (const Case& c : cases) {
        const auto format = VideoFormat(c.codecId);
        boost::intrusive_ptr<GridRawStream> raw(new GridRawStream(format, c.layout));
        // The factory is supplied in every case, the single tile included, so the layout and not a
        // missing factory decides where the stream goes.
        const auto effects = CreateEffectFactory("test effects");
        auto script = std::make_shared<DecoderScript>();
        VideoDecoderPtr decoder = std::make_unique<ScriptedDecoderVideo>(script);

        const auto stream = Plugin::BuildStreamVideo(raw, decoder, effects);
        ASSERT_TRUE(stream) << c.name;
        EXPECT_FALSE(decoder) << c.name;
        // The grid wrapper is recognised only by not being a StreamDecoderVideo; the cast gives
        // null for it, and that must equal toGridWrapper.
        EXPECT_EQ(dynamic_cast<Codec::StreamDecoderVideo*>(stream.get()) == nullptr,
                  c.toGridWrapper)
            << c.name;
        ASSERT_TRUE(script->openedWith) << c.name;
        EXPECT_EQ(script->openedWith.get() == format.get(), !c.filtered)
            << c.name << ": the decoder sees the filter's format when there is a filter";
        const std::vector<std::string> walk = InfoWalk(*stream);
        EXPECT_EQ(HasFilter(walk), c.filtered) << c.name;
        // The raw stream's entry comes last even for a grid, so the visitor passes through the
        // wrapper and any filter down to the source.
        EXPECT_EQ(walk.back(), GridRawStream::INFO) << c.name;
    }
}

// ---- creation functions with the real decoders ----

TEST_F(CreateStream, CreationFunctionsDestroyTheirDecoderWhenTheBuilderRefuses) {
    // The decoders are made before the media type is looked at; the sanitizer build sees a leak.
    auto video = ScriptedRawStream::Create(MediaType::Video, VideoFormat("h264"), {}, DURATION);
    auto audio = ScriptedRawStream::Create(MediaType::Audio, AudioFormat("mp3"), {}, DURATION);
    EXPECT_THROW(Plugin::CreateStreamAudio(video, nullptr), DecoderException);
    EXPECT_THROW(Plugin::CreateStreamVideo(audio, nullptr), DecoderException);
    EXPECT_THROW(Plugin::CreateStreamAudio(nullptr, nullptr), std::invalid_argument);
    EXPECT_THROW(Plugin::CreateStreamVideo(nullptr, nullptr), std::invalid_argument);
    // Only the local pointer may still hold each stream. A decoder, filter or half-built stream
    // left over from a refused call and still holding its input would raise the count above 1.
    EXPECT_EQ(video->GetRefCount(), 1u);
    EXPECT_EQ(audio->GetRefCount(), 1u);
}

TEST_F(CreateStream, CreatorsBuildStreamsWithTheMediaFoundationDecoders) {
    // Needed for the HasFilter check on the audio walk below: with the ADTS decoder hidden, AAC
    // would be filtered.
    OfferAdtsDecoder(true);
    // The creators receive the plugin's creation functions as callbacks, so Create() below runs
    // the same path as a direct call, with real decoders in place of scripted ones.
    const auto audioCreator = Codec::CreateDecoderCreatorAudio("aac", ImplNames::MEDIA_FOUNDATION,
                                                               true, Plugin::CreateStreamAudio);
    const auto videoCreator = Codec::CreateDecoderCreatorVideo("h264", ImplNames::MEDIA_FOUNDATION,
                                                               true, Plugin::CreateStreamVideo);
    ASSERT_TRUE(audioCreator->IsExist());
    ASSERT_TRUE(videoCreator->IsExist());

    auto aac = ScriptedRawStream::Create(MediaType::Audio, AudioFormat("aac"), {}, DURATION);
    const auto audio = audioCreator->Create(aac, nullptr);
    ASSERT_TRUE(audio);
    EXPECT_NE(dynamic_cast<IStreamAudio*>(audio.get()), nullptr);
    const std::vector<std::string> audioWalk = InfoWalk(*audio);
    // Stops the test before front() is called on an empty vector, which would be undefined
    // behaviour.
    ASSERT_FALSE(audioWalk.empty());
    EXPECT_THAT(audioWalk.front(), StartsWith("StreamDecoderImpl: "));
    EXPECT_FALSE(HasFilter(audioWalk)) << "the platform's AAC decoder takes ADTS";

    auto h264 = ScriptedRawStream::Create(MediaType::Video, VideoFormat("h264"), {}, DURATION);
    const auto video = videoCreator->Create(h264, nullptr);
    ASSERT_TRUE(video);
    EXPECT_NE(dynamic_cast<Codec::StreamDecoderVideo*>(video.get()), nullptr);
    // The real H.264 decoder gets the start-code filter just as the scripted one does; the choice
    // follows the codec.
    EXPECT_TRUE(HasFilter(InfoWalk(*video)));
}

}  // namespace
