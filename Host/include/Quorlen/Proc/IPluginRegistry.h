// The registry object a host hands to a plug-in's `Registrator`: plug-ins register decoder
// creators and the names of decoders they could offer, and read the host's list options. The
// slot order is a binary contract with plug-ins; the virtual destructor is slot 0.
#pragma once

#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Proc/IDecoderCreator.h"
#include "Quorlen/Proc/MediaType.h"

namespace Quorlen::Proc {

// One entry of RegisterPossibleDecoder.
struct PossibleDecoder {
    std::string implName;
    MediaType mediaType = MediaType::Unknown;
    std::string name;

    bool operator==(const PossibleDecoder&) const = default;
};

class IPluginRegistry {
  public:
    virtual ~IPluginRegistry() = default;  // slot 0

    // Slot 1: the registry takes its own reference; the caller may drop its reference at once.
    // An empty pointer throws std::invalid_argument.
    virtual void RegisterDecoderCreator(const boost::intrusive_ptr<IDecoderCreator>& creator) = 0;

    // Slot 2: the first registered creator for `id` whose implementation name is `implName`; with
    // an empty `implName`, the first auto-selectable one of any implementation. Empty when none.
    virtual boost::intrusive_ptr<IDecoderCreator> FindDecoderCreator(
        const std::string& id, const std::string& implName) const = 0;

    // Slot 3: every registered creator, in registration order.
    virtual std::vector<boost::intrusive_ptr<IDecoderCreator>> GetDecoderCreators() const = 0;

    // Slot 4: every registered possible decoder, in registration order.
    virtual std::vector<PossibleDecoder> GetPossibleDecoders() const = 0;

    // Slot 5: records a decoder that the implementation could offer.
    virtual void RegisterPossibleDecoder(const std::string& implName, MediaType type,
                                         const std::string& name) = 0;

    // Slot 6: the list value of a host option (see Quorlen/Core/CoreManagerOptions.h for names);
    // empty for an option that is not set.
    virtual std::vector<std::string> GetStringListOption(const std::string& name) = 0;
};

}  // namespace Quorlen::Proc
