/*
 * Turns a plain int into the filter's stream format, letting construction succeed only for Annex B
 * or ADTS.
 */
#include "Quorlen/Proc/SettingsFilterBitStream.h"

#include <stdexcept>
#include <string>

#include "Quorlen/Throw.h"

namespace Quorlen::Proc {

SettingsFilterBitStream::SettingsFilterBitStream(int streamFormat)
    : m_streamFormat(static_cast<StreamFormat>(streamFormat)) {
    // The cast above accepts any int, so the raw value is tested here; throwing ends construction,
    // and no object keeps another format.
    if (streamFormat != STREAM_FORMAT_ANNEX_B && streamFormat != STREAM_FORMAT_ADTS) {
        QUORLEN_THROW_STD(std::invalid_argument,
                          "Unknown bit-stream format " + std::to_string(streamFormat) + ".");
    }
}

}  // namespace Quorlen::Proc
