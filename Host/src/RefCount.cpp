#include "Quorlen/RefCount.h"

// Keeps the key function of IRefCountable in the host library, so its type information has one
// home.
namespace Quorlen {
static_assert(sizeof(RefCountImpl) == sizeof(uint32_t));
}  // namespace Quorlen
