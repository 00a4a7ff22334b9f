// Audio blocks over the transform's own output samples (MFSample2Audio::Reference) and the pool
// the samples return to when their blocks go.
#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "MFWrapper/MFAttributes.h"
#include "MFWrapper/MFException.h"
#include "MFWrapper/MFSample2Audio.h"
#include "MFWrapper/OutputSamplePool.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace {

using Microsoft::WRL::ComPtr;
using Quorlen::Proc::MediaFoundation::MFException;
using Quorlen::Proc::MediaFoundation::MFMediaType;
using Quorlen::Proc::MediaFoundation::MF2FF::MFSample2Audio;
using Quorlen::Proc::MediaFoundation::MF2FF::OutputSamplePool;

std::unique_ptr<MFSample2Audio> StereoFloat() {
    MFMediaType type = MFMediaType::Create();
    type.SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type.SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    type.SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
    type.SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
    type.SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    return MFSample2Audio::Create(nullptr, type);
}

ComPtr<IMFMediaBuffer> BufferOf(IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    return buffer;
}

// Fills the sample as a transform does: the bytes of `values` (as floats), the length, the time.
BYTE* Fill(IMFSample* sample, const std::vector<float>& values, LONGLONG time) {
    const ComPtr<IMFMediaBuffer> buffer = BufferOf(sample);
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    std::memcpy(data, values.data(), values.size() * sizeof(float));
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<DWORD>(values.size() * sizeof(float)));
    sample->SetSampleTime(time);
    return data;
}

TEST(OutputSamplePool, ABlockHoldsTheSampleBytesUntilItGoesThenTheSampleComesBack) {
    const auto converter = StereoFloat();
    OutputSamplePool pool(4096);
    const ComPtr<IMFSample> sample = pool.Take();
    const std::vector<float> values = {0.5f, -0.5f, 0.25f, -0.25f, 1.0f, -1.0f};
    const BYTE* bytes = Fill(sample.Get(), values, 10000000);
    IMFSample* const raw = sample.Get();

    auto block = converter->Reference(raw, &pool);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->GetData(0), bytes) << "the block holds the sample's own bytes";
    EXPECT_EQ(block->GetSampleCount(), 3);
    EXPECT_EQ(block->GetSampleFormat(), AV_SAMPLE_FMT_FLT);
    EXPECT_EQ(block->GetTime(), 1000000);
    EXPECT_EQ(std::memcmp(block->GetData(0), values.data(), values.size() * sizeof(float)), 0);
    EXPECT_EQ(converter->GetCopyCount(), 0u);

    // While the block lives its sample is not handed out again.
    const ComPtr<IMFSample> other = pool.Take();
    EXPECT_NE(other.Get(), raw);

    block.reset();
    const ComPtr<IMFSample> again = pool.Take();
    EXPECT_EQ(again.Get(), raw) << "the sample came back when its block went";
    DWORD length = 1;
    BufferOf(again.Get())->GetCurrentLength(&length);
    EXPECT_EQ(length, 0u);
}

// The driver's one call per block: the filled sample becomes the block's and the driver holds the
// pool's next one; a decode that lets each block go before the next needs only two samples.
TEST(OutputSamplePool, ReferenceRenewingTheSampleHandsTheFilledOneToTheBlockAndRecycles) {
    const auto converter = StereoFloat();
    OutputSamplePool pool(4096);
    ComPtr<IMFSample> current = pool.Take();
    std::vector<IMFSample*> seen;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(testing::Message() << "block " << i);
        IMFSample* const filled = current.Get();
        const std::vector<float> values(2 * (i + 1), 0.125f * static_cast<float>(i));
        const BYTE* bytes = Fill(filled, values, 10 * i);
        auto block = converter->Reference(current, pool);
        ASSERT_TRUE(block);
        ASSERT_TRUE(current);
        EXPECT_NE(current.Get(), filled) << "the driver kept the block's sample";
        EXPECT_EQ(block->GetData(0), bytes) << "the block holds the sample's own bytes";
        EXPECT_EQ(block->GetSampleCount(), i + 1);
        EXPECT_EQ(block->GetTime(), i);
        EXPECT_EQ(std::memcmp(block->GetData(0), values.data(), values.size() * sizeof(float)), 0);
        DWORD length = 1;
        BufferOf(current.Get())->GetCurrentLength(&length);
        EXPECT_EQ(length, 0u) << "the next sample is not empty";
        // While the block lives its sample is not handed out again.
        const ComPtr<IMFSample> other = pool.Take();
        EXPECT_NE(other.Get(), filled);
        pool.Give(other);
        if (std::find(seen.begin(), seen.end(), filled) == seen.end()) {
            seen.push_back(filled);
        }
    }
    EXPECT_EQ(seen.size(), 2u) << "samples were not recycled";
    EXPECT_EQ(converter->GetCopyCount(), 0u);
}

// A driver that times its blocks itself asks for them untimed: the sample's time is not taken
// (the block has none), its duration is.
TEST(OutputSamplePool, ReferenceUntimedLeavesTheTimeToTheCallerAndKeepsTheDuration) {
    const auto converter = StereoFloat();
    OutputSamplePool pool(4096);
    ComPtr<IMFSample> current = pool.Take();
    for (const bool timed : {false, true, false}) {
        SCOPED_TRACE(timed);
        Fill(current.Get(), {0.5f, -0.5f, 0.25f, -0.25f}, 50);
        ASSERT_EQ(current->SetSampleDuration(200), S_OK);
        const auto block = converter->Reference(current, pool, timed);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->GetSampleCount(), 2);
        EXPECT_EQ(block->GetTime(), timed ? 5 : Quorlen::Proc::NO_TIME);
        EXPECT_EQ(block->GetDuration(), 20);
    }
}

// COM gives a count only as what AddRef and Release return.
ULONG References(IMFSample* sample) {
    sample->AddRef();
    return sample->Release();
}

// Renewing hands the driver's reference to the filled sample back to the pool, and the sample's
// next Take hands that same reference out again: block after block no sample gains or loses a
// reference, and the pool still lets every one go when it goes (the leak check counts them).
TEST(OutputSamplePool, RenewingPassesTheSamplesReferenceBackAndOnWithoutGainOrLoss) {
    auto pool = std::make_unique<OutputSamplePool>(4096);
    ComPtr<IMFSample> current = pool->Take();
    std::vector<std::pair<IMFSample*, ULONG>> counts;  // each sample's count after its renewal
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(testing::Message() << "block " << i);
        IMFSample* const filled = current.Get();
        Fill(filled, std::vector<float>(4, 0.25f), i);
        ComPtr<IMFSample> given;
        DWORD length = 0;
        AVFrame* frame = pool->Renew(current, given, &length);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(length, 4 * sizeof(float));
        EXPECT_FALSE(given) << "the pool did not take the reference back";
        ASSERT_TRUE(current);
        EXPECT_NE(current.Get(), filled);
        const ULONG now = References(filled);
        for (const auto& [sample, count] : counts) {
            if (sample == filled) {
                EXPECT_EQ(now, count) << "the sample's count moved between its renewals";
            }
        }
        counts.emplace_back(filled, now);
        // As a block that goes does: the frame back for the sample's next lend.
        OutputSamplePool::GiveBack(frame);
    }
    current.Reset();
    pool.reset();
}

// A block gives its frame and reference to the sample's bytes back when it goes, and the sample's
// next block takes that same frame, described anew; references made from the block's (a consumer's)
// and samples made writable must still keep or leave the pool's bytes as they would without the
// giving back.
TEST(OutputSamplePool, AGoneBlocksReferenceServesTheSamplesNextBlockAndOthersStillCount) {
    const auto converter = StereoFloat();
    OutputSamplePool pool(4096);
    const ComPtr<IMFSample> sample = pool.Take();
    IMFSample* const raw = sample.Get();
    const std::vector<float> values = {0.5f, -0.5f, 0.25f, -0.25f};
    const BYTE* bytes = Fill(raw, values, 0);

    auto block = converter->Reference(raw, &pool);
    ASSERT_TRUE(block);
    const AVFrame* const frame = block->GetAVFrame();
    const AVBufferRef* const lent = frame->buf[0];
    ASSERT_NE(lent, nullptr);
    // Trimmed, as a seek's first block is: the next block must not inherit that.
    block->DropLeadingSamples(1);
    block.reset();
    ASSERT_EQ(pool.Take().Get(), raw) << "the sample did not come back with its reference given";
    const std::vector<float> longer = {0.125f, -0.125f, 0.5f, -0.5f, 0.75f, -0.75f};
    Fill(raw, longer, 10);
    block = converter->Reference(raw, &pool);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->GetAVFrame(), frame) << "the given frame was not used again";
    EXPECT_EQ(block->GetAVFrame()->buf[0], lent) << "the given reference was not used again";
    EXPECT_EQ(block->GetData(0), bytes);
    EXPECT_EQ(block->GetSampleCount(), 3);
    EXPECT_EQ(block->GetLineSize(), int(longer.size() * sizeof(float)));
    EXPECT_EQ(block->GetChannelCount(), 2);
    EXPECT_EQ(block->GetSampleRate(), 48000);
    EXPECT_EQ(block->GetTime(), 1);
    EXPECT_EQ(block->GetAVFrame()->buf[0]->size, int(longer.size() * sizeof(float)));
    EXPECT_EQ(std::memcmp(block->GetData(0), longer.data(), longer.size() * sizeof(float)), 0);

    // A consumer's reference holds the sample after the block went and gave its own back.
    auto clone = block->CloneData(false);
    block.reset();
    EXPECT_NE(pool.Take().Get(), raw) << "handed out while a reference made from a block lives";
    EXPECT_EQ(std::memcmp(clone->GetData(0), longer.data(), longer.size() * sizeof(float)), 0);
    clone.reset();
    ASSERT_EQ(pool.Take().Get(), raw);

    // Made writable, a block has samples of its own: the pool's bytes stay and its reference is
    // dropped, not given back, so that the sample comes back all the same.
    Fill(raw, values, 20);
    block = converter->Reference(raw, &pool);
    ASSERT_TRUE(block);
    block->SetSilence();
    EXPECT_NE(block->GetData(0), bytes);
    EXPECT_EQ(std::memcmp(bytes, values.data(), values.size() * sizeof(float)), 0)
        << "silence reached the sample's bytes";
    block.reset();
    ASSERT_EQ(pool.Take().Get(), raw) << "the sample did not come back after its block was copied";
    Fill(raw, values, 30);
    block = converter->Reference(raw, &pool);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->GetData(0), bytes);
}

// Blocks go on other threads while their pool goes on its own: whichever comes first, every
// sample is let go once, its buffer unlocked (the leak check counts the samples and buffers).
TEST(OutputSamplePool, BlocksGoingOnOtherThreadsWhileThePoolGoesLeaveNothingBehind) {
    const auto converter = StereoFloat();
    const std::vector<float> values(256, 0.5f);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        auto pool = std::make_unique<OutputSamplePool>(4096);
        std::vector<boost::intrusive_ptr<Quorlen::Proc::IDataAudio>> blocks;
        std::vector<ComPtr<IMFMediaBuffer>> buffers;
        for (int i = 0; i < 4; ++i) {
            ComPtr<IMFSample> sample = pool->Take();
            Fill(sample.Get(), values, i);
            buffers.push_back(BufferOf(sample.Get()));
            blocks.push_back(converter->Reference(sample.Get(), pool.get()));
            ASSERT_TRUE(blocks.back());
        }
        // Half of them gone before, so that the pool has references given back to drop.
        blocks[0].reset();
        blocks[2].reset();
        std::thread other([&blocks] {
            blocks[1].reset();
            blocks[3].reset();
        });
        pool.reset();
        other.join();
        for (const ComPtr<IMFMediaBuffer>& buffer : buffers) {
            EXPECT_EQ(buffer->Unlock(), MF_E_INVALIDREQUEST) << "a buffer was left locked";
        }
    }
}

TEST(OutputSamplePool, ASampleThatMakesNoBlockComesBackAtOnce) {
    const auto converter = StereoFloat();
    OutputSamplePool pool(4096);
    {
        // Empty.
        const ComPtr<IMFSample> sample = pool.Take();
        IMFSample* const raw = sample.Get();
        EXPECT_FALSE(converter->Reference(raw, &pool));
        EXPECT_EQ(pool.Take().Get(), raw);
    }
    {
        // Not whole sample frames: thrown, unlocked and back.
        const ComPtr<IMFSample> sample = pool.Take();
        IMFSample* const raw = sample.Get();
        Fill(raw, {0.5f}, 0);
        EXPECT_THROW(converter->Reference(raw, &pool), MFException);
        EXPECT_EQ(pool.Take().Get(), raw);
    }
}

TEST(OutputSamplePool, ASampleWhoseBufferWasReplacedLendsTheNewBytesAndIsNotKept) {
    // A transform may put a buffer of its own into the sample it was given.
    const auto converter = StereoFloat();
    OutputSamplePool pool(4096);
    const ComPtr<IMFSample> sample = pool.Take();
    IMFSample* const raw = sample.Get();
    ASSERT_EQ(raw->RemoveAllBuffers(), S_OK);
    ComPtr<IMFMediaBuffer> replacement;
    ASSERT_EQ(MFCreateMemoryBuffer(4096, replacement.GetAddressOf()), S_OK);
    ASSERT_EQ(raw->AddBuffer(replacement.Get()), S_OK);
    const std::vector<float> values = {0.75f, -0.75f};
    const BYTE* bytes = Fill(raw, values, 0);

    auto block = converter->Reference(raw, &pool);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->GetData(0), bytes) << "the block holds the replacement's bytes";
    EXPECT_EQ(std::memcmp(block->GetData(0), values.data(), values.size() * sizeof(float)), 0);
    block.reset();
    EXPECT_EQ(replacement->Unlock(), MF_E_INVALIDREQUEST) << "the block left it locked";
    EXPECT_NE(pool.Take().Get(), raw) << "the pool kept a sample whose bytes it does not hold";
}

TEST(OutputSamplePool, BlocksOutliveThePoolAndSamplesOfAnotherSizeAreNotKept) {
    const auto converter = StereoFloat();
    auto pool = std::make_unique<OutputSamplePool>(8192);
    const std::vector<float> values(2048, 0.125f);
    ComPtr<IMFSample> sample = pool->Take();
    Fill(sample.Get(), values, 0);
    const ComPtr<IMFMediaBuffer> buffer = BufferOf(sample.Get());
    auto block = converter->Reference(sample.Get(), pool.get());
    sample.Reset();
    pool.reset();
    // The samples are the block's alone now, their buffer still locked for it.
    EXPECT_EQ(block->GetSampleCount(), 1024);
    EXPECT_EQ(static_cast<const float*>(static_cast<const void*>(block->GetData(0)))[2047], 0.125f);
    ASSERT_EQ(buffer->Unlock(), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    block.reset();
    EXPECT_EQ(buffer->Unlock(), MF_E_INVALIDREQUEST) << "the last block left it locked";

    OutputSamplePool small(64);
    ComPtr<IMFSample> foreign;
    ASSERT_EQ(MFCreateSample(foreign.GetAddressOf()), S_OK);
    ComPtr<IMFMediaBuffer> little;
    ASSERT_EQ(MFCreateMemoryBuffer(16, little.GetAddressOf()), S_OK);
    foreign->AddBuffer(little.Get());
    small.Give(std::move(foreign));
    DWORD capacity = 0;
    BufferOf(small.Take().Get())->GetMaxLength(&capacity);
    EXPECT_GE(capacity, 64u) << "a sample smaller than the pool's is not reused";
}

}  // namespace
