// Small text helpers of the wrapper library.
#pragma once

#include <string>
#include <string_view>

namespace Quorlen::Proc::MediaFoundation::Detail {

// UTF-8 form of a wide string (UTF-32 code points on this platform; invalid ones become U+FFFD).
std::string ToUtf8(std::wstring_view text);

// ASCII lower case.
std::string ToLowerAscii(std::string_view text);

}  // namespace Quorlen::Proc::MediaFoundation::Detail
