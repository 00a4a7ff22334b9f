// Streaming commands: end of stream, the first packet after a drain, restart, seek and reset.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>

#include "DriverTestSupport.h"
#include "LogCapture.h"
#include "Proc/Errors/Errors.h"
#include "Quorlen/Proc/DataAudioFF.h"

namespace DriverTest {
namespace {

using Quorlen::Proc::MediaFoundation::CodecException;
using Quorlen::Proc::MediaFoundation::TagHResult;
using Quorlen::Test::LogCapture;
using Quorlen::Test::ScopedVerbosity;
using testing::ElementsAre;
using testing::IsEmpty;

// Drives an opened decoder through its streaming states and compares the ordered calls that the
// fake transform recorded. Decode with a packet feeds the transform, Decode with null drains it,
// Flush drops what is pending and keeps streaming, and ReleaseInternalData stops streaming and
// gives up the transform. Peer reads and calls the driver's internals. The expectations depend on
// when the call log was last cleared, so ClearCalls sits between the set-up and the step under
// test. Packet times are in microseconds and transform times in 100-ns units, hence the factor of
// ten.
constexpr const char* kFlush = "MFT_MESSAGE_COMMAND_FLUSH";
constexpr const char* kDrain = "MFT_MESSAGE_COMMAND_DRAIN";
constexpr const char* kBegin = "MFT_MESSAGE_NOTIFY_BEGIN_STREAMING";
constexpr const char* kEnd = "MFT_MESSAGE_NOTIFY_END_STREAMING";
constexpr const char* kEndOfStream = "MFT_MESSAGE_NOTIFY_END_OF_STREAM";
constexpr const char* kStart = "MFT_MESSAGE_NOTIFY_START_OF_STREAM";

TEST(DecoderBaseStreaming, EndOfStreamDrainsAndHandsOutTheRestOneObjectPerCall) {
    OpenedAudio t;
    EXPECT_FALSE(t.decoder.Decode(Packet(AudioPayload(4), 0)));
    // The outputs are queued after the packet went in, so they come out only in the drain. 1000 us
    // is queued as 10000.
    for (const LONGLONG time : {0, 1000, 2000}) {
        t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(4), time * 10, 10000));
    }
    // This one call drains, pulls the three samples into the driver's own queue and returns the
    // first; the other two wait there.
    const auto first = t.decoder.Decode(nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetTime(), 0);
    EXPECT_THAT(t.transform->messages(), ElementsAre(kDrain));
    // The drain ends streaming, and it counts as finished within the same call once the queued
    // samples are used up.
    EXPECT_FALSE(Peer::Streaming(t.decoder));
    EXPECT_FALSE(Peer::Draining(t.decoder)) << "the transform asked for more input";

    t.transform->ClearCalls();
    // With the log cleared, the next three calls must be served from the driver's queue or return
    // nothing. A second drain message or an input call would show up in the lists below.
    const auto second = t.decoder.Decode(nullptr);
    const auto third = t.decoder.Decode(nullptr);
    ASSERT_TRUE(second);
    ASSERT_TRUE(third);
    EXPECT_EQ(second->GetTime(), 1000);
    EXPECT_EQ(third->GetTime(), 2000);
    EXPECT_FALSE(t.decoder.Decode(nullptr));
    EXPECT_THAT(t.transform->messages(), IsEmpty());
    EXPECT_THAT(CallsStartingWith(*t.transform.Get(), {"ProcessInput"}), IsEmpty());
}

TEST(DecoderBaseStreaming, FirstPacketAfterADrainSendsOnlyAFlush) {
    OpenedAudio t;
    t.decoder.Decode(Packet(AudioPayload(4), 0));
    // No output was queued, so nothing comes out, but the drain still ends streaming.
    t.decoder.Decode(nullptr);
    t.transform->ClearCalls();
    t.decoder.Decode(Packet(AudioPayload(4), 5000));
    // The flush alone brings the drained transform back: no BEGIN_STREAMING, no START_OF_STREAM
    // and no second transform. 5000 us goes in as 50000.
    EXPECT_THAT(t.InputsAndMessages(), ElementsAre("ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH)",
                                                   "ProcessInput(0, time=50000)"));
    EXPECT_TRUE(Peer::Streaming(t.decoder));
    EXPECT_EQ(t.fake.registration().createdCount(), 1) << "re-opened";
}

TEST(DecoderBaseStreaming, RefusedInputRestartsStreamingAndFeedsTheKeptSamplesAgain) {
    OpenedAudio t;
    // Neither packet produces output, so the driver keeps both input samples. A restart has to
    // feed them again because its flush empties the transform.
    t.decoder.Decode(Packet(AudioPayload(4), 0, 1000, true));
    t.decoder.Decode(Packet(AudioPayload(4), 1000, 1000, false));
    ASSERT_EQ(Peer::Kept(t.decoder).size(), 2u);
    t.transform->ClearCalls();
    // One refusal is queued, so only the next ProcessInput fails and the inputs repeated after the
    // restart are accepted.
    t.transform->QueueResult(FakeTransform::Method::ProcessInput, MF_E_NOTACCEPTING);

    LogCapture log;
    t.decoder.Decode(Packet(AudioPayload(4), 2000000, 1000, false));
    // The refused packet appears twice: first as the attempt that fails, and last, after a full
    // stop and start and the kept samples at 0 and 10000. The transform thus gets its input in the
    // original order.
    EXPECT_THAT(
        t.InputsAndMessages(),
        ElementsAre("ProcessInput(0, time=20000000)",
                    "ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM)",
                    "ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING)",
                    "ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH)",
                    "ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING)",
                    "ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM)", "ProcessInput(0, time=0)",
                    "ProcessInput(0, time=10000)", "ProcessInput(0, time=20000000)"));
    // The time is printed in seconds, 2000000 us giving 2, and the size counts the kept samples
    // without the refused one.
    EXPECT_THAT(log.Messages(google::GLOG_WARNING),
                ElementsAre("Stream restarted, timeStamp = 2 m_GOPNotDecoded size = 2"));
    EXPECT_TRUE(Peer::Streaming(t.decoder));
}

TEST(DecoderBaseStreaming, RefusalWhileDrainingDoesNotRestart) {
    OpenedAudio t;
    // The drain message fails; the driver counts itself as draining all the same.
    t.transform->FailMessage(MFT_MESSAGE_COMMAND_DRAIN, E_FAIL);
    {
        LogCapture log;
        ScopedVerbosity verbosity(21);
        // The failed drain is logged and does not throw. -2147467259 is E_FAIL, 0x80004005, read
        // as a signed 32-bit number.
        Peer::Drain(t.decoder);
        EXPECT_THAT(log.Messages(google::GLOG_INFO),
                    ElementsAre("Cannot process DRAIN command (-2147467259)"));
    }
    EXPECT_TRUE(Peer::Draining(t.decoder));
    t.transform->ClearCalls();
    t.transform->QueueResult(FakeTransform::Method::ProcessInput, MF_E_NOTACCEPTING);
    // The refusal arrives while the draining flag is up, so the driver neither restarts nor offers
    // this packet again in this call; the single ProcessInput entry shows both. The call also
    // clears the flag.
    t.decoder.Decode(Packet(AudioPayload(4), 0));
    EXPECT_THAT(t.InputsAndMessages(), ElementsAre("ProcessInput(0, time=0)"));
    EXPECT_FALSE(Peer::Draining(t.decoder));
}

TEST(DecoderBaseStreaming, SeekFlushesDropsEverythingAndKeepsStreaming) {
    OpenedAudio t;
    t.decoder.Decode(Packet(AudioPayload(4), 0));  // kept: no output
    t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(4), 0, 10000));
    t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(4), 10000, 10000));
    // Pulls both samples into the output queue without handing one out, as Decode would, so that
    // the seek has two objects to drop.
    Peer::ProcessOutput(t.decoder);
    ASSERT_EQ(Peer::Output(t.decoder).size(), 2u);
    ASSERT_EQ(Peer::Kept(t.decoder).size(), 1u);
    t.transform->ClearCalls();

    t.decoder.Flush(777);
    // The stream is not ended and begun again, so streaming stays on and the next packet goes
    // straight in.
    EXPECT_THAT(t.transform->messages(), ElementsAre(kFlush));
    EXPECT_TRUE(Peer::Output(t.decoder).empty());
    EXPECT_TRUE(Peer::Kept(t.decoder).empty());
    EXPECT_EQ(t.decoder.m_flushTime, 777);
    EXPECT_TRUE(Peer::Streaming(t.decoder));
    t.decoder.Decode(Packet(AudioPayload(4), 1000));
    // The flush listed here is still the one from the seek, as the log was not cleared in between;
    // the packet adds only its input.
    EXPECT_THAT(t.InputsAndMessages(), ElementsAre("ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH)",
                                                   "ProcessInput(0, time=10000)"));
}

TEST(DecoderBaseStreaming, FailedSeekFlushThrowsAndDropsNothing) {
    OpenedAudio t;
    t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(4), 0, 10000));
    Peer::ProcessOutput(t.decoder);
    // Set after the decoder was opened, because opening sends a flush too.
    t.transform->FailMessage(MFT_MESSAGE_COMMAND_FLUSH, E_UNEXPECTED);
    try {
        t.decoder.Flush(5);
        FAIL() << "flushed";
    } catch (const CodecException& e) {
        EXPECT_EQ(*boost::get_error_info<Quorlen::TagDescription>(e),
                  "Cannot process FLUSH command");
        EXPECT_EQ(*boost::get_error_info<TagHResult>(e), E_UNEXPECTED);
        EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(e), "Flush");
    }
    // A failed command leaves the queued object and the old flush time as they were, so the caller
    // still has the state from before the seek.
    EXPECT_EQ(Peer::Output(t.decoder).size(), 1u);
    EXPECT_EQ(t.decoder.m_flushTime, 0);
}

TEST(DecoderBaseStreaming, FlushOfAReleasedDecoderSendsNothingButEmptiesAndStores) {
    OpenedAudio t;
    // The test's own reference keeps the released transform alive, so its call log can still be
    // read.
    t.decoder.ReleaseInternalData();
    ASSERT_FALSE(Peer::Transform(t.decoder));
    t.transform->ClearCalls();
    const auto block = Quorlen::Proc::DataAudioFF::CreateBySampleCount(
        Quorlen::Conf::SampleInfo{48000, 3, 3, 2}, 16);
    // Put in the queue by hand, since there is no transform left to produce output.
    t.decoder.PushOutput(block);

    t.decoder.Flush(1234);
    EXPECT_TRUE(Peer::Output(t.decoder).empty());
    EXPECT_EQ(t.decoder.m_flushTime, 1234);
    EXPECT_THAT(t.transform->calls(), IsEmpty());
}

TEST(DecoderBaseStreaming, ResetFlushesStopsAndReleasesAndTheNextPacketReopens) {
    OpenedAudio t;
    t.decoder.Decode(Packet(AudioPayload(4), 0));
    t.decoder.ReleaseInternalData();
    // Flush first, then the end of the stream, then the end of streaming. The transform can be
    // released only after it got these.
    EXPECT_THAT(t.transform->messages(), ElementsAre(kFlush, kEndOfStream, kEnd));
    EXPECT_FALSE(Peer::Transform(t.decoder));
    EXPECT_FALSE(Peer::OutputSample(t.decoder));
    EXPECT_FALSE(Peer::OutputBuffer(t.decoder));
    EXPECT_TRUE(Peer::Kept(t.decoder).empty());
    EXPECT_FALSE(Peer::Streaming(t.decoder));
    // The kept format lets the next Decode open a transform without another call to Open.
    EXPECT_TRUE(Peer::Format(t.decoder)) << "the description survives";

    t.decoder.Decode(Packet(AudioPayload(4), 3000));
    ASSERT_EQ(t.fake.registration().createdCount(), 2);
    const auto reopened = t.fake.last();
    // Comparing pointers works because t.transform still holds the first transform, so its address
    // cannot have been reused.
    EXPECT_NE(reopened, t.transform);
    // A new transform gets the whole start sequence, unlike one that was only drained, and then
    // the packet, 3000 us as 30000.
    EXPECT_THAT(CallsStartingWith(*reopened.Get(), {"ProcessInput", "ProcessMessage"}),
                ElementsAre("ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH)",
                            "ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING)",
                            "ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM)",
                            "ProcessInput(0, time=30000)"));
}

TEST(DecoderBaseStreaming, ResetIgnoresAFailingFlushAndAlwaysReleases) {
    OpenedAudio t;
    // Two of the three stop commands fail. The third must still be sent and the transform
    // released.
    t.transform->FailMessage(MFT_MESSAGE_COMMAND_FLUSH, E_FAIL);
    t.transform->FailMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, E_FAIL);
    LogCapture log;
    ScopedVerbosity verbosity(21);
    t.decoder.ReleaseInternalData();
    EXPECT_THAT(log.Messages(google::GLOG_WARNING),
                ElementsAre("Cannot process FLUSH command. hr = -2147467259"));
    // The failed end of stream is an INFO line and not a warning. Counting this one line leaves
    // room for others.
    EXPECT_EQ(log.Count(google::GLOG_INFO, "Cannot process END_OF_STREAM command (-2147467259)"),
              1u);
    EXPECT_THAT(t.transform->messages(), ElementsAre(kFlush, kEndOfStream, kEnd));
    EXPECT_FALSE(Peer::Transform(t.decoder));
}

TEST(DecoderBaseStreaming, ResetOfAReleasedDecoderOnlyLogs) {
    OpenedAudio t;
    t.decoder.ReleaseInternalData();
    // Clears the commands of the first release, so that the log shows only what the second one
    // sends.
    t.transform->ClearCalls();
    LogCapture log;
    ScopedVerbosity verbosity(31);
    t.decoder.ReleaseInternalData();
    EXPECT_THAT(log.Messages(google::GLOG_INFO), ElementsAre("Release internal data"));
    EXPECT_THAT(t.transform->calls(), IsEmpty());
}

// The platform's activation object hands out the same transform until it is shut down.
TEST(DecoderBaseStreaming, ResetShutsTheActivationObjectDownForH265Only) {
    struct Case {
        ExclusiveFake::Codec codec;
        std::string codecId;
        bool shutDown;
    };
    for (const Case& c : {Case{ExclusiveFake::Codec::H265, "hevc", true},
                          Case{ExclusiveFake::Codec::H264, "h264", false}}) {
        SCOPED_TRACE(c.codecId);
        ExclusiveFake fake(c.codec);
        TestVideoDecoder decoder;
        decoder.Open(VideoFormat(c.codecId));
        decoder.ReleaseInternalData();
        const ComPtr<IMFActivate> activate = Peer::Activate(decoder);
        ASSERT_TRUE(activate) << "the driver keeps the activation object";
        ComPtr<IMFTransform> again;
        // Asking the kept activation object again shows whether it was shut down: for hevc it
        // creates a second transform, count 2; for h264 it returns the first, count 1.
        ASSERT_EQ(activate->ActivateObject(IID_IMFTransform,
                                           reinterpret_cast<void**>(again.GetAddressOf())),
                  S_OK);
        EXPECT_EQ(fake.registration().createdCount(), c.shutDown ? 2 : 1);
    }
}

TEST(DecoderBaseStreaming, StartAndStopOutsideTheirStatesOnlyLog) {
    OpenedAudio t;
    LogCapture log;
    ScopedVerbosity verbosity(31);
    // The decoder has been streaming since it was opened, so there is nothing to start.
    Peer::StartStream(t.decoder);
    EXPECT_THAT(log.Messages(google::GLOG_INFO), ElementsAre("Start stream"));
    EXPECT_THAT(t.transform->calls(), IsEmpty());
    // The first stop does the real work. Its log lines and messages are cleared so that only the
    // second, which has nothing to stop, is measured.
    Peer::StopStream(t.decoder);
    log.Clear();
    t.transform->ClearCalls();
    Peer::StopStream(t.decoder);
    EXPECT_THAT(log.Messages(google::GLOG_INFO), ElementsAre("Stop stream"));
    EXPECT_THAT(t.transform->calls(), IsEmpty());
}

TEST(DecoderBaseStreaming, FailingStreamingCommandsAtStartThrowWithTheirHResult) {
    struct Case {
        MFT_MESSAGE_TYPE message;
        std::string description;
    };
    for (const Case& c :
         {Case{MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, "Cannot process BEGIN_STREAMING command"},
          Case{MFT_MESSAGE_NOTIFY_START_OF_STREAM, "Cannot process START_OF_STREAM command"}}) {
        SCOPED_TRACE(c.description);
        // A new decoder per case, so that the failure set for one message does not carry over to
        // the next.
        OpenedAudio t;
        // A start while streaming sends nothing, so the stream is stopped first to make
        // StartStream send its commands.
        Peer::StopStream(t.decoder);
        t.transform->FailMessage(c.message, E_ACCESSDENIED);
        try {
            Peer::StartStream(t.decoder);
            FAIL() << "started";
        } catch (const CodecException& e) {
            EXPECT_EQ(*boost::get_error_info<Quorlen::TagDescription>(e), c.description);
            EXPECT_EQ(*boost::get_error_info<TagHResult>(e), E_ACCESSDENIED);
        }
        // False also when BEGIN_STREAMING went through and START_OF_STREAM failed: a half-done
        // start does not count as streaming.
        EXPECT_FALSE(Peer::Streaming(t.decoder));
    }
}

TEST(DecoderBaseStreaming, VideoFlushStoresTheTimeAndFlushesTheTransform) {
    ExclusiveFake fake(ExclusiveFake::Codec::H264);
    TestVideoDecoder decoder;
    decoder.Open(VideoFormat("h264"));
    // Removes what Open sent, so that the one flush below is the seek's.
    fake.last()->ClearCalls();
    decoder.Flush(40000);
    EXPECT_EQ(decoder.m_flushTime, 40000);
    EXPECT_THAT(fake.last()->messages(), ElementsAre(kFlush));
}

}  // namespace
}  // namespace DriverTest
