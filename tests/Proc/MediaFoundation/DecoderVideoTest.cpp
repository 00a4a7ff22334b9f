// DecoderVideo over the scriptable fake transform: the pixel-format check, the extradata feed,
// the frame holding, the time-stamp correction of decoded frames and the statistics.
//
// The fake stands in for the platform's H.264 decoder: it is registered under that decoder's
// class id, so the wrapper finds the platform's entry and its activation object creates the fake.
#include "Proc/Codecs/MediaFoundation/DecoderVideo.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>

#include "FakeTransform.h"
#include "MFWrapper/MFStartuper.h"
#include "Platform/Extensions.h"
#include "Platform/Transforms/DecoderTransforms.h"
#include "Platform/Transforms/FrameBuffer.h"
#include "Proc/Errors/Errors.h"
#include "Quorlen/Conf/FormatCodecVideoFF.h"
#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Proc/BlobFF.h"
#include "Quorlen/Proc/DataPacketFF.h"
#include "Quorlen/Proc/DataVideoFF.h"
#include "Quorlen/Proc/ImplNames.h"

namespace {

using boost::intrusive_ptr;
using Microsoft::WRL::ComPtr;
using Quorlen::PixFmt;
using Quorlen::Conf::IFormatCodecVideo;
using Quorlen::Core::Property;
using Quorlen::Proc::DecoderException;
using Quorlen::Proc::IDataPacket;
using Quorlen::Proc::IDataVideo;
using Quorlen::Proc::NO_TIME;
using Quorlen::Proc::Codec::MediaFoundation::DecoderVideo;
using TestSupport::FakeOutput;
using TestSupport::FakeTransform;
using TestSupport::FakeTransformRegistration;

// Runs DecoderVideo against a fake transform that either echoes its input as pictures or gives the
// pictures a test queued. Frames leave by two routes: DecodeFrame hands them out directly, while
// Decode holds one back until the next shows how long it lasts. Packets without a presentation
// time leave their decode time in a queue, from which frames without a time of their own take
// theirs. The fixture's m_echo and m_interlaceMode are read when a transform is created, so a test
// sets them before Open. Packet and frame times are in microseconds, the fake's in 100-ns units.
constexpr UINT32 kWidth = 16;
constexpr UINT32 kHeight = 16;
// One NV12 picture of kWidth x kHeight.
constexpr size_t kPictureBytes = kWidth * kHeight * 3 / 2;

ComPtr<IMFMediaType> Nv12Type(std::optional<UINT32> interlaceMode = std::nullopt) {
    ComPtr<IMFMediaType> type;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, kWidth, kHeight);
    // Without a mode the attribute stays unset, which is different from setting it to progressive.
    if (interlaceMode) {
        type->SetUINT32(MF_MT_INTERLACE_MODE, *interlaceMode);
    }
    return type;
}

// The defaults describe a stream that opens. Its rate of 25/1 gives a period of 1000000 / 25 =
// 40000 us, the number many expectations below rest on.
struct FormatOptions {
    boost::rational<int64_t> frameRate{25, 1};
    PixFmt pixelFormat = AV_PIX_FMT_YUV420P;
    std::optional<std::vector<uint8_t>> extraData;
};

intrusive_ptr<IFormatCodecVideo> H264Format(const FormatOptions& options = {}) {
    intrusive_ptr<IFormatCodecVideo> format = Quorlen::Conf::FormatCodecVideoFF::Create();
    format->SetCodecID(IFormatCodecVideo::CODEC_ID_H264);
    format->SetWidth(kWidth);
    format->SetHeight(kHeight);
    format->SetFrameRate(options.frameRate);
    format->SetPixelFormat(options.pixelFormat);
    // Nullopt leaves the extradata unset, while an empty vector sets an empty blob. The extradata
    // test tells the two apart.
    if (options.extraData) {
        format->SetExtraData(
            Quorlen::Proc::BlobFF::Create(options.extraData->data(), options.extraData->size()));
    }
    return format;
}

// A packet with one picture's worth of payload, so that an echoing fake gives a whole picture.
intrusive_ptr<IDataPacket> Packet(int64_t pts, int64_t dts, bool key = true) {
    // 16 * 16 * 3 / 2 = 384 bytes. With a shorter payload the echo would not fill an NV12 picture.
    AVPacket* packet = Quorlen::FFmpeg::CreatePacket(kPictureBytes);
    if (key) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    return Quorlen::Proc::DataPacketFF::Create(packet, Quorlen::Proc::MediaType::Video, pts, dts,
                                               40000);
}

// A decoded picture in 100-ns units; nullopt: the sample has no time.
FakeOutput Picture(std::optional<LONGLONG> time = std::nullopt) {
    return FakeOutput::Sample(std::vector<BYTE>(kPictureBytes, 0x10), time);
}

std::vector<BYTE> BytesOf(IMFSample* sample) {
    // A sample may hold several buffers; this joins them into one, so that the comparison sees the
    // whole payload.
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->ConvertToContiguousBuffer(buffer.GetAddressOf()), S_OK);
    BYTE* data = nullptr;
    DWORD length = 0;
    buffer->Lock(&data, nullptr, &length);
    // Copied before Unlock, because the pointer is valid only while the buffer is locked.
    std::vector<BYTE> bytes(data, data + length);
    buffer->Unlock();
    return bytes;
}

std::string DescriptionOf(const DecoderException& error) {
    // get_error_info gives null when the exception carries no description. The empty string then
    // fails the caller's comparison instead of crashing the test.
    const std::string* description = boost::get_error_info<Quorlen::TagDescription>(error);
    return description != nullptr ? *description : std::string();
}

FakeTransformRegistration::Options AsPlatformH264Decoder() {
    FakeTransformRegistration::Options options;
    // Only the class id is taken over. The fake is not registered as a decoder of its own, so it
    // is reached through the platform's entry.
    options.clsid = Platform::Transforms::GetDecoderClassId("h264");
    options.registerAsDecoder = false;
    return options;
}

class DecoderVideoTest : public ::testing::Test {
  protected:
    // Registered once, outside any test, so that the leak check does not count the process-wide
    // class objects.
    static void SetUpTestSuite() { Platform::Transforms::RegisterDecoderTransforms(); }

    DecoderVideoTest() : m_fake(AsPlatformH264Decoder()) {
        // Called for each transform that is created, also for one created by a reopening. It
        // captures this and reads the members at that moment, so changing m_echo or
        // m_interlaceMode later does not reach a transform that already exists.
        m_fake.SetConfigure([this](FakeTransform& transform) {
            transform.AddOutputAvailableType(Nv12Type(m_interlaceMode));
            transform.SetEchoInput(m_echo);
        });
    }

    // The transform created last, so the result changes when a second decoder opens or a released
    // one reopens. Call it only after an Open, and again after a reopening.
    FakeTransform& Fake() { return *m_fake.last().Get(); }

    // Collects DecodeFrame results for a packet and then empty packets until none comes.
    std::vector<intrusive_ptr<IDataVideo>> DecodeFrames(DecoderVideo& decoder,
                                                        const intrusive_ptr<IDataPacket>& packet) {
        std::vector<intrusive_ptr<IDataVideo>> frames;
        // A first call that gives no frame ends the loop at once, and then no empty packet is
        // sent. Otherwise the empty packets drain the decoder, so a packet decoded after this
        // helper is the first one after a drain.
        for (auto frame = decoder.DecodeFrame(packet); frame;
             frame = decoder.DecodeFrame(nullptr)) {
            frames.push_back(frame);
        }
        return frames;
    }

    std::vector<int64_t> TimesOf(const std::vector<intrusive_ptr<IDataVideo>>& frames) {
        std::vector<int64_t> times;
        for (const auto& frame : frames) {
            times.push_back(frame->GetTime());
        }
        return times;
    }

    // Before the fake: the platform is started, so its decoder classes are registered first.
    Quorlen::Proc::MediaFoundation::MFStartuper m_startuper;
    // Declared after the start-up object, so it is also destroyed before it: the registration goes
    // away while the platform is still running.
    FakeTransformRegistration m_fake;
    bool m_echo = true;
    std::optional<UINT32> m_interlaceMode;
};

TEST_F(DecoderVideoTest, OpenRefusesPixelFormatsDeeperThanTenBits) {
    struct Case {
        PixFmt pixelFormat;
        std::string name;
        bool opens;
    };
    // The limit is the depth and not the chroma layout: 4:2:2 and 4:4:4 open with ten bits, and
    // 4:2:0 is refused with twelve. A format that is not known yet, none, is let through.
    const std::vector<Case> cases = {
        {AV_PIX_FMT_NONE, "none", true},
        {AV_PIX_FMT_YUV420P, "yuv420p", true},
        {AV_PIX_FMT_NV12, "nv12", true},
        {AV_PIX_FMT_YUV420P10LE, "yuv420p10le", true},
        {AV_PIX_FMT_YUV422P10LE, "yuv422p10le", true},
        {AV_PIX_FMT_YUV444P10LE, "yuv444p10le", true},
        {AV_PIX_FMT_P010LE, "p010le", true},
        {AV_PIX_FMT_YUV420P12LE, "yuv420p12le", false},
        {AV_PIX_FMT_YUV444P12LE, "yuv444p12le", false},
        {AV_PIX_FMT_YUV420P16LE, "yuv420p16le", false},
    };
    for (const Case& c : cases) {
        const std::string& name = c.name;
        // The registration is shared by the cases and its count keeps growing, so each case
        // compares with the count at its start.
        const int createdBefore = m_fake.createdCount();
        DecoderVideo decoder;
        FormatOptions options;
        options.pixelFormat = c.pixelFormat;
        if (c.opens) {
            EXPECT_TRUE(decoder.Open(H264Format(options))) << name;
            EXPECT_EQ(m_fake.createdCount(), createdBefore + 1) << name;
            continue;
        }
        try {
            decoder.Open(H264Format(options));
            ADD_FAILURE() << name << " opened";
        } catch (const DecoderException& error) {
            EXPECT_EQ(DescriptionOf(error), "Unsupported pixel format:" + name);
        }
        // The check comes before the transform is created, so a refused format leaves the count
        // unchanged.
        EXPECT_EQ(m_fake.createdCount(), createdBefore) << name << ": a transform was created";
    }
}

TEST_F(DecoderVideoTest, OpenRefusesAnEmptyDescription) {
    DecoderVideo decoder;
    try {
        decoder.Open(nullptr);
        ADD_FAILURE() << "opened without a description";
    } catch (const DecoderException& error) {
        EXPECT_EQ(DescriptionOf(error), "Bad Argument");
    }
    // The missing description is refused before a transform is created.
    EXPECT_EQ(m_fake.createdCount(), 0);
}

TEST_F(DecoderVideoTest, OpenFeedsExtradataThatHasANonZeroByte) {
    struct Case {
        std::string name;
        std::optional<std::vector<uint8_t>> extraData;
        bool fed;
    };
    const std::vector<Case> cases = {
        {"no extradata", std::nullopt, false},
        {"empty extradata", std::vector<uint8_t>{}, false},
        {"only zero bytes", std::vector<uint8_t>{0, 0, 0, 0}, false},
        {"one non-zero byte", std::vector<uint8_t>{0, 0, 0, 1}, true},
        {"parameter sets", std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E}, true},
    };
    m_echo = false;  // an echo of the extradata would not be a whole picture
    for (const Case& c : cases) {
        DecoderVideo decoder;
        FormatOptions options;
        options.extraData = c.extraData;
        ASSERT_TRUE(decoder.Open(H264Format(options))) << c.name;
        // No packet has been decoded yet, so whatever is in the list was fed by Open itself.
        const auto inputs = Fake().inputs();
        if (!c.fed) {
            EXPECT_TRUE(inputs.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(inputs.size(), 1u) << c.name;
        // Starts at -1, so that a value the getter did not write is not taken for the expected 0.
        LONGLONG time = -1;
        LONGLONG duration = -1;
        EXPECT_EQ(inputs[0]->GetSampleTime(&time), S_OK) << c.name;
        EXPECT_EQ(inputs[0]->GetSampleDuration(&duration), S_OK) << c.name;
        EXPECT_EQ(time, 0) << c.name;
        EXPECT_EQ(duration, 0) << c.name;
        UINT32 cleanPoint = 0;
        // The result is not checked on purpose of the comparison below: a flag that is absent and
        // a flag set to 0 both leave cleanPoint at 0.
        inputs[0]->GetUINT32(MFSampleExtension_CleanPoint, &cleanPoint);
        EXPECT_EQ(cleanPoint, 0u) << c.name << ": extradata is fed without flags";
        EXPECT_EQ(BytesOf(inputs[0].Get()),
                  std::vector<BYTE>(c.extraData->begin(), c.extraData->end()))
            << c.name;
    }
}

TEST_F(DecoderVideoTest, DecodeHoldsOneFrameAndTimesItByTheNext) {
    struct Case {
        boost::rational<int64_t> frameRate;
        int64_t lastDuration;  // of the frame left at the end of the stream
    };
    // The last frame has no successor to measure against, so the frame rate gives its duration:
    // 1000000 / 25 = 40000, and 1001 * 1000000 / 30000 = 33366.67, rounded to 33367.
    const std::vector<Case> cases = {
        {{25, 1}, 40000},
        {{30000, 1001}, 33367},
        // No frame period: the last measured distance, never a negative or made-up value.
        {{0, 1}, 20000},
    };
    for (const Case& c : cases) {
        DecoderVideo decoder;
        FormatOptions options;
        options.frameRate = c.frameRate;
        ASSERT_TRUE(decoder.Open(H264Format(options)));
        const std::string rate = std::to_string(c.frameRate.numerator()) + "/" +
                                 std::to_string(c.frameRate.denominator());

        EXPECT_FALSE(decoder.Decode(Packet(0, 0))) << rate << ": the first frame is held";
        // The second frame takes the place of the held one, which now gets its duration, 20000 - 0
        // = 20000. The measured distance wins over the period of 40000 that 25/1 would give.
        const intrusive_ptr<IDataVideo> first = decoder.Decode(Packet(20000, 20000, false));
        ASSERT_TRUE(first) << rate;
        EXPECT_EQ(first->GetTime(), 0) << rate;
        EXPECT_EQ(first->GetDuration(), 20000) << rate;

        // At the end of the stream the held frame comes out although no later one arrived.
        const intrusive_ptr<IDataVideo> last = decoder.Decode(nullptr);
        ASSERT_TRUE(last) << rate;
        EXPECT_EQ(last->GetTime(), 20000) << rate;
        EXPECT_EQ(last->GetDuration(), c.lastDuration) << rate;
        EXPECT_FALSE(decoder.Decode(nullptr)) << rate << ": nothing is left";
    }
}

TEST_F(DecoderVideoTest, DecodeDropsAFrameNotLaterThanTheHeldOne) {
    DecoderVideo decoder;
    ASSERT_TRUE(decoder.Open(H264Format()));
    const int64_t d = 40000;
    std::vector<intrusive_ptr<IDataVideo>> out;
    // The call for 0 holds that frame, the first d releases it, the second d is dropped and
    // returns nothing, and 2 * d releases d. The frame at 2 * d is left for the empty packets
    // after the loop.
    for (const int64_t time : {int64_t{0}, d, d, 2 * d}) {
        if (auto frame = decoder.Decode(Packet(time, time, time == 0))) {
            out.push_back(frame);
        }
    }
    while (auto frame = decoder.Decode(nullptr)) {
        out.push_back(frame);
    }
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(TimesOf(out), (std::vector<int64_t>{0, d, 2 * d}));
    // If the repeated frame had been kept, one of the two at d would have a duration of 0. The
    // last frame gets its 40000 from the frame rate.
    for (const auto& frame : out) {
        EXPECT_EQ(frame->GetDuration(), d);
    }
}

TEST_F(DecoderVideoTest, PacketsWithoutPresentationTimesTakeTheirDecodeTimes) {
    DecoderVideo decoder;
    ASSERT_TRUE(decoder.Open(H264Format()));
    std::vector<intrusive_ptr<IDataVideo>> frames;
    for (const int64_t dts : {int64_t{0}, int64_t{40000}, int64_t{80000}}) {
        // Each packet's frame comes out before the next packet goes in, so its decode time is the
        // only one queued. The drain in between does not disturb the times that follow.
        for (const auto& frame : DecodeFrames(decoder, Packet(NO_TIME, dts, dts == 0))) {
            frames.push_back(frame);
        }
    }
    EXPECT_EQ(TimesOf(frames), (std::vector<int64_t>{0, 40000, 80000}));
}

TEST_F(DecoderVideoTest, FramesBeyondThePacketsGetTheLastTimePlusOnePeriod) {
    struct Case {
        boost::rational<int64_t> frameRate;
        std::vector<int64_t> expected;
    };
    // The first frame takes the packet's 1000; the two others find no queued time and add a period
    // each: 1000 + 40000 = 41000, then 81000. 50/2 reduces to 25/1 and gives the same. The last
    // rate means 10^15 seconds per frame, or 10^21 us, while int64 ends near 9.2 * 10^18. Without
    // a period the time stays NO_TIME.
    const std::vector<Case> cases = {
        {{25, 1}, {1000, 41000, 81000}},
        {{50, 2}, {1000, 41000, 81000}},
        {{0, 1}, {1000, NO_TIME, NO_TIME}},
        // A negative rate gives no period either, not times running backwards.
        {{-25, 1}, {1000, NO_TIME, NO_TIME}},
        // A period too long for int64 microseconds is none rather than an overflow.
        {{1, 1000000000000000}, {1000, NO_TIME, NO_TIME}},
    };
    m_echo = false;
    for (const Case& c : cases) {
        DecoderVideo decoder;
        FormatOptions options;
        options.frameRate = c.frameRate;
        ASSERT_TRUE(decoder.Open(H264Format(options)));
        for (int i = 0; i < 3; ++i) {
            // Three pictures without a time for one packet. They are queued before the packet goes
            // in, so that its decode step finds them.
            Fake().QueueOutput(Picture());
        }
        EXPECT_EQ(TimesOf(DecodeFrames(decoder, Packet(1000, 1000))), c.expected)
            << c.frameRate.numerator() << "/" << c.frameRate.denominator();
    }
}

TEST_F(DecoderVideoTest, OnlyFramesOfTwoFieldPacketsConsumeTwoDecodeTimes) {
    struct Case {
        const char* what;
        UINT32 interlaceMode;
        std::vector<std::pair<GUID, UINT32>> attributes;
        std::vector<int64_t> expected;
    };
    const GUID interlaced = MFSampleExtension_Interlaced;
    const GUID bottomFirst = MFSampleExtension_BottomFieldFirst;
    const GUID inputSamples = PLATFORM_MFSampleExtension_InputSampleCount;
    // Four packets with decoding times only go in before two frames come out. The field order,
    // of the type or of the sample, plays no part; two field packets take two times, the first.
    const std::vector<Case> cases = {
        {"progressive", MFVideoInterlace_Progressive, {}, {0, 20000}},
        {"top first type", MFVideoInterlace_FieldInterleavedUpperFirst, {}, {0, 20000}},
        {"bottom first type", MFVideoInterlace_FieldInterleavedLowerFirst, {}, {0, 20000}},
        {"bottom first frame",
         MFVideoInterlace_Progressive,
         {{interlaced, 1}, {bottomFirst, 1}},
         {0, 20000}},
        {"one input sample",
         MFVideoInterlace_Progressive,
         {{interlaced, 1}, {inputSamples, 1}},
         {0, 20000}},
        {"top first field pair",
         MFVideoInterlace_FieldInterleavedUpperFirst,
         {{interlaced, 1}, {inputSamples, 2}},
         {0, 40000}},
        {"bottom first field pair",
         MFVideoInterlace_FieldInterleavedLowerFirst,
         {{interlaced, 1}, {bottomFirst, 1}, {inputSamples, 2}},
         {0, 40000}},
    };
    m_echo = false;
    for (const Case& c : cases) {
        // Set before Open, because the output type is built when the transform is created.
        m_interlaceMode = c.interlaceMode;
        DecoderVideo decoder;
        ASSERT_TRUE(decoder.Open(H264Format()));
        for (const int64_t dts : {int64_t{0}, int64_t{20000}, int64_t{40000}, int64_t{60000}}) {
            // The four packets bring no output, as the echo is off and no picture is queued yet.
            // The decode times 0, 20000, 40000 and 60000 are therefore waiting when the first
            // frame comes.
            EXPECT_FALSE(decoder.DecodeFrame(Packet(NO_TIME, dts, dts == 0)));
        }
        for (int i = 0; i < 2; ++i) {
            FakeOutput picture = Picture();
            // Both pictures carry the same attributes. With an input sample count of 2 the first
            // takes 0 and 20000 and keeps 0, and the second takes 40000 and 60000 and keeps 40000.
            // Otherwise each takes one, giving 0 and 20000.
            picture.attributes = c.attributes;
            Fake().QueueOutput(picture);
        }
        EXPECT_EQ(TimesOf(DecodeFrames(decoder, nullptr)), c.expected) << c.what;
    }
}

TEST_F(DecoderVideoTest, OutputTimeFollowsTheFramePacketCountNotItsFieldOrder) {
    struct Case {
        int fieldMode;
        int packetCount;
        int64_t time;
        int64_t nextTime;  // of a progressive frame of one packet after it
    };
    const std::vector<Case> cases = {
        {0, 1, 100, 200}, {1, 1, 100, 200}, {2, 1, 100, 200}, {5, 1, 100, 200},
        {0, 2, 100, 300}, {1, 2, 100, 300}, {2, 2, 100, 300},
    };
    for (const Case& c : cases) {
        DecoderVideo decoder;  // the corrector works without a transform
        for (const int64_t dts : {int64_t{100}, int64_t{200}, int64_t{300}}) {
            // GetInputTime passes the missing presentation time on and queues the decode time. It
            // is called for this effect, which GetOutputTime needs below.
            EXPECT_EQ(decoder.GetInputTime(Packet(NO_TIME, dts, dts == 100)), NO_TIME);
        }
        const intrusive_ptr<IDataVideo> frame =
            Quorlen::Proc::DataVideoFF::CreateBySize(kWidth, kHeight, AV_PIX_FMT_YUV420P);
        frame->SetFieldMode(c.fieldMode);
        // The packet count says how many queued times the frame uses up. With 2 it takes 100 and
        // 200 and keeps 100, so the following frame gets 300; with 1 the following frame gets 200.
        frame->SetPacketCount(c.packetCount);
        EXPECT_EQ(decoder.GetOutputTime(frame), c.time)
            << "field mode " << c.fieldMode << ", packets " << c.packetCount;
        // The same object serves as the following frame, so both values have to be set back first.
        frame->SetFieldMode(0);
        frame->SetPacketCount(1);
        EXPECT_EQ(decoder.GetOutputTime(frame), c.nextTime)
            << "field mode " << c.fieldMode << ", packets " << c.packetCount;
    }
}

TEST_F(DecoderVideoTest, FlushForgetsQueuedTimesButKeepsTheLastTimeAndThePeriod) {
    m_echo = false;
    DecoderVideo decoder;
    ASSERT_TRUE(decoder.Open(H264Format()));
    Fake().QueueOutput(Picture());
    // The picture has no time of its own, so 1000 comes from the packet's decode time. It is now
    // the last time handed out, which the flush must not forget.
    const auto first = decoder.DecodeFrame(Packet(NO_TIME, 1000));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetTime(), 1000);
    EXPECT_FALSE(decoder.DecodeFrame(Packet(NO_TIME, 2000, false)));  // 2000 stays queued

    Fake().ClearCalls();
    decoder.Flush(5000);
    // The seek reaches the transform as well; dropping only the wrapper's own times would leave
    // old pictures inside it.
    EXPECT_EQ(Fake().messages(), (std::vector<std::string>{"MFT_MESSAGE_COMMAND_FLUSH"}));
    EXPECT_EQ(decoder.m_flushTime, 5000);

    // A frame the transform still gives after the seek has no queued time: one period after the
    // last time handed out, not the forgotten 2000.
    Fake().QueueOutput(Picture());
    const auto late = decoder.DecodeFrame(nullptr);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->GetTime(), 41000);
}

TEST_F(DecoderVideoTest, FlushAndReleaseForgetQueuedDecodeTimes) {
    struct Case {
        std::string name;
        std::function<void(DecoderVideo&)> apply;
    };
    // Both ways of dropping the state are held to the same result. The flush keeps the transform,
    // while the release gives it up, and the next packet creates another.
    const std::vector<Case> cases = {
        {"Flush", [](DecoderVideo& decoder) { decoder.Flush(5000); }},
        {"ReleaseInternalData", [](DecoderVideo& decoder) { decoder.ReleaseInternalData(); }},
    };
    m_echo = false;
    for (const Case& c : cases) {
        DecoderVideo decoder;
        ASSERT_TRUE(decoder.Open(H264Format()));
        EXPECT_FALSE(decoder.DecodeFrame(Packet(NO_TIME, 1000))) << c.name;  // 1000 queued
        c.apply(decoder);
        EXPECT_FALSE(decoder.DecodeFrame(Packet(NO_TIME, 5000))) << c.name;
        // Fake() has to be asked after the packet: in the release case that packet created a new
        // transform, and a picture queued on the old one would never come out.
        Fake().QueueOutput(Picture());
        // If 1000 were still queued, this frame would take it, and each later frame would be one
        // packet behind.
        const auto frame = decoder.DecodeFrame(nullptr);
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(frame->GetTime(), 5000) << c.name << ": a time from before took its place";
    }
}

TEST_F(DecoderVideoTest, FlushAndReleaseDropTheHeldFrame) {
    struct Case {
        std::string name;
        std::function<void(DecoderVideo&)> apply;
    };
    const std::vector<Case> cases = {
        {"Flush", [](DecoderVideo& decoder) { decoder.Flush(7000); }},
        {"ReleaseInternalData", [](DecoderVideo& decoder) { decoder.ReleaseInternalData(); }},
    };
    for (const Case& c : cases) {
        DecoderVideo decoder;
        ASSERT_TRUE(decoder.Open(H264Format()));
        EXPECT_FALSE(decoder.Decode(Packet(0, 0))) << c.name;  // held
        c.apply(decoder);
        // The empty packet would bring out a held frame, as at the end of a stream, so getting
        // nothing shows that it is gone.
        EXPECT_FALSE(decoder.Decode(nullptr)) << c.name << ": the held frame came out";

        // The next frame is held again.
        EXPECT_FALSE(decoder.Decode(Packet(NO_TIME, 90000))) << c.name;
        // The time is the packet's decode time, and the frame comes out only now, so holding
        // starts afresh after the drop.
        const auto frame = decoder.Decode(nullptr);
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(frame->GetTime(), 90000) << c.name;
    }
}

TEST_F(DecoderVideoTest, ThePacketAfterAReleaseReopensAndFeedsTheExtradataAgain) {
    m_echo = false;
    const std::vector<uint8_t> extraData = {0, 0, 0, 1, 0x67};
    FormatOptions options;
    options.extraData = extraData;
    DecoderVideo decoder;
    ASSERT_TRUE(decoder.Open(H264Format(options)));
    // The extradata that Open fed, and nothing else so far.
    ASSERT_EQ(Fake().inputs().size(), 1u);

    // Gives up the transform but not the description, extradata included. Nothing is reopened
    // until a packet arrives.
    decoder.ReleaseInternalData();
    EXPECT_FALSE(decoder.DecodeFrame(Packet(40000, 40000)));

    ASSERT_EQ(m_fake.createdCount(), 2);
    // These are the inputs of the second transform, whose list starts empty: the extradata first,
    // because the decoder needs it before the packet, then the packet, 40000 us as 400000.
    const auto inputs = Fake().inputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(BytesOf(inputs[0].Get()), std::vector<BYTE>(extraData.begin(), extraData.end()));
    LONGLONG time = 0;
    inputs[1]->GetSampleTime(&time);
    EXPECT_EQ(time, 400000);
}

TEST_F(DecoderVideoTest, StatisticsCountDecodeStepsAndMeasureTheirTime) {
    DecoderVideo decoder;
    ASSERT_TRUE(decoder.Open(H264Format()));

    // Read before any packet, to show that the tree is complete from the start, with its counters
    // at zero.
    Property fresh;
    decoder.GetStatistic(fresh);
    const std::vector<std::string> keys = {
        "m_pktIn",        "m_frameOut",        "m_callCount",
        "m_decodeTime",   "m_comProcessInput", "m_comProcessOutput",
        "m_sampleCreate", "CanOptimize",       "m_copies",
    };
    // The size is compared first, and with ASSERT, so that the loop cannot index past the
    // children. The order of the names is part of the check.
    ASSERT_EQ(fresh.GetChildren().size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(fresh.GetChildren()[i].GetName(), keys[i]);
    }
    for (const char* key : {"m_pktIn", "m_frameOut", "m_callCount"}) {
        // std::get throws if the value has another type, so this also checks that the counters are
        // int and the times below double.
        EXPECT_EQ(std::get<int>(fresh.GetChild(key).GetValue()), 0) << key;
    }
    EXPECT_EQ(std::get<double>(fresh.GetChild("m_decodeTime").GetValue()), 0.0);
    EXPECT_EQ(std::get<double>(fresh.GetChild("CanOptimize").GetValue()), 0.0)
        << "no decode time yet: 0.0, not 0/0";

    // Four calls: one holds a frame, two return one and the last finds nothing. The call count is
    // therefore 4, while the empty calls do not count as packets, which gives 2.
    EXPECT_FALSE(decoder.Decode(Packet(0, 0)));
    EXPECT_TRUE(decoder.Decode(Packet(40000, 40000, false)));
    EXPECT_TRUE(decoder.Decode(nullptr));
    EXPECT_FALSE(decoder.Decode(nullptr));

    Property tree;
    decoder.GetStatistic(tree);
    EXPECT_EQ(std::get<int>(tree.GetChild("m_pktIn").GetValue()), 2);
    EXPECT_EQ(std::get<int>(tree.GetChild("m_frameOut").GetValue()), 2);
    EXPECT_EQ(std::get<int>(tree.GetChild("m_callCount").GetValue()), 4);
    for (const char* key :
         {"m_decodeTime", "m_comProcessInput", "m_comProcessOutput", "m_sampleCreate"}) {
        EXPECT_GE(std::get<double>(tree.GetChild(key).GetValue()), 0.0) << key;
    }
    // The transform's input calls happen inside the measured decode steps.
    const double canOptimize = std::get<double>(tree.GetChild("CanOptimize").GetValue());
    // The times are measured and differ from run to run, so only their relations are checked. A
    // ratio outside 0 to 1 would mean that a part was counted as longer than the whole.
    EXPECT_TRUE(std::isfinite(canOptimize));
    EXPECT_GE(canOptimize, 0.0);
    EXPECT_LE(canOptimize, 1.0);
    EXPECT_LE(std::get<double>(tree.GetChild("m_comProcessInput").GetValue()),
              std::get<double>(tree.GetChild("m_decodeTime").GetValue()));
}

TEST_F(DecoderVideoTest, UpdateFormatCodecAndFrameRateReportTheDecoder) {
    DecoderVideo decoder;
    const intrusive_ptr<IFormatCodecVideo> before = Quorlen::Conf::FormatCodecVideoFF::Create();
    decoder.UpdateFormatCodec(before);  // nothing to report before Open
    EXPECT_EQ(before->GetWidth(), 0);
    // A numerator of 0 stands for no known rate; the denominator of a rational can never be 0.
    EXPECT_EQ(decoder.GetFrameRate().numerator(), 0);

    FormatOptions options;
    options.frameRate = {30000, 1001};
    ASSERT_TRUE(decoder.Open(H264Format(options)));
    EXPECT_EQ(decoder.GetFrameRate(), boost::rational<int64_t>(30000, 1001));
    const intrusive_ptr<IFormatCodecVideo> output = Quorlen::Conf::FormatCodecVideoFF::Create();
    decoder.UpdateFormatCodec(output);
    EXPECT_EQ(output->GetWidth(), static_cast<int>(kWidth));
    EXPECT_EQ(output->GetHeight(), static_cast<int>(kHeight));
    // The description was opened with YUV420P. NV12 is what the transform puts out, so the decoder
    // reports its output and not what the stream claimed.
    EXPECT_EQ(output->GetPixelFormat(), AV_PIX_FMT_NV12);

    EXPECT_TRUE(decoder.IsParsedFormatValid());
    EXPECT_EQ(decoder.GetImplName(), Quorlen::Proc::ImplNames::MEDIA_FOUNDATION);
}

// Frames pulled before the transform failed come out first, one per call, without a packet going
// in meanwhile; the call that finds none left reports the failure, once.
TEST_F(DecoderVideoTest, FramesQueuedBeforeAFailureComeOutBeforeIt) {
    m_echo = false;
    DecoderVideo decoder;
    ASSERT_TRUE(decoder.Open(H264Format()));
    Fake().QueueOutput(Picture(0));
    Fake().QueueOutput(Picture(400000));
    // The failure stands behind two pictures, so the decoder meets it only after it has pulled
    // both.
    Fake().QueueOutput(FakeOutput::Result(MF_E_INVALIDMEDIATYPE));
    // Taken before the first packet, so that the inputs added by the calls below can be counted.
    const size_t inputs = Fake().inputs().size();
    intrusive_ptr<IDataVideo> first;
    // This call feeds its packet, pulls both pictures and meets the failure. It returns the first
    // picture and keeps the second and the failure for later calls.
    ASSERT_NO_THROW(first = decoder.DecodeFrame(Packet(0, 0)));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetTime(), 0);
    intrusive_ptr<IDataVideo> second;
    ASSERT_NO_THROW(second = decoder.DecodeFrame(Packet(80000, 80000)));
    ASSERT_TRUE(second);
    // The picture's own 400000 in 100-ns units, and not the 80000 of the packet in this call,
    // which was not fed.
    EXPECT_EQ(second->GetTime(), 40000);
    EXPECT_EQ(Fake().inputs().size(), inputs + 1) << "no packet taken after the failure";
    EXPECT_THROW(decoder.DecodeFrame(Packet(120000, 120000)), DecoderException);
    // Throwing used the failure up, so decoding can go on with this packet.
    EXPECT_NO_THROW(decoder.DecodeFrame(Packet(160000, 160000))) << "reported once";
}

// Has no start-up object or fake as members, because the test must decide itself when they begin
// and end around its counts.
class DecoderVideoLifetimeTest : public ::testing::Test {
  protected:
    // Repeated here because this suite can be run without the other one. Registering before the
    // test keeps the process-wide class objects out of the counts.
    static void SetUpTestSuite() { Platform::Transforms::RegisterDecoderTransforms(); }
};

TEST_F(DecoderVideoLifetimeTest, EveryComObjectIsReleased) {
    Quorlen::Proc::MediaFoundation::MFStartuper startuper;
    // Counted after the start-up and before the fake is registered, so both ends of the comparison
    // see the same platform state.
    const long before = Platform::Testing::LiveComObjectCount();
    {
        FakeTransformRegistration fake(AsPlatformH264Decoder());
        fake.SetConfigure(
            [](FakeTransform& transform) { transform.AddOutputAvailableType(Nv12Type()); });
        // On the heap, so that it can be destroyed while the fake is still there.
        auto decoder = std::make_unique<DecoderVideo>();
        FormatOptions options;
        options.extraData = std::vector<uint8_t>{0, 0, 0, 1, 0x67};
        ASSERT_TRUE(decoder->Open(H264Format(options)));
        // Switched on only after Open. The five bytes of extradata that Open feeds would otherwise
        // be echoed as a picture that is too short.
        fake.last()->SetEchoInput(true);
        EXPECT_FALSE(decoder->Decode(Packet(0, 0)));  // one frame held
        fake.last()->QueueOutput(Picture(400000));    // and one more left in the queue
        EXPECT_TRUE(decoder->Decode(Packet(40000, 40000, false)));
        // Destroyed without a flush or a drain, with frames still pending, so the destructor alone
        // has to release what they hold.
        decoder.reset();
        // Shows that the counter really sees the fake's objects; without this the equality below
        // could hold for a counter that never moves.
        EXPECT_GT(Platform::Testing::LiveComObjectCount(), before) << "the fake is still held";
    }
    EXPECT_EQ(Platform::Testing::LiveComObjectCount(), before);
}

}  // namespace
