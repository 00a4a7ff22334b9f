// Names of the host options that plug-ins read through IPluginRegistry::GetStringListOption.
//
// Codec list options are named "<coder>.<implName>.<list>":
//   <coder>    "decoder" (CoderType 1) or "encoder" (CoderType 2)
//   <implName> the implementation name as given, e.g. "MediaFoundation"
//   <list>     "blacklist" or "whitelist"
// so CoreManagerOptions::BlackListCodecOption(CoderType(1), "MediaFoundation") is
// "decoder.MediaFoundation.blacklist". The values are lists of codec names whose meaning belongs
// to the implementation that reads them.
#pragma once

#include <string>
#include <vector>

namespace Quorlen::Core {

class CoreManagerOptions {
  public:
    // Whether an option concerns decoders or encoders.
    class CoderType {
      public:
        static constexpr int DECODER = 1;
        static constexpr int ENCODER = 2;

        // Throws std::invalid_argument for a value other than DECODER or ENCODER.
        explicit CoderType(int value);

        int GetValue() const { return m_value; }
        // "decoder" or "encoder".
        const char* GetName() const;

        bool operator==(const CoderType&) const = default;

      private:
        int m_value;
    };

    // Throw std::invalid_argument for an empty implementation name.
    static std::string BlackListCodecOption(CoderType type, const std::string& implName);
    static std::string WhiteListCodecOption(CoderType type, const std::string& implName);
    // "<coder>.<implName>.gapless": a list whose first entry is "1", "true", "yes" or "on" (in
    // any case) asks the implementation's audio decoders to trim the encoder's priming and
    // padding where the container states them; unset or anything else leaves them.
    static std::string GaplessOption(CoderType type, const std::string& implName);
    // Whether a list option's value says "on", as GaplessOption describes.
    static bool IsOn(const std::vector<std::string>& value);
};

}  // namespace Quorlen::Core
