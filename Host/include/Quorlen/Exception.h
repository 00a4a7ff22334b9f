// Root of the host framework's exceptions and the error information every throw attaches.
// Exceptions are thrown through boost's throw facility, so they carry the source location and
// can be copied into an exception pointer.
#pragma once

#include <exception>
#include <string>

#include <boost/exception/error_info.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

namespace Quorlen {

using TagDescription = boost::error_info<struct TagDescription_, std::string>;
using TagCallStack = boost::error_info<struct TagCallStack_, std::string>;

class Exception : public virtual std::exception, public virtual boost::exception {
  public:
    Exception() = default;
    Exception(const Exception&) = default;
    ~Exception() noexcept override;

    // The attached description, or a generic text when there is none.
    const char* what() const noexcept override;
};

// The current call stack as text: one frame per line, innermost first, with function names
// demangled and, where debug information allows, source file and line.
std::string GetCallStack();

}  // namespace Quorlen
