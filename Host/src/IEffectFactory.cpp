/*
 * Provides an effect factory that does nothing but carry its name. CreateEffectFactory accepts any
 * name without checking that such an effect exists.
 */
#include "Quorlen/Proc/IEffectFactory.h"

namespace Quorlen::Proc {

namespace {

class EffectFactoryNone final : public RefCounted<IEffectFactory> {
  public:
    explicit EffectFactoryNone(const std::string& name) : m_name(name) {}
    std::string GetName() const override { return m_name; }

  private:
    const std::string m_name;
};

}  // namespace

boost::intrusive_ptr<const IEffectFactory> CreateEffectFactory(const std::string& name) {
    return new EffectFactoryNone(name);
}

}  // namespace Quorlen::Proc
