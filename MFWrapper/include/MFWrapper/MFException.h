// Exceptions of the Media Foundation wrapper library.
#pragma once

#include <string>

#include <boost/exception/error_info.hpp>

#include "Quorlen/Exception.h"
#include "Quorlen/Throw.h"

namespace Quorlen::Proc::MediaFoundation {

// The HRESULT of the failed Media Foundation call.
using TagHResult = boost::error_info<struct TagHResult_, long>;

// A failure inside the wrapper library.
class MFException : public virtual Quorlen::Exception {};

// A failed Media Foundation call in a decoder transform driver.
class CodecException : public virtual MFException {};

// Human-readable text of an HRESULT: a specific message for the results Media Foundation
// decoders report, a generic one (with the value in hexadecimal) otherwise.
std::string GetHResultMessage(long hr);

}  // namespace Quorlen::Proc::MediaFoundation

// Throws CodecException with `description` and the HRESULT when `hr` (evaluated once) is a
// failure. A macro, so that the recorded throw site is the caller's file, line and function:
//
//   QUORLEN_THROW_IF_FAILED(transform->SetInputType(0, type, 0), "Cannot set input media type");
//
// The throw is an out-of-line cold lambda that is given the caller's function name: built in
// place, the site's location and description are made ready at the entry of a hot caller, which
// then pays for them on every call that does not throw.
#define QUORLEN_THROW_IF_FAILED(hr, description)                                            \
    do {                                                                                    \
        const long quorlenCheckedHr_ = static_cast<long>(hr);                               \
        if (quorlenCheckedHr_ < 0) [[unlikely]] {                                           \
            [](const char* quorlenFunction_, long quorlenHr_)                               \
                __attribute__((noreturn, noinline, cold)) {                                 \
                ::Quorlen::ThrowWithInfo<::Quorlen::Proc::MediaFoundation::CodecException>( \
                    ::boost::source_location(__FILE__, __LINE__, quorlenFunction_,          \
                                             QUORLEN_SOURCE_COLUMN()),                      \
                    description, ::Quorlen::Proc::MediaFoundation::TagHResult(quorlenHr_)); \
            }                                                                               \
            (__func__, quorlenCheckedHr_);                                                  \
        }                                                                                   \
    } while (false)
