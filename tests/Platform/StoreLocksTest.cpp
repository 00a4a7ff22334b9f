// The locks of attribute stores and samples under contention: their uncontended holds are a few
// inline instructions that tell threads apart by an identity of their own, and their waits are
// out of line, so these pin that every other thread is still kept out and let in again.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "Platform/Extensions.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr int kThreads = 8;

// A key per (thread, round): Data1 and Data2 tell them apart.
GUID KeyFor(int thread, int round) {
    GUID key = {0x5a3c0000u, 0, 0x4d11, {0x9e, 0x21, 0x6b, 0x07, 0x52, 0xc4, 0x18, 0xa0}};
    key.Data1 += static_cast<unsigned long>(thread);
    key.Data2 = static_cast<unsigned short>(round);
    return key;
}

template <class Body>
void RunThreads(Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&body, t] { body(t); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

TEST(StoreLocks, LockStoreKeepsOtherThreadsOutOfAReadModifyWrite) {
    // Each increment reads and sets under LockStore: a lost one means two threads held the
    // store at once (say, one taken for the holder and let in as a nested hold).
    constexpr int kRounds = 5000;
    const GUID counterKey = KeyFor(99, 0);
    ComPtr<IMFAttributes> store;
    ASSERT_EQ(MFCreateAttributes(store.GetAddressOf(), 1), S_OK);
    ASSERT_EQ(store->SetUINT32(counterKey, 0), S_OK);
    std::atomic<int> failures{0};
    RunThreads([&](int) {
        for (int i = 0; i < kRounds; ++i) {
            UINT32 value = 0;
            bool ok = store->LockStore() == S_OK;
            ok = ok && store->GetUINT32(counterKey, &value) == S_OK;
            ok = ok && store->SetUINT32(counterKey, value + 1) == S_OK;
            ok = ok && store->UnlockStore() == S_OK;
            failures += ok ? 0 : 1;
        }
    });
    EXPECT_EQ(failures.load(), 0);
    UINT32 counter = 0;
    ASSERT_EQ(store->GetUINT32(counterKey, &counter), S_OK);
    EXPECT_EQ(counter, UINT32(kThreads) * kRounds);
    EXPECT_EQ(store->UnlockStore(), MF_E_INVALIDREQUEST);  // every hold was given back
}

TEST(StoreLocks, ItemsAddedByManyThreadsAtOnceAreAllKept) {
    // New keys grow the store's list, which moves every item: unguarded, items get lost.
    constexpr int kRounds = 200;
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    RunThreads([&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            sample->SetUINT32(KeyFor(t, i), UINT32(t * kRounds + i));
            UINT64 wide = 0;  // a reader of another type alongside
            sample->GetUINT64(KeyFor(t, i), &wide);
        }
    });
    UINT32 count = 0;
    ASSERT_EQ(sample->GetCount(&count), S_OK);
    EXPECT_EQ(count, UINT32(kThreads) * kRounds);
    int wrong = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRounds; ++i) {
            UINT32 value = 0;
            wrong +=
                sample->GetUINT32(KeyFor(t, i), &value) == S_OK && value == UINT32(t * kRounds + i)
                    ? 0
                    : 1;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(StoreLocks, BuffersAddedAndReadByManyThreadsAtOnceAreAllKept) {
    constexpr int kRounds = 100;
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    std::vector<ComPtr<IMFMediaBuffer>> buffers(kThreads * kRounds);
    for (auto& buffer : buffers) {
        ASSERT_EQ(MFCreateMemoryBuffer(16, buffer.GetAddressOf()), S_OK);
    }
    std::atomic<int> failures{0};
    RunThreads([&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            failures += sample->AddBuffer(buffers[t * kRounds + i].Get()) == S_OK ? 0 : 1;
            ComPtr<IMFMediaBuffer> first;
            failures += sample->GetBufferByIndex(0, first.GetAddressOf()) == S_OK ? 0 : 1;
        }
    });
    EXPECT_EQ(failures.load(), 0);
    DWORD count = 0;
    ASSERT_EQ(sample->GetBufferCount(&count), S_OK);
    ASSERT_EQ(count, DWORD(buffers.size()));
    std::set<IMFMediaBuffer*> seen;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IMFMediaBuffer> buffer;
        ASSERT_EQ(sample->GetBufferByIndex(i, buffer.GetAddressOf()), S_OK);
        seen.insert(buffer.Get());
    }
    std::set<IMFMediaBuffer*> added;
    for (const auto& buffer : buffers) {
        added.insert(buffer.Get());
    }
    EXPECT_EQ(seen, added);
    ComPtr<IMFMediaBuffer> past = buffers[0];
    EXPECT_EQ(sample->GetBufferByIndex(count, past.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(past.Get(), nullptr);  // the out pointer is cleared on failure
}

}  // namespace
