#include "Quorlen/RefCount.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Probe final : Quorlen::RefCounted<Quorlen::IRefCountable> {
    explicit Probe(bool* destroyed) : m_destroyed(destroyed) {}
    ~Probe() override { *m_destroyed = true; }
    bool* m_destroyed;
};

TEST(RefCount, FirstPointerTakesFirstReferenceAndLastReleaseDeletes) {
    bool destroyed = false;
    auto* raw = new Probe(&destroyed);
    EXPECT_EQ(raw->GetRefCount(), 0u);
    {
        boost::intrusive_ptr<Probe> a(raw);
        EXPECT_EQ(a->GetRefCount(), 1u);
        boost::intrusive_ptr<Probe> b = a;
        EXPECT_EQ(raw->GetRefCount(), 2u);
        b.reset();
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}

// Two holders let one object go on two threads at once, each after writing to it: it must be
// destroyed exactly once, after both, and its destructor must see both writes (the thread
// sanitizer build reports a destruction that is not ordered after the other holder's write).
struct Shared final : Quorlen::RefCounted<Quorlen::IRefCountable> {
    explicit Shared(std::atomic<int>* destroyed, std::atomic<int>* complete)
        : m_destroyed(destroyed), m_complete(complete) {}
    ~Shared() override {
        m_destroyed->fetch_add(1);
        if (m_written[0] == 1 && m_written[1] == 1) {
            m_complete->fetch_add(1);
        }
    }
    int m_written[2] = {0, 0};
    std::atomic<int>* m_destroyed;
    std::atomic<int>* m_complete;
};

TEST(RefCount, ReleasesOnTwoThreadsAtOnceDestroyOnceAfterBoth) {
    constexpr int kRounds = 20000;
    std::atomic<int> destroyed{0};
    std::atomic<int> complete{0};
    std::vector<boost::intrusive_ptr<Shared>> first(kRounds);
    std::vector<boost::intrusive_ptr<Shared>> second(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        first[i] = new Shared(&destroyed, &complete);
        second[i] = first[i];
    }
    std::atomic<bool> go{false};
    const auto letGo = [&](std::vector<boost::intrusive_ptr<Shared>>& held, int side) {
        while (!go.load()) {
        }
        for (auto& object : held) {
            object->m_written[side] = 1;
            object.reset();
        }
    };
    std::thread a(letGo, std::ref(first), 0);
    std::thread b(letGo, std::ref(second), 1);
    go.store(true);
    a.join();
    b.join();
    EXPECT_EQ(destroyed.load(), kRounds);
    EXPECT_EQ(complete.load(), kRounds);
}

}  // namespace
