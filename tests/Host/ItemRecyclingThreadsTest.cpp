// Emptied frames of audio blocks, and the storage of block and packet objects, are kept for the
// next item on one shelf for the whole process: items made and let go on several threads at once
// must each get a frame and an object of their own.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "Quorlen/Proc/DataAudioFF.h"
#include "Quorlen/Proc/DataPacketFF.h"

namespace {

using Quorlen::Conf::SampleInfo;
using Quorlen::Proc::DataAudioFF;
using Quorlen::Proc::DataPacketFF;
using Quorlen::Proc::IDataAudio;
using Quorlen::Proc::IDataPacket;
using Quorlen::Proc::MediaType;

TEST(ItemRecycling, BlocksMadeAndLetGoOnSeveralThreadsAtOnceKeepTheirOwnFramesAndSamples) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    // Each thread holds a few blocks, as a reader and a decoder's queue do, and lets the oldest go.
    constexpr size_t kHeld = 5;
    std::atomic<int> faults{0};
    std::vector<std::string> first(kThreads);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            // A rate and a count of each thread's own, so that a frame taken by two threads shows.
            const SampleInfo info{8000 + index, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_MONO, 1};
            std::vector<boost::intrusive_ptr<IDataAudio>> held;
            for (int round = 0; round < kRounds; ++round) {
                const int count = 16 + index;
                auto block = DataAudioFF::CreateBySampleCount(info, count);
                const auto mark = static_cast<uint8_t>(index * 64 + round % 64);
                std::memset(block->GetWritableData(0), mark, static_cast<size_t>(count) * 2);
                held.push_back(block);
                if (held.size() > kHeld) {
                    held.erase(held.begin());
                }
                for (size_t i = 0; i < held.size(); ++i) {
                    const IDataAudio& kept = *held[i];
                    const auto expected =
                        static_cast<uint8_t>(index * 64 + (round - int(held.size() - 1 - i)) % 64);
                    const uint8_t* data = kept.GetData(0);
                    if (kept.GetSampleRate() != info.sampleRate || kept.GetSampleCount() != count ||
                        data[0] != expected || data[count * 2 - 1] != expected ||
                        kept.GetAVFrame()->sample_rate != info.sampleRate) {
                        if (faults.fetch_add(1) == 0) {
                            first[index] = "thread " + std::to_string(index) + " round " +
                                           std::to_string(round) + " block " + std::to_string(i);
                        }
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::string where;
    for (const std::string& text : first) {
        where += text;
    }
    EXPECT_EQ(faults.load(), 0) << "first at " << where;
}

TEST(ItemRecycling, PacketsMadeAndLetGoOnSeveralThreadsAtOnceKeepTheirOwnFields) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    constexpr size_t kHeld = 5;
    std::atomic<int> faults{0};
    std::vector<std::string> first(kThreads);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            std::vector<boost::intrusive_ptr<IDataPacket>> held;
            for (int round = 0; round < kRounds; ++round) {
                // Times, size and bytes of each thread's and round's own, so that an object that
                // two live packets share shows.
                const int64_t time = int64_t{index} * 1000000 + round;
                const int size = 8 + index;
                AVPacket* raw = av_packet_alloc();
                ASSERT_NE(raw, nullptr);
                ASSERT_EQ(av_new_packet(raw, size), 0);
                std::memset(raw->data, index * 64 + round % 64, static_cast<size_t>(size));
                held.push_back(DataPacketFF::Create(raw, MediaType::Audio, time, time - 1, round));
                if (held.size() > kHeld) {
                    held.erase(held.begin());
                }
                for (size_t i = 0; i < held.size(); ++i) {
                    const IDataPacket& kept = *held[i];
                    const int keptRound = round - int(held.size() - 1 - i);
                    const int64_t keptTime = int64_t{index} * 1000000 + keptRound;
                    const auto mark = static_cast<uint8_t>(index * 64 + keptRound % 64);
                    if (kept.GetTime() != keptTime || kept.GetDecodeTime() != keptTime - 1 ||
                        kept.GetDuration() != keptRound || kept.GetSize() != size_t(size) ||
                        kept.GetData()[0] != mark || kept.GetData()[size - 1] != mark) {
                        if (faults.fetch_add(1) == 0) {
                            first[index] = "thread " + std::to_string(index) + " round " +
                                           std::to_string(round) + " packet " + std::to_string(i);
                        }
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::string where;
    for (const std::string& text : first) {
        where += text;
    }
    EXPECT_EQ(faults.load(), 0) << "first at " << where;
}

#if defined(__SANITIZE_ADDRESS__)
// The storage of a destroyed packet waits for the next one: AddressSanitizer must still report a
// use of the destroyed object.
TEST(ItemRecyclingDeathTest, AUseOfADestroyedPacketIsStillReported) {
    AVPacket* raw = av_packet_alloc();
    ASSERT_NE(raw, nullptr);
    boost::intrusive_ptr<IDataPacket> packet = DataPacketFF::Create(raw, MediaType::Audio, 0, 0, 0);
    const auto* storage = reinterpret_cast<const volatile char*>(packet.get());
    packet.reset();
    EXPECT_DEATH((void)storage[0], "use-after-poison|use-after-free");
}
#endif

}  // namespace
