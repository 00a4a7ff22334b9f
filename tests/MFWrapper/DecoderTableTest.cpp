// The decoder table over fake transforms registered in the platform: which ids are offered,
// how the white and black lists act, the decoder record and its activation objects, and whether
// the AAC decoder's ADTS input is offered.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeTransform.h"
#include "IsolatedDecoders.h"
#include "LogCapture.h"
#include "MFWrapper/DecoderTable.h"
#include "MFWrapper/MFException.h"

namespace {

using Microsoft::WRL::ComPtr;
using Quorlen::Proc::MediaType;
using Quorlen::Proc::MediaFoundation::DecoderInfo;
using Quorlen::Proc::MediaFoundation::MFException;
using TestSupport::FakeTransformRegistration;
namespace MF2FF = Quorlen::Proc::MediaFoundation::MF2FF;

using Ids = std::vector<std::string>;

// Puts n into the low byte of the first field and into the last byte, so two fakes with different
// n never share a class id. ClassId(2) starts with 0x5A17E002 and ends with 0x02.
constexpr CLSID ClassId(uint8_t n) {
    return {0x5A17E000u + n, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, n}};
}

// The output type follows the major type: NV12 for video, float samples for anything else. The
// category is not checked against it, so a caller must pass a matching pair. Nothing is registered
// until the options are given to a FakeTransformRegistration.
FakeTransformRegistration::Options Fake(uint8_t n, const GUID& category, const GUID& major,
                                        const GUID& subtype, const wchar_t* name) {
    FakeTransformRegistration::Options options;
    options.clsid = ClassId(n);
    options.category = category;
    options.input = {major, subtype};
    options.output = {major, major == MFMediaType_Video ? MFVideoFormat_NV12 : MFAudioFormat_Float};
    options.name = name;
    return options;
}

FakeTransformRegistration::Options FakeVideo(uint8_t n, const GUID& subtype, const wchar_t* name) {
    return Fake(n, MFT_CATEGORY_VIDEO_DECODER, MFMediaType_Video, subtype, name);
}

FakeTransformRegistration::Options FakeAudio(uint8_t n, const GUID& subtype, const wchar_t* name) {
    return Fake(n, MFT_CATEGORY_AUDIO_DECODER, MFMediaType_Audio, subtype, name);
}

// The white and black lists outlive a fixture object, so they are emptied before and after each
// test; otherwise a test would start with the lists of the one before it. As a member, m_isolated
// is built before SetUp and destroyed after TearDown, so both resets run while it exists.
class DecoderTable : public ::testing::Test {
  protected:
    void SetUp() override { MF2FF::RegisterDecoders({}, {}); }
    void TearDown() override { MF2FF::RegisterDecoders({}, {}); }

    MFWrapperTest::IsolatedDecoders m_isolated;
};

TEST_F(DecoderTable, OffersOnlyCodecsWithARegisteredDecoder) {
    // These hold only if no decoder installed on the machine is visible to the test, so they check
    // the isolation as well as the empty table.
    EXPECT_EQ(MF2FF::GetDecoderIdList(MediaType::Video), Ids{});
    EXPECT_EQ(MF2FF::GetDecoderIdList(MediaType::Audio), Ids{});

    // The fakes appear after SetUp has set the lists, and RegisterDecoders is not called again, so
    // the id lists must reflect what is registered when they are asked for.
    FakeTransformRegistration h264(FakeVideo(1, MFVideoFormat_H264, L"Fake H.264"));
    FakeTransformRegistration aac(FakeAudio(2, MFAudioFormat_AAC, L"Fake AAC"));
    EXPECT_EQ(MF2FF::GetDecoderIdList(MediaType::Video), Ids{"h264"});
    // LATM streams go to the AAC decoder too.
    EXPECT_EQ(MF2FF::GetDecoderIdList(MediaType::Audio), (Ids{"aac", "aac_latm"}));
    EXPECT_EQ(MF2FF::GetPossibleDecoders(MediaType::Video), Ids{"h264"});
    EXPECT_EQ(MF2FF::GetPossibleDecoders(MediaType::Audio), (Ids{"aac", "aac_latm"}));
    EXPECT_EQ(MF2FF::GetDecoderIdList(MediaType::Subtitle), Ids{});
    EXPECT_EQ(MF2FF::GetDecoderIdList(MediaType::Unknown), Ids{});
}

TEST_F(DecoderTable, WhiteListLimitsAndBlackListRemoves) {
    FakeTransformRegistration h264(FakeVideo(1, MFVideoFormat_H264, L"Fake H.264"));
    FakeTransformRegistration hevc(FakeVideo(2, MFVideoFormat_HEVC, L"Fake HEVC"));
    FakeTransformRegistration aac(FakeAudio(3, MFAudioFormat_AAC, L"Fake AAC"));
    FakeTransformRegistration mp3(FakeAudio(4, MFAudioFormat_MP3, L"Fake MP3"));

    struct Case {
        const char* name;
        Ids white;
        Ids black;
        Ids video;
        Ids audio;
    };
    // Ids are matched one by one, even where two share a decoder: white-listing "aac" does not
    // bring in "aac_latm", and black-listing "aac_latm" leaves "aac". A white list with only
    // unknown names is still not empty, so "nonsense" lets nothing through.
    const Case cases[] = {
        {"empty lists allow all", {}, {}, {"h264", "hevc"}, {"aac", "aac_latm", "mp3"}},
        {"white list limits, any case", {"h264", "MP3"}, {}, {"h264"}, {"mp3"}},
        {"black list removes", {}, {"hevc", "aac_latm"}, {"h264"}, {"aac", "mp3"}},
        {"black list wins over white list", {"h264", "aac"}, {"h264"}, {}, {"aac"}},
        {"unknown names are ignored", {"nonsense"}, {"h264x"}, {}, {}},
        {"aac_adts hides no decoder",
         {},
         {"aac_adts"},
         {"h264", "hevc"},
         {"aac", "aac_latm", "mp3"}},
        {"a white-listed codec without decoder is not offered", {"vp9", "h264"}, {}, {"h264"}, {}},
    };
    for (const Case& c : cases) {
        // Each call must replace both lists rather than add to them: the third case expects "aac"
        // again, although the white list of the second had shut it out.
        MF2FF::RegisterDecoders(c.white, c.black);
        EXPECT_EQ(MF2FF::GetDecoderIdList(MediaType::Video), c.video) << c.name;
        EXPECT_EQ(MF2FF::GetDecoderIdList(MediaType::Audio), c.audio) << c.name;
        // What could be offered does not depend on the lists.
        EXPECT_EQ(MF2FF::GetPossibleDecoders(MediaType::Video), (Ids{"h264", "hevc"})) << c.name;
        EXPECT_EQ(MF2FF::GetPossibleDecoders(MediaType::Audio), (Ids{"aac", "aac_latm", "mp3"}))
            << c.name;
    }
}

TEST_F(DecoderTable, UnknownListNamesAreReported) {
    Quorlen::Test::LogCapture log;
    MF2FF::RegisterDecoders({"h264", "h246"}, {"aac_adts", "Mp3", "aac_adst"});
    // The whole list of warnings is compared, so one too many fails as well. "h264", "Mp3" and the
    // black list's "aac_adts" must pass without a warning, and the white list is reported before
    // the black one.
    EXPECT_EQ(
        log.Messages(google::GLOG_WARNING),
        (std::vector<std::string>{"Unknown decoder name in the codec white list: \"h246\"",
                                  "Unknown decoder name in the codec black list: \"aac_adst\""}));
    log.Clear();
    MF2FF::RegisterDecoders({"aac_adts"}, {});
    EXPECT_EQ(log.Count(google::GLOG_WARNING, "white list: \"aac_adts\""), 1u)
        << "aac_adts means something in the black list only";
}

TEST_F(DecoderTable, DecoderInfoNamesTheFirstRegisteredTransform) {
    FakeTransformRegistration first(FakeVideo(1, MFVideoFormat_HEVC, L"First HEVC"));
    FakeTransformRegistration second(FakeVideo(2, MFVideoFormat_HEVC, L"Second HEVC"));

    // Both fakes take HEVC, so only the order of registration can decide between them; the class
    // id and the name below must both come from the first.
    const DecoderInfo info = MF2FF::GetDecoderInfo("hevc", "matroska,webm");
    EXPECT_EQ(info.GetCodecID(), "hevc");
    EXPECT_EQ(info.GetMediaType(), MediaType::Video);
    EXPECT_EQ(info.GetCategory(), MFT_CATEGORY_VIDEO_DECODER);
    EXPECT_EQ(info.GetSubtype(), MFVideoFormat_HEVC);
    EXPECT_EQ(info.GetClassId(), ClassId(1));
    EXPECT_EQ(info.GetFriendlyName(), "First HEVC");
}

TEST_F(DecoderTable, EveryActivationObjectIsNewAndCreatesItsOwnTransform) {
    FakeTransformRegistration fake(FakeVideo(1, MFVideoFormat_H264, L"Fake H.264"));
    const DecoderInfo info = MF2FF::GetDecoderInfo("h264", "");

    ComPtr<IMFActivate> a = info.GetActivateObject();
    ComPtr<IMFActivate> b = info.GetActivateObject();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.Get(), b.Get());

    ComPtr<IMFTransform> first;
    ASSERT_EQ(a->ActivateObject(IID_PPV_ARGS(first.GetAddressOf())), S_OK);
    // This check has to stand before b is activated, because that creates another transform and
    // fake.last() would then no longer be the one made by a.
    EXPECT_EQ(first.Get(), static_cast<IMFTransform*>(fake.last().Get()));
    ComPtr<IMFTransform> second;
    ASSERT_EQ(b->ActivateObject(IID_PPV_ARGS(second.GetAddressOf())), S_OK);
    EXPECT_NE(first.Get(), second.Get()) << "two decoders must not share a transform";
    // Two activations account for both transforms, so neither reading the decoder record nor
    // asking for an activation object may create one.
    EXPECT_EQ(fake.createdCount(), 2);
    a->ShutdownObject();
    b->ShutdownObject();
}

TEST_F(DecoderTable, DecoderInfoRefusesCodecsWithoutAnAllowedDecoder) {
    FakeTransformRegistration fake(FakeVideo(1, MFVideoFormat_H264, L"Fake H.264"));
    MF2FF::RegisterDecoders({}, {"h264"});
    EXPECT_THROW(MF2FF::GetDecoderInfo("h264", ""), MFException) << "black-listed";
    // Clears the black list so that the refusals that follow have only the codec id as their
    // cause.
    MF2FF::RegisterDecoders({}, {});
    EXPECT_THROW(MF2FF::GetDecoderInfo("vp8", ""), MFException) << "no decoder registered";
    EXPECT_THROW(MF2FF::GetDecoderInfo("rawvideo", ""), MFException) << "unknown to the wrapper";
    EXPECT_THROW(MF2FF::GetDecoderInfo("", ""), MFException) << "no codec";
    // The id refused at the start is accepted once the lists are empty, so a refusal must not be
    // remembered.
    EXPECT_NO_THROW(MF2FF::GetDecoderInfo("h264", ""));
}

TEST_F(DecoderTable, ActivationObjectOfAnUnregisteredDecoderIsRefused) {
    // The optional lets the registration end in the middle of the test, while the record taken
    // from it lives on.
    std::optional<FakeTransformRegistration> fake(std::in_place,
                                                  FakeVideo(1, MFVideoFormat_VP90, L"Fake VP9"));
    const DecoderInfo info = MF2FF::GetDecoderInfo("vp9", "");
    fake.reset();
    try {
        // The record alone is not enough to activate: the decoder is looked up again here, so a
        // record kept past the end of its registration gives an exception and not a stale object.
        // FAIL returns from the test without throwing, so the handler below sees only what this
        // call throws.
        info.GetActivateObject();
        FAIL() << "no exception";
    } catch (const MFException& e) {
        EXPECT_NE(std::string(e.what()).find("no longer registered"), std::string::npos)
            << e.what();
    }
}

TEST_F(DecoderTable, AdtsDecoderIsRegisteredWhenTheAacDecoderTakesAdtsAndNothingHidesIt) {
    struct Case {
        const char* name;
        bool aacDecoder;
        bool takesAdts;
        Ids white;
        Ids black;
        bool expected;
    };
    // The ADTS input depends on "aac" being allowed: a white list of "mp3" or a black list with
    // "aac" turns it off, though the transform still takes ADTS. White-listing "aac" is enough to
    // keep it.
    const Case cases[] = {
        {"AAC decoder taking ADTS", true, true, {}, {}, true},
        {"white-listed AAC taking ADTS", true, true, {"aac"}, {}, true},
        {"ADTS input hidden by the black list", true, true, {}, {"aac_adts"}, false},
        {"ADTS input hidden, any case", true, true, {}, {"AAC_ADTS"}, false},
        {"AAC decoder black-listed", true, true, {}, {"aac"}, false},
        {"AAC not white-listed", true, true, {"mp3"}, {}, false},
        {"AAC decoder without ADTS input", true, false, {}, {}, false},
        {"no AAC decoder", false, false, {}, {}, false},
    };
    for (const Case& c : cases) {
        FakeTransformRegistration::Options options = FakeAudio(7, MFAudioFormat_AAC, L"Fake AAC");
        // The options hold a single input type, so the fake supplies only the class here. The
        // decoder entry comes from the DecoderRegistration below, which takes a list of inputs.
        options.registerAsDecoder = false;
        FakeTransformRegistration fake(options);
        std::vector<MFT_REGISTER_TYPE_INFO> inputs = {{MFMediaType_Audio, MFAudioFormat_AAC}};
        if (c.takesAdts) {
            inputs.push_back({MFMediaType_Audio, MFAudioFormat_ADTS});
        }
        // Declared after the fake, so it is destroyed first in each round and the decoder entry
        // goes before the class it names. Both are gone before the next round uses class id 7
        // again.
        std::optional<MFWrapperTest::DecoderRegistration> registration;
        if (c.aacDecoder) {
            registration.emplace(options.clsid, MFT_CATEGORY_AUDIO_DECODER, L"Fake AAC", inputs,
                                 std::vector<MFT_REGISTER_TYPE_INFO>{options.output});
        }
        MF2FF::RegisterDecoders(c.white, c.black);
        EXPECT_EQ(MF2FF::ADTSDecoderRegistered(), c.expected) << c.name;
    }
}

}  // namespace
