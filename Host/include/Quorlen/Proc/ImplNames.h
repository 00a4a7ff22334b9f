// Implementation names: which family of codecs a creator belongs to. Creators, option names and
// possible-decoder lists are all keyed by these strings.
#pragma once

#include <string>

namespace Quorlen::Proc::ImplNames {

inline const std::string MEDIA_FOUNDATION{"MediaFoundation"};

}  // namespace Quorlen::Proc::ImplNames
