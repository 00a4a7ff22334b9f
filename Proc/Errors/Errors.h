// The plug-in's exception classes and the error information its throw sites attach.
// Throw with QUORLEN_THROW (Quorlen/Throw.h); extra information goes in this order:
// TagHResult, TagTranscodingErrorCode, TagMediaType, TagCodecID, TagCodecImlp.
#pragma once

#include <string>

#include <boost/exception/error_info.hpp>

#include "MFWrapper/MFException.h"
#include "Quorlen/Exception.h"
#include "Quorlen/Proc/MediaType.h"
#include "Quorlen/Proc/TranscodingErrors.h"
#include "Quorlen/Throw.h"

namespace Quorlen::Proc {

// Base of processing errors; never thrown itself.
class ProcException : public virtual Quorlen::Exception {};

// Decoder and decoding-stream failures.
class DecoderException : public virtual ProcException {};

// Thrown by a decoder creator that has no creation function.
class EncoderException : public virtual ProcException {};

using TagMediaType = boost::error_info<struct TagMediaType_, MediaType>;
using TagCodecID = boost::error_info<struct TagCodecID_, std::string>;
// The spelling is part of the error information the host reads.
using TagCodecImlp = boost::error_info<struct TagCodecImlp_, std::string>;

}  // namespace Quorlen::Proc

template <>
struct Quorlen::ErrorInfoOrder<Quorlen::Proc::TagTranscodingErrorCode> {
    static constexpr int value = 2;
};
template <>
struct Quorlen::ErrorInfoOrder<Quorlen::Proc::TagMediaType> {
    static constexpr int value = 3;
};
template <>
struct Quorlen::ErrorInfoOrder<Quorlen::Proc::TagCodecID> {
    static constexpr int value = 4;
};
template <>
struct Quorlen::ErrorInfoOrder<Quorlen::Proc::TagCodecImlp> {
    static constexpr int value = 5;
};
