// The host's registry: keeps what plug-ins register (a reference to each creator, the possible
// decoders) in registration order, and answers list options from its own configuration.
// Thread safe: every operation takes the registry's mutex.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Quorlen/Proc/IPluginRegistry.h"

namespace Quorlen::Proc {

class PluginRegistry final : public IPluginRegistry {
  public:
    PluginRegistry() = default;
    PluginRegistry(const PluginRegistry&) = delete;
    PluginRegistry& operator=(const PluginRegistry&) = delete;
    ~PluginRegistry() override;

    void RegisterDecoderCreator(const boost::intrusive_ptr<IDecoderCreator>& creator) override;
    boost::intrusive_ptr<IDecoderCreator> FindDecoderCreator(
        const std::string& id, const std::string& implName) const override;
    std::vector<boost::intrusive_ptr<IDecoderCreator>> GetDecoderCreators() const override;
    std::vector<PossibleDecoder> GetPossibleDecoders() const override;
    void RegisterPossibleDecoder(const std::string& implName, MediaType type,
                                 const std::string& name) override;
    std::vector<std::string> GetStringListOption(const std::string& name) override;

    // Sets (replaces) the value that GetStringListOption answers for `name`.
    void SetStringListOption(const std::string& name, const std::vector<std::string>& list);

    // Drops every creator and possible decoder; options stay. Call before unloading the plug-ins
    // whose creators this registry holds.
    void Clear();

  private:
    mutable std::mutex m_mutex;
    std::vector<boost::intrusive_ptr<IDecoderCreator>> m_creators;
    std::vector<PossibleDecoder> m_possibleDecoders;
    std::map<std::string, std::vector<std::string>> m_listOptions;
};

}  // namespace Quorlen::Proc
