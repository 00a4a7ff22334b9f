/*
 * Exercises PluginRegistry with a fake creator that counts its own destruction, so that ownership
 * can be seen from outside. The tests cover what plug-ins write into the registry, creators and
 * possible decoders, and what the host configures for them, the string list options. They fix the
 * rules callers depend on: entries keep their registration order, a lookup may leave the
 * implementation open, and clearing drops the registered entries but not the options.
 */
#include "Quorlen/Proc/PluginRegistry.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "Quorlen/Core/CoreManagerOptions.h"
#include "Quorlen/Proc/IStream.h"
#include "Quorlen/Proc/ImplNames.h"

namespace {

using Quorlen::Core::CoreManagerOptions;
using Quorlen::Proc::IDecoderCreator;
using Quorlen::Proc::MediaType;
using Quorlen::Proc::PluginRegistry;
using Quorlen::Proc::PossibleDecoder;

// Stands in for a plug-in's creator. Its id, implementation name and auto-select flag go straight
// to the base, which is all that lookup needs; Create returns an empty pointer, as no test here
// makes a stream.
class FakeCreator final : public Quorlen::RefCounted<IDecoderCreator> {
  public:
    FakeCreator(const std::string& id, const std::string& implName, bool autoSelectable,
                int* destroyed = nullptr)
        : RefCounted(id, implName, autoSelectable), m_destroyed(destroyed) {}
    ~FakeCreator() override {
        if (m_destroyed) {
            ++*m_destroyed;
        }
    }
    bool IsExist() const override { return true; }
    boost::intrusive_ptr<Quorlen::Proc::IStream> Create(
        const boost::intrusive_ptr<Quorlen::Proc::IStreamRaw>&,
        const boost::intrusive_ptr<const Quorlen::Proc::IEffectFactory>&) const override {
        return {};
    }

  private:
    // Not owned, and null when a test does not count destructions. The counter has to outlive the
    // creator, which is why the tests declare it before the registry.
    int* m_destroyed;
};

TEST(PluginRegistry, KeepsCreatorsInOrderWithAReferenceEach) {
    PluginRegistry registry;
    int destroyed = 0;
    boost::intrusive_ptr<IDecoderCreator> first(new FakeCreator("aac", "A", true, &destroyed));
    registry.RegisterDecoderCreator(first);
    registry.RegisterDecoderCreator(new FakeCreator("h264", "A", true, &destroyed));
    // One reference is held by `first` and one by the registry.
    EXPECT_EQ(first->GetRefCount(), 2u);

    const auto creators = registry.GetDecoderCreators();
    ASSERT_EQ(creators.size(), 2u);
    EXPECT_EQ(creators[0], first);
    EXPECT_EQ(creators[1]->GetId(), "h264");
    EXPECT_EQ(destroyed, 0);

    first.reset();
    EXPECT_EQ(destroyed, 0) << "the registry must keep its own reference";
}

// The registry is the sole owner of both creators, so the counter shows when it lets go: 1 after
// Clear, then 2 when the block ends and the creator registered after Clear goes with the registry.
TEST(PluginRegistry, ClearAndDestructionReleaseTheCreators) {
    int destroyed = 0;
    {
        PluginRegistry registry;
        registry.RegisterDecoderCreator(new FakeCreator("aac", "A", true, &destroyed));
        registry.RegisterPossibleDecoder("A", MediaType::Audio, "aac");
        registry.SetStringListOption("x", {"1"});
        registry.Clear();
        EXPECT_EQ(destroyed, 1);
        EXPECT_TRUE(registry.GetDecoderCreators().empty());
        EXPECT_TRUE(registry.GetPossibleDecoders().empty());
        // Clear leaves the options in place: they are configuration, not something a plug-in
        // registered.
        EXPECT_EQ(registry.GetStringListOption("x"), std::vector<std::string>{"1"});
        registry.RegisterDecoderCreator(new FakeCreator("mp3", "A", true, &destroyed));
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(PluginRegistry, RejectsAnEmptyCreator) {
    PluginRegistry registry;
    // The braces make an empty intrusive_ptr. The check after it shows that the refused call left
    // no entry behind.
    EXPECT_THROW(registry.RegisterDecoderCreator({}), std::invalid_argument);
    EXPECT_TRUE(registry.GetDecoderCreators().empty());
}

TEST(PluginRegistry, FindsCreatorsByIdAndImplementation) {
    PluginRegistry registry;
    // Registered first but not auto-selectable, so that a lookup without an implementation name
    // has to pass over it to reach "First". Asking for "Manual" by name still finds it.
    registry.RegisterDecoderCreator(new FakeCreator("aac", "Manual", false));
    registry.RegisterDecoderCreator(new FakeCreator("aac", "First", true));
    registry.RegisterDecoderCreator(new FakeCreator("aac", "Second", true));
    registry.RegisterDecoderCreator(new FakeCreator("h264", "First", true));

    struct Case {
        const char* id;
        const char* implName;
        const char* expectedImpl;  // null: nothing found
    };
    // Id and implementation must match on the same creator: "Second" exists, but only for aac, so
    // h264 with "Second" finds nothing.
    const Case cases[] = {
        {"aac", "", "First"},  // any implementation: first auto-selectable one
        {"aac", "Manual", "Manual"}, {"aac", "Second", "Second"},
        {"h264", "", "First"},       {"h264", "Second", nullptr},
        {"mp3", "", nullptr},        {"AAC", "", nullptr},  // ids compare exactly
    };
    for (const Case& c : cases) {
        const auto creator = registry.FindDecoderCreator(c.id, c.implName);
        if (!c.expectedImpl) {
            EXPECT_FALSE(creator) << c.id << "/" << c.implName;
            continue;
        }
        // Fatal, since the pointer is dereferenced next.
        ASSERT_TRUE(creator) << c.id << "/" << c.implName;
        EXPECT_EQ(creator->GetId(), c.id);
        EXPECT_EQ(creator->GetImplName(), c.expectedImpl) << c.id << "/" << c.implName;
    }
}

// The repeated aac entry is expected twice: possible decoders are listed as reported, without
// merging duplicates.
TEST(PluginRegistry, KeepsPossibleDecodersInOrder) {
    PluginRegistry registry;
    registry.RegisterPossibleDecoder("MediaFoundation", MediaType::Audio, "aac");
    registry.RegisterPossibleDecoder("MediaFoundation", MediaType::Video, "h264");
    registry.RegisterPossibleDecoder("MediaFoundation", MediaType::Audio, "aac");
    const std::vector<PossibleDecoder> expected = {
        {"MediaFoundation", MediaType::Audio, "aac"},
        {"MediaFoundation", MediaType::Video, "h264"},
        {"MediaFoundation", MediaType::Audio, "aac"},
    };
    EXPECT_EQ(registry.GetPossibleDecoders(), expected);
}

TEST(PluginRegistry, AnswersListOptionsFromItsConfiguration) {
    PluginRegistry registry;
    const std::string black = CoreManagerOptions::BlackListCodecOption(
        CoreManagerOptions::CoderType(1), Quorlen::Proc::ImplNames::MEDIA_FOUNDATION);
    // An option that was never set reads as an empty list and not as an error, the same answer as
    // for one set to an empty list below.
    EXPECT_TRUE(registry.GetStringListOption(black).empty());

    registry.SetStringListOption(black, {"h265", "mp3"});
    // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
    // inside the braces.
    EXPECT_EQ(registry.GetStringListOption(black), (std::vector<std::string>{"h265", "mp3"}));
    registry.SetStringListOption(black, {});
    EXPECT_TRUE(registry.GetStringListOption(black).empty());
    EXPECT_TRUE(registry.GetStringListOption("decoder.MediaFoundation.whitelist").empty());
}

// The option is set on the concrete object, and the rest goes through the interface a plug-in
// sees. Both names refer to one registry, so the value set first must be readable through the
// reference.
TEST(PluginRegistry, IsUsableThroughTheInterface) {
    PluginRegistry concrete;
    concrete.SetStringListOption("o", {"v"});
    Quorlen::Proc::IPluginRegistry& registry = concrete;
    registry.RegisterDecoderCreator(new FakeCreator("aac", "A", true));
    registry.RegisterPossibleDecoder("A", MediaType::Audio, "aac");
    EXPECT_EQ(registry.GetStringListOption("o"), std::vector<std::string>{"v"});
    EXPECT_EQ(registry.GetDecoderCreators().size(), 1u);
    EXPECT_EQ(registry.GetPossibleDecoders().size(), 1u);
}

}  // namespace
