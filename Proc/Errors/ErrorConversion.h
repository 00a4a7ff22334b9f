// Conversion of caught errors into DecoderException at the decoder's entry points (Open and the
// packet entry), so that the decoding streams and the host see one kind of error per component.
//
//   try {
//       OpenImpl(format);
//   } catch (...) {
//       QUORLEN_RETHROW_AS_DECODER_EXCEPTION(Quorlen::Proc::TranscodingErrorCode::Copy);
//   }
#pragma once

#include <string>

#include <boost/assert/source_location.hpp>

#include "Proc/Errors/Errors.h"

namespace Quorlen::Proc {

// Whether the caught MFException's TagTranscodingErrorCode goes into the new exception.
enum class TranscodingErrorCode { Copy, Drop };

// The description of the DecoderException made from `error`: its description, ": " and the
// message of its HRESULT (E_FAIL when it carries none); the message alone when it has no
// description.
std::string ConvertedDescription(const MediaFoundation::MFException& error);
// Its description, or "Unknown error" when it has none or an empty one.
std::string ConvertedDescription(const Quorlen::Exception& error);

// Call from inside a catch handler only. Rethrows the exception being handled: an MFException
// (CodecException included) or another Quorlen::Exception as a new DecoderException with the
// converted description, the call stack and `location`; any other exception unchanged. The
// HRESULT is not attached.
[[noreturn]] void RethrowAsDecoderException(const boost::source_location& location,
                                            TranscodingErrorCode transcodingErrorCode);

}  // namespace Quorlen::Proc

// The converting method's own location and name are recorded in the new exception.
#define QUORLEN_RETHROW_AS_DECODER_EXCEPTION(transcodingErrorCode) \
    ::Quorlen::Proc::RethrowAsDecoderException(QUORLEN_SOURCE_LOCATION(), transcodingErrorCode)
