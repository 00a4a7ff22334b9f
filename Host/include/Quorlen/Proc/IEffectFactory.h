// Effects a host may ask a stream chain to apply; creators receive one and pass it to the streams
// they build. Decoders that apply no effect only pass it through (it may be empty).
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/RefCount.h"

namespace Quorlen::Proc {

class IEffectFactory : public virtual IRefCountable {
  public:
    // 0: the name of the effect set, for logs and statistics.
    virtual std::string GetName() const = 0;
};

// A factory that offers no effect, named `name`.
boost::intrusive_ptr<const IEffectFactory> CreateEffectFactory(const std::string& name);

}  // namespace Quorlen::Proc
