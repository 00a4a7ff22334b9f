/*
 * Builds the names of per-codec options and interprets option values as switches. The three option
 * functions differ only in the last part of the name and share CodecListOption, which joins coder
 * type, implementation name and list name with dots.
 */
#include "Quorlen/Core/CoreManagerOptions.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "Quorlen/Throw.h"

namespace Quorlen::Core {

namespace {

std::string CodecListOption(CoreManagerOptions::CoderType type, const std::string& implName,
                            const char* list) {
    if (implName.empty()) {
        QUORLEN_THROW_STD(std::invalid_argument, "Implementation name is empty");
    }
    // For a decoder implementation "abc" and the list "blacklist" this gives
    // "decoder.abc.blacklist".
    return std::string(type.GetName()) + '.' + implName + '.' + list;
}

}  // namespace

CoreManagerOptions::CoderType::CoderType(int value) : m_value(value) {
    // Rejecting other values here lets GetName treat everything that is not DECODER as an encoder.
    if (value != DECODER && value != ENCODER) {
        QUORLEN_THROW_STD(std::invalid_argument, "Unknown coder type " + std::to_string(value));
    }
}

const char* CoreManagerOptions::CoderType::GetName() const {
    return m_value == DECODER ? "decoder" : "encoder";
}

std::string CoreManagerOptions::BlackListCodecOption(CoderType type, const std::string& implName) {
    return CodecListOption(type, implName, "blacklist");
}

std::string CoreManagerOptions::WhiteListCodecOption(CoderType type, const std::string& implName) {
    return CodecListOption(type, implName, "whitelist");
}

std::string CoreManagerOptions::GaplessOption(CoderType type, const std::string& implName) {
    return CodecListOption(type, implName, "gapless");
}

// Only the first element counts, in any letter case: {"Yes", "0"} is on, while an empty list is
// off.
bool CoreManagerOptions::IsOn(const std::vector<std::string>& value) {
    if (value.empty()) {
        return false;
    }
    std::string first = value.front();
    std::transform(first.begin(), first.end(), first.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return first == "1" || first == "true" || first == "yes" || first == "on";
}

}  // namespace Quorlen::Core
