/*
 * Exercises the attribute store wrappers against real Media Foundation stores: how they print, who
 * owns the reference, what typed getters and setters do with missing or differently typed values,
 * and what a failed call reports. Several tests keep the raw pointer beside the wrapper, so that a
 * value written through one can be checked through the other.
 */
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>

#include "MFWrapper/MFAttributes.h"
#include "MFWrapper/MFException.h"
#include "Platform/Extensions.h"

namespace {

using Microsoft::WRL::ComPtr;
using Quorlen::Proc::MediaFoundation::CodecException;
using Quorlen::Proc::MediaFoundation::MFAttributes;
using Quorlen::Proc::MediaFoundation::MFMediaType;
using Quorlen::Proc::MediaFoundation::TagHResult;

template <class T>
std::string Printed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Release returns the count that is left, so pairing it with AddRef reads the current count
// without changing it.
ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// {0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}: a key without a name.
constexpr GUID kUnnamedKey = {
    0x0A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

TEST(MFAttributes, PrintsEveryAttributeWithItsNameAndTypedValue) {
    MFMediaType type = MFMediaType::Create();
    type.SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type.SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    type.SetSize(MF_MT_FRAME_SIZE, 1920, 1080);
    type.SetRatio(MF_MT_FRAME_RATE, 30000, 1001);
    type.SetRatio(MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    // The value is stored as unsigned 32 bits, 0xFFFFF880, so the printer has to turn it back into
    // a signed number for this key to show -1920.
    type.SetInt(MF_MT_DEFAULT_STRIDE, -1920);
    type.SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, 0x3F);
    const uint8_t header[] = {0x00, 0x00, 0x00, 0x01, 0x67};
    type.SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header, sizeof(header));
    type.SetUINT64(kUnnamedKey, 42);
    // This key usually holds a blob and the next one an integer. Storing a string and a double
    // instead shows that the text follows the type actually stored, not the key.
    ASSERT_EQ(type.Get()->SetString(MF_MT_USER_DATA, L"Gr\u00FC\u00DFe"), S_OK);
    ASSERT_EQ(type.Get()->SetDouble(MF_MT_AVG_BITRATE, 2.5), S_OK);

    // The entries are expected in the order they were set. The string value comes out as UTF-8,
    // and its literal is split before the final e because that letter would otherwise be read as
    // part of the hex escape.
    EXPECT_EQ(
        Printed(type),
        "MF_MT_MAJOR_TYPE=MFMediaType_Video; MF_MT_SUBTYPE=MFVideoFormat_H264; "
        "MF_MT_FRAME_SIZE=1920x1080; MF_MT_FRAME_RATE=30000/1001; "
        "MF_MT_PIXEL_ASPECT_RATIO=1/1; MF_MT_DEFAULT_STRIDE=-1920; "
        "MF_MT_AUDIO_CHANNEL_MASK=0x3F; MF_MT_MPEG_SEQUENCE_HEADER=<5 bytes: 00 00 00 01 67>; "
        "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}=42; MF_MT_USER_DATA=\"Gr\xC3\xBC\xC3\x9F"
        "e\"; "
        "MF_MT_AVG_BITRATE=2.5");
}

TEST(MFAttributes, LongBlobsAreCutAndEmptyOrMissingStoresSaySo) {
    MFAttributes attributes = MFAttributes::Create();
    EXPECT_EQ(Printed(attributes), "(none)");
    // A wrapper without a store prints differently from a store without entries.
    EXPECT_EQ(Printed(MFAttributes()), "NULL");
    EXPECT_EQ(Printed(MFAttributes(nullptr, false)), "NULL");

    std::vector<uint8_t> blob(40);
    // Each byte equals its index, so the output shows where the cut falls: 32 bytes end at 1f, and
    // a 33rd would appear as 20.
    for (size_t i = 0; i < blob.size(); ++i) {
        blob[i] = static_cast<uint8_t>(i);
    }
    attributes.SetBlob(MF_MT_USER_DATA, blob.data(), blob.size());
    const std::string printed = Printed(attributes);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check. The length given is the full 40, not the number of bytes shown.
    EXPECT_EQ(printed.rfind("MF_MT_USER_DATA=<40 bytes: 00 01 02", 0), 0u) << printed;
    EXPECT_NE(printed.find(" 1f ...>"), std::string::npos) << printed;
    EXPECT_EQ(printed.find(" 20"), std::string::npos) << "32 bytes at most: " << printed;
}

TEST(MFAttributes, TakesItsOwnReferenceOrTheCallersOne) {
    IMFAttributes* raw = nullptr;
    ASSERT_EQ(MFCreateAttributes(&raw, 0), S_OK);
    {
        MFAttributes own(raw, true);
        // One reference comes from MFCreateAttributes and one from the wrapper, which gives its
        // own back at the end of the scope.
        EXPECT_EQ(RefCount(raw), 2u);
        EXPECT_EQ(static_cast<IMFAttributes*>(own), raw);
    }
    EXPECT_EQ(RefCount(raw), 1u);
    {
        MFAttributes adopted(raw, false);  // the caller's reference goes with it
        // The count stays at 1 because no reference was added. After this scope raw must not be
        // used again.
        EXPECT_EQ(RefCount(raw), 1u);
    }
    // The leak check of the test program would report raw if the adoption had not released it.
}

TEST(MFAttributes, MediaTypeHoldsOneTypeThroughBothViews) {
    IMFMediaType* raw = nullptr;
    ASSERT_EQ(MFCreateMediaType(&raw), S_OK);
    // The wrapper takes over the creation reference, so raw stays usable below for as long as type
    // lives.
    MFMediaType type(raw, false);
    type.SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    UINT32 channels = 0;
    ASSERT_EQ(raw->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels), S_OK);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(static_cast<IMFMediaType*>(type), raw);
    EXPECT_EQ(type.GetUINT32(MF_MT_AUDIO_NUM_CHANNELS), 2u);
    EXPECT_FALSE(type.GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND).has_value());
    // A getter of another width reports no value instead of widening the stored 32-bit 2.
    EXPECT_FALSE(type.GetUINT64(MF_MT_AUDIO_NUM_CHANNELS).has_value()) << "another type";
    EXPECT_TRUE(type.Has(MF_MT_AUDIO_NUM_CHANNELS));
    EXPECT_FALSE(type.Has(MF_MT_SUBTYPE));
    MFMediaType copy = type;
    // Copying the wrapper shares the same media type object; the attributes are not duplicated.
    EXPECT_EQ(copy.Get(), raw);
}

TEST(MFAttributes, SettersWithoutAStoreAreRefused) {
    MFAttributes none(nullptr, false);
    // Without a store, reads act as if the attribute were absent, while a write throws because the
    // value would be lost.
    EXPECT_FALSE(none);
    EXPECT_THROW(none.SetInt(CODECAPI_AVDecNumWorkerThreads, 4), std::invalid_argument);
    EXPECT_FALSE(none.GetUINT32(CODECAPI_AVDecNumWorkerThreads).has_value());
    EXPECT_FALSE(none.Has(CODECAPI_AVDecNumWorkerThreads));
}

// The store refuses a blob without bytes; the report names the wrapper's own operation as its
// site, not a helper it went through.
TEST(MFAttributes, AFailedStoreCallIsReportedAtTheOperationThatMadeIt) {
    MFAttributes attributes = MFAttributes::Create();
    try {
        attributes.SetBlob(kUnnamedKey, nullptr, 4);
        FAIL() << "no exception";
    } catch (const CodecException& e) {
        // get_error_info returns null when the exception lacks the item, hence the check before
        // the pointer is read.
        const long* hr = boost::get_error_info<TagHResult>(e);
        ASSERT_NE(hr, nullptr);
        EXPECT_EQ(*hr, E_POINTER);
        EXPECT_EQ(*boost::get_error_info<Quorlen::TagDescription>(e), "Cannot set attribute");
        EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(e), "SetBlob");
        // Only the end of the path is compared, since the directory part depends on how the build
        // names its sources.
        EXPECT_TRUE(std::string(*boost::get_error_info<boost::throw_file>(e))
                        .ends_with("MFAttributes.cpp"));
    }
}

TEST(MFAttributes, SetIntStoresAnUnsigned32BitValue) {
    MFAttributes attributes = MFAttributes::Create();
    attributes.SetInt(CODECAPI_AVDecNumWorkerThreads, 8);
    MF_ATTRIBUTE_TYPE type;
    // Asks the store itself for the type, so the check does not rest on the wrapper's own getter.
    ASSERT_EQ(attributes.Get()->GetItemType(CODECAPI_AVDecNumWorkerThreads, &type), S_OK);
    EXPECT_EQ(type, MF_ATTRIBUTE_UINT32);
    EXPECT_EQ(attributes.GetUINT32(CODECAPI_AVDecNumWorkerThreads), 8u);
}

}  // namespace
