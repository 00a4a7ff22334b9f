// Classification of processing failures, attached to exceptions as error information.
#pragma once

#include <boost/exception/error_info.hpp>

namespace Quorlen::Proc {

// Coarse classification of a processing failure that a component may attach to its exceptions.
enum class TranscodingErrors : int {
    Unknown = 0,
    DecoderNotFound = 1,
    UnsupportedFormat = 2,
    HardwareUnavailable = 3,
    ResourceExhausted = 4,
};

using TagTranscodingErrorCode =
    boost::error_info<struct TagTranscodingErrorCode_, TranscodingErrors>;

}  // namespace Quorlen::Proc
