// Identity of a registered implementation object (decoder creators): the codec id it serves and
// the implementation family it belongs to. Both are fixed at construction.
#pragma once

#include <string>

#include "Quorlen/RefCount.h"

namespace Quorlen::Proc {

class IImplInfo : public IRefCountable {
  public:
    const std::string& GetId() const { return m_id; }
    const std::string& GetImplName() const { return m_implName; }

  protected:
    IImplInfo(const std::string& id, const std::string& implName)
        : m_id(id), m_implName(implName) {}
    IImplInfo(const IImplInfo&) = default;
    IImplInfo& operator=(const IImplInfo&) = delete;

  private:
    const std::string m_id;
    const std::string m_implName;
};

}  // namespace Quorlen::Proc
