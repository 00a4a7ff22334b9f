// Packets and blocks come out of their makers holding exactly one reference, that of the pointer
// handed out: one more would leak the item (and its samples or payload), one fewer would free it
// while it is used. Each maker runs twice, as the second item is made on the object the first one
// left behind.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Proc/DataAudioFF.h"
#include "Quorlen/Proc/DataPacketFF.h"
#include "Quorlen/Proc/StreamRawFile.h"

namespace {

using Quorlen::IRefCountable;
using Quorlen::Conf::SampleInfo;
using Quorlen::Proc::DataAudioFF;
using Quorlen::Proc::DataPacketFF;
using Quorlen::Proc::IDataAudio;
using Quorlen::Proc::IDataPacket;
using Quorlen::Proc::MediaType;
using Quorlen::Proc::StreamRawFile;

const SampleInfo kStereo{48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 2};
constexpr int kCount = 256;

std::vector<AVFrame*> g_given;

void GiveBack(AVFrame* frame) {
    g_given.push_back(frame);
}

boost::intrusive_ptr<IDataPacket> NewPacket() {
    AVPacket* raw = Quorlen::FFmpeg::CreatePacket(16);
    if (raw == nullptr) {
        throw std::bad_alloc();
    }
    return DataPacketFF::Create(raw, MediaType::Audio, 0, 0, 0);
}

// An audio frame with samples of its own, as a decoder hands one out.
AVFrame* NewFrame() {
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) {
        throw std::bad_alloc();
    }
    frame->format = kStereo.sampleFormat;
    frame->sample_rate = kStereo.sampleRate;
    frame->nb_samples = kCount;
    if (av_channel_layout_from_mask(&frame->ch_layout, kStereo.channelLayout) < 0 ||
        av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        throw std::bad_alloc();
    }
    return frame;
}

struct Maker {
    std::string name;
    std::function<boost::intrusive_ptr<IRefCountable>()> make;
};

std::string FixturePath(const std::string& name) {
    return std::string(QUORLEN_FIXTURES_DIR) + "/media/" + name;
}

TEST(ItemFirstReference, EveryMakerHandsOutItsItemWithOneReference) {
    // Kept alive across the table: the file source's packets are read from it.
    const auto source = StreamRawFile::Create(FixturePath("aac_stereo.aac"), MediaType::Audio, 0);
    const std::vector<Maker> makers = {
        {"DataPacketFF::Create", [] { return NewPacket(); }},
        {"IDataPacket::Clone", [] { return NewPacket()->Clone(); }},
        {"StreamRawFile ReadPacket", [&] { return source->ReadPacket(); }},
        {"DataAudioFF::CreateBySampleCount",
         [] { return DataAudioFF::CreateBySampleCount(kStereo, kCount); }},
        {"DataAudioFF::CreateOnBuffer",
         [] {
             AVBufferRef* buffer = av_buffer_alloc(kCount * 8);
             if (buffer == nullptr) {
                 throw std::bad_alloc();
             }
             return DataAudioFF::CreateOnBuffer(kStereo, kCount, buffer);
         }},
        {"DataAudioFF::CreateOnLentFrame",
         [] {
             AVFrame* frame = av_frame_alloc();
             if (frame == nullptr) {
                 throw std::bad_alloc();
             }
             frame->buf[0] = av_buffer_alloc(kCount * 8);
             return DataAudioFF::CreateOnLentFrame(kStereo, kCount, frame, GiveBack);
         }},
        {"DataAudioFF::Create",
         [] {
             AVFrame* frame = NewFrame();
             auto block = DataAudioFF::Create(frame, 0, Quorlen::Proc::NO_TIME);
             av_frame_free(&frame);
             return block;
         }},
        {"DataAudioFF::Adopt",
         [] { return DataAudioFF::Adopt(NewFrame(), 0, Quorlen::Proc::NO_TIME); }},
        {"IDataAudio::CloneData shallow",
         [] { return DataAudioFF::CreateBySampleCount(kStereo, kCount)->CloneData(false); }},
        {"IDataAudio::CloneData deep",
         [] { return DataAudioFF::CreateBySampleCount(kStereo, kCount)->CloneData(true); }},
    };
    for (const Maker& maker : makers) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(maker.name + " round " + std::to_string(round));
            boost::intrusive_ptr<IRefCountable> item = maker.make();
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->GetRefCount(), 1u);
            boost::intrusive_ptr<IRefCountable> second = item;
            EXPECT_EQ(item->GetRefCount(), 2u);
            second.reset();
            EXPECT_EQ(item->GetRefCount(), 1u);
        }
    }
    // The lent frames went back when their blocks went: the blocks' counts reached zero.
    EXPECT_EQ(g_given.size(), 2u);
    for (AVFrame*& frame : g_given) {
        av_frame_free(&frame);
    }
    g_given.clear();
}

}  // namespace
