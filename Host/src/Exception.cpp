#include "Quorlen/Exception.h"

#define BOOST_STACKTRACE_LINK
#include <boost/stacktrace.hpp>

#include <sstream>

namespace Quorlen {

Exception::~Exception() noexcept = default;

const char* Exception::what() const noexcept {
    if (const std::string* description = boost::get_error_info<TagDescription>(*this)) {
        return description->c_str();
    }
    return "Quorlen::Exception";
}

std::string GetCallStack() {
    // Skip this function itself.
    const boost::stacktrace::stacktrace trace(1, static_cast<std::size_t>(-1));
    std::ostringstream out;
    std::size_t index = 0;
    for (const boost::stacktrace::frame& frame : trace) {
        out << '#' << index++ << ' ' << frame.name();
        const std::string file = frame.source_file();
        if (!file.empty()) {
            out << " at " << file << ':' << frame.source_line();
        }
        out << '\n';
    }
    return out.str();
}

}  // namespace Quorlen
