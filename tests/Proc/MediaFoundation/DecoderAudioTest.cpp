// DecoderAudio over the scriptable fake transform: the running sample clock, the synchroniser's
// drops and silence, the description it reports and its statistics.
//
// The fake stands in for the platform's AAC decoder: it is registered under that decoder's class
// id, so the wrapper finds the platform's entry and its activation object creates the fake. Its
// output is interleaved float stereo at 44100 Hz; one block of 441 samples lasts 10 ms.
#include "Proc/Codecs/MediaFoundation/DecoderAudio.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "FakeTransform.h"
#include "MFWrapper/MFStartuper.h"
#include "Platform/Extensions.h"
#include "Platform/Transforms/DecoderTransforms.h"
#include "Quorlen/Conf/FormatCodecAudioFF.h"
#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Proc/BlobFF.h"
#include "Quorlen/Proc/DataPacketFF.h"
#include "Quorlen/Proc/ImplNames.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace {

using boost::intrusive_ptr;
using Microsoft::WRL::ComPtr;
using Quorlen::Conf::IFormatCodecAudio;
using Quorlen::Core::Property;
using Quorlen::Proc::IDataAudio;
using Quorlen::Proc::IDataPacket;
using Quorlen::Proc::NO_TIME;
using Quorlen::Proc::Codec::MediaFoundation::DecoderAudio;
using TestSupport::FakeOutput;
using TestSupport::FakeTransform;
using TestSupport::FakeTransformRegistration;

constexpr UINT32 kRate = 44100;
constexpr UINT32 kChannels = 2;
constexpr size_t kBlockSamples = 441;
constexpr int64_t kBlockUs = 10000;
constexpr size_t kBlockBytes = kBlockSamples * kChannels * sizeof(float);

ComPtr<IMFMediaType> FloatStereoType() {
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, kRate);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, kChannels);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, kChannels * sizeof(float));
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, kRate * kChannels * sizeof(float));
    type->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, 3);
    return type;
}

struct FormatOptions {
    uint64_t channelLayout = AV_CH_LAYOUT_STEREO;
    int sampleFormat = AV_SAMPLE_FMT_FLT;
    int sampleRate = static_cast<int>(kRate);
};

intrusive_ptr<IFormatCodecAudio> AacFormat(const FormatOptions& options = {}) {
    intrusive_ptr<IFormatCodecAudio> format = Quorlen::Conf::FormatCodecAudioFF::Create();
    format->SetCodecID(IFormatCodecAudio::CODEC_ID_AAC);
    format->SetSampleRate(options.sampleRate);
    if (options.channelLayout != 0) {
        format->SetChannelLayout(options.channelLayout);
    } else {
        format->SetChannelCount(static_cast<int>(kChannels));
    }
    format->SetSampleFormat(options.sampleFormat);
    // AudioSpecificConfig: AAC LC (audioObjectType 2), samplingFrequencyIndex 4 (44100 Hz),
    // channelConfiguration 2.
    const uint8_t config[] = {0x12, 0x10};
    format->SetExtraData(Quorlen::Proc::BlobFF::Create(config, sizeof(config)));
    return format;
}

void FillWithHalves(uint8_t* data, size_t size) {
    const float half = 0.5f;
    for (size_t i = 0; i + sizeof(float) <= size; i += sizeof(float)) {
        std::memcpy(data + i, &half, sizeof(float));
    }
}

// A packet whose payload is one block of output (samples all 0.5), so that an echoing fake gives
// one block per packet, with the packet's time.
intrusive_ptr<IDataPacket> Packet(int64_t time) {
    AVPacket* packet = Quorlen::FFmpeg::CreatePacket(kBlockBytes);
    FillWithHalves(packet->data, kBlockBytes);
    packet->flags |= AV_PKT_FLAG_KEY;
    return Quorlen::Proc::DataPacketFF::Create(packet, Quorlen::Proc::MediaType::Audio, time, time,
                                               kBlockUs);
}

// A decoded block of `blocks` x 441 samples, its samples all 0.5, at a time in 100-ns units.
FakeOutput Block(std::optional<LONGLONG> time = std::nullopt, size_t blocks = 1) {
    std::vector<BYTE> data(kBlockBytes * blocks);
    FillWithHalves(data.data(), data.size());
    return FakeOutput::Sample(std::move(data), time);
}

bool IsSilent(const IDataAudio& block) {
    const auto* samples = reinterpret_cast<const float*>(block.GetData(0));
    const int count = block.GetSampleCount() * block.GetChannelCount();
    for (int i = 0; i < count; ++i) {
        if (samples[i] != 0.0f) {
            return false;
        }
    }
    return true;
}

FakeTransformRegistration::Options AsPlatformAacDecoder() {
    FakeTransformRegistration::Options options;
    options.clsid = Platform::Transforms::GetDecoderClassId("aac");
    options.registerAsDecoder = false;
    return options;
}

class DecoderAudioTest : public ::testing::Test {
  protected:
    // Registered once, outside any test, so that the leak check does not count the process-wide
    // class objects.
    static void SetUpTestSuite() { Platform::Transforms::RegisterDecoderTransforms(); }

    DecoderAudioTest() : m_fake(AsPlatformAacDecoder()) {
        m_fake.SetConfigure([this](FakeTransform& transform) {
            transform.AddOutputAvailableType(FloatStereoType());
            MFT_OUTPUT_STREAM_INFO info{};
            info.cbSize = 4 * kBlockBytes;  // room for the longer blocks some tests give
            transform.SetOutputStreamInfo(info);
            transform.SetEchoInput(m_echo);
        });
    }

    FakeTransform& Fake() { return *m_fake.last().Get(); }

    // What Decode hands out for the packet and then for empty packets until nothing is left.
    static std::vector<intrusive_ptr<IDataAudio>> DecodeAll(
        DecoderAudio& decoder, const intrusive_ptr<IDataPacket>& packet) {
        std::vector<intrusive_ptr<IDataAudio>> blocks;
        for (auto block = decoder.Decode(packet); block; block = decoder.Decode(nullptr)) {
            blocks.push_back(block);
        }
        return blocks;
    }

    static std::vector<int64_t> TimesOf(const std::vector<intrusive_ptr<IDataAudio>>& blocks) {
        std::vector<int64_t> times;
        for (const auto& block : blocks) {
            times.push_back(block->GetTime());
        }
        return times;
    }

    static int Statistic(DecoderAudio& decoder, const std::string& key) {
        Property tree;
        decoder.GetStatistic(tree);
        return std::get<int>(tree.GetChild(key).GetValue());
    }

    // Before the fake: the platform is started, so its decoder classes are registered first.
    Quorlen::Proc::MediaFoundation::MFStartuper m_startuper;
    FakeTransformRegistration m_fake;
    bool m_echo = false;
};

TEST_F(DecoderAudioTest, FirstBlockKeepsItsTimeLaterBlocksFollowTheClock) {
    DecoderAudio decoder;
    ASSERT_TRUE(decoder.Open(AacFormat()));
    // Times the transform gives: its own, a wild one, none; and a block twice as long.
    Fake().QueueOutput(Block(50000));
    Fake().QueueOutput(Block(999999990));
    Fake().QueueOutput(Block(std::nullopt, 2));
    Fake().QueueOutput(Block(0));
    const auto blocks = DecodeAll(decoder, Packet(5000));
    EXPECT_EQ(TimesOf(blocks), (std::vector<int64_t>{5000, 15000, 25000, 45000}));
}

TEST_F(DecoderAudioTest, AfterAFlushTheClockRestartsAtTheFirstBlocksOwnTime) {
    m_echo = true;
    DecoderAudio decoder;
    ASSERT_TRUE(decoder.Open(AacFormat()));
    EXPECT_EQ(TimesOf(DecodeAll(decoder, Packet(0))), (std::vector<int64_t>{0}));
    EXPECT_EQ(TimesOf(DecodeAll(decoder, Packet(10000))), (std::vector<int64_t>{10000}));

    Fake().ClearCalls();
    decoder.Flush(700000);
    EXPECT_EQ(decoder.m_flushTime, 700000);
    EXPECT_EQ(Fake().messages(), (std::vector<std::string>{"MFT_MESSAGE_COMMAND_FLUSH"}));

    // The seek landed 200 ms before its target. Against the old reference that packet would lie
    // far behind the clock and be dropped; after the flush it starts the clock again with its own
    // time, so the audio keeps its place on the time line (the stream drops what lies before the
    // target).
    const auto blocks = DecodeAll(decoder, Packet(500000));
    EXPECT_EQ(TimesOf(blocks), (std::vector<int64_t>{500000}));
    EXPECT_EQ(TimesOf(DecodeAll(decoder, Packet(510000))), (std::vector<int64_t>{510000}));
}

TEST_F(DecoderAudioTest, AHoleIsFilledWithSilenceAtTheClockAheadOfThePacketsBlocks) {
    m_echo = true;
    DecoderAudio decoder;
    ASSERT_TRUE(decoder.Open(AacFormat()));
    Fake().QueueOutput(Block(0));  // a second block for the first packet, left queued

    const auto a = decoder.Decode(Packet(0));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetTime(), 0);
    const auto b = decoder.Decode(Packet(20000));  // sets the synchroniser's reference
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetTime(), 10000);
    const auto c = decoder.Decode(Packet(130000));  // 100 ms after the clock's 30 ms
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetTime(), 20000);

    const auto silence = decoder.Decode(nullptr);
    ASSERT_TRUE(silence);
    EXPECT_EQ(silence->GetTime(), 30000);
    EXPECT_EQ(silence->GetSampleCount(), 4410);
    EXPECT_EQ(silence->GetDuration(), 100000);
    EXPECT_TRUE(IsSilent(*silence));
    // The host can tell the inserted block from decoded ones.
    EXPECT_TRUE(silence->IsFiller());
    EXPECT_FALSE(a->IsFiller());
    EXPECT_FALSE(c->IsFiller());

    const auto d = decoder.Decode(nullptr);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetTime(), 130000);
    EXPECT_FALSE(IsSilent(*d));
    EXPECT_FALSE(d->IsFiller());
    EXPECT_FALSE(decoder.Decode(nullptr));
}

TEST_F(DecoderAudioTest, InsertSilenceMakesWholeSamplesOnlyWhenTheyFitAnInt) {
    struct Case {
        std::string name;
        int64_t duration;
        int samples;  // 0: nothing is inserted
    };
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const std::vector<Case> cases = {
        {"a tenth of a second", 100000, 4410},
        {"10 us, shorter than a sample", 10, 0},
        {"22 us, 0.97 samples", 22, 0},
        {"23 us, 1.01 samples", 23, 1},
        {"zero", 0, 0},
        {"negative", -100000, 0},
        {"more samples than an int holds", 48'700'000'000, 0},
        {"a product beyond int64", kMax, 0},
        {"the most negative duration", std::numeric_limits<int64_t>::min(), 0},
    };
    for (const Case& c : cases) {
        DecoderAudio decoder;
        ASSERT_TRUE(decoder.Open(AacFormat()));
        decoder.InsertSilence(c.duration);
        const auto block = decoder.Decode(nullptr);
        if (c.samples == 0) {
            EXPECT_FALSE(block) << c.name;
            continue;
        }
        ASSERT_TRUE(block) << c.name;
        EXPECT_EQ(block->GetSampleCount(), c.samples) << c.name;
        EXPECT_EQ(block->GetSampleRate(), static_cast<int>(kRate)) << c.name;
        EXPECT_TRUE(IsSilent(*block)) << c.name;
    }
}

TEST_F(DecoderAudioTest, InsertSilenceBeforeOpenInsertsNothing) {
    DecoderAudio decoder;
    decoder.InsertSilence(100000);  // no description yet: nothing to describe the samples
    EXPECT_EQ(m_fake.createdCount(), 0);
    ASSERT_TRUE(decoder.Open(AacFormat()));
    EXPECT_FALSE(decoder.Decode(nullptr));
}

TEST_F(DecoderAudioTest, APacketFarBehindTheClockIsDroppedUncounted) {
    m_echo = true;
    DecoderAudio decoder;
    ASSERT_TRUE(decoder.Open(AacFormat()));
    for (int i = 0; i < 9; ++i) {
        Fake().QueueOutput(Block(0));
    }
    EXPECT_EQ(DecodeAll(decoder, Packet(0)).size(), 10u);      // clock at 100 ms
    EXPECT_EQ(DecodeAll(decoder, Packet(100000)).size(), 1u);  // reference; clock 110 ms
    const size_t inputs = Fake().inputs().size();
    const int calls = Statistic(decoder, "m_callCount");
    const int packets = Statistic(decoder, "m_pktIn");

    EXPECT_FALSE(decoder.Decode(Packet(20000)));  // 90 ms behind the clock

    EXPECT_EQ(Fake().inputs().size(), inputs) << "the dropped packet reached the transform";
    EXPECT_EQ(Statistic(decoder, "m_callCount"), calls);
    EXPECT_EQ(Statistic(decoder, "m_pktIn"), packets);
    EXPECT_EQ(TimesOf(DecodeAll(decoder, Packet(110000))), (std::vector<int64_t>{110000}));
}

// A jump the synchroniser does not fill restarts the clock at the packet: the audio after it is
// timed by its packets (as the video is), not left at the old clock for good.
TEST_F(DecoderAudioTest, AJumpNotFilledRestartsTheClockAtThePacket) {
    const int64_t hours = int64_t{3} * 3600 * 1000000;
    for (int64_t jump : {int64_t{20000000}, hours, int64_t{-20000000}, -hours}) {
        SCOPED_TRACE("jump " + std::to_string(jump));
        m_echo = true;
        DecoderAudio decoder;
        ASSERT_TRUE(decoder.Open(AacFormat()));
        EXPECT_EQ(TimesOf(DecodeAll(decoder, Packet(1000000))), (std::vector<int64_t>{1000000}));
        EXPECT_EQ(TimesOf(DecodeAll(decoder, Packet(1010000))), (std::vector<int64_t>{1010000}));
        const int64_t after = 1020000 + jump;
        const auto blocks = DecodeAll(decoder, Packet(after));
        EXPECT_EQ(TimesOf(blocks), (std::vector<int64_t>{after})) << "no silence, no old clock";
        EXPECT_EQ(TimesOf(DecodeAll(decoder, Packet(after + kBlockUs))),
                  (std::vector<int64_t>{after + kBlockUs}));
    }
}

TEST_F(DecoderAudioTest, AnEmptyPacketDrainsAndCountsAsAStepWithoutAPacket) {
    DecoderAudio decoder;
    ASSERT_TRUE(decoder.Open(AacFormat()));
    Fake().ClearCalls();
    EXPECT_FALSE(decoder.Decode(nullptr));
    EXPECT_EQ(Fake().messages(), (std::vector<std::string>{"MFT_MESSAGE_COMMAND_DRAIN"}));
    EXPECT_EQ(Statistic(decoder, "m_callCount"), 1);
    EXPECT_EQ(Statistic(decoder, "m_pktIn"), 0);
}

TEST_F(DecoderAudioTest, ReleaseKeepsTheClockRunning) {
    m_echo = true;
    DecoderAudio decoder;
    ASSERT_TRUE(decoder.Open(AacFormat()));
    EXPECT_EQ(TimesOf(DecodeAll(decoder, Packet(0))), (std::vector<int64_t>{0}));
    decoder.ReleaseInternalData();
    // The packet after the release lies at 0.5 s, the clock still at 10 ms: the hole between is
    // silence from the clock on, and the packet's audio follows at its own time.
    EXPECT_EQ(TimesOf(DecodeAll(decoder, Packet(500000))), (std::vector<int64_t>{10000, 500000}));
    EXPECT_EQ(m_fake.createdCount(), 2);
}

TEST_F(DecoderAudioTest, AnIncompleteParsedDescriptionIsReplacedByTheOutputs) {
    struct Case {
        std::string name;
        FormatOptions parsed;
        uint64_t reportedLayout;
        int reportedFormat;
    };
    const std::vector<Case> cases = {
        {"complete, planar",
         {AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLTP},
         AV_CH_LAYOUT_STEREO,
         AV_SAMPLE_FMT_FLTP},
        {"no channel layout", {0, AV_SAMPLE_FMT_FLTP}, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLT},
        {"no sample format", {AV_CH_LAYOUT_STEREO, -1}, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLT},
    };
    for (const Case& c : cases) {
        DecoderAudio decoder;
        ASSERT_TRUE(decoder.Open(AacFormat(c.parsed))) << c.name;
        const intrusive_ptr<IFormatCodecAudio> reported =
            Quorlen::Conf::FormatCodecAudioFF::Create();
        decoder.UpdateFormatCodec(reported);
        EXPECT_EQ(reported->GetChannelLayout(), c.reportedLayout) << c.name;
        EXPECT_EQ(reported->GetSampleFormat(), c.reportedFormat) << c.name;
        EXPECT_EQ(reported->GetSampleRate(), static_cast<int>(kRate)) << c.name;
        EXPECT_TRUE(decoder.IsParsedFormatValid()) << c.name << ": the kept description";
    }
}

TEST_F(DecoderAudioTest, IsParsedFormatValidNeedsADescription) {
    DecoderAudio decoder;
    EXPECT_FALSE(decoder.IsParsedFormatValid());
    const intrusive_ptr<IFormatCodecAudio> untouched = Quorlen::Conf::FormatCodecAudioFF::Create();
    decoder.UpdateFormatCodec(untouched);
    EXPECT_EQ(untouched->GetSampleRate(), 0);
    EXPECT_EQ(untouched->GetSampleFormat(), -1);
}

TEST_F(DecoderAudioTest, StatisticsCountDecodeSteps) {
    m_echo = true;
    DecoderAudio decoder;
    ASSERT_TRUE(decoder.Open(AacFormat()));
    EXPECT_EQ(decoder.GetImplName(), Quorlen::Proc::ImplNames::MEDIA_FOUNDATION);

    Property fresh;
    decoder.GetStatistic(fresh);
    const std::vector<std::string> keys = {"m_pktIn", "m_frameOut", "m_callCount", "m_decodeTime",
                                           "m_copies"};
    ASSERT_EQ(fresh.GetChildren().size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(fresh.GetChildren()[i].GetName(), keys[i]);
    }
    EXPECT_EQ(std::get<double>(fresh.GetChild("m_decodeTime").GetValue()), 0.0);

    EXPECT_TRUE(decoder.Decode(Packet(0)));
    EXPECT_TRUE(decoder.Decode(Packet(10000)));
    EXPECT_FALSE(decoder.Decode(nullptr));

    Property tree;
    decoder.GetStatistic(tree);
    EXPECT_EQ(std::get<int>(tree.GetChild("m_pktIn").GetValue()), 2);
    EXPECT_EQ(std::get<int>(tree.GetChild("m_frameOut").GetValue()), 2);
    EXPECT_EQ(std::get<int>(tree.GetChild("m_callCount").GetValue()), 3);
    EXPECT_GE(std::get<double>(tree.GetChild("m_decodeTime").GetValue()), 0.0);
    EXPECT_EQ(std::get<int64_t>(tree.GetChild("m_copies").GetValue()), 0)
        << "the transform's float samples are what the blocks hold: taken, not copied";
}

// A decoder whose input time takes a while, or fails after a while: a step that takes long.
class SlowStepDecoder : public DecoderAudio {
  public:
    bool fail = false;

    int64_t GetInputTime(const intrusive_ptr<IDataPacket>& packet) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (fail) {
            throw std::runtime_error("input time");
        }
        return DecoderAudio::GetInputTime(packet);
    }
};

double Seconds(Quorlen::Core::TickSpan span) {
    return std::chrono::duration<double>(Quorlen::Core::ToNanoseconds(span)).count();
}

// The decoder reads the clock at the start and the end of each Decode call: its step time is
// the span of the calls that decoded, and the span of every call, also of one that failed, is
// what the decoding stream takes (DecodeCallClock).
TEST_F(DecoderAudioTest, EachCallIsTimedWholeAndTheStreamGetsItsSpan) {
    m_echo = true;
    SlowStepDecoder decoder;
    ASSERT_TRUE(decoder.Open(AacFormat()));
    const auto stepTime = [&decoder] {
        Property tree;
        decoder.GetStatistic(tree);
        return std::get<double>(tree.GetChild("m_decodeTime").GetValue());
    };
    EXPECT_EQ(decoder.LastDecodeCall().Count(), 0);

    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(decoder.Decode(Packet(0)));
    double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    const double call = Seconds(decoder.LastDecodeCall());
    EXPECT_GE(call, 0.002) << "the call's span misses the step";
    EXPECT_LE(call, whole);
    // The same two readings, but each figure is converted to seconds when it is read, against
    // the clock's calibration of that moment, which early in a process moves by parts in ten
    // thousand (1.25 us in 5.2 ms was seen under the address checker): a span without the 2 ms
    // step, or of another call, would be far off.
    EXPECT_NEAR(stepTime(), call, call * 0.01) << "the one step is the one call";

    // A failing step: its span goes to the stream, not into the step time.
    decoder.fail = true;
    const double stepsBefore = stepTime();
    before = std::chrono::steady_clock::now();
    EXPECT_THROW(decoder.Decode(Packet(10000)), std::runtime_error);
    whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_GE(Seconds(decoder.LastDecodeCall()), 0.002) << "the failed call's span is missing";
    EXPECT_LE(Seconds(decoder.LastDecodeCall()), whole);
    EXPECT_NEAR(stepTime(), stepsBefore, 1e-4) << "the failed step was counted";
}

class DecoderAudioLifetimeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { Platform::Transforms::RegisterDecoderTransforms(); }
};

TEST_F(DecoderAudioLifetimeTest, EveryComObjectIsReleased) {
    Quorlen::Proc::MediaFoundation::MFStartuper startuper;
    const long before = Platform::Testing::LiveComObjectCount();
    {
        FakeTransformRegistration fake(AsPlatformAacDecoder());
        fake.SetConfigure([](FakeTransform& transform) {
            transform.AddOutputAvailableType(FloatStereoType());
            transform.SetEchoInput(true);
        });
        auto decoder = std::make_unique<DecoderAudio>();
        ASSERT_TRUE(decoder->Open(AacFormat()));
        fake.last()->QueueOutput(Block(0));
        EXPECT_TRUE(decoder->Decode(Packet(0)));  // one block left queued
        decoder->InsertSilence(50000);            // and a silent one
        decoder.reset();
        EXPECT_GT(Platform::Testing::LiveComObjectCount(), before) << "the fake is still held";
    }
    EXPECT_EQ(Platform::Testing::LiveComObjectCount(), before);
}

}  // namespace
