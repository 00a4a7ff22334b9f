// The attribute store: typed values, missing keys and wrong types, strings and blobs, PROPVARIANT
// access, comparison, copying, enumeration and locking.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/Extensions.h"

using Microsoft::WRL::ComPtr;

namespace {

// Exercises the store through IMFAttributes as MFCreateAttributes hands it out. Two tables drive
// the broad checks: TypedCases writes a value of each type under this key, and Getters reads this
// same key as each type, so any setter can be crossed with any getter. The second key is for items
// that must stay distinct from the first. Each test builds its own stores, so no state passes
// between tests.
const GUID kKey = {0xA0000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const GUID kOtherKey = {0xA0000002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

// EXPECT is used because an ASSERT cannot return from a function that has a result; after a failed
// creation the caller would get a null pointer. The size of 0 is only a starting size, and items
// can still be added.
ComPtr<IMFAttributes> NewStore() {
    ComPtr<IMFAttributes> store;
    EXPECT_EQ(MFCreateAttributes(store.GetAddressOf(), 0), S_OK);
    return store;
}

// One typed value: how to set it, how to read it back as its own type, its type tag.
struct TypedCase {
    const char* name;
    MF_ATTRIBUTE_TYPE type;
    std::function<HRESULT(IMFAttributes*)> set;
    std::function<bool(IMFAttributes*)> readsBack;
};

// Every case uses kKey, so a case can run on a fresh store or overwrite what the case before it
// left. The values are picked so that a cut or converted value would not read back equal.
std::vector<TypedCase> TypedCases() {
    return {
        {"UINT32", MF_ATTRIBUTE_UINT32,
         [](IMFAttributes* a) { return a->SetUINT32(kKey, 0xFFFFFFFFu); },
         [](IMFAttributes* a) {
             UINT32 v = 0;
             return a->GetUINT32(kKey, &v) == S_OK && v == 0xFFFFFFFFu;
         }},
        {"UINT64", MF_ATTRIBUTE_UINT64,
         [](IMFAttributes* a) { return a->SetUINT64(kKey, 0x123456789ABCDEF0ull); },
         [](IMFAttributes* a) {
             // The two 32-bit halves differ, so a lost or swapped half is noticed.
             UINT64 v = 0;
             return a->GetUINT64(kKey, &v) == S_OK && v == 0x123456789ABCDEF0ull;
         }},
        {"double", MF_ATTRIBUTE_DOUBLE, [](IMFAttributes* a) { return a->SetDouble(kKey, -2.5); },
         [](IMFAttributes* a) {
             // -2.5 has an exact binary form, so comparing with == is sound here.
             double v = 0;
             return a->GetDouble(kKey, &v) == S_OK && v == -2.5;
         }},
        {"GUID", MF_ATTRIBUTE_GUID,
         [](IMFAttributes* a) { return a->SetGUID(kKey, MFVideoFormat_HEVC); },
         [](IMFAttributes* a) {
             GUID v = GUID_NULL;
             return a->GetGUID(kKey, &v) == S_OK && v == MFVideoFormat_HEVC;
         }},
        {"string", MF_ATTRIBUTE_STRING,
         [](IMFAttributes* a) { return a->SetString(kKey, L"decoder"); },
         [](IMFAttributes* a) {
             // Sixteen characters leave room for the 7 of the text and its terminator; the
             // reported length leaves the terminator out.
             wchar_t text[16] = {};
             UINT32 length = 0;
             return a->GetString(kKey, text, 16, &length) == S_OK && length == 7 &&
                    std::wstring(text) == L"decoder";
         }},
        {"blob", MF_ATTRIBUTE_BLOB,
         [](IMFAttributes* a) {
             // The last byte is zero, so the size of 5 also shows that the blob is not cut at a
             // zero as a string would be.
             const UINT8 bytes[] = {0x12, 0x10, 0x56, 0xE5, 0x00};
             return a->SetBlob(kKey, bytes, sizeof(bytes));
         },
         [](IMFAttributes* a) {
             UINT8 bytes[5] = {};
             UINT32 size = 0;
             return a->GetBlob(kKey, bytes, sizeof(bytes), &size) == S_OK && size == 5 &&
                    bytes[0] == 0x12 && bytes[3] == 0xE5;
         }},
        {"unknown", MF_ATTRIBUTE_IUNKNOWN,
         [](IMFAttributes* a) {
             ComPtr<IMFSample> sample;
             // The local pointer drops its reference when this function returns, so the later read
             // works only if the store holds a reference of its own.
             MFCreateSample(sample.GetAddressOf());
             return a->SetUnknown(kKey, sample.Get());
         },
         [](IMFAttributes* a) {
             ComPtr<IMFSample> sample;
             // Only the interface is checked, not that it is the same object. The returned
             // reference belongs to the ComPtr, which releases it.
             return a->GetUnknown(kKey, IID_IMFSample,
                                  reinterpret_cast<void**>(sample.GetAddressOf())) == S_OK &&
                    sample;
         }},
    };
}

// What each typed getter answers for a key that holds a value of another type.
std::vector<std::pair<MF_ATTRIBUTE_TYPE, std::function<HRESULT(IMFAttributes*)>>> Getters() {
    // Strings and blobs are asked for their length or size, which needs no buffer and fails on the
    // type just as a full read would. The numeric outputs stay uninitialised because only the
    // HRESULT is used.
    return {
        {MF_ATTRIBUTE_UINT32,
         [](IMFAttributes* a) {
             UINT32 v;
             return a->GetUINT32(kKey, &v);
         }},
        {MF_ATTRIBUTE_UINT64,
         [](IMFAttributes* a) {
             UINT64 v;
             return a->GetUINT64(kKey, &v);
         }},
        {MF_ATTRIBUTE_DOUBLE,
         [](IMFAttributes* a) {
             double v;
             return a->GetDouble(kKey, &v);
         }},
        {MF_ATTRIBUTE_GUID,
         [](IMFAttributes* a) {
             GUID v;
             return a->GetGUID(kKey, &v);
         }},
        {MF_ATTRIBUTE_STRING,
         [](IMFAttributes* a) {
             UINT32 v;
             return a->GetStringLength(kKey, &v);
         }},
        {MF_ATTRIBUTE_BLOB,
         [](IMFAttributes* a) {
             UINT32 v;
             return a->GetBlobSize(kKey, &v);
         }},
        {MF_ATTRIBUTE_IUNKNOWN,
         [](IMFAttributes* a) {
             void* v = nullptr;
             const HRESULT hr = a->GetUnknown(kKey, IID_IUnknown, &v);
             // On a match GetUnknown hands over a reference, which must be released here; on a
             // failure the pointer is still the null it started as.
             if (v != nullptr) {
                 static_cast<IUnknown*>(v)->Release();
             }
             return hr;
         }},
    };
}

TEST(Attributes, EveryTypeReadsBackWithItsType) {
    for (const TypedCase& c : TypedCases()) {
        ComPtr<IMFAttributes> store = NewStore();
        ASSERT_EQ(c.set(store.Get()), S_OK) << c.name;
        EXPECT_TRUE(c.readsBack(store.Get())) << c.name;
        // Zero is not one of the type tags, so a call that wrote nothing would fail the comparison
        // below.
        MF_ATTRIBUTE_TYPE type{};
        EXPECT_EQ(store->GetItemType(kKey, &type), S_OK) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
}

TEST(Attributes, GettersOfAnotherTypeAnswerInvalidType) {
    for (const TypedCase& c : TypedCases()) {
        ComPtr<IMFAttributes> store = NewStore();
        ASSERT_EQ(c.set(store.Get()), S_OK) << c.name;
        // Seven stored types against seven getters give 49 reads, of which only the 7 on the
        // diagonal succeed.
        for (const auto& [type, get] : Getters()) {
            // No conversion takes place, even where the value would fit: a UINT32 read as UINT64
            // is still an invalid type.
            const HRESULT expected = type == c.type ? S_OK : MF_E_INVALIDTYPE;
            EXPECT_EQ(get(store.Get()), expected) << c.name << " read as type " << type;
        }
    }
}

TEST(Attributes, MissingKeysAnswerAttributeNotFound) {
    ComPtr<IMFAttributes> store = NewStore();
    // The store is not empty, so a getter that took whatever item it found first would be caught.
    ASSERT_EQ(store->SetUINT32(kOtherKey, 1), S_OK);
    for (const auto& [type, get] : Getters()) {
        EXPECT_EQ(get(store.Get()), MF_E_ATTRIBUTENOTFOUND) << "type " << type;
    }
    MF_ATTRIBUTE_TYPE type{};
    EXPECT_EQ(store->GetItemType(kKey, &type), MF_E_ATTRIBUTENOTFOUND);
    // A null value pointer turns GetItem into a test for presence: the result tells whether the
    // key exists and nothing is copied out.
    EXPECT_EQ(store->GetItem(kKey, nullptr), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(store->GetItem(kOtherKey, nullptr), S_OK);
    // The helper hides the error and returns the given default, 77, for the missing key; for the
    // present key the stored 1 wins over it.
    EXPECT_EQ(MFGetAttributeUINT32(store.Get(), kKey, 77), 77u);
    EXPECT_EQ(MFGetAttributeUINT32(store.Get(), kOtherKey, 77), 1u);
}

TEST(Attributes, SettingAKeyAgainReplacesValueAndType) {
    ComPtr<IMFAttributes> store = NewStore();
    ASSERT_EQ(store->SetUINT32(kKey, 1), S_OK);
    ASSERT_EQ(store->SetUINT64(kKey, 2), S_OK);
    UINT32 count = 0;
    ASSERT_EQ(store->GetCount(&count), S_OK);
    // One item, not two: the UINT64 took the place of the UINT32 under the same key, so the old
    // type no longer answers.
    EXPECT_EQ(count, 1u);
    UINT32 small = 0;
    EXPECT_EQ(store->GetUINT32(kKey, &small), MF_E_INVALIDTYPE);
    UINT64 large = 0;
    EXPECT_EQ(store->GetUINT64(kKey, &large), S_OK);
    EXPECT_EQ(large, 2u);
}

TEST(Attributes, StringsAndBlobsRefuseSmallBuffersAndAllocateOnRequest) {
    ComPtr<IMFAttributes> store = NewStore();
    ASSERT_EQ(store->SetString(kKey, L"abc"), S_OK);
    // "abc" needs 4 characters with its terminator, one more than this holds. The length is still
    // reported as 3, so a caller can allocate length + 1 and try again.
    wchar_t text[3];
    UINT32 length = 0;
    EXPECT_EQ(store->GetString(kKey, text, 3, &length), E_NOT_SUFFICIENT_BUFFER);  // no room for 0
    EXPECT_EQ(length, 3u);
    LPWSTR allocated = nullptr;
    ASSERT_EQ(store->GetAllocatedString(kKey, &allocated, &length), S_OK);
    EXPECT_EQ(std::wstring(allocated), L"abc");
    // The allocated copy belongs to the caller and has to be freed with CoTaskMemFree, as does the
    // blob below.
    CoTaskMemFree(allocated);

    const UINT8 bytes[] = {1, 2, 3, 4};
    ASSERT_EQ(store->SetBlob(kOtherKey, bytes, sizeof(bytes)), S_OK);
    // One byte short of the 4 stored; the size is reported despite the failure.
    UINT8 small[3];
    UINT32 size = 0;
    EXPECT_EQ(store->GetBlob(kOtherKey, small, sizeof(small), &size), E_NOT_SUFFICIENT_BUFFER);
    EXPECT_EQ(size, 4u);
    UINT8* blob = nullptr;
    ASSERT_EQ(store->GetAllocatedBlob(kOtherKey, &blob, &size), S_OK);
    EXPECT_EQ(std::vector<UINT8>(blob, blob + size), std::vector<UINT8>(bytes, bytes + 4));
    CoTaskMemFree(blob);

    // A null string is refused outright, while a null blob is refused only when its size is not
    // zero. The empty blob then replaces the string "abc" held under this key.
    EXPECT_EQ(store->SetString(kKey, nullptr), E_POINTER);
    EXPECT_EQ(store->SetBlob(kKey, nullptr, 4), E_POINTER);
    EXPECT_EQ(store->SetBlob(kKey, nullptr, 0), S_OK);  // an empty blob is a value
    EXPECT_EQ(store->GetBlobSize(kKey, &size), S_OK);
    EXPECT_EQ(size, 0u);
}

TEST(Attributes, PropVariantRoundTripAndUnsupportedVariantTypes) {
    ComPtr<IMFAttributes> store = NewStore();
    // The target store is shared by all cases while the source is new each time, so each SetItem
    // must also replace a value of the previous case's type.
    for (const TypedCase& c : TypedCases()) {
        ComPtr<IMFAttributes> source = NewStore();
        ASSERT_EQ(c.set(source.Get()), S_OK);
        PROPVARIANT value;
        PropVariantInit(&value);
        ASSERT_EQ(source->GetItem(kKey, &value), S_OK) << c.name;
        // MF_ATTRIBUTE_TYPE values are the matching VARTYPE numbers, which is why a plain cast is
        // enough.
        EXPECT_EQ(value.vt, static_cast<VARTYPE>(c.type)) << c.name;
        ASSERT_EQ(store->SetItem(kKey, value), S_OK) << c.name;
        BOOL same = FALSE;
        EXPECT_EQ(store->CompareItem(kKey, value, &same), S_OK);
        EXPECT_TRUE(same) << c.name;
        // Clearing frees the variant's string, blob or reference. The read after it therefore
        // proves that the store kept its own copy rather than the variant's pointers.
        PropVariantClear(&value);
        EXPECT_TRUE(c.readsBack(store.Get())) << c.name;
    }
    PROPVARIANT unsupported;
    PropVariantInit(&unsupported);
    // VT_I4 is a signed integer, which has no attribute type, so it is refused instead of being
    // stored as UINT32.
    unsupported.vt = VT_I4;
    unsupported.lVal = 5;
    EXPECT_EQ(store->SetItem(kOtherKey, unsupported), MF_E_INVALIDTYPE);
    // The variant type is now a supported one and only the pointer is missing, which gives a
    // different error. SetString answers E_POINTER for the same null.
    unsupported.vt = VT_LPWSTR;
    unsupported.pwszVal = nullptr;
    EXPECT_EQ(store->SetItem(kOtherKey, unsupported), E_INVALIDARG);
    // Neither refused variant left an item behind.
    EXPECT_EQ(store->GetItem(kOtherKey, nullptr), MF_E_ATTRIBUTENOTFOUND);
}

TEST(Attributes, CompareByMatchType) {
    // ours {A=1, B=2}; theirs varies.
    ComPtr<IMFAttributes> ours = NewStore();
    ours->SetUINT32(kKey, 1);
    ours->SetUINT32(kOtherKey, 2);
    const GUID kThird = {0xA0000003, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
    // The flags stand in the order of the match types listed in the loop below. An item matches
    // only if key, type and value all agree.
    struct Case {
        const char* theirs;
        std::function<void(IMFAttributes*)> fill;
        bool ourItems, theirItems, allItems, intersection, smaller;
    };
    const Case cases[] = {
        {"same",
         [](IMFAttributes* t) {
             t->SetUINT32(kKey, 1);
             t->SetUINT32(kOtherKey, 2);
         },
         true, true, true, true, true},
        {"superset",
         [&](IMFAttributes* t) {
             t->SetUINT32(kKey, 1);
             t->SetUINT32(kOtherKey, 2);
             t->SetUINT32(kThird, 3);
         },
         true, false, false, true, true},
        {"subset", [](IMFAttributes* t) { t->SetUINT32(kKey, 1); }, false, true, false, true, true},
        {"one differs",
         [](IMFAttributes* t) {
             // Both stores hold two items and A agrees, yet the differing B is enough to fail all
             // five match types.
             t->SetUINT32(kKey, 1);
             t->SetUINT32(kOtherKey, 9);
         },
         false, false, false, false, false},
        {"same number other type",
         [](IMFAttributes* t) {
             // The number 2 is equal, but UINT64 against UINT32 counts as a difference.
             t->SetUINT32(kKey, 1);
             t->SetUINT64(kOtherKey, 2);
         },
         false, false, false, false, false},
        {"disjoint", [&](IMFAttributes* t) { t->SetUINT32(kThird, 1); }, false, false, false, true,
         false},
    };
    for (const Case& c : cases) {
        ComPtr<IMFAttributes> theirs = NewStore();
        c.fill(theirs.Get());
        const std::pair<MF_ATTRIBUTES_MATCH_TYPE, bool> expectations[] = {
            {MF_ATTRIBUTES_MATCH_OUR_ITEMS, c.ourItems},
            {MF_ATTRIBUTES_MATCH_THEIR_ITEMS, c.theirItems},
            {MF_ATTRIBUTES_MATCH_ALL_ITEMS, c.allItems},
            {MF_ATTRIBUTES_MATCH_INTERSECTION, c.intersection},
            {MF_ATTRIBUTES_MATCH_SMALLER, c.smaller},
        };
        for (const auto& [match, expected] : expectations) {
            // Starting from the opposite of the expected answer makes a Compare that returns S_OK
            // without writing the result fail the check.
            BOOL result = !expected;
            ASSERT_EQ(ours->Compare(theirs.Get(), match, &result), S_OK);
            EXPECT_EQ(result != FALSE, expected) << c.theirs << ", match type " << match;
        }
    }
    BOOL result = FALSE;
    // Both sides are the same store, so the comparison has to cope with locking one store twice.
    EXPECT_EQ(ours->Compare(ours.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &result), S_OK);
    EXPECT_TRUE(result);
    // The match types run from 0 to 4, so 9 is outside the enumeration.
    EXPECT_EQ(ours->Compare(ours.Get(), static_cast<MF_ATTRIBUTES_MATCH_TYPE>(9), &result),
              E_INVALIDARG);
    EXPECT_EQ(ours->Compare(nullptr, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &result), E_POINTER);
}

TEST(Attributes, CopyReplacesTheDestinationAndEnumerationKeepsOrder) {
    ComPtr<IMFAttributes> source = NewStore();
    source->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    source->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    source->SetString(MFT_FRIENDLY_NAME_Attribute, L"x");
    ComPtr<IMFAttributes> destination = NewStore();
    // This item must be gone after the copy: the count below is 3, where a merge would give 4.
    destination->SetUINT32(kKey, 5);
    ASSERT_EQ(source->CopyAllItems(destination.Get()), S_OK);

    BOOL same = FALSE;
    ASSERT_EQ(source->Compare(destination.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
    EXPECT_TRUE(same);
    UINT32 count = 0;
    ASSERT_EQ(destination->GetCount(&count), S_OK);
    ASSERT_EQ(count, 3u);
    // The index follows the order in which the source's items were set, and copying keeps it.
    const GUID expectedOrder[] = {MF_MT_MAJOR_TYPE, MF_MT_SUBTYPE, MFT_FRIENDLY_NAME_Attribute};
    for (UINT32 i = 0; i < count; ++i) {
        GUID key = GUID_NULL;
        PROPVARIANT value;
        PropVariantInit(&value);
        ASSERT_EQ(destination->GetItemByIndex(i, &key, &value), S_OK);
        EXPECT_EQ(key, expectedOrder[i]) << i;
        // The third item is a string, so its variant owns memory that has to be freed.
        PropVariantClear(&value);
    }
    GUID key;
    // Valid indexes are 0 to 2 here; count itself is the first one past the end.
    EXPECT_EQ(destination->GetItemByIndex(count, &key, nullptr), E_INVALIDARG);

    ASSERT_EQ(destination->DeleteItem(MF_MT_SUBTYPE), S_OK);
    EXPECT_EQ(destination->DeleteItem(MF_MT_SUBTYPE), S_OK);  // deleting a missing key is fine
    destination->GetCount(&count);
    // The second delete succeeded without removing anything else, so two of the three items
    // remain.
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(destination->DeleteAllItems(), S_OK);
    destination->GetCount(&count);
    EXPECT_EQ(count, 0u);
}

TEST(Attributes, StoreLockNestsAndRefusesUnmatchedUnlock) {
    ComPtr<IMFAttributes> store = NewStore();
    // Nobody has locked the new store yet, so there is nothing to unlock.
    EXPECT_EQ(store->UnlockStore(), MF_E_INVALIDREQUEST);
    ASSERT_EQ(store->LockStore(), S_OK);
    // The same thread locks again without blocking, and each lock then needs its own unlock.
    ASSERT_EQ(store->LockStore(), S_OK);
    EXPECT_EQ(store->SetUINT32(kKey, 1), S_OK);  // the holder may still use the store
    EXPECT_EQ(store->UnlockStore(), S_OK);
    EXPECT_EQ(store->UnlockStore(), S_OK);
    // Two locks were matched by two unlocks, so the third is refused just as the one on the new
    // store was.
    EXPECT_EQ(store->UnlockStore(), MF_E_INVALIDREQUEST);
}

TEST(Attributes, NullOutPointersAnswerPointerErrors) {
    ComPtr<IMFAttributes> store = NewStore();
    // The key is present with the right type for GetUINT32 and GetItemType, so only the null
    // pointer can be the reason they fail.
    store->SetUINT32(kKey, 1);
    EXPECT_EQ(store->GetUINT32(kKey, nullptr), E_POINTER);
    EXPECT_EQ(store->GetItemType(kKey, nullptr), E_POINTER);
    EXPECT_EQ(store->GetCount(nullptr), E_POINTER);
    // The pointer is checked before the size and the type: the key holds a UINT32 and the size is
    // 0, yet the answer is E_POINTER.
    EXPECT_EQ(store->GetString(kKey, nullptr, 0, nullptr), E_POINTER);
    EXPECT_EQ(store->CopyAllItems(nullptr), E_POINTER);
    // A null object is not a storable value, unlike the empty blob, which may come with a null
    // pointer.
    EXPECT_EQ(store->SetUnknown(kKey, nullptr), E_POINTER);
    EXPECT_EQ(MFCreateAttributes(nullptr, 0), E_POINTER);
}

}  // namespace
