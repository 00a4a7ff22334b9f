/*
 * Maps media types to fixed lower-case names.
 */
#include "Quorlen/Proc/MediaType.h"

namespace Quorlen::Proc {

const char* ToString(MediaType type) {
    switch (type) {
        case MediaType::Video:
            return "video";
        case MediaType::Audio:
            return "audio";
        case MediaType::Subtitle:
            return "subtitle";
        case MediaType::Unknown:
            break;
    }
    // Also reached by values outside the enumeration, so the result is never null.
    return "unknown";
}

}  // namespace Quorlen::Proc
