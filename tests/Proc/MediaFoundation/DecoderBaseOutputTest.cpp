// Output path: pulling, format changes, the queue limit, failing transforms, the output sample and
// buffer, and which description the driver keeps.
#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>

#include "DriverTestSupport.h"
#include "LogCapture.h"
#include "Proc/Errors/Errors.h"

namespace DriverTest {
namespace {

using Quorlen::Proc::DecoderException;
using Quorlen::Proc::MediaFoundation::CodecException;
using Quorlen::Proc::MediaFoundation::GetHResultMessage;
using Quorlen::Proc::MediaFoundation::TagHResult;
using Quorlen::Test::LogCapture;
using Quorlen::Test::ScopedVerbosity;
using testing::ElementsAre;
using testing::IsEmpty;

// A pull runs ProcessOutput until the transform asks for input, so the one scripted sample is
// queued and the pull still ends with MF_E_TRANSFORM_NEED_MORE_INPUT. That status is the normal
// end of a pull, not a failure.
TEST(DecoderBaseOutput, NeedMoreInputAtOnceLeavesTheQueueAlone) {
    OpenedAudio t;
    t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(1), 0, 100));
    ASSERT_EQ(Peer::ProcessOutput(t.decoder), MF_E_TRANSFORM_NEED_MORE_INPUT);
    ASSERT_EQ(Peer::Output(t.decoder).size(), 1u);
    // The script is used up, so this pull yields nothing. The block queued before must be neither
    // dropped nor queued twice.
    EXPECT_EQ(Peer::ProcessOutput(t.decoder), MF_E_TRANSFORM_NEED_MORE_INPUT);
    EXPECT_EQ(Peer::Output(t.decoder).size(), 1u);
}

TEST(DecoderBaseOutput, PopOutputHandsOutInOrderAndEmptyWhenNothingIsQueued) {
    OpenedAudio t;
    EXPECT_FALSE(t.decoder.PopOutput());
    // The times are out of order on purpose: a queue sorted by time would give 10, 20, 30. Sample
    // times are in 100-ns units and block times in microseconds, so 30 is fed as 300 and read back
    // as 30.
    for (const LONGLONG time : {30, 10, 20}) {
        t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(1), time * 10, 100));
    }
    Peer::ProcessOutput(t.decoder);
    std::vector<int64_t> times;
    while (const auto block = t.decoder.PopOutput()) {
        times.push_back(block->GetTime());
    }
    EXPECT_THAT(times, ElementsAre(30, 10, 20));
    EXPECT_FALSE(t.decoder.PopOutput());
}

// The first format change of a pull only sets the output type again; a repeated one in the same
// pull also sends a flush before pulling goes on. Both ways the fake can announce a change must
// lead to the same calls.
TEST(DecoderBaseOutput, ASecondFormatChangeInOnePullAlsoFlushes) {
    for (const bool byStatus : {false, true}) {
        SCOPED_TRACE(byStatus);
        OpenedAudio t;
        const auto change = byStatus ? FakeOutput::NewStreamsStatus() : FakeOutput::StreamChange();
        t.transform->QueueOutput(change);
        t.transform->QueueOutput(change);
        t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(1), 0, 100));
        LogCapture log;
        ScopedVerbosity verbosity(31);
        EXPECT_EQ(Peer::ProcessOutput(t.decoder), MF_E_TRANSFORM_NEED_MORE_INPUT);
        // Read in order: change, type set; change again, type set and flush; then the sample; then
        // the call that finds nothing more. The flush must come after the type is set and before
        // the next ProcessOutput.
        EXPECT_THAT(CallsStartingWith(*t.transform.Get(),
                                      {"ProcessOutput", "SetOutputType", "ProcessMessage"}),
                    ElementsAre("ProcessOutput(0, 1)", "SetOutputType(0)", "ProcessOutput(0, 1)",
                                "SetOutputType(0)", "ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH)",
                                "ProcessOutput(0, 1)", "ProcessOutput(0, 1)"));
        EXPECT_EQ(log.Count(google::GLOG_INFO, "Format changed"), 2u);
        EXPECT_EQ(Peer::Output(t.decoder).size(), 1u);
    }
}

// A flush that fails does not end the pull: the error is logged and the pull still runs to
// MF_E_TRANSFORM_NEED_MORE_INPUT.
TEST(DecoderBaseOutput, AFailedFlushAfterARepeatedFormatChangeIsLogged) {
    OpenedAudio t;
    t.transform->FailMessage(MFT_MESSAGE_COMMAND_FLUSH, E_FAIL);
    // Two changes are needed, since the first one alone sends no flush that could fail.
    t.transform->QueueOutput(FakeOutput::StreamChange());
    t.transform->QueueOutput(FakeOutput::StreamChange());
    LogCapture log;
    EXPECT_EQ(Peer::ProcessOutput(t.decoder), MF_E_TRANSFORM_NEED_MORE_INPUT);
    // The HRESULT is printed as a signed decimal: -2147467259 is E_FAIL, 0x80004005.
    EXPECT_THAT(log.Messages(google::GLOG_ERROR),
                ElementsAre("Failed to process FLUSH command. hr = -2147467259"));
}

TEST(DecoderBaseOutput, EveryBlockAPullGivesIsQueuedWhateverElseItSays) {
    // A pooled block's pull takes a short way only when it says nothing else; a status bit the
    // driver does not act on, or an incomplete buffer, must still give the block, in order.
    struct Case {
        const char* name;
        DWORD status;
        DWORD bufferStatus;
    };
    for (const Case c : {Case{"plain", 0, 0}, Case{"unknown status bit", 0x1, 0},
                         Case{"incomplete buffer", 0, MFT_OUTPUT_DATA_BUFFER_INCOMPLETE}}) {
        SCOPED_TRACE(c.name);
        OpenedAudio t;
        // The case matters only when the driver supplies the output samples itself, so that is
        // checked first.
        ASSERT_FALSE(Peer::ProvidesSamples(t.decoder));
        FakeOutput first = FakeOutput::Sample(AudioPayload(3, 7), 100, 30);
        first.status = c.status;
        first.bufferStatus = c.bufferStatus;
        t.transform->QueueOutput(first);
        // A plain block follows the odd one, to show that the pull went on after it and kept the
        // order.
        t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(2, 9), 200, 20));
        EXPECT_EQ(Peer::ProcessOutput(t.decoder), MF_E_TRANSFORM_NEED_MORE_INPUT);
        std::vector<std::pair<int64_t, int64_t>> blocks;
        while (const auto block = t.decoder.PopOutput()) {
            blocks.emplace_back(block->GetTime(), block->GetSampleCount());
        }
        // Times in microseconds (the samples' are in 100-ns units), counts as fed.
        EXPECT_THAT(blocks, ElementsAre(std::pair<int64_t, int64_t>{10, 3},
                                        std::pair<int64_t, int64_t>{20, 2}));
    }
}

// The limit is tested after a pull and before the conversion. With 1024 blocks waiting the queue
// is not yet over the limit, so one more gets in, which makes 1025; the next output is pulled,
// found to be too much and not queued.
TEST(DecoderBaseOutput, StopsPullingWhenMoreThan1024ObjectsWait) {
    OpenedAudio t;
    for (int i = 0; i < 1100; ++i) {
        t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(1), i * 10, 10));
    }
    // S_OK instead of MF_E_TRANSFORM_NEED_MORE_INPUT tells that the pull stopped at the limit
    // while the transform still had output: 74 of the 1100 are left.
    EXPECT_EQ(Peer::ProcessOutput(t.decoder), S_OK);
    EXPECT_EQ(Peer::Output(t.decoder).size(), 1025u);
    // The 1026th output was pulled but not converted.
    EXPECT_EQ(t.transform->pendingOutputs(), 1100u - 1026u);
}

TEST(DecoderBaseOutput, GeneralFailureFailsAtOnceExceptForH265) {
    OpenedAudio t;
    // The result stands for every ProcessOutput call, so a retry would show up as a second call in
    // the count below.
    t.transform->SetDefaultResult(FakeTransform::Method::ProcessOutput, E_FAIL);
    try {
        t.decoder.Decode(Packet(AudioPayload(1), 0));
        FAIL() << "decoded";
    } catch (const DecoderException& e) {
        // Decode turns the driver's exception into a DecoderException whose text joins the
        // description and the message of the HRESULT. A direct pull, as in the next test, throws
        // the CodecException with the two kept apart.
        EXPECT_EQ(*boost::get_error_info<Quorlen::TagDescription>(e),
                  "Cannot process output: " + GetHResultMessage(E_FAIL));
    }
    EXPECT_EQ(CallsStartingWith(*t.transform.Get(), {"ProcessOutput"}).size(), 1u);
    EXPECT_FALSE(Peer::Hung(t.decoder));
}

// For H.265 an E_FAIL is tried again until the retry limit has passed; then the pull throws and
// the decoder is marked as hung. The mark stays, and it takes the retries away from later pulls.
TEST(DecoderBaseOutput, H265RetriesAGeneralFailureUntilTheLimitThenCountsAsHung) {
    ExclusiveFake fake(ExclusiveFake::Codec::H265);
    TestVideoDecoder decoder;
    decoder.Open(VideoFormat("hevc"));
    const auto transform = fake.last();
    // The limit is 10 s; shortened so that the test does not wait for it.
    Peer::SetRetryLimit(decoder, std::chrono::milliseconds(20));
    transform->SetDefaultResult(FakeTransform::Method::ProcessOutput, E_FAIL);
    transform->ClearCalls();
    try {
        Peer::ProcessOutput(decoder);
        FAIL() << "pulled";
    } catch (const CodecException& e) {
        EXPECT_EQ(*boost::get_error_info<Quorlen::TagDescription>(e), "Cannot process output");
        EXPECT_EQ(*boost::get_error_info<TagHResult>(e), E_FAIL);
        EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(e), "ProcessOutput");
    }
    EXPECT_GT(CallsStartingWith(*transform.Get(), {"ProcessOutput"}).size(), 1u);
    EXPECT_TRUE(Peer::Hung(decoder));

    // Hung once, it gets no second window: a stream of failing packets would wait for each.
    Peer::SetRetryLimit(decoder, std::chrono::milliseconds(200));
    transform->ClearCalls();
    // The window is now ten times as long as the first, so a single call here comes from the hung
    // mark and not from time running out.
    EXPECT_THROW(Peer::ProcessOutput(decoder), CodecException);
    EXPECT_EQ(CallsStartingWith(*transform.Get(), {"ProcessOutput"}).size(), 1u);

    transform->ClearCalls();
    // Releasing a hung decoder still sends the two end messages, but it does not reset the mark.
    decoder.ReleaseInternalData();
    EXPECT_THAT(transform->messages(), ElementsAre("MFT_MESSAGE_NOTIFY_END_OF_STREAM",
                                                   "MFT_MESSAGE_NOTIFY_END_STREAMING"));
    EXPECT_TRUE(Peer::Hung(decoder)) << "never cleared";
}

TEST(DecoderBaseOutput, H265RecoversWhenTheFailureEndsInTime) {
    ExclusiveFake fake(ExclusiveFake::Codec::H265);
    TestVideoDecoder decoder;
    decoder.Open(VideoFormat("hevc"));
    const auto transform = fake.last();
    // Three failures in a row stay well inside the retry limit, which is left at its default here.
    // The pull must carry on to the sample behind them without throwing or marking the decoder as
    // hung.
    for (int i = 0; i < 3; ++i) {
        transform->QueueOutput(FakeOutput::Result(E_FAIL));
    }
    transform->QueueOutput(FakeOutput::Sample(std::vector<BYTE>(Nv12Size(), 0x80), 400000, 400000));
    EXPECT_EQ(Peer::ProcessOutput(decoder), MF_E_TRANSFORM_NEED_MORE_INPUT);
    EXPECT_FALSE(Peer::Hung(decoder));
    const auto frame = decoder.PopOutput();
    ASSERT_TRUE(frame);
    // 400000 units of 100 ns are 40000 microseconds.
    EXPECT_EQ(frame->GetTime(), 40000);
}

TEST(DecoderBaseOutput, OtherFailuresThrowWithoutConvertingTheStaleSample) {
    OpenedAudio t;
    t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(1), 0, 100));
    // Audio, and an error other than E_FAIL: the pull ends at once. A second block in the queue
    // would mean that the output sample had been converted although the call that should have
    // filled it failed.
    t.transform->QueueOutput(FakeOutput::Result(E_UNEXPECTED));
    try {
        Peer::ProcessOutput(t.decoder);
        FAIL() << "pulled";
    } catch (const CodecException& e) {
        EXPECT_EQ(*boost::get_error_info<Quorlen::TagDescription>(e), "Cannot process output");
        EXPECT_EQ(*boost::get_error_info<TagHResult>(e), E_UNEXPECTED);
    }
    EXPECT_EQ(Peer::Output(t.decoder).size(), 1u) << "what was queued before stays";
    EXPECT_FALSE(Peer::Hung(t.decoder));
}

TEST(DecoderBaseOutput, ASampleTheConverterCannotTurnIntoAnObjectIsDroppedWithAWarning) {
    OpenedAudio t;
    // A sample without bytes gives the converter nothing to build a block from. It costs one
    // warning and the pull goes on, so the sample behind it, at 10 units or 1 microsecond, is the
    // only one queued.
    t.transform->QueueOutput(FakeOutput::Sample({}, 0, 100));
    t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(1), 10, 100));
    LogCapture log;
    EXPECT_EQ(Peer::ProcessOutput(t.decoder), MF_E_TRANSFORM_NEED_MORE_INPUT);
    EXPECT_THAT(log.Messages(google::GLOG_WARNING),
                ElementsAre("Something strange happens: cannot create frame for the sample"));
    ASSERT_EQ(Peer::Output(t.decoder).size(), 1u);
    EXPECT_EQ(Peer::Output(t.decoder).front()->GetTime(), 1);
}

// Each audio block holds the sample the transform filled, with its bytes (nothing copied); the
// samples come back when their blocks go, so that a steady decode makes no new ones.
TEST(DecoderBaseOutput, AudioBlocksTakeTheFilledSamplesWhichComeBackWhenTheBlocksGo) {
    OpenedAudio t;
    // Returns the address of the buffer's memory, which identifies the sample's storage across
    // rounds. The address is only compared after Unlock, never read through.
    const auto lockedBytes = [](IMFSample* sample) {
        Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
        BYTE* data = nullptr;
        EXPECT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
        EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
        buffer->Unlock();
        return static_cast<const void*>(data);
    };
    std::set<const void*> firstRound;
    for (int i = 0; i < 5; ++i) {
        // Noted before the pull, because this is the sample the coming ProcessOutput fills;
        // afterwards the block owns it and the driver holds another.
        firstRound.insert(lockedBytes(Peer::OutputSample(t.decoder).Get()));
        t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(64), i * 10, 10));
        Peer::ProcessOutput(t.decoder);
    }
    ASSERT_EQ(Peer::Output(t.decoder).size(), 5u);
    std::set<const void*> held;
    for (const auto& block : Peer::Output(t.decoder)) {
        held.insert(block->GetData(0));
    }
    EXPECT_EQ(held, firstRound) << "each block holds the bytes of the sample that was filled";
    EXPECT_EQ(firstRound.count(lockedBytes(Peer::OutputSample(t.decoder).Get())), 0u)
        << "the next pull gets a sample no block holds";

    // Destroying the blocks gives their five samples back. The sample the driver holds now is a
    // sixth, so it joins the set: from here on, an address outside the set means a new allocation.
    Peer::Output(t.decoder).clear();
    firstRound.insert(lockedBytes(Peer::OutputSample(t.decoder).Get()));
    for (int i = 0; i < 5; ++i) {
        t.transform->QueueOutput(FakeOutput::Sample(AudioPayload(64), 50 + i * 10, 10));
        Peer::ProcessOutput(t.decoder);
        // Dropping the block after each pull keeps at most one sample away at a time, so those
        // already made are enough for any number of pulls.
        Peer::Output(t.decoder).clear();
        EXPECT_EQ(firstRound.count(lockedBytes(Peer::OutputSample(t.decoder).Get())), 1u)
            << "pull " << i << " got a new sample though the old ones came back";
    }

    // A new format whose samples are larger needs samples again.
    const auto before = Peer::OutputSample(t.decoder);
    t.transform->SetOutputStreamInfo({0, 8 * 4096, 0});
    t.transform->QueueOutput(FakeOutput::StreamChange());
    Peer::ProcessOutput(t.decoder);
    EXPECT_NE(Peer::OutputSample(t.decoder), before);
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(Peer::OutputSample(t.decoder)->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    DWORD maximum = 0;
    buffer->GetMaxLength(&maximum);
    EXPECT_GE(maximum, 8u * 4096u);
}

TEST(DecoderBaseOutput, TakesOverTheSamplesATransformProvides) {
    OpenedAudio t([](FakeTransform& fake) {
        // Both settings are needed: the first makes the fake hand out its own samples, and the
        // flag in the stream info tells the driver to expect them.
        fake.SetProvidesSamples(true);
        fake.SetOutputStreamInfo({MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, 4096, 0});
    });
    ASSERT_TRUE(Peer::ProvidesSamples(t.decoder));
    EXPECT_FALSE(Peer::OutputSample(t.decoder)) << "none made: the transform provides them";
    t.transform->SetEchoInput(true);
    const auto block = t.decoder.Decode(Packet(AudioPayload(4), 500));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->GetTime(), 500);
    // After the pull the driver holds the sample it got from the transform, where it had none
    // after opening.
    EXPECT_TRUE(Peer::OutputSample(t.decoder));
}

// The output type says 44100 Hz where the stream was opened with 48000 Hz.
TEST(DecoderBaseOutput, KeepsOrReplacesTheDescriptionOnAFormatChange) {
    struct Case {
        bool parsedValid;
        bool afterPackets;
        int rate;
        std::string line;
    };
    const Case cases[] = {
        {true, false, 48000,
         "Format codec obtained from output media type differs from parsed format codec"},
        {false, false, 44100, "Format codec changed because the parser setted a invalid format"},
        {true, true, 44100, "Format codec changed after packet decoding"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ExclusiveFake fake(ExclusiveFake::Codec::Aac);
        // The fake offers the 44100 Hz type alone.
        fake.registration().SetConfigure([](FakeTransform& t) {
            t.AddOutputAvailableType(FloatAudioType(44100, 2));
            t.SetOutputStreamInfo({0, 4096, 0});
        });
        TestAudioDecoder decoder;
        // Must be set before Open, which already compares the parsed format with the transform's
        // output type.
        decoder.parsedFormatValid = c.parsedValid;
        LogCapture log;
        ScopedVerbosity verbosity(21);
        decoder.Open(AacFormat());
        if (c.afterPackets) {
            // Opening kept the parsed 48000 Hz, so the 44100 Hz found at the end can only come
            // from the format change met while decoding the packet.
            EXPECT_EQ(Peer::Format(decoder)->GetSampleRate(), 48000);
            fake.last()->QueueOutput(FakeOutput::StreamChange());
            decoder.Decode(Packet(AudioPayload(1), 0));
        }
        EXPECT_EQ(Peer::Format(decoder)->GetSampleRate(), c.rate);
        EXPECT_GE(log.Count(google::GLOG_INFO, c.line), 1u);
    }
}

TEST(DecoderBaseOutput, VideoFramesAreConvertedWithTheirTimes) {
    ExclusiveFake fake(ExclusiveFake::Codec::H264);
    TestVideoDecoder decoder;
    decoder.Open(VideoFormat("h264"));
    // Both pictures are scripted in advance, so what comes out does not depend on the packet's
    // bytes.
    fake.last()->QueueOutput(
        FakeOutput::Sample(std::vector<BYTE>(Nv12Size(), 0x10), 400000, 400000));
    fake.last()->QueueOutput(
        FakeOutput::Sample(std::vector<BYTE>(Nv12Size(), 0x20), 800000, 400000));
    const auto first = decoder.DecodeFrame(Packet({0, 0, 0, 1, 0x65}, 40000));
    // A null packet brings no input: the driver sends the drain command and hands out what is
    // left, here the second picture, at 800000 units or 80000 microseconds.
    const auto second = decoder.DecodeFrame(nullptr);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->GetTime(), 40000);
    EXPECT_EQ(second->GetTime(), 80000);
    EXPECT_THAT(fake.last()->messages(), testing::Contains("MFT_MESSAGE_COMMAND_DRAIN"));
}

}  // namespace
}  // namespace DriverTest
