// Media types: major type, compression, equality flags and the packed-pair helpers.
#include <gtest/gtest.h>

#include <functional>

#include "Platform/Extensions.h"

using Microsoft::WRL::ComPtr;

namespace {

// Pins how a media type's answers follow from the attributes set on it. H264Type builds a new 1920
// by 1080 video type with five bytes of user data; the equality, pair and representation tests
// start from it, while the major type and compression tests start from an empty type. Every call
// makes a separate object, so a test can change one without disturbing another. The helper records
// a failed creation with EXPECT, because ASSERT cannot be used in a function that returns a value.
ComPtr<IMFMediaType> H264Type() {
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 1920, 1080);
    const UINT8 userData[] = {0, 0, 0, 1, 0x67};
    type->SetBlob(MF_MT_USER_DATA, userData, sizeof(userData));
    return type;
}

TEST(MediaType, MajorTypeComesFromTheAttribute) {
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
    GUID major = GUID_NULL;
    // With nothing set, the getter passes on the store's not-found error instead of reporting S_OK
    // with GUID_NULL.
    EXPECT_EQ(type->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    EXPECT_EQ(type->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Audio);
    ComPtr<IMFAttributes> attributes;
    // The same object is also a plain attribute store: the value set through the media type
    // interface must come back through IMFAttributes under the same key.
    EXPECT_EQ(type.As(&attributes), S_OK);
    GUID viaStore = GUID_NULL;
    EXPECT_EQ(attributes->GetGUID(MF_MT_MAJOR_TYPE, &viaStore), S_OK);
    EXPECT_EQ(viaStore, MFMediaType_Audio);
}

TEST(MediaType, CompressedUnlessSamplesAreIndependentOrSaidOtherwise) {
    struct Case {
        const char* what;
        std::function<void(IMFMediaType*)> set;
        BOOL compressed;
    };
    const Case cases[] = {
        {"nothing set", [](IMFMediaType*) {}, TRUE},
        {"independent samples",
         [](IMFMediaType* t) { t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1); }, FALSE},
        {"dependent samples",
         [](IMFMediaType* t) { t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 0); }, TRUE},
        {"compressed flag wins",
         [](IMFMediaType* t) {
             // The two attributes contradict each other here. Independence alone gives FALSE, as
             // in the second row, so TRUE shows that MF_MT_COMPRESSED takes precedence.
             t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
             t->SetUINT32(MF_MT_COMPRESSED, 1);
         },
         TRUE},
    };
    for (const Case& c : cases) {
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
        c.set(type.Get());
        // Starts as the opposite of the expected answer, so a call that returns S_OK without
        // writing the result fails the next check.
        BOOL compressed = !c.compressed;
        EXPECT_EQ(type->IsCompressedFormat(&compressed), S_OK);
        EXPECT_EQ(compressed, c.compressed) << c.what;
    }
}

TEST(MediaType, IsEqualReportsWhatMatches) {
    constexpr DWORD kAll = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                           MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    struct Case {
        const char* change;
        std::function<void(IMFMediaType*)> apply;
        DWORD flags;
        HRESULT hr;
    };
    // Each row changes one attribute and clears only the bits that depend on it. A new subtype
    // clears both format types and format data, while a new major type leaves the format types bit
    // set because the subtypes still agree.
    const Case cases[] = {
        {"none", [](IMFMediaType*) {}, kAll, S_OK},
        {"subtype", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_HEVC); },
         kAll & ~(MF_MEDIATYPE_EQUAL_FORMAT_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_DATA), S_FALSE},
        {"frame size", [](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 1280, 720); },
         kAll & ~MF_MEDIATYPE_EQUAL_FORMAT_DATA, S_FALSE},
        {"user data",
         [](IMFMediaType* t) {
             // User data has a bit of its own: a different blob leaves the format data bit set.
             const UINT8 other[] = {9};
             t->SetBlob(MF_MT_USER_DATA, other, 1);
         },
         kAll & ~MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA, S_FALSE},
        {"major type", [](IMFMediaType* t) { t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); },
         kAll & ~(MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_DATA), S_FALSE},
    };
    ComPtr<IMFMediaType> reference = H264Type();
    for (const Case& c : cases) {
        ComPtr<IMFMediaType> other = H264Type();
        c.apply(other.Get());
        DWORD flags = 0;
        // S_FALSE is a success code, so SUCCEEDED would not tell a mismatch from a match; the
        // exact value is compared.
        EXPECT_EQ(reference->IsEqual(other.Get(), &flags), c.hr) << c.change;
        EXPECT_EQ(flags, c.flags) << c.change;
    }
    ComPtr<IMFMediaType> empty;
    ASSERT_EQ(MFCreateMediaType(empty.GetAddressOf()), S_OK);
    DWORD flags = 0;
    // A type without a major type cannot be compared at all, which is an error and not a mismatch.
    EXPECT_EQ(reference->IsEqual(empty.Get(), &flags), E_INVALIDARG);
    EXPECT_EQ(reference->IsEqual(nullptr, &flags), E_POINTER);
}

TEST(MediaType, PairsPackHighWordFirst) {
    ComPtr<IMFMediaType> type = H264Type();
    UINT64 packed = 0;
    ASSERT_EQ(type->GetUINT64(MF_MT_FRAME_SIZE, &packed), S_OK);
    // The width fills the upper 32 bits and the height the lower. The operand is widened to UINT64
    // first, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(packed, (UINT64{1920} << 32) | 1080);
    ASSERT_EQ(MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30000, 1001), S_OK);
    UINT32 numerator = 0;
    UINT32 denominator = 0;
    ASSERT_EQ(MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &numerator, &denominator), S_OK);
    EXPECT_EQ(numerator, 30000u);
    EXPECT_EQ(denominator, 1001u);
    // H264Type sets no pixel aspect ratio, so this lookup fails; the variables still hold 30000
    // and 1001 from the frame rate.
    EXPECT_EQ(MFGetAttributeSize(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, &numerator, &denominator),
              MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(numerator, 30000u);  // untouched on failure
}

TEST(MediaType, NoFormatBlockRepresentation) {
    ComPtr<IMFMediaType> type = H264Type();
    // A non-null start value that is never dereferenced: the null seen afterwards can only come
    // from the failing call clearing it.
    void* representation = reinterpret_cast<void*>(1);
    EXPECT_EQ(type->GetRepresentation(GUID_NULL, &representation), MF_E_UNSUPPORTED_REPRESENTATION);
    EXPECT_EQ(representation, nullptr);
}

}  // namespace
