// What a decoder transform needs from a stream's format description and the description lacks,
// in words a user can act on. The transform driver looks before it opens the transform and puts
// these words before the transform's own when opening fails, so that an error names the cause
// ("no channel count") and not only the step that failed ("Cannot get output media type").
#pragma once

#include <string>

#include "Quorlen/Conf/IFormatCodecAudio.h"
#include "Quorlen/Conf/IFormatCodecVideo.h"

namespace Quorlen::Proc::Codec::MediaFoundation {

// What is missing, joined by " and " ("no sample rate and no channel count"); "" when nothing is.
// Audio: an AAC AudioSpecificConfig that does not parse or names no decodable stream
// ("no valid AudioSpecificConfig (reserved sampling frequency index 13)"); else no sample rate,
// no channel count. A valid AudioSpecificConfig gives both itself, and an ADTS header in its place
// is not one (the headers come with the packets). Video: no picture size ("no picture size
// (0x0)").
std::string MissingForDecoding(const Conf::IFormatCodecAudio& format);
std::string MissingForDecoding(const Conf::IFormatCodecVideo& format);

// "<stream> has <missing>, which its decoder needs: <decoder's words>".
std::string MissingInUsersWords(const std::string& stream, const std::string& missing,
                                const std::string& decoderWords);

}  // namespace Quorlen::Proc::Codec::MediaFoundation
