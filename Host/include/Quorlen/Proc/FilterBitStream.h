// The host's bit-stream filter: a raw stream that reads packets from a parent raw stream and
// rewrites them into the form a decoder needs (SettingsFilterBitStream says which). The plug-in
// puts it in front of H.264/H.265 streams (start codes) and, when its decoder needs them, AAC
// streams (ADTS headers).
//
// The filter is a raw stream over its parent: duration, position, seeking, stop and reset go to
// the parent; the media type is the parent's; the format description is a copy of the parent's
// whose extradata is what the filtered packets need (parameter sets in start-code form for
// H.264/H.265; none for ADTS, whose headers carry the configuration). Packets keep their
// parent's times and flags. A packet that cannot be filtered (corrupt length prefixes, an AAC
// frame too large for ADTS) is dropped with a warning and counted in the statistics.
//
// Used by one thread at a time, as its parent; Stop may come from any thread.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/Proc/SettingsFilterBitStream.h"

namespace Quorlen::Proc {

class FilterBitStream {
  public:
    // A filter over `parent`, or empty when the format does not apply to the parent's codec:
    // STREAM_FORMAT_ANNEX_B to anything but H.264/H.265; STREAM_FORMAT_ADTS to anything but
    // AAC (AAC-LATM included: its packets are not raw AAC frames), or to AAC whose
    // AudioSpecificConfig ADTS cannot express (object types beyond LTP, channel configuration 0
    // or above 7, a rate outside the ADTS table); the caller then uses the parent as it is.
    // Throws std::invalid_argument "parentStream is NULL." for an empty parent, and
    // Quorlen::Exception for a malformed configuration record (avcC/hvcC/AudioSpecificConfig).
    static boost::intrusive_ptr<IStreamRawEx> Create(const boost::intrusive_ptr<IStreamRaw>& parent,
                                                     const SettingsFilterBitStream& settings);

    // The parent of a filter made by Create; empty for any other stream. Lets host code look
    // through the filter at the source (the grid wrapper asks for the grid layout).
    static boost::intrusive_ptr<IStreamRaw> GetParent(
        const boost::intrusive_ptr<IStreamRaw>& stream);
};

}  // namespace Quorlen::Proc
