#include "Quorlen/RefCount.h"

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

}  // namespace
