// Root of the host's format descriptions: what a stream carries. Compared and printed by the
// streams, the file source and qdecode.
#pragma once

#include <ostream>
#include <string>

#include "Quorlen/Proc/MediaType.h"
#include "Quorlen/RefCount.h"

namespace Quorlen::Conf {

class IFormat : public virtual IRefCountable {
  public:
    // True when other describes exactly the same format (every field equal).
    virtual bool Compare(const IFormat& other) const = 0;  // slot 4
    // One line for people: codec, container and the media parameters.
    virtual std::string ToString() const = 0;          // slot 5
    virtual Proc::MediaType GetMediaType() const = 0;  // slot 6
};

inline std::ostream& operator<<(std::ostream& out, const IFormat& format) {
    return out << format.ToString();
}

}  // namespace Quorlen::Conf
