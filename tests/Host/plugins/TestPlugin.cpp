// A plug-in for the loader tests: registers one creator per entry of the option "test.ids" (with
// the implementation name "Test") and one possible decoder named after the option's size.
#include <string>

#include "Quorlen/Proc/IPluginRegistry.h"
#include "Quorlen/Proc/IStream.h"

namespace {

class TestCreator final : public Quorlen::RefCounted<Quorlen::Proc::IDecoderCreator> {
  public:
    explicit TestCreator(const std::string& id) : RefCounted(id, "Test", true) {}
    bool IsExist() const override { return false; }
    boost::intrusive_ptr<Quorlen::Proc::IStream> Create(
        const boost::intrusive_ptr<Quorlen::Proc::IStreamRaw>&,
        const boost::intrusive_ptr<const Quorlen::Proc::IEffectFactory>&) const override {
        return {};
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void Registrator(
    Quorlen::Proc::IPluginRegistry* registry) {
    const std::vector<std::string> ids = registry->GetStringListOption("test.ids");
    for (const std::string& id : ids) {
        registry->RegisterDecoderCreator(new TestCreator(id));
    }
    registry->RegisterPossibleDecoder("Test", Quorlen::Proc::MediaType::Audio,
                                      "count" + std::to_string(ids.size()));
}
