// Input path: packets into input samples (times, flags, payload), the samples kept for restarts,
// the processor-fault guard, and the error conversion at the packet entry.
#include <chrono>
#include <csignal>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>

#include "DriverTestSupport.h"
#include "LogCapture.h"
#include "Proc/Errors/Errors.h"
#include "SampleBytes.h"

namespace DriverTest {
namespace {

using Quorlen::Proc::DecoderException;
using Quorlen::Proc::NO_TIME;
using Quorlen::Proc::TagTranscodingErrorCode;
using Quorlen::Proc::TranscodingErrors;
using Quorlen::Proc::MediaFoundation::CodecException;
using Quorlen::Proc::MediaFoundation::GetHResultMessage;
using Quorlen::Proc::MediaFoundation::MFException;
using Quorlen::Proc::MediaFoundation::TagHResult;
using Quorlen::Test::LogCapture;
using Quorlen::Test::ScopedVerbosity;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(DecoderBaseInput, SampleTimesAreTenTimesThePacketTimes) {
    struct Case {
        int64_t time;
        int64_t duration;
        HRESULT timeResult;
        LONGLONG sampleTime;
        HRESULT durationResult;
        LONGLONG sampleDuration;
    };
    const Case cases[] = {
        {1000000, 20000, S_OK, 10000000, S_OK, 200000},
        {0, 0, S_OK, 0, S_OK, 0},
        {-5, 1, S_OK, -50, S_OK, 10},
        {NO_TIME, 1000, MF_E_NO_SAMPLE_TIMESTAMP, 0, S_OK, 10000},
        {7, NO_TIME, S_OK, 70, MF_E_NO_SAMPLE_DURATION, 0},
    };
    OpenedAudio t;
    t.transform->SetEchoInput(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        t.decoder.Decode(Packet(AudioPayload(2), c.time, c.duration));
        const auto inputs = t.transform->inputs();
        ASSERT_FALSE(inputs.empty());
        LONGLONG value = 0;
        EXPECT_EQ(inputs.back()->GetSampleTime(&value), c.timeResult);
        if (c.timeResult == S_OK) {
            EXPECT_EQ(value, c.sampleTime);
        }
        EXPECT_EQ(inputs.back()->GetSampleDuration(&value), c.durationResult);
        if (c.durationResult == S_OK) {
            EXPECT_EQ(value, c.sampleDuration);
        }
    }
}

TEST(DecoderBaseInput, TimesThatDoNotFitInHundredNanosecondUnitsAreRefused) {
    OpenedAudio t;
    const int64_t tooLate = std::numeric_limits<int64_t>::max() / 10 + 1;
    try {
        t.decoder.Decode(Packet(AudioPayload(2), tooLate));
        FAIL() << "fed";
    } catch (const DecoderException& e) {
        EXPECT_EQ(Description(e),
                  "Cannot set sample time: " + GetHResultMessage(MF_E_INVALID_TIMESTAMP));
    }
    EXPECT_EQ(t.InputCount(), 0u);
}

TEST(DecoderBaseInput, PacketFlagsBecomeSampleAttributesAndThePayloadIsCopied) {
    OpenedAudio t;
    t.decoder.Decode(Packet({1, 2, 3, 4, 5, 6, 7, 8}, 0, 10, true, true));
    t.decoder.Decode(Packet({9, 9, 9, 9, 9, 9, 9, 9}, 10, 10, false, false));
    const auto inputs = t.transform->inputs();
    ASSERT_EQ(inputs.size(), 2u);
    UINT32 value = 0;
    EXPECT_EQ(inputs[0]->GetUINT32(MFSampleExtension_CleanPoint, &value), S_OK);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(inputs[0]->GetUINT32(MFSampleExtension_Discontinuity, &value), S_OK);
    EXPECT_EQ(value, 1u);
    EXPECT_NE(inputs[1]->GetUINT32(MFSampleExtension_CleanPoint, &value), S_OK);
    EXPECT_NE(inputs[1]->GetUINT32(MFSampleExtension_Discontinuity, &value), S_OK);

    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(inputs[0]->ConvertToContiguousBuffer(&buffer), S_OK);
    BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
    EXPECT_EQ(std::vector<BYTE>(data, data + length), (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8}));
    buffer->Unlock();
}

// The input sample of one packet carries the next when the transform let it go: new bytes, time,
// duration and flags, none of the old ones; a sample the transform holds, and an untimed packet
// (a sample's time cannot be removed), get a new one.
TEST(DecoderBaseInput, ASampleTheTransformLetGoCarriesTheNextPacket) {
    OpenedAudio t;
    const auto bytesOf = &Quorlen::Test::SampleBytes;
    // Two packets the fake gives nothing for: the driver keeps a copy of each (a group of
    // pictures not yet decoded), which must not take the place of the sample fed.
    const auto bufferOf = [](IMFSample* sample) {
        ComPtr<IMFMediaBuffer> buffer;
        EXPECT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
        return buffer;
    };
    t.decoder.Decode(Packet({1, 2, 3, 4, 5, 6, 7, 8}, 0, 10, true, true));
    // Held apart from its sample, so that a new sample cannot take the old one's place unseen.
    const ComPtr<IMFMediaBuffer> first = bufferOf(t.transform->inputs().at(0).Get());
    t.transform->ForgetInputs();

    t.decoder.Decode(Packet({9, 9, 9, 9}, 10, 20, false, false));
    ComPtr<IMFSample> second = t.transform->inputs().at(0);
    EXPECT_EQ(bufferOf(second.Get()), first) << "the sample was not used again";
    UINT32 value = 0;
    EXPECT_NE(second->GetUINT32(MFSampleExtension_CleanPoint, &value), S_OK);
    EXPECT_NE(second->GetUINT32(MFSampleExtension_Discontinuity, &value), S_OK);
    LONGLONG time = 0;
    LONGLONG duration = 0;
    EXPECT_EQ(second->GetSampleTime(&time), S_OK);
    EXPECT_EQ(second->GetSampleDuration(&duration), S_OK);
    EXPECT_EQ(time, 100);
    EXPECT_EQ(duration, 200);
    EXPECT_EQ(bytesOf(second.Get()), (std::vector<BYTE>{9, 9, 9, 9}));

    // Still held by the transform (the fake keeps it): a new sample.
    t.decoder.Decode(Packet({7, 7}, 30, 10));
    ASSERT_EQ(t.transform->inputs().size(), 2u);
    EXPECT_NE(t.transform->inputs()[1].Get(), second.Get());
    EXPECT_EQ(bytesOf(second.Get()), (std::vector<BYTE>{9, 9, 9, 9})) << "a held sample changed";

    second.Reset();
    t.transform->ForgetInputs();
    t.decoder.Decode(Packet({5, 5}, Quorlen::Proc::NO_TIME, 10));
    ASSERT_EQ(t.transform->inputs().size(), 1u);
    EXPECT_NE(t.transform->inputs()[0]->GetSampleTime(&time), S_OK)
        << "an untimed packet went into a sample that keeps an old time";
}

// A transform that says it holds no input sample once ProcessInput returns
// (MFT_INPUT_STREAM_DOES_NOT_ADDREF) is taken at its word: the sample fed last carries the next
// packet without a look at who holds it (the fake keeps every input all the same, which shows
// that nobody looked). Without the flag a held sample is never written.
TEST(DecoderBaseInput, ATransformThatKeepsNoInputGetsTheSameSampleRefilledEveryPacket) {
    for (const bool notKept : {false, true}) {
        SCOPED_TRACE(notKept ? "says it keeps no input" : "says nothing");
        OpenedAudio t([notKept](FakeTransform& transform) {
            MFT_INPUT_STREAM_INFO info{};
            info.dwFlags =
                MFT_INPUT_STREAM_WHOLE_SAMPLES | (notKept ? MFT_INPUT_STREAM_DOES_NOT_ADDREF : 0);
            transform.SetInputStreamInfo(info);
            // Output for every packet: no packet is kept for a restart.
            transform.SetEchoInput(true);
        });
        const std::vector<uint8_t> first = AudioPayload(2, 1);
        const std::vector<uint8_t> second = AudioPayload(1, 2);
        EXPECT_TRUE(t.decoder.Decode(Packet(first, 0, 10)));
        EXPECT_TRUE(t.decoder.Decode(Packet(second, 10, 10)));
        const auto inputs = t.transform->inputs();
        ASSERT_EQ(inputs.size(), 2u);
        EXPECT_EQ(inputs[0].Get() == inputs[1].Get(), notKept);
        EXPECT_EQ(Quorlen::Test::SampleBytes(inputs[1].Get()), second);
        if (!notKept) {
            EXPECT_EQ(Quorlen::Test::SampleBytes(inputs[0].Get()), first)
                << "a sample the transform holds was written";
        }
    }
}

// A packet that gave no output is kept for a restart; when the transform keeps no input, the
// kept sample is the one fed, and the next packet must not be written into it.
TEST(DecoderBaseInput, AKeptSampleIsNeverRefilledWithTheNextPacket) {
    OpenedAudio t([](FakeTransform& transform) {
        MFT_INPUT_STREAM_INFO info{};
        info.dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_DOES_NOT_ADDREF;
        transform.SetInputStreamInfo(info);
    });
    const std::vector<uint8_t> first = AudioPayload(2, 1);
    const std::vector<uint8_t> second = AudioPayload(1, 2);
    t.decoder.Decode(Packet(first, 0, 10, true));
    t.decoder.Decode(Packet(second, 10, 10, false));
    ASSERT_EQ(Peer::Kept(t.decoder).size(), 2u);
    EXPECT_EQ(Quorlen::Test::SampleBytes(Peer::Kept(t.decoder)[0].Get()), first);
    EXPECT_EQ(Quorlen::Test::SampleBytes(Peer::Kept(t.decoder)[1].Get()), second);
    EXPECT_NE(Peer::Kept(t.decoder)[0].Get(), Peer::Kept(t.decoder)[1].Get());
}

// The sample used again keeps the attributes of the packet it carried last; each packet's flags
// must still show exactly, when they change and when they stay.
TEST(DecoderBaseInput, ASampleUsedAgainCarriesEachPacketsFlagsAsTheyChangeAndStay) {
    struct Step {
        bool key;
        bool discontinuity;
    };
    const Step steps[] = {{true, true},   {true, true},   {true, false}, {true, false},
                          {false, false}, {false, true},  {false, true}, {true, false},
                          {false, false}, {false, false}, {true, true}};
    OpenedAudio t;
    IMFSample* used = nullptr;
    int64_t time = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "packet at " << time << " key " << step.key
                                        << " discontinuity " << step.discontinuity);
        t.transform->ForgetInputs();
        t.decoder.Decode(Packet(AudioPayload(1), time, 10, step.key, step.discontinuity));
        time += 10;
        const auto inputs = t.transform->inputs();
        ASSERT_EQ(inputs.size(), 1u);
        if (used != nullptr) {
            EXPECT_EQ(inputs[0].Get(), used) << "the sample was not used again";
        }
        used = inputs[0].Get();
        UINT32 value = 0;
        EXPECT_EQ(inputs[0]->GetUINT32(MFSampleExtension_CleanPoint, &value) == S_OK, step.key);
        EXPECT_EQ(inputs[0]->GetUINT32(MFSampleExtension_Discontinuity, &value) == S_OK,
                  step.discontinuity);
    }
}

TEST(DecoderBaseInput, APacketWithoutPayloadChangesNothing) {
    OpenedAudio t;
    EXPECT_FALSE(t.decoder.Decode(Packet({}, 0)));
    EXPECT_THAT(t.transform->calls(), IsEmpty());
}

TEST(DecoderBaseInput, ConvertsErrorsOfThePacketWithoutTheTranscodingErrorCode) {
    OpenedAudio t;
    t.decoder.inputTimeHook = [] {
        QUORLEN_THROW(MFException, "Bad time",
                      TagTranscodingErrorCode(TranscodingErrors::UnsupportedFormat));
    };
    try {
        t.decoder.Decode(Packet(AudioPayload(2), 0));
        FAIL() << "fed";
    } catch (const DecoderException& e) {
        EXPECT_EQ(dynamic_cast<const MFException*>(&e), nullptr);
        EXPECT_EQ(Description(e), "Bad time: " + GetHResultMessage(E_FAIL));
        EXPECT_EQ(boost::get_error_info<TagTranscodingErrorCode>(e), nullptr);
        EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(e), "ProcessPacket");
    }
    t.decoder.inputTimeHook = [] { QUORLEN_THROW(Quorlen::Exception, ""); };
    try {
        t.decoder.Decode(Packet(AudioPayload(2), 0));
        FAIL() << "fed";
    } catch (const DecoderException& e) {
        EXPECT_EQ(Description(e), "Unknown error");
    }
}

// A transform that produces nothing keeps every sample from the last key frame on.
TEST(DecoderBaseInput, KeepsSamplesFromAKeyFrameAndRestartsAtTheNextOneBeyondThirty) {
    struct Case {
        size_t nonKey;  // packets after the first key frame
        bool restarts;
    };
    for (const Case& c : {Case{29, false}, Case{30, true}, Case{39, true}}) {
        SCOPED_TRACE(c.nonKey);
        OpenedAudio t;
        t.decoder.Decode(Packet(AudioPayload(1), 0, 10, true));
        for (size_t i = 1; i <= c.nonKey; ++i) {
            t.decoder.Decode(Packet(AudioPayload(1), int64_t(i) * 10, 10, false));
        }
        ASSERT_EQ(Peer::Kept(t.decoder).size(), c.nonKey + 1);
        t.transform->ClearCalls();

        LogCapture log;
        t.decoder.Decode(Packet(AudioPayload(1), 100000, 10, true));
        const auto messages = t.transform->messages();
        if (c.restarts) {
            EXPECT_THAT(
                messages,
                ElementsAre("MFT_MESSAGE_NOTIFY_END_OF_STREAM", "MFT_MESSAGE_NOTIFY_END_STREAMING",
                            "MFT_MESSAGE_COMMAND_FLUSH", "MFT_MESSAGE_NOTIFY_BEGIN_STREAMING",
                            "MFT_MESSAGE_NOTIFY_START_OF_STREAM"));
            EXPECT_EQ(t.InputCount(), c.nonKey + 2) << "the new key frame, then the kept ones";
            EXPECT_THAT(log.Messages(google::GLOG_WARNING),
                        ElementsAre("Stream restarted, timeStamp = 0.1 m_GOPNotDecoded size = " +
                                    std::to_string(c.nonKey + 1)));
            ASSERT_EQ(Peer::Kept(t.decoder).size(), 1u);
            LONGLONG time = 0;
            Peer::Kept(t.decoder)[0]->GetSampleTime(&time);
            EXPECT_EQ(time, 1000000);
        } else {
            EXPECT_THAT(messages, IsEmpty());
            EXPECT_EQ(Peer::Kept(t.decoder).size(), c.nonKey + 2);
        }
    }
}

TEST(DecoderBaseInput, KeptSamplesAreCopiesNotTheFedObjects) {
    OpenedAudio t;
    t.decoder.Decode(Packet(AudioPayload(1), 0, 10, true));
    ASSERT_EQ(Peer::Kept(t.decoder).size(), 1u);
    ASSERT_EQ(t.transform->inputs().size(), 1u);
    EXPECT_NE(Peer::Kept(t.decoder)[0], t.transform->inputs()[0]);
}

TEST(DecoderBaseInput, NonKeyPacketsBeforeAnyKeyFrameAreNotKept) {
    OpenedAudio t;
    for (int i = 0; i < 3; ++i) {
        t.decoder.Decode(Packet(AudioPayload(1), i * 10, 10, false));
    }
    EXPECT_TRUE(Peer::Kept(t.decoder).empty());
}

TEST(DecoderBaseInput, OutputForgetsTheKeptSamples) {
    OpenedAudio t;
    t.decoder.Decode(Packet(AudioPayload(1), 0, 10, true));
    t.decoder.Decode(Packet(AudioPayload(1), 10, 10, false));
    ASSERT_EQ(Peer::Kept(t.decoder).size(), 2u);
    t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(1), 0, 100));
    EXPECT_TRUE(t.decoder.Decode(Packet(AudioPayload(1), 20, 10, false)));
    EXPECT_TRUE(Peer::Kept(t.decoder).empty());
}

TEST(DecoderBaseInput, DecodedBlocksComeOutInOrderWithTheConvertersTimes) {
    OpenedAudio t;
    t.transform->SetEchoInput(true);
    LogCapture log;
    ScopedVerbosity verbosity(4001);
    const auto first = t.decoder.Decode(Packet(AudioPayload(480, 1), 1000, 10000));
    const auto second = t.decoder.Decode(Packet(AudioPayload(480, 2), 11000, 10000));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->GetTime(), 1000);
    EXPECT_EQ(first->GetDuration(), 10000);
    EXPECT_EQ(second->GetTime(), 11000);
    EXPECT_EQ(log.Count(google::GLOG_INFO, "inputSample:10000[100000]"), 1u);
    EXPECT_EQ(log.Count(google::GLOG_INFO, "frame:11000[10000]"), 1u);
    EXPECT_FALSE(t.decoder.PopOutput());
}

TEST(DecoderBaseInput, AFaultInsideTheTransformBecomesADecoderException) {
    for (const auto fault : {FakeTransform::Fault::AccessViolation, FakeTransform::Fault::Signal}) {
        SCOPED_TRACE(int(fault));
        struct sigaction before {};
        sigaction(SIGSEGV, nullptr, &before);
        {
            OpenedAudio t;
            t.transform->SetFaultInProcessInput(fault);
            try {
                t.decoder.Decode(Packet(AudioPayload(1), 0));
                FAIL() << "no fault";
            } catch (const DecoderException& e) {
                EXPECT_EQ(Description(e),
                          "ProcessInput doesn't correct executed (exceptionCode = 0xc0000005 )");
                EXPECT_EQ(boost::get_error_info<TagHResult>(e), nullptr);
            }
            struct sigaction during {};
            sigaction(SIGSEGV, nullptr, &during);
            EXPECT_NE(during.sa_handler, before.sa_handler) << "the guard's handler stays";
            // The driver and the transform go on working.
            t.transform->SetFaultInProcessInput(FakeTransform::Fault::None);
            t.transform->SetEchoInput(true);
            EXPECT_TRUE(t.decoder.Decode(Packet(AudioPayload(1), 10)));
        }
        struct sigaction after {};
        sigaction(SIGSEGV, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << "the previous handling is back";
        // The C library adds its own restorer flag when an action is set again.
        EXPECT_EQ(after.sa_flags & (SA_SIGINFO | SA_ONSTACK),
                  before.sa_flags & (SA_SIGINFO | SA_ONSTACK));
    }
}

// Video reports the time of each part of a step, and the step; for audio the driver reads no
// clock at all: its decoder times the whole Decode call (DecoderAudioTest).
TEST(DecoderBaseInput, SampleCreationAndTheTransformCallsAreMeasuredForVideoAndNothingForAudio) {
    {
        SCOPED_TRACE("video");
        ExclusiveFake fake(ExclusiveFake::Codec::H264);
        TestVideoDecoder decoder;
        ASSERT_TRUE(decoder.Open(VideoFormat("h264")));
        fake.last()->SetEchoInput(true);
        // One 16x16 4:2:0 picture of bytes.
        decoder.DecodeFrame(Packet(std::vector<uint8_t>(16 * 16 * 3 / 2, 128), 0));
        for (const auto duration : Peer::Durations(decoder)) {
            EXPECT_GT(duration.count(), 0);
        }
        EXPECT_GE(Peer::Elapsed(decoder), Peer::Durations(decoder)[0]);
    }
    {
        SCOPED_TRACE("audio");
        OpenedAudio t;
        t.transform->SetEchoInput(true);
        t.decoder.inputTimeHook = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
        t.decoder.Decode(Packet(AudioPayload(16), 0));
        for (const auto duration : Peer::Durations(t.decoder)) {
            EXPECT_EQ(duration.count(), 0);
        }
        EXPECT_EQ(Peer::Elapsed(t.decoder).count(), 0) << "the driver timed an audio step";
    }
}

}  // namespace
}  // namespace DriverTest
