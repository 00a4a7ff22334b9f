// Loads the built plug-in from its file, as a host does, and checks what Registrator tells the
// registry, call by call.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeTransform.h"
#include "MFWrapper/DecoderTable.h"
#include "Platform/Ext/Testing.h"
#include "Proc/Errors/Errors.h"
#include "Quorlen/Core/CoreManagerOptions.h"
#include "Quorlen/Proc/IDecoderCreator.h"
#include "Quorlen/Proc/ImplNames.h"
#include "Quorlen/Proc/PluginLoader.h"

namespace {

using namespace Quorlen::Proc;
using Quorlen::Core::CoreManagerOptions;
namespace MF2FF = Quorlen::Proc::MediaFoundation::MF2FF;

// The helpers build both names, so the tests fill the option table and state the expected log
// under the same keys.
const std::string kBlackListOption = CoreManagerOptions::BlackListCodecOption(
    CoreManagerOptions::CoderType(1), ImplNames::MEDIA_FOUNDATION);
const std::string kWhiteListOption = CoreManagerOptions::WhiteListCodecOption(
    CoreManagerOptions::CoderType(1), ImplNames::MEDIA_FOUNDATION);

// Records every call in order and answers list options from a table.
class RecordingRegistry final : public IPluginRegistry {
  public:
    // One log for all recorded methods, so comparing it with an expected list checks the order
    // between options, creators and names as well as their content.
    std::vector<std::string> calls;
    // Holds a reference to each creator, which keeps it alive after Register returns and accounts
    // for the count of 1 the tests expect.
    std::vector<boost::intrusive_ptr<IDecoderCreator>> creators;
    std::vector<PossibleDecoder> possible;
    std::map<std::string, std::vector<std::string>> options;

    void RegisterDecoderCreator(const boost::intrusive_ptr<IDecoderCreator>& creator) override {
        calls.push_back("RegisterDecoderCreator " + creator->GetId());
        creators.push_back(creator);
    }
    // The three lookups mark the test as failed but still return an empty result, because
    // ADD_FAILURE does not stop the run.
    boost::intrusive_ptr<IDecoderCreator> FindDecoderCreator(const std::string&,
                                                             const std::string&) const override {
        ADD_FAILURE() << "the plug-in does not look creators up";
        return nullptr;
    }
    std::vector<boost::intrusive_ptr<IDecoderCreator>> GetDecoderCreators() const override {
        ADD_FAILURE() << "the plug-in does not list creators";
        return {};
    }
    std::vector<PossibleDecoder> GetPossibleDecoders() const override {
        ADD_FAILURE() << "the plug-in does not list possible decoders";
        return {};
    }
    void RegisterPossibleDecoder(const std::string& implName, MediaType type,
                                 const std::string& name) override {
        calls.push_back("RegisterPossibleDecoder " + std::to_string(static_cast<int>(type)) + " " +
                        name);
        // The log line leaves implName out, so the whole entry is kept here for a separate check.
        possible.push_back({implName, type, name});
    }
    std::vector<std::string> GetStringListOption(const std::string& name) override {
        calls.push_back("GetStringListOption " + name);
        // A name without an entry yields an empty list, since operator[] inserts one; a test fills
        // in only the lists it needs.
        return options[name];
    }
};

using TestSupport::FakeTransformRegistration;

FakeTransformRegistration::Options FakeDecoder(const GUID& category, const GUID& major,
                                               const GUID& subtype, uint32_t id) {
    FakeTransformRegistration::Options options;
    // Adding the id to the first field gives each fake its own class id: id 1 gives 0x5eed0001, id
    // 2 gives 0x5eed0002. Fakes alive together therefore need different ids.
    options.clsid = {0x5eed0000u + id, 0x1111, 0x2222, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
    options.category = category;
    options.input = {major, subtype};
    // Audio fakes put out float samples; any other major type is treated as video and gets NV12.
    options.output = {major, major == MFMediaType_Audio ? MFAudioFormat_Float : MFVideoFormat_NV12};
    options.name = L"Fake decoder " + std::to_wstring(id);
    return options;
}

// Decoders for AAC, MP3 and H.264 exist whatever else the platform offers.
class Registrator : public ::testing::Test {
  protected:
    // Runs even after a fatal assertion, so an E_FAIL set by one test does not reach the next.
    void TearDown() override { Platform::Testing::SetStartupResultForTesting(S_OK); }

    FakeTransformRegistration m_aac{
        FakeDecoder(MFT_CATEGORY_AUDIO_DECODER, MFMediaType_Audio, MFAudioFormat_AAC, 1)};
    FakeTransformRegistration m_mp3{
        FakeDecoder(MFT_CATEGORY_AUDIO_DECODER, MFMediaType_Audio, MFAudioFormat_MP3, 2)};
    FakeTransformRegistration m_h264{
        FakeDecoder(MFT_CATEGORY_VIDEO_DECODER, MFMediaType_Video, MFVideoFormat_H264, 3)};
    // Declared last, so the fakes exist before the loader is constructed and outlive it, as
    // members are destroyed in reverse order.
    PluginLoader m_loader{QUORLEN_PLUGIN_PATH};
};

// Keeps registration order and duplicates, so an equality check on the result covers both.
std::vector<std::string> Ids(const std::vector<boost::intrusive_ptr<IDecoderCreator>>& creators) {
    std::vector<std::string> ids;
    for (const auto& c : creators)
        ids.push_back(c->GetId());
    return ids;
}

TEST_F(Registrator, DoesNothingWhenMediaFoundationCannotStart) {
    Platform::Testing::SetStartupResultForTesting(E_FAIL);
    RecordingRegistry registry;
    m_loader.Register(registry);
    // Not even the option lists are read: the start-up result is decided before the first call on
    // the registry.
    EXPECT_TRUE(registry.calls.empty());
    // A failed start must leave no count behind.
    EXPECT_EQ(Platform::Testing::StartupCount(), 0);
}

TEST_F(Registrator, RegistersAudioThenVideoCreatorsThenNamesInTheWrappersOrder) {
    RecordingRegistry registry;
    m_loader.Register(registry);
    EXPECT_EQ(Platform::Testing::StartupCount(), 0)
        << "the start-up object lives only for the call";

    // Empty lists reach the wrapper as empty vectors: everything it has is offered.
    const auto audioIds = MF2FF::GetDecoderIdList(MediaType::Audio);
    // The expected values are asked of the wrapper itself, because the set of decoders depends on
    // the machine; only the fixture's fakes are certain.
    const auto videoIds = MF2FF::GetDecoderIdList(MediaType::Video);
    const auto audioNames = MF2FF::GetPossibleDecoders(MediaType::Audio);
    const auto videoNames = MF2FF::GetPossibleDecoders(MediaType::Video);
    // With an empty list the loop below would add nothing, and the comparison could pass without
    // covering that media type.
    ASSERT_FALSE(audioIds.empty());
    ASSERT_FALSE(videoIds.empty());

    // The lists first, then the gapless option of the same family.
    std::vector<std::string> expected = {"GetStringListOption " + kBlackListOption,
                                         "GetStringListOption " + kWhiteListOption,
                                         "GetStringListOption decoder.MediaFoundation.gapless"};
    for (const auto& id : audioIds)
        expected.push_back("RegisterDecoderCreator " + id);
    for (const auto& id : videoIds)
        expected.push_back("RegisterDecoderCreator " + id);
    // The digit is the MediaType value as the registry logs it, 2 for audio and 1 for video. Names
    // come after the creators of both media types, not after those of their own.
    for (const auto& n : audioNames)
        expected.push_back("RegisterPossibleDecoder 2 " + n);
    for (const auto& n : videoNames)
        expected.push_back("RegisterPossibleDecoder 1 " + n);
    EXPECT_EQ(registry.calls, expected);

    for (const auto& creator : registry.creators) {
        EXPECT_EQ(creator->GetImplName(), ImplNames::MEDIA_FOUNDATION);
        EXPECT_TRUE(creator->IsAutoSelectable());
        // The one reference is the one in registry.creators; the loop variable is a C++ reference
        // and adds none.
        EXPECT_EQ(creator->GetRefCount(), 1u)
            << creator->GetId() << ": the plug-in keeps no reference";
    }
    for (const auto& p : registry.possible) {
        EXPECT_EQ(p.implName, ImplNames::MEDIA_FOUNDATION);
    }
}

TEST_F(Registrator, HandsTheWhiteListFirstAndTheBlackListSecond) {
    RecordingRegistry registry;
    // White list {aac, mp3} less black list {mp3} leaves aac. H.264 is on neither list, so its
    // absence from the result shows that a filled white list also shuts out video decoders it does
    // not name.
    registry.options[kWhiteListOption] = {"aac", "mp3"};
    registry.options[kBlackListOption] = {"mp3"};
    m_loader.Register(registry);
    // Swapped lists would leave mp3 alone, or nothing at all.
    EXPECT_EQ(Ids(registry.creators), std::vector<std::string>{"aac"});
}

TEST_F(Registrator, CreatorsAreDestroyedWithTheirLastHostReference) {
    RecordingRegistry registry;
    m_loader.Register(registry);
    ASSERT_FALSE(registry.creators.empty());
    // The copy raises the count to 2, and clearing the vector brings it back to 1.
    boost::intrusive_ptr<IDecoderCreator> kept = registry.creators.front();
    registry.creators.clear();
    EXPECT_EQ(kept->GetRefCount(), 1u);
    // detach gives the pointer up without releasing it, so this Release is the last one; otherwise
    // the destructor of kept would release the creator a second time.
    EXPECT_EQ(kept.detach()->Release(), 0u) << "the last release destroys the creator";
}

}  // namespace
