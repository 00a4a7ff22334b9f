// Emptied frames of audio blocks, and the storage of block and packet objects, are kept for the
// next item on a shelf of the thread that let them go: items made and let go on several threads at
// once must each get a frame and an object of their own, and so must items that one thread makes
// and another lets go, and that other thread's next items, made on what it kept. What a thread
// keeps is freed when it ends (the leak checker of the sanitizer build reports it otherwise).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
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

// The same mark for an item made in `round` by thread `index` and for the check of it.
uint8_t Mark(int index, int round) {
    return static_cast<uint8_t>(index * 64 + round % 64);
}

// A packet of `size` bytes, each `mark`, with the given times.
boost::intrusive_ptr<IDataPacket> MarkedPacket(int size, uint8_t mark, int64_t time,
                                               int64_t decodeTime, int64_t duration) {
    AVPacket* raw = av_packet_alloc();
    if (raw == nullptr || av_new_packet(raw, size) != 0) {
        av_packet_free(&raw);
        throw std::bad_alloc();
    }
    std::memset(raw->data, mark, static_cast<size_t>(size));
    return DataPacketFF::Create(raw, MediaType::Audio, time, decodeTime, duration);
}

// A block of `count` samples of 16-bit mono `info`, its bytes each `mark`.
boost::intrusive_ptr<IDataAudio> MarkedBlock(const SampleInfo& info, int count, uint8_t mark) {
    auto block = DataAudioFF::CreateBySampleCount(info, count);
    std::memset(block->GetWritableData(0), mark, static_cast<size_t>(count) * 2);
    return block;
}

// Runs four threads at once, each making items with make(index, round) and holding the last few
// of them, as a reader and a decoder's queue do, and letting the oldest go; after every round each
// held item is checked with intact(index, round it was made in, item). Returns where the first
// broken item was seen, empty when none was.
template <class Item, class Make, class Intact>
std::string FirstBrokenItem(Make make, Intact intact) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    constexpr size_t kHeld = 5;
    std::atomic<int> faults{0};
    std::vector<std::string> first(kThreads);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            std::vector<boost::intrusive_ptr<Item>> held;
            for (int round = 0; round < kRounds; ++round) {
                held.push_back(make(index, round));
                if (held.size() > kHeld) {
                    held.erase(held.begin());
                }
                for (size_t i = 0; i < held.size(); ++i) {
                    const int madeIn = round - int(held.size() - 1 - i);
                    if (!intact(index, madeIn, *held[i]) && faults.fetch_add(1) == 0) {
                        first[index] = "thread " + std::to_string(index) + " round " +
                                       std::to_string(round) + " item " + std::to_string(i);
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
    return where;
}

TEST(ItemRecycling, BlocksMadeAndLetGoOnSeveralThreadsAtOnceKeepTheirOwnFramesAndSamples) {
    // A rate and a count of each thread's own, so that a frame taken by two threads shows.
    const auto info = [](int index) {
        return SampleInfo{8000 + index, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_MONO, 1};
    };
    const auto count = [](int index) { return 16 + index; };
    const std::string broken = FirstBrokenItem<IDataAudio>(
        [&](int index, int round) {
            return MarkedBlock(info(index), count(index), Mark(index, round));
        },
        [&](int index, int round, const IDataAudio& kept) {
            const uint8_t* data = kept.GetData(0);
            const uint8_t mark = Mark(index, round);
            return kept.GetSampleRate() == info(index).sampleRate &&
                   kept.GetSampleCount() == count(index) && data[0] == mark &&
                   data[count(index) * 2 - 1] == mark &&
                   kept.GetAVFrame()->sample_rate == info(index).sampleRate;
        });
    EXPECT_EQ(broken, "");
}

TEST(ItemRecycling, PacketsMadeAndLetGoOnSeveralThreadsAtOnceKeepTheirOwnFields) {
    // Times, size and bytes of each thread's and round's own, so that an object that two live
    // packets share shows.
    const auto time = [](int index, int round) { return int64_t{index} * 1000000 + round; };
    const auto size = [](int index) { return 8 + index; };
    const std::string broken = FirstBrokenItem<IDataPacket>(
        [&](int index, int round) {
            const int64_t at = time(index, round);
            return MarkedPacket(size(index), Mark(index, round), at, at - 1, round);
        },
        [&](int index, int round, const IDataPacket& kept) {
            const int64_t at = time(index, round);
            const uint8_t mark = Mark(index, round);
            return kept.GetTime() == at && kept.GetDecodeTime() == at - 1 &&
                   kept.GetDuration() == round && kept.GetSize() == size_t(size(index)) &&
                   kept.GetData()[0] == mark && kept.GetData()[size(index) - 1] == mark;
        });
    EXPECT_EQ(broken, "");
}

// Thread A makes items and hands each to thread B, which checks it and lets it go (onto its own
// shelf); every few items B also makes items of its own, on the objects it kept, and checks them.
// Returns where the first broken item was seen, empty when none was.
template <class Item>
std::string FirstBrokenHandedOverItem(std::function<boost::intrusive_ptr<Item>(int, int)> make,
                                      std::function<bool(int, int, const Item&)> intact) {
    constexpr int kRounds = 4000;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<int, boost::intrusive_ptr<Item>>> handed;
    bool done = false;
    std::string broken;
    std::thread maker([&] {
        for (int round = 0; round < kRounds; ++round) {
            auto item = make(0, round);
            std::lock_guard lock(mutex);
            handed.emplace_back(round, std::move(item));
            changed.notify_one();
        }
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_one();
    });
    std::thread taker([&] {
        std::vector<boost::intrusive_ptr<Item>> own;
        for (int seen = 0;;) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !handed.empty() || done; });
            if (handed.empty()) {
                break;
            }
            auto [round, item] = std::move(handed.front());
            handed.pop_front();
            lock.unlock();
            if (!intact(0, round, *item) && broken.empty()) {
                broken = "handed over item of round " + std::to_string(round);
            }
            item.reset();
            if (++seen % 8 == 0) {
                // Several at once, so that more than one kept object serves them.
                for (int i = 0; i < 3; ++i) {
                    own.push_back(make(1, seen + i));
                }
                for (int i = 0; i < 3; ++i) {
                    if (!intact(1, seen + i, *own[static_cast<size_t>(i)]) && broken.empty()) {
                        broken = "own item " + std::to_string(i) + " after " + std::to_string(seen);
                    }
                }
                own.clear();
            }
        }
    });
    maker.join();
    taker.join();
    return broken;
}

TEST(ItemRecycling, BlocksLetGoOnAnotherThreadThanTheirMakersStayIntactAndServeThatThread) {
    const SampleInfo info{8000, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_MONO, 1};
    const auto count = [](int index) { return 16 + index; };
    const std::string broken = FirstBrokenHandedOverItem<IDataAudio>(
        [&](int index, int round) {
            auto block = MarkedBlock(info, count(index), Mark(index, round));
            block->SetTime(round);
            return block;
        },
        [&](int index, int round, const IDataAudio& block) {
            const uint8_t* data = block.GetData(0);
            const uint8_t mark = Mark(index, round);
            return block.GetTime() == round && block.GetSampleCount() == count(index) &&
                   block.GetRefCount() == 1 && data[0] == mark &&
                   data[count(index) * 2 - 1] == mark;
        });
    EXPECT_EQ(broken, "");
}

TEST(ItemRecycling, PacketsLetGoOnAnotherThreadThanTheirMakersStayIntactAndServeThatThread) {
    const auto size = [](int index) { return 8 + index; };
    const std::string broken = FirstBrokenHandedOverItem<IDataPacket>(
        [&](int index, int round) {
            return MarkedPacket(size(index), Mark(index, round), round, round - 1, index);
        },
        [&](int index, int round, const IDataPacket& packet) {
            const uint8_t mark = Mark(index, round);
            return packet.GetTime() == round && packet.GetDecodeTime() == round - 1 &&
                   packet.GetDuration() == index && packet.GetRefCount() == 1 &&
                   packet.GetSize() == size_t(size(index)) && packet.GetData()[0] == mark &&
                   packet.GetData()[size(index) - 1] == mark;
        });
    EXPECT_EQ(broken, "");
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
