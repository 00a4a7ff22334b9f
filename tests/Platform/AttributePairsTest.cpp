// GetUINT32Pair and SetUINT32Pair read and set two items in one pass under one hold of the
// store's lock; a decoder uses them on every sample. They must answer exactly as GetUINT32 and
// SetUINT32 of each key in turn do, whatever the store holds and whichever keys are asked for.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Platform/Ext/AttributeStore.h"

namespace {

// Paired and single-key calls run on stores filled alike, and results, values and item order must
// match. Each filling in AllContents meets each key choice in kKeys, 7 times 3 or 21 combinations
// per test. Reads are compared on one store, while writes need a store for each way because the
// first write would change what the second one finds.
const GUID kFirst = {0x7c1e0a01u, 0x31b2, 0x4f5e, {0x8a, 0x10, 0x42, 0x6d, 0x19, 0xe3, 0x55, 0x01}};
const GUID kSecond = {
    0x7c1e0a02u, 0x31b2, 0x4f5e, {0x8a, 0x10, 0x42, 0x6d, 0x19, 0xe3, 0x55, 0x02}};
const GUID kOther = {0x7c1e0a03u, 0x31b2, 0x4f5e, {0x8a, 0x10, 0x42, 0x6d, 0x19, 0xe3, 0x55, 0x03}};

// The fill function gets a fresh store, so one filling can be applied to several stores that must
// start out equal.
struct Contents {
    const char* name;
    std::function<void(Platform::AttributeStore&)> fill;
};

const std::vector<Contents>& AllContents() {
    static const std::vector<Contents> contents = {
        {"empty", [](Platform::AttributeStore&) {}},
        {"only another key", [](Platform::AttributeStore& s) { s.SetUINT32(kOther, 9); }},
        {"the first key",
         [](Platform::AttributeStore& s) {
             s.SetUINT32(kOther, 9);
             s.SetUINT32(kFirst, 3);
         }},
        {"the second key", [](Platform::AttributeStore& s) { s.SetUINT32(kSecond, 4); }},
        {"both keys, second first",
         [](Platform::AttributeStore& s) {
             // The second key is stored ahead of the first with another item between them, so a
             // single pass over the items meets the keys in the opposite order from the one asked
             // for.
             s.SetUINT32(kSecond, 4);
             s.SetUINT32(kOther, 9);
             s.SetUINT32(kFirst, 3);
         }},
        {"the first key of another type",
         [](Platform::AttributeStore& s) {
             // The key is present but not as a UINT32, and 1 << 40 would not fit in one. A read
             // has to answer for the type, and a set has to replace the value together with its
             // type.
             s.SetUINT64(kFirst, 1ull << 40);
             s.SetUINT32(kSecond, 4);
         }},
        {"the second key as a string",
         [](Platform::AttributeStore& s) {
             s.SetUINT32(kFirst, 3);
             s.SetString(kSecond, L"text");
         }},
    };
    return contents;
}

struct Keys {
    const char* name;
    GUID first;
    GUID second;
};

// With one key twice, a read must fill both outputs from the same item, and a set must leave the
// later value: 5, then 6, ends as 6.
const Keys kKeys[] = {
    {"two keys", kFirst, kSecond},
    {"two keys swapped", kSecond, kFirst},
    {"one key twice", kFirst, kFirst},
};

TEST(AttributePairs, ReadingTwoAnswersAsTwoReadsDo) {
    for (const Contents& contents : AllContents()) {
        for (const Keys& keys : kKeys) {
            SCOPED_TRACE(std::string(contents.name) + ", " + keys.name);
            Platform::AttributeStore store;
            contents.fill(store);
            // No filling stores 77 or 78, and the two differ, so a swapped output shows. The
            // expected values below start at the same numbers, so a failed read must treat its
            // output just as the single getter does.
            UINT32 first = 77;
            UINT32 second = 78;
            HRESULT firstResult = S_OK;
            HRESULT secondResult = S_OK;
            store.GetUINT32Pair(keys.first, &first, &firstResult, keys.second, &second,
                                &secondResult);
            UINT32 expectedFirst = 77;
            UINT32 expectedSecond = 78;
            EXPECT_EQ(firstResult, store.GetUINT32(keys.first, &expectedFirst));
            EXPECT_EQ(secondResult, store.GetUINT32(keys.second, &expectedSecond));
            EXPECT_EQ(first, expectedFirst);
            EXPECT_EQ(second, expectedSecond);

            // Without somewhere to write, each read fails alone.
            store.GetUINT32Pair(keys.first, nullptr, &firstResult, keys.second, &second,
                                &secondResult);
            // The null pointer is answered before the key matters: E_POINTER is expected even for
            // the empty store and for a key of another type.
            EXPECT_EQ(firstResult, E_POINTER);
            EXPECT_EQ(secondResult, store.GetUINT32(keys.second, &expectedSecond));
        }
    }
}

TEST(AttributePairs, SettingTwoLeavesWhatTwoSetsLeave) {
    for (const Contents& contents : AllContents()) {
        for (const Keys& keys : kKeys) {
            SCOPED_TRACE(std::string(contents.name) + ", " + keys.name);
            Platform::AttributeStore paired;
            Platform::AttributeStore single;
            contents.fill(paired);
            contents.fill(single);
            // S_OK is expected for every filling, including those where a key already holds a
            // UINT64 or a string.
            EXPECT_EQ(paired.SetUINT32Pair(keys.first, 5, keys.second, 6), S_OK);
            ASSERT_EQ(single.SetUINT32(keys.first, 5), S_OK);
            ASSERT_EQ(single.SetUINT32(keys.second, 6), S_OK);
            // The same items with the same types and values, in the same order.
            EXPECT_EQ(paired.Snapshot(), single.Snapshot());
        }
    }
}

}  // namespace
