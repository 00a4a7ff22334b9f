// The driver's output queue: first in, first out across every pattern of pushing and taking, and
// bounded room for a queue that never empties.
#include <cstddef>
#include <deque>
#include <memory>

#include <gtest/gtest.h>

#include "Proc/Codecs/MediaFoundation/OutputQueue.h"

namespace Quorlen::Proc::Codec::MediaFoundation {
namespace {

using Item = std::shared_ptr<int>;

TEST(OutputQueue, TakesOutInTheOrderPushedWhateverThePattern) {
    // Pushes and takes per round; std::deque is the reference.
    struct Case {
        const char* name;
        int pushes;
        int takes;
        int rounds;
    };
    const Case cases[] = {
        {"one in, one out", 1, 1, 50},
        {"two in, one out (never empties)", 2, 1, 300},
        {"one in, two out (takes from an empty queue)", 1, 2, 50},
        {"bursts", 7, 3, 200},
        {"fill, then drain", 1000, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputQueue<Item> queue;
        std::deque<int> expected;
        int next = 0;
        for (int round = 0; round < c.rounds; ++round) {
            for (int i = 0; i < c.pushes; ++i) {
                queue.push_back(std::make_shared<int>(next));
                expected.push_back(next++);
            }
            for (int i = 0; i < c.takes; ++i) {
                const Item item = queue.take_front();
                if (expected.empty()) {
                    EXPECT_FALSE(item);
                    continue;
                }
                ASSERT_TRUE(item);
                EXPECT_EQ(*item, expected.front());
                expected.pop_front();
            }
            ASSERT_EQ(queue.size(), expected.size());
            ASSERT_EQ(queue.empty(), expected.empty());
        }
        while (!expected.empty()) {
            const Item item = queue.take_front();
            ASSERT_TRUE(item);
            EXPECT_EQ(*item, expected.front());
            expected.pop_front();
        }
        EXPECT_TRUE(queue.empty());
        EXPECT_FALSE(queue.take_front());
    }
}

TEST(OutputQueue, AQueueThatNeverEmptiesKeepsItsRoomBounded) {
    // Two held at any time, a hundred thousand passing through: the taken places are reused.
    OutputQueue<Item> queue;
    queue.push_back(std::make_shared<int>(0));
    for (int i = 1; i < 100000; ++i) {
        queue.push_back(std::make_shared<int>(i));
        const Item item = queue.take_front();
        ASSERT_TRUE(item);
        ASSERT_EQ(*item, i - 1);
    }
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_LE(queue.capacity(), 8u);
}

TEST(OutputQueue, TakenAndClearedObjectsAreReleased) {
    OutputQueue<Item> queue;
    const Item first = std::make_shared<int>(1);
    const Item second = std::make_shared<int>(2);
    queue.push_back(first);
    queue.push_back(second);
    EXPECT_EQ(first.use_count(), 2);
    queue.take_front();
    // The taken place holds nothing while the queue is not empty.
    EXPECT_EQ(first.use_count(), 1);
    queue.clear();
    EXPECT_EQ(second.use_count(), 1);
    EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace Quorlen::Proc::Codec::MediaFoundation
