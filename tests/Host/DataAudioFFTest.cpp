/*
 * Exercises an audio block that sits on an AVFrame, whether it allocates its samples, references
 * or adopts a caller's frame, holds a single buffer, or borrows a lent frame. The tests change a
 * block through IDataAudio and then look at pointers, reference counts and bytes to see who owns
 * the samples. Writing to shared samples copies them first, while dropping samples just moves the
 * block's view. Times and durations are in microseconds, with NO_TIME for a time that is not set.
 */
#include "Quorlen/Proc/DataAudioFF.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Exception.h"
#include "VtableSlot.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace {

using Quorlen::Conf::SampleInfo;
using Quorlen::Proc::DataAudioFF;
using Quorlen::Proc::IDataAudio;
using Quorlen::Proc::NO_TIME;
using Quorlen::Test::VtableSlot;

// The numbers have gaps, yet a virtual function added, removed or moved ahead of a checked one
// still shows up as a shifted slot.
TEST(DataAudioFF, SlotsAreTheBinaryContract) {
    EXPECT_EQ(VtableSlot(&IDataAudio::GetDuration), 4);
    EXPECT_EQ(VtableSlot(&IDataAudio::SetTime), 7);
    EXPECT_EQ(VtableSlot(&IDataAudio::GetSampleRate), 13);
    EXPECT_EQ(VtableSlot(&IDataAudio::GetSampleCount), 14);
    EXPECT_EQ(VtableSlot(&IDataAudio::GetSampleInfo), 17);
    EXPECT_EQ(VtableSlot(&IDataAudio::SetSilence), 20);
    EXPECT_EQ(VtableSlot(&IDataAudio::CloneData), 21);
    EXPECT_EQ(VtableSlot(&IDataAudio::DropLeadingSamples), 22);
}

TEST(DataAudioFF, CreateBySampleCountDescribesTheBlock) {
    // The line size counts the bytes of one plane: samples times sample size, times the channels
    // when the format is packed, so 3 samples of packed 5.1 double take 3 * 8 * 6 = 144. The
    // duration is rounded to the nearest microsecond: 1024 samples at 48 kHz last 21333.3 and give
    // 21333.
    struct Case {
        const char* name;
        SampleInfo info;
        int count;
        int channels;
        uint64_t layout;
        int planes;
        int lineSize;
        int64_t duration;
    } cases[] = {
        {"fltp stereo",
         {44100, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 2},
         4410,
         2,
         AV_CH_LAYOUT_STEREO,
         2,
         4410 * 4,
         100000},
        {"s16 stereo, count from layout",
         {48000, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO, 0},
         1024,
         2,
         AV_CH_LAYOUT_STEREO,
         1,
         1024 * 4,
         21333},
        {"u8 mono",
         {8000, AV_SAMPLE_FMT_U8, AV_CH_LAYOUT_MONO, 1},
         1,
         1,
         AV_CH_LAYOUT_MONO,
         1,
         1,
         125},
        {"s32p, 3 channels without layout",
         {96000, AV_SAMPLE_FMT_S32P, 0, 3},
         96000,
         3,
         0,
         3,
         96000 * 4,
         1000000},
        {"dbl 5.1",
         {22050, AV_SAMPLE_FMT_DBL, AV_CH_LAYOUT_5POINT1, 6},
         3,
         6,
         AV_CH_LAYOUT_5POINT1,
         1,
         3 * 8 * 6,
         136},
    };
    for (const Case& c : cases) {
        auto block = DataAudioFF::CreateBySampleCount(c.info, c.count);
        EXPECT_EQ(block->GetSampleCount(), c.count) << c.name;
        EXPECT_EQ(block->GetSampleRate(), c.info.sampleRate) << c.name;
        EXPECT_EQ(block->GetSampleFormat(), c.info.sampleFormat) << c.name;
        EXPECT_EQ(block->GetChannelCount(), c.channels) << c.name;
        EXPECT_EQ(block->GetChannelLayout(), c.layout) << c.name;
        EXPECT_EQ(block->GetPlaneCount(), c.planes) << c.name;
        EXPECT_EQ(block->GetLineSize(), c.lineSize) << c.name;
        EXPECT_EQ(block->GetDuration(), c.duration) << c.name;
        EXPECT_EQ(block->GetTime(), NO_TIME) << c.name;
        // Built from the resolved channel count, not the requested one: a request with 0 channels
        // and a stereo layout must report 2. The reverse does not hold, as 3 channels without a
        // layout keep layout 0.
        const SampleInfo expected{c.info.sampleRate, c.info.sampleFormat, c.layout, c.channels};
        EXPECT_EQ(block->GetSampleInfo(), expected) << c.name;
    }
}

TEST(DataAudioFF, CreateBySampleCountRejectsBadDescriptions) {
    const SampleInfo good{44100, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO, 2};
    // Each row spoils one part of a good request. A channel count of 0 is allowed beside a layout,
    // which then supplies it, but a count that contradicts the layout is refused, and so is 0 with
    // no layout at all. AV_SAMPLE_FMT_NB is one past the last real format.
    struct Case {
        const char* name;
        SampleInfo info;
        int count;
    } cases[] = {
        {"zero samples", good, 0},
        {"negative samples", good, -1},
        {"zero rate", {0, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO, 2}, 10},
        {"negative rate", {-44100, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO, 2}, 10},
        {"no sample format", {44100, -1, AV_CH_LAYOUT_STEREO, 2}, 10},
        {"sample format past the last", {44100, AV_SAMPLE_FMT_NB, AV_CH_LAYOUT_STEREO, 2}, 10},
        {"count disagrees with layout", {44100, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO, 3}, 10},
        {"no channels", {44100, AV_SAMPLE_FMT_S16, 0, 0}, 10},
        {"negative channels", {44100, AV_SAMPLE_FMT_S16, 0, -2}, 10},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(DataAudioFF::CreateBySampleCount(c.info, c.count), std::invalid_argument)
            << c.name;
    }
}

// Every sample format, packed and planar, with and without a layout.
TEST(DataAudioFF, BlockTooLargeToAllocateIsAnError) {
    // The description itself is valid, but INT_MAX samples of 8 channels at 8 bytes come to about
    // 137 GB, and a line size that large does not fit in an int. The failure is therefore reported
    // as Quorlen::Exception.
    EXPECT_THROW(DataAudioFF::CreateBySampleCount(
                     {48000, AV_SAMPLE_FMT_DBL, AV_CH_LAYOUT_7POINT1, 8}, INT_MAX),
                 Quorlen::Exception);
}

TEST(DataAudioFF, SetSilenceSilencesEverySampleFormat) {
    for (int format = 0; format < AV_SAMPLE_FMT_NB; ++format) {
        const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
        for (const SampleInfo& info :
             {SampleInfo{48000, format, AV_CH_LAYOUT_STEREO, 2}, SampleInfo{48000, format, 0, 3}}) {
            // With 37 samples the three-channel packed 8-bit line is 111 bytes long, not a
            // multiple of 2, 4 or 8, so a fill that works in whole words and forgets the tail is
            // caught.
            auto block = DataAudioFF::CreateBySampleCount(info, 37);
            for (int plane = 0; plane < block->GetPlaneCount(); ++plane) {
                // 0x5A is neither of the silent values, so a byte that SetSilence misses stands
                // out.
                std::memset(block->GetWritableData(plane), 0x5A, block->GetLineSize());
            }
            block->SetSilence();
            // Unsigned 8-bit samples swing around 0x80, so zero bytes would be full negative
            // amplitude there. In the signed integer and floating-point formats silence is all
            // zero bits.
            const bool unsigned8 = format == AV_SAMPLE_FMT_U8 || format == AV_SAMPLE_FMT_U8P;
            const uint8_t silent = unsigned8 ? 0x80 : 0x00;
            for (int plane = 0; plane < block->GetPlaneCount(); ++plane) {
                const uint8_t* data = block->GetData(plane);
                for (int i = 0; i < block->GetLineSize(); ++i) {
                    ASSERT_EQ(data[i], silent) << name << ", " << info.channelCount
                                               << " channels, plane " << plane << ", byte " << i;
                }
            }
        }
    }
}

// Makes a stereo frame at 44100 Hz which the caller must free, or returns null when its buffers
// cannot be allocated. Plane 0 is filled with 0x11 and plane 1 with 0x22, so the format must be
// planar: a packed frame has no second plane to fill.
AVFrame* MakeFrame(AVSampleFormat format, int count) {
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->sample_rate = 44100;
    frame->nb_samples = count;
    av_channel_layout_from_mask(&frame->ch_layout, AV_CH_LAYOUT_STEREO);
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    for (int plane = 0; plane < 2; ++plane) {
        std::memset(frame->extended_data[plane], 0x11 * (plane + 1), count * 4);
    }
    return frame;
}

TEST(DataAudioFF, CreateReferencesTheFrameAndSilenceDoesNotReachIt) {
    AVFrame* frame = MakeFrame(AV_SAMPLE_FMT_FLTP, 441);
    ASSERT_NE(frame, nullptr);
    auto block = DataAudioFF::Create(frame, 5000, NO_TIME);
    // Equal pointers show that the block took a reference and copied nothing. The frame itself
    // stays the caller's, which is why the test frees it at the end.
    EXPECT_EQ(block->GetData(0), frame->extended_data[0]);
    EXPECT_EQ(block->GetData(1), frame->extended_data[1]);
    EXPECT_EQ(block->GetTime(), 5000);
    EXPECT_EQ(block->GetDuration(), 10000) << "computed from 441 samples at 44100 Hz";
    // A duration passed in is kept as it is, even where it disagrees with the sample count;
    // NO_TIME asks for it to be computed.
    EXPECT_EQ(DataAudioFF::Create(frame, 0, 777)->GetDuration(), 777);

    // The frame still shares these samples, so silencing has to give the block its own copy first.
    // The block then reads 0 while the frame keeps 0x22.
    block->SetSilence();
    EXPECT_EQ(block->GetData(1)[0], 0);
    EXPECT_EQ(frame->extended_data[1][0], 0x22) << "the caller's samples must stay";
    av_frame_free(&frame);
}

TEST(DataAudioFF, AdoptTakesTheFrameOverAndFreesIt) {
    AVFrame* frame = MakeFrame(AV_SAMPLE_FMT_S16P, 10);
    ASSERT_NE(frame, nullptr);
    // An extra reference that outlives the block, so the count can still be read after the frame
    // is gone: 2 while the block lives, 1 once it has freed the frame.
    AVBufferRef* watch = av_buffer_ref(frame->buf[0]);
    {
        auto block = DataAudioFF::Adopt(frame, 0, NO_TIME);
        EXPECT_EQ(block->GetAVFrame(), frame);
        EXPECT_EQ(av_buffer_get_ref_count(watch), 2);
    }
    EXPECT_EQ(av_buffer_get_ref_count(watch), 1);

    AVFrame* invalid = MakeFrame(AV_SAMPLE_FMT_S16P, 10);
    av_buffer_unref(&watch);
    watch = av_buffer_ref(invalid->buf[0]);
    invalid->sample_rate = 0;
    // Ownership passes with the call, not with its success. The caller must not free the frame
    // after an exception, or it would be freed twice.
    EXPECT_THROW(DataAudioFF::Adopt(invalid, 0, NO_TIME), std::invalid_argument);
    EXPECT_EQ(av_buffer_get_ref_count(watch), 1) << "the frame must be freed on failure";
    av_buffer_unref(&watch);
}

TEST(DataAudioFF, CreateRejectsFramesThatAreNotAudio) {
    EXPECT_THROW(DataAudioFF::Create(nullptr, 0, 0), std::invalid_argument);
    // Each function breaks one property of an otherwise good planar stereo frame. Doubling
    // nb_samples claims 128 samples, 512 bytes a plane, where the planes were allocated for 64.
    struct Case {
        const char* name;
        void (*spoil)(AVFrame*);
    } cases[] = {
        {"no samples", [](AVFrame* f) { f->nb_samples = 0; }},
        {"no rate", [](AVFrame* f) { f->sample_rate = 0; }},
        {"no sample format", [](AVFrame* f) { f->format = -1; }},
        {"no channels", [](AVFrame* f) { av_channel_layout_uninit(&f->ch_layout); }},
        {"more samples than the planes hold", [](AVFrame* f) { f->nb_samples *= 2; }},
        {"missing plane", [](AVFrame* f) { f->extended_data[1] = nullptr; }},
    };
    for (const Case& c : cases) {
        AVFrame* frame = MakeFrame(AV_SAMPLE_FMT_FLTP, 64);
        ASSERT_NE(frame, nullptr);
        // Kept so that the frame can be made whole again before it is freed. Create takes no
        // ownership, so the frame is still the test's to free after the refusal.
        uint8_t* second = frame->extended_data[1];
        c.spoil(frame);
        EXPECT_THROW(DataAudioFF::Create(frame, 0, 0), std::invalid_argument) << c.name;
        frame->extended_data[1] = second;
        av_frame_free(&frame);
    }
}

TEST(DataAudioFF, CloneDataSharesOrCopiesTheSamples) {
    auto block =
        DataAudioFF::CreateBySampleCount({44100, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_MONO, 1}, 16);
    // Gives the samples known bytes, so that the comparison with the deep copy has defined content
    // and the last check can expect 0.
    block->SetSilence();
    block->SetTime(100);
    // Both clones carry the samples' description, but the shallow one points at the same bytes
    // while the deep one has its own.
    auto shallow = block->CloneData(false);
    auto deep = block->CloneData(true);
    EXPECT_EQ(shallow->GetData(0), block->GetData(0));
    EXPECT_NE(deep->GetData(0), block->GetData(0));
    EXPECT_EQ(std::memcmp(deep->GetData(0), block->GetData(0), block->GetLineSize()), 0);
    EXPECT_EQ(deep->GetTime(), 100);
    EXPECT_EQ(deep->GetSampleInfo(), block->GetSampleInfo());
    EXPECT_EQ(deep->GetDuration(), block->GetDuration());

    // Writing a shared block copies first, so its clone keeps the old samples.
    shallow->GetWritableData(0)[0] = 0x7F;
    EXPECT_EQ(block->GetData(0)[0], 0);
}

// Each sample of each channel holds channel * 10000 + its index, in the block's own format.
void Number(IDataAudio& block) {
    // Floats hold integers exactly up to 2^24, far above the largest value used here, 9 * 10000 +
    // 1023 = 91023, so the tests can compare for equality. The samples must be 32-bit float,
    // packed or planar, since the bytes are written as float.
    const int channels = block.GetChannelCount();
    for (int i = 0; i < block.GetSampleCount(); ++i) {
        for (int c = 0; c < channels; ++c) {
            const float value = static_cast<float>(c * 10000 + i);
            if (block.IsPlanar()) {
                reinterpret_cast<float*>(block.GetWritableData(c))[i] = value;
            } else {
                // Packed samples are interleaved: for stereo, sample 5 of channel 1 is element 5 *
                // 2 + 1 = 11.
                reinterpret_cast<float*>(block.GetWritableData(0))[i * channels + c] = value;
            }
        }
    }
}

// Reads back what Number wrote. The index counts from the block's present start, so after 100
// samples are dropped, index 0 gives the value numbered 100.
float SampleAt(const IDataAudio& block, int channel, int index) {
    if (block.IsPlanar()) {
        return reinterpret_cast<const float*>(block.GetData(channel))[index];
    }
    return reinterpret_cast<const float*>(
        block.GetData(0))[index * block.GetChannelCount() + channel];
}

TEST(DataAudioFF, DropLeadingSamplesKeepsTheRestInPlaceAndRetimesTheBlock) {
    // Ten channels are more than the AV_NUM_DATA_POINTERS entries of the frame's data array, so
    // the last planes are reachable through extended_data alone. A drop that moved just the data
    // pointers would leave them behind.
    struct Case {
        const char* name;
        SampleInfo info;
    } cases[] = {
        {"flt stereo (packed)", {48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 2}},
        {"fltp 5.1 (planar)", {44100, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_5POINT1, 6}},
        {"fltp, 10 channels (planes beyond the frame's data array)",
         {48000, AV_SAMPLE_FMT_FLTP, 0, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = DataAudioFF::CreateBySampleCount(c.info, 1024);
        Number(*block);
        block->SetTime(1000000);
        // Taken before the drop, so that it still holds the full 1024 samples against which the
        // trimmed block is compared.
        const auto shared = block->CloneData(false);
        // The last plane is the one that an incomplete loop over the planes would miss.
        const uint8_t* before = block->GetData(block->GetPlaneCount() - 1);
        const int bytes = block->GetLineSize();

        block->DropLeadingSamples(100);
        EXPECT_EQ(block->GetSampleCount(), 924);
        // Adding half the rate before dividing rounds to the nearest microsecond. 100 samples at
        // 48 kHz last 2083.3 and give 2083; at 44100 Hz they last 2267.6 and give 2268.
        const int64_t dropped = (100 * 1000000 + c.info.sampleRate / 2) / c.info.sampleRate;
        EXPECT_EQ(block->GetTime(), 1000000 + dropped);
        EXPECT_EQ(block->GetDuration(),
                  (924 * int64_t{1000000} + c.info.sampleRate / 2) / c.info.sampleRate);
        EXPECT_EQ(block->GetLineSize(), bytes * 924 / 1024);
        // Not copied: the last plane's samples are where they were, 100 samples on.
        EXPECT_EQ(block->GetData(block->GetPlaneCount() - 1), before + bytes / 1024 * 100);
        for (int ch = 0; ch < c.info.channelCount; ++ch) {
            EXPECT_EQ(SampleAt(*block, ch, 0), ch * 10000 + 100) << "channel " << ch;
            EXPECT_EQ(SampleAt(*block, ch, 923), ch * 10000 + 1023) << "channel " << ch;
        }
        // The frame underneath must agree with the block, since code that takes the AVFrame reads
        // its count from there.
        EXPECT_EQ(block->GetAVFrame()->nb_samples, 924);
        // The block sharing the samples keeps all of them.
        EXPECT_EQ(shared->GetSampleCount(), 1024);
        EXPECT_EQ(SampleAt(*shared, 0, 0), 0);
        // A copy of the trimmed block holds the trimmed samples.
        const auto deep = block->CloneData(true);
        EXPECT_EQ(SampleAt(*deep, c.info.channelCount - 1, 0),
                  (c.info.channelCount - 1) * 10000 + 100);
        // Writing a block that still shares its buffer copies just the samples it holds.
        block->GetWritableData(0);
        EXPECT_EQ(SampleAt(*block, 0, 0), 100);
        EXPECT_EQ(SampleAt(*shared, 0, 100), 100);
    }
}

TEST(DataAudioFF, DropLeadingSamplesRefusesCountsOutsideTheBlock) {
    auto block =
        DataAudioFF::CreateBySampleCount({48000, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_MONO, 1}, 16);
    // 16 is refused because it would leave an empty block; 15, which leaves one sample, is the
    // largest drop allowed. A refused call must not change the count.
    for (const int count : {-1, 16, 17, INT_MAX}) {
        EXPECT_THROW(block->DropLeadingSamples(count), std::out_of_range) << count;
    }
    EXPECT_EQ(block->GetSampleCount(), 16);
    block->DropLeadingSamples(0);
    EXPECT_EQ(block->GetSampleCount(), 16);
    EXPECT_EQ(block->GetTime(), NO_TIME);
    block->DropLeadingSamples(15);
    EXPECT_EQ(block->GetSampleCount(), 1);
    // NO_TIME is a marker and not a number to add to: moving it by the dropped duration would turn
    // it into a false time.
    EXPECT_EQ(block->GetTime(), NO_TIME) << "an untimed block stays untimed";
    // One sample at 48 kHz lasts 20.83 microseconds, rounded to 21.
    EXPECT_EQ(block->GetDuration(), 21);
}

// New blocks of one size reuse sample buffers; a block handed out keeps its own samples however
// many more are made and dropped, and its frame is laid out as av_frame_get_buffer lays it out.
TEST(DataAudioFF, BlocksOfOneSizeKeepTheirOwnSamples) {
    struct Case {
        const char* name;
        SampleInfo info;
        int count;
    } cases[] = {
        {"flt stereo", {48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 2}, 1024},
        {"s16p 5.1, odd count", {44100, AV_SAMPLE_FMT_S16P, AV_CH_LAYOUT_5POINT1, 6}, 1151},
        {"fltp, 10 channels without layout", {48000, AV_SAMPLE_FMT_FLTP, 0, 10}, 64},
        {"u8 mono, larger than pooled", {8000, AV_SAMPLE_FMT_U8, AV_CH_LAYOUT_MONO, 1}, 3 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<boost::intrusive_ptr<IDataAudio>> kept;
        for (int round = 0; round < 6; ++round) {
            auto block = DataAudioFF::CreateBySampleCount(c.info, c.count);
            for (int plane = 0; plane < block->GetPlaneCount(); ++plane) {
                // The fill value names both the round and the plane. With at most 10 planes, 16
                // values a round keep them apart, and the largest, 5 * 16 + 9 = 89, fits in a
                // byte.
                std::memset(block->GetWritableData(plane), round * 16 + plane,
                            static_cast<size_t>(block->GetLineSize()));
            }
            // Every other block is dropped at once, so that its buffer can be taken again.
            if (round % 2 == 0) {
                kept.push_back(block);
            }
        }
        for (size_t i = 0; i < kept.size(); ++i) {
            // Rounds 0, 2 and 4 were kept, so entry i comes from round 2 * i.
            const int round = static_cast<int>(i) * 2;
            for (int plane = 0; plane < kept[i]->GetPlaneCount(); ++plane) {
                const uint8_t* data = kept[i]->GetData(plane);
                const auto expected = static_cast<uint8_t>(round * 16 + plane);
                EXPECT_EQ(data[0], expected) << "block " << i << " plane " << plane;
                // Looking at both ends of each plane catches a later block that was given
                // overlapping memory, even if it reached just part of the plane.
                EXPECT_EQ(data[kept[i]->GetLineSize() - 1], expected);
            }
        }

        // The model for the layout: a frame with the same description whose buffers libavutil
        // allocates itself, with the alignment it chooses for 0.
        AVFrame* reference = av_frame_alloc();
        ASSERT_NE(reference, nullptr);
        if (c.info.channelLayout != 0) {
            av_channel_layout_from_mask(&reference->ch_layout, c.info.channelLayout);
        } else {
            // av_channel_layout_from_mask refuses an empty mask, so a description without a layout
            // is given as an unspecified order with just a channel count.
            reference->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
            reference->ch_layout.nb_channels = c.info.channelCount;
        }
        reference->format = c.info.sampleFormat;
        reference->sample_rate = c.info.sampleRate;
        reference->nb_samples = c.count;
        ASSERT_EQ(av_frame_get_buffer(reference, 0), 0);
        const AVFrame* made = kept.front()->GetAVFrame();
        EXPECT_EQ(made->linesize[0], reference->linesize[0]);
        EXPECT_EQ(made->nb_extended_buf, reference->nb_extended_buf);
        // Buffers beyond this array are held in extended_buf, as for the last two planes of the
        // 10-channel case; their number was compared above.
        for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
            EXPECT_EQ(made->buf[i] != nullptr, reference->buf[i] != nullptr) << i;
            EXPECT_EQ(made->data[i] != nullptr, reference->data[i] != nullptr) << i;
            if (made->buf[i] != nullptr && reference->buf[i] != nullptr) {
                EXPECT_EQ(made->buf[i]->size, reference->buf[i]->size) << i;
                EXPECT_EQ(made->data[i], made->buf[i]->data) << i;
            }
        }
        // When the planes fit, extended_data points at the data array itself; otherwise it is an
        // array allocated separately. libavutil uses this very comparison to decide whether to
        // free it, so the made frame must follow the same rule.
        EXPECT_EQ(made->extended_data == made->data, reference->extended_data == reference->data);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        EXPECT_EQ(made->channels, reference->channels);
        EXPECT_EQ(made->channel_layout, reference->channel_layout);
#pragma GCC diagnostic pop
        av_frame_free(&reference);
    }
}

TEST(DataAudioFF, PlaneOutsideTheBlockIsRejected) {
    auto block =
        DataAudioFF::CreateBySampleCount({44100, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 2}, 16);
    // Planar stereo has planes 0 and 1, so 2 is the first index outside and -1 the last one below.
    EXPECT_THROW(block->GetData(2), std::out_of_range);
    EXPECT_THROW(block->GetData(-1), std::out_of_range);
    EXPECT_THROW(block->GetWritableData(2), std::out_of_range);
}

TEST(DataAudioFF, CreateOnBufferHoldsTheBufferWithoutCopyingAndLetsItGo) {
    // Counts how often a buffer is let go. The callback runs when the last reference goes and does
    // not free the bytes, which belong to the vector; that is why the same bytes can back each
    // buffer in this test.
    struct Freed {
        int count = 0;
        static void Callback(void* opaque, uint8_t*) { ++static_cast<Freed*>(opaque)->count; }
    };
    const SampleInfo stereo{48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 2};
    std::vector<uint8_t> bytes(1024 * 8);
    Freed freed;
    {
        AVBufferRef* buffer =
            av_buffer_create(bytes.data(), bytes.size(), &Freed::Callback, &freed, 0);
        // The block takes over the reference it is given, so the test never releases the buffer
        // itself. The buffer may be larger than needed: 1000 samples use 8000 of its 8192 bytes.
        auto block = DataAudioFF::CreateOnBuffer(stereo, 1000, buffer);
        EXPECT_EQ(block->GetData(0), bytes.data());
        EXPECT_EQ(block->GetSampleCount(), 1000);
        EXPECT_EQ(block->GetLineSize(), 8000);
        EXPECT_EQ(block->GetChannelLayout(), AV_CH_LAYOUT_STEREO);
        EXPECT_EQ(block->GetDuration(), 1000 * 1000000 / 48000);
        EXPECT_EQ(block->GetTime(), NO_TIME);
        block->DropLeadingSamples(10);
        // Ten samples of 8 bytes each. The start moves within the buffer, which stays held as a
        // whole.
        EXPECT_EQ(block->GetData(0), bytes.data() + 80);
        EXPECT_EQ(freed.count, 0);
    }
    EXPECT_EQ(freed.count, 1) << "the block let the buffer go";

    // Refused, and the buffer let go all the same.
    const SampleInfo planar{48000, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 2};
    // Planar samples cannot lie in one buffer, 1025 samples need 8200 bytes where 8192 are there,
    // and a block may not be empty.
    for (const auto& [info, count] :
         {std::pair{planar, 100}, std::pair{stereo, 1025}, std::pair{stereo, 0}}) {
        AVBufferRef* buffer =
            av_buffer_create(bytes.data(), bytes.size(), &Freed::Callback, &freed, 0);
        EXPECT_THROW(DataAudioFF::CreateOnBuffer(info, count, buffer), std::invalid_argument);
    }
    // One release from the accepted block above and one from each of the three refusals.
    EXPECT_EQ(freed.count, 4);
    EXPECT_THROW(DataAudioFF::CreateOnBuffer(stereo, 1, nullptr), std::invalid_argument);
}

// A lent frame comes back to the lender when the block goes, still holding its counted
// reference, unless the block no longer holds that alone (its samples made writable) or the block
// was never made; lent again, it is described anew where the description differs.
TEST(DataAudioFF, CreateOnLentFrameGivesTheFrameBackWhenTheBlockHoldsTheLentBytes) {
    // Static storage lets giveBack reach the list without capturing it.
    static std::vector<AVFrame*> given;
    const auto giveBack = [](AVFrame* frame) { given.push_back(frame); };
    const SampleInfo stereo{48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 2};
    AVBufferRef* own = av_buffer_alloc(1024 * 8);
    ASSERT_NE(own, nullptr);
    std::memset(own->data, 7, static_cast<size_t>(own->size));
    // Makes a frame that holds a counted reference to the lender's bytes and no description;
    // CreateOnLentFrame has to fill in the rate, format, layout and count. While such a frame is
    // out, the count on own is 2.
    const auto lentFrame = [own] {
        AVFrame* frame = av_frame_alloc();
        frame->buf[0] = av_buffer_ref(own);
        return frame;
    };

    // What a consumer does with the block, and whether the frame should then return to the lender.
    // Trimming moves the view and keeps the lent reference, whereas silencing and writing replace
    // it with a copy.
    struct Case {
        const char* name;
        void (*use)(IDataAudio& block);
        bool givenBack;
    };
    const Case cases[] = {
        {"read only", [](IDataAudio& block) { EXPECT_EQ(block.GetData(0)[0], 7); }, true},
        {"trimmed", [](IDataAudio& block) { block.DropLeadingSamples(10); }, true},
        {"silenced", [](IDataAudio& block) { block.SetSilence(); }, false},
        {"written", [](IDataAudio& block) { block.GetWritableData(0)[0] = 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        given.clear();
        AVFrame* const frame = lentFrame();
        const AVBufferRef* const lent = frame->buf[0];
        {
            auto block = DataAudioFF::CreateOnLentFrame(stereo, 1000, frame, giveBack);
            EXPECT_EQ(block->GetAVFrame(), frame);
            EXPECT_EQ(block->GetData(0), own->data);
            EXPECT_EQ(block->GetSampleCount(), 1000);
            EXPECT_EQ(block->GetChannelLayout(), AV_CH_LAYOUT_STEREO);
            c.use(*block);
            // A reference made from the block's is the consumer's, never given back.
            auto clone = block->CloneData(false);
            // The block goes while its clone is still alive. The frame's return must depend on
            // whether the block still holds the lent reference, not on whether others hold
            // references to the same bytes.
            block.reset();
            EXPECT_EQ(given.size(), c.givenBack ? 1u : 0u);
        }
        if (c.givenBack) {
            ASSERT_EQ(given.size(), 1u);
            EXPECT_EQ(given[0], frame);
            // The very same AVBufferRef comes back, not just another one to the same bytes. With
            // the clone gone too, own and this one make the count of 2 below.
            EXPECT_EQ(given[0]->buf[0], lent);
            EXPECT_EQ(av_buffer_get_ref_count(own), 2) << "given back without its count";
            av_frame_free(&given[0]);
        }
        // Either the returned frame was just freed by the test, or the block dropped the lent
        // reference when it copied and freed the frame when it went.
        EXPECT_EQ(av_buffer_get_ref_count(own), 1);
        EXPECT_EQ(own->data[0], 7) << "the lender's bytes changed";
    }

    // Lent again: the same description is kept, another one replaces it whole.
    struct Again {
        SampleInfo info;
        int count;
        int channels;
        int lineSize;
    };
    // One frame passes through the rows in turn, so each starts from the description the row
    // before left behind. Line sizes follow the packed rule, for example 64 samples * 3 channels *
    // 2 bytes = 384, and the last row fills the buffer exactly with 1024 * 8 = 8192.
    const Again again[] = {
        {stereo, 500, 2, 4000},
        {{8000, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_MONO, 1}, 100, 1, 200},
        {{44100, AV_SAMPLE_FMT_S16, 0, 3}, 64, 3, 384},
        {stereo, 1024, 2, 8192},
    };
    given.clear();
    AVFrame* frame = lentFrame();
    for (const Again& a : again) {
        SCOPED_TRACE(a.count);
        auto block = DataAudioFF::CreateOnLentFrame(a.info, a.count, frame, giveBack);
        EXPECT_EQ(block->GetSampleRate(), a.info.sampleRate);
        EXPECT_EQ(block->GetSampleFormat(), a.info.sampleFormat);
        EXPECT_EQ(block->GetChannelLayout(), a.info.channelLayout);
        EXPECT_EQ(block->GetChannelCount(), a.channels);
        EXPECT_EQ(block->GetSampleCount(), a.count);
        EXPECT_EQ(block->GetLineSize(), a.lineSize);
        // The round before dropped a sample and moved the frame's pointers, so lending it again
        // must set them back to the start of the buffer.
        EXPECT_EQ(block->GetData(0), own->data);
        // Microseconds, rounded to the nearest.
        EXPECT_EQ(block->GetDuration(),
                  (int64_t(a.count) * 1000000 + a.info.sampleRate / 2) / a.info.sampleRate);
        block->DropLeadingSamples(1);
        block.reset();
        ASSERT_EQ(given.size(), 1u);
        // The block owned the frame until it went, so the next round takes it from the list of
        // those given back.
        frame = given[0];
        given.clear();
    }

    // Refused: freed with its reference, not given back; a frame given back before, which keeps
    // its description, as well as a new one.
    const SampleInfo planar{48000, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 2};
    // The frame left over from the loop is used up here: a refusal frees it, and the pointer must
    // not be used afterwards.
    EXPECT_THROW(DataAudioFF::CreateOnLentFrame(planar, 100, frame, giveBack),
                 std::invalid_argument);
    const auto givenBackFrame = [&] {
        // The result is not kept, so the block dies at the end of this statement and hands its
        // frame straight back, already described as 100 samples of stereo.
        DataAudioFF::CreateOnLentFrame(stereo, 100, lentFrame(), giveBack);
        EXPECT_EQ(given.size(), 1u);
        // Falls back to a new frame when none came back, so that the caller never receives an
        // empty list's first element.
        AVFrame* const back = given.empty() ? lentFrame() : given[0];
        given.clear();
        return back;
    };
    // 1025 samples need more bytes than the buffer has, 0 makes no block, and the valid count of
    // 100 is refused because there is no one to give the frame back to.
    const struct {
        int count;
        DataAudioFF::GiveBack giveBack;
    } refusedAgain[] = {{1025, giveBack}, {0, giveBack}, {100, nullptr}};
    for (const auto& r : refusedAgain) {
        EXPECT_THROW(DataAudioFF::CreateOnLentFrame(stereo, r.count, givenBackFrame(), r.giveBack),
                     std::invalid_argument)
            << r.count;
    }
    // The same refusals for frames that were never described, where the check cannot lean on an
    // earlier acceptance.
    EXPECT_THROW(DataAudioFF::CreateOnLentFrame(stereo, 1025, lentFrame(), giveBack),
                 std::invalid_argument);
    EXPECT_THROW(DataAudioFF::CreateOnLentFrame(stereo, 100, lentFrame(), nullptr),
                 std::invalid_argument);
    // This frame carries no buffer, so there are no lent bytes for the block to sit on.
    EXPECT_THROW(DataAudioFF::CreateOnLentFrame(stereo, 100, av_frame_alloc(), giveBack),
                 std::invalid_argument);
    EXPECT_TRUE(given.empty());
    // A refused frame that was not freed would still hold its reference, so a count of 1 shows
    // that none was leaked.
    EXPECT_EQ(av_buffer_get_ref_count(own), 1);
    av_buffer_unref(&own);
}

}  // namespace
