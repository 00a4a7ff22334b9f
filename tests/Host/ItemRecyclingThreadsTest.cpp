// Emptied frames of audio blocks are kept for the next block on one shelf for the whole process:
// blocks made and let go on several threads at once must each get a frame of their own.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "Quorlen/Proc/DataAudioFF.h"

namespace {

using Quorlen::Conf::SampleInfo;
using Quorlen::Proc::DataAudioFF;
using Quorlen::Proc::IDataAudio;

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

}  // namespace
