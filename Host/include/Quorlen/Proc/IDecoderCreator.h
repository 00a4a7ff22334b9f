// A factory that a plug-in registers for one decoder id (IPluginRegistry::RegisterDecoderCreator).
// The host keeps it by reference and calls Create whenever it needs a decoding stream for a raw
// stream of that codec. Its code lives in the plug-in's library: release every creator before the
// PluginLoader that loaded it.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Proc/IImplInfo.h"

namespace Quorlen::Proc {

class IStream;
class IStreamRaw;
class IEffectFactory;

class IDecoderCreator : public IImplInfo {
  public:
    // Slots, counting the destructor as 0: AddRef 1, GetRefCount 2, Release 3, then:

    // Slot 4: whether Create can build a stream at all.
    virtual bool IsExist() const = 0;
    // Slot 5: a new, independent decoding stream reading from `rawStream`. May throw; an empty
    // result means the creator declined.
    virtual boost::intrusive_ptr<IStream> Create(
        const boost::intrusive_ptr<IStreamRaw>& rawStream,
        const boost::intrusive_ptr<const IEffectFactory>& effectFactory) const = 0;

    // True: the host may pick this creator on its own when the caller asks for a codec id without
    // naming an implementation. False: only used when its implementation is asked for by name.
    bool IsAutoSelectable() const { return m_autoSelectable; }

  protected:
    IDecoderCreator(const std::string& id, const std::string& implName, bool autoSelectable)
        : IImplInfo(id, implName), m_autoSelectable(autoSelectable) {}

  private:
    const bool m_autoSelectable;
};

}  // namespace Quorlen::Proc
