// Transform registration, MFTEnumEx and the activation objects it hands out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeTransform.h"
#include "Platform/Extensions.h"
#include "Platform/Transforms/DecoderTransforms.h"

using Microsoft::WRL::ComPtr;
using TestSupport::FakeTransform;
using TestSupport::FakeTransformRegistration;

namespace {

// Registers transforms for this process, finds them again with MFTEnumEx and follows the
// activation objects up to the transform they create. The fixture takes the platform's own
// decoders out first, so that tests can expect exact counts. A FakeTransformRegistration keeps its
// class available for as long as it lives, which the tests use to control what is found and when
// it vanishes. Enumerate takes ownership of the results, and ClassOf tells which class a result
// stands for. This CLSID is for a class registered beside, or instead of, the fake's default one.
const CLSID kSecondClsid = {0x5EC0D000, 0x1, 0x2, {1, 1, 1, 1, 1, 1, 1, 1}};

// Calls MFTEnumEx and takes over the activation objects it returns.
std::vector<ComPtr<IMFActivate>> Enumerate(REFGUID category, const MFT_REGISTER_TYPE_INFO* input,
                                           UINT32 flags = MFT_ENUM_FLAG_SYNCMFT) {
    // Both out values start as junk, so the call has to write them even when nothing matches; a
    // count left at 99 would send the loop past the array.
    IMFActivate** array = reinterpret_cast<IMFActivate**>(1);
    UINT32 count = 99;
    std::vector<ComPtr<IMFActivate>> result;
    EXPECT_EQ(MFTEnumEx(category, flags, input, nullptr, &array, &count), S_OK);
    for (UINT32 i = 0; i < count; ++i) {
        ComPtr<IMFActivate> activate;
        // Each array entry already carries a reference for the caller. Attach adopts it, whereas
        // assigning the pointer would add another that nobody gives back.
        activate.Attach(array[i]);
        result.push_back(activate);
    }
    if (count == 0) {
        EXPECT_EQ(array, nullptr);
    }
    // The array is one task memory block apart from the objects in it: freeing it releases none of
    // them, and releasing them does not free it.
    CoTaskMemFree(array);
    return result;
}

// The enumeration sees only what a test registers: the platform's own decoders (registered by
// any MFStartup earlier in this process) are hidden for the test and registered again after it.
class Enumeration : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& info : Platform::Transforms::GetDecoderClasses()) {
            // Unregistering fails for a class that is not registered, for instance when no
            // MFStartup has run yet. Only classes really taken out are remembered, so TearDown
            // does not add any that were absent before.
            if (SUCCEEDED(MFTUnregisterLocalByCLSID(info.clsid))) {
                m_hidden.push_back(info);
            }
        }
    }
    // Runs even when an ASSERT ends the test body early, so later tests in the process find the
    // decoders again.
    void TearDown() override {
        for (const auto& info : m_hidden) {
            EXPECT_EQ(
                MFTRegisterLocalByCLSID(info.clsid, info.category, info.friendlyName.c_str(), 0,
                                        UINT32(info.inputTypes.size()), info.inputTypes.data(),
                                        UINT32(info.outputTypes.size()), info.outputTypes.data()),
                S_OK);
        }
    }

  private:
    std::vector<Platform::Transforms::DecoderClassInfo> m_hidden;
};

CLSID ClassOf(IMFActivate* activate) {
    // Set first, so a failed read returns a defined value along with the reported failure.
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(activate->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid), S_OK);
    return clsid;
}

TEST_F(Enumeration, FindsTransformsByCategoryAndInputType) {
    FakeTransformRegistration h264;  // video decoder for H.264
    FakeTransformRegistration::Options aacOptions;
    aacOptions.clsid = kSecondClsid;
    aacOptions.category = MFT_CATEGORY_AUDIO_DECODER;
    aacOptions.input = {MFMediaType_Audio, MFAudioFormat_AAC};
    aacOptions.output = {MFMediaType_Audio, MFAudioFormat_Float};
    aacOptions.name = L"Fake AAC";
    // Both registrations have to stay alive for the whole table: each case must pick the right one
    // of two classes, or neither.
    FakeTransformRegistration aac(aacOptions);

    const MFT_REGISTER_TYPE_INFO h264Input = {MFMediaType_Video, MFVideoFormat_H264};
    const MFT_REGISTER_TYPE_INFO hevcInput = {MFMediaType_Video, MFVideoFormat_HEVC};
    // GUID_NULL as subtype matches any subtype of the major type. A null input pointer goes
    // further and drops the filter on the input type altogether.
    const MFT_REGISTER_TYPE_INFO anyVideo = {MFMediaType_Video, GUID_NULL};
    const MFT_REGISTER_TYPE_INFO aacInput = {MFMediaType_Audio, MFAudioFormat_AAC};
    struct Case {
        const char* what;
        GUID category;
        const MFT_REGISTER_TYPE_INFO* input;
        std::vector<CLSID> expected;
    };
    // Category and input type must both match. The last row asks for a type that is registered,
    // but under another category, and so finds nothing.
    const Case cases[] = {
        {"H.264 video decoder",
         MFT_CATEGORY_VIDEO_DECODER,
         &h264Input,
         {TestSupport::kFakeTransformClsid}},
        {"HEVC video decoder", MFT_CATEGORY_VIDEO_DECODER, &hevcInput, {}},
        {"any video subtype",
         MFT_CATEGORY_VIDEO_DECODER,
         &anyVideo,
         {TestSupport::kFakeTransformClsid}},
        {"any input", MFT_CATEGORY_VIDEO_DECODER, nullptr, {TestSupport::kFakeTransformClsid}},
        {"AAC audio decoder", MFT_CATEGORY_AUDIO_DECODER, &aacInput, {kSecondClsid}},
        {"AAC among video decoders", MFT_CATEGORY_VIDEO_DECODER, &aacInput, {}},
    };
    for (const Case& c : cases) {
        std::vector<CLSID> found;
        for (const auto& activate : Enumerate(c.category, c.input)) {
            found.push_back(ClassOf(activate.Get()));
        }
        // A wrong size is reported without ending the loop, so the other cases still run; the
        // std::min below then keeps the index inside both lists.
        EXPECT_EQ(found.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < std::min(found.size(), c.expected.size()); ++i) {
            EXPECT_EQ(found[i], c.expected[i]) << c.what;
        }
    }
    EXPECT_EQ(Enumerate(MFT_CATEGORY_AUDIO_DECODER, &aacInput, 0).size(), 1u);  // 0 = default
    // The fake does not count as hardware, so asking for hardware transforms alone leaves it out.
    EXPECT_EQ(Enumerate(MFT_CATEGORY_AUDIO_DECODER, &aacInput, MFT_ENUM_FLAG_HARDWARE).size(), 0u);
}

TEST_F(Enumeration, ActivationObjectDescribesTheTransform) {
    FakeTransformRegistration fake;
    const MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, MFVideoFormat_H264};
    auto found = Enumerate(MFT_CATEGORY_VIDEO_DECODER, &input);
    ASSERT_EQ(found.size(), 1u);
    IMFActivate* activate = found[0].Get();

    wchar_t name[64] = {};
    ASSERT_EQ(activate->GetString(MFT_FRIENDLY_NAME_Attribute, name, 64, nullptr), S_OK);
    EXPECT_EQ(std::wstring(name), L"Fake transform");
    EXPECT_EQ(ClassOf(activate), TestSupport::kFakeTransformClsid);
    // There is room for two entries, so a returned size of one entry shows that just one type was
    // registered. The size is in bytes: an entry is two GUIDs, 32 bytes.
    MFT_REGISTER_TYPE_INFO types[2] = {};
    UINT32 size = 0;
    ASSERT_EQ(activate->GetBlob(MFT_INPUT_TYPES_Attributes, reinterpret_cast<UINT8*>(types),
                                sizeof(types), &size),
              S_OK);
    ASSERT_EQ(size, sizeof(MFT_REGISTER_TYPE_INFO));
    EXPECT_EQ(types[0].guidMajorType, MFMediaType_Video);
    EXPECT_EQ(types[0].guidSubtype, MFVideoFormat_H264);
    ASSERT_EQ(activate->GetBlob(MFT_OUTPUT_TYPES_Attributes, reinterpret_cast<UINT8*>(types),
                                sizeof(types), &size),
              S_OK);
    // The array still held H.264 from the read before; NV12 here can only come from the second
    // blob.
    EXPECT_EQ(types[0].guidSubtype, MFVideoFormat_NV12);
}

TEST_F(Enumeration, ActivationCreatesOnceUntilShutDown) {
    FakeTransformRegistration fake;
    auto found = Enumerate(MFT_CATEGORY_VIDEO_DECODER, nullptr);
    ASSERT_EQ(found.size(), 1u);
    ComPtr<IMFTransform> first;
    ASSERT_EQ(
        found[0]->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(first.GetAddressOf())),
        S_OK);
    ComPtr<IMFTransform> again;
    ASSERT_EQ(
        found[0]->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(again.GetAddressOf())),
        S_OK);
    // The activation object keeps the transform it made and hands it out again, so the class was
    // asked for an instance once. Two users of one activation object therefore share a transform
    // and its state.
    EXPECT_TRUE(first == again);
    EXPECT_EQ(fake.createdCount(), 1);
    EXPECT_TRUE(fake.last().Get() == static_cast<FakeTransform*>(first.Get()));

    // Makes the activation object forget its transform. first still holds the old one, so its
    // address cannot be reused and the comparison with fresh below is reliable.
    ASSERT_EQ(found[0]->ShutdownObject(), S_OK);
    ComPtr<IMFTransform> fresh;
    ASSERT_EQ(
        found[0]->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(fresh.GetAddressOf())),
        S_OK);
    EXPECT_FALSE(fresh == first);
    EXPECT_EQ(fake.createdCount(), 2);
    EXPECT_EQ(found[0]->ShutdownObject(), S_OK);
    EXPECT_EQ(found[0]->ShutdownObject(), S_OK);  // nothing left to shut down
}

TEST_F(Enumeration, ActivationFailsOnceTheClassIsGone) {
    // Declared outside the block so that the activation objects outlive the registration that ends
    // with it.
    std::vector<ComPtr<IMFActivate>> found;
    {
        FakeTransformRegistration fake;
        found = Enumerate(MFT_CATEGORY_VIDEO_DECODER, nullptr);
        ASSERT_EQ(found.size(), 1u);
    }
    EXPECT_TRUE(Enumerate(MFT_CATEGORY_VIDEO_DECODER, nullptr).empty());
    void* object = reinterpret_cast<void*>(1);
    // The class is looked up when the object is activated, not when it is enumerated. An
    // activation object found earlier can therefore fail later, and it clears the out pointer when
    // it does.
    EXPECT_EQ(found[0]->ActivateObject(IID_IMFTransform, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
}

TEST_F(Enumeration, RegistrationIsReplacedAndUnregistrationReported) {
    const MFT_REGISTER_TYPE_INFO h264 = {MFMediaType_Video, MFVideoFormat_H264};
    const MFT_REGISTER_TYPE_INFO hevc = {MFMediaType_Video, MFVideoFormat_HEVC};
    ASSERT_EQ(MFTRegisterLocalByCLSID(kSecondClsid, MFT_CATEGORY_VIDEO_DECODER, L"one", 0, 1, &h264,
                                      0, nullptr),
              S_OK);
    // A second registration under the same CLSID takes the place of the first, input types
    // included, so H.264 is no longer found below.
    ASSERT_EQ(MFTRegisterLocalByCLSID(kSecondClsid, MFT_CATEGORY_VIDEO_DECODER, L"two", 0, 1, &hevc,
                                      0, nullptr),
              S_OK);
    EXPECT_TRUE(Enumerate(MFT_CATEGORY_VIDEO_DECODER, &h264).empty());
    EXPECT_EQ(Enumerate(MFT_CATEGORY_VIDEO_DECODER, &hevc).size(), 1u);
    // One call is enough although the class was registered twice; the repeat reports that nothing
    // was left to remove.
    EXPECT_EQ(MFTUnregisterLocalByCLSID(kSecondClsid), S_OK);
    EXPECT_EQ(MFTUnregisterLocalByCLSID(kSecondClsid), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    // A count of 2 promises entries that the null pointer cannot give. Null is accepted with a
    // count of 0, as for the output types above.
    EXPECT_EQ(MFTRegisterLocalByCLSID(kSecondClsid, MFT_CATEGORY_VIDEO_DECODER, L"bad", 0, 2,
                                      nullptr, 0, nullptr),
              E_POINTER);
    IMFActivate** array = nullptr;
    EXPECT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, 0, nullptr, nullptr, &array, nullptr),
              E_POINTER);
}

}  // namespace
