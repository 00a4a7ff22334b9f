/*
 * Keeps what plug-ins register, decoder creators and descriptions of possible decoders, along with
 * named string lists. One mutex guards all three containers. The getters return copies, so callers
 * can go through them without holding the lock while others register.
 */
#include "Quorlen/Proc/PluginRegistry.h"

#include <stdexcept>

#include "Quorlen/Throw.h"

namespace Quorlen::Proc {

PluginRegistry::~PluginRegistry() = default;

void PluginRegistry::RegisterDecoderCreator(const boost::intrusive_ptr<IDecoderCreator>& creator) {
    if (!creator) {
        QUORLEN_THROW_STD(std::invalid_argument, "creator is NULL.");
    }
    const std::lock_guard lock(m_mutex);
    // Duplicates are not rejected, and the order matters: FindDecoderCreator returns the first
    // match.
    m_creators.push_back(creator);
}

boost::intrusive_ptr<IDecoderCreator> PluginRegistry::FindDecoderCreator(
    const std::string& id, const std::string& implName) const {
    const std::lock_guard lock(m_mutex);
    for (const auto& creator : m_creators) {
        if (creator->GetId() != id) {
            continue;
        }
        // Without an implementation name only auto-selectable creators qualify; a creator that is
        // not auto-selectable has to be asked for by its exact name.
        if (implName.empty() ? creator->IsAutoSelectable() : creator->GetImplName() == implName) {
            return creator;
        }
    }
    // A null pointer tells the caller that nothing matched.
    return {};
}

std::vector<boost::intrusive_ptr<IDecoderCreator>> PluginRegistry::GetDecoderCreators() const {
    const std::lock_guard lock(m_mutex);
    return m_creators;
}

std::vector<PossibleDecoder> PluginRegistry::GetPossibleDecoders() const {
    const std::lock_guard lock(m_mutex);
    return m_possibleDecoders;
}

void PluginRegistry::RegisterPossibleDecoder(const std::string& implName, MediaType type,
                                             const std::string& name) {
    const std::lock_guard lock(m_mutex);
    m_possibleDecoders.push_back(PossibleDecoder{implName, type, name});
}

std::vector<std::string> PluginRegistry::GetStringListOption(const std::string& name) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_listOptions.find(name);
    // A name that was never set reads as an empty list, and looking it up does not add it.
    return it == m_listOptions.end() ? std::vector<std::string>{} : it->second;
}

void PluginRegistry::SetStringListOption(const std::string& name,
                                         const std::vector<std::string>& list) {
    const std::lock_guard lock(m_mutex);
    m_listOptions[name] = list;
}

// Removes creators and possible decoders but keeps the list options.
void PluginRegistry::Clear() {
    std::vector<boost::intrusive_ptr<IDecoderCreator>> creators;
    {
        const std::lock_guard lock(m_mutex);
        // Swapping moves the references into a local that outlives the locked block.
        creators.swap(m_creators);
        m_possibleDecoders.clear();
    }
    // Creators are released outside the lock: their destructors may call back into the host.
}

}  // namespace Quorlen::Proc
