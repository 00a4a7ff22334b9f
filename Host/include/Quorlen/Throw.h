// The one way exceptions are thrown in this code base: default-construct, attach the
// description, then the site's extra error information in the order given, then the call stack,
// and throw through boost with the source location (plain function name, line and column).
//
//   QUORLEN_THROW(DecoderException, "Bad Argument");
//   QUORLEN_THROW(CodecException, "Cannot set input media type", TagHResult(hr));
//   QUORLEN_THROW_STD(std::invalid_argument, "parentStream is NULL.");
#pragma once

#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/assert/source_location.hpp>
#include <boost/throw_exception.hpp>

#include "Quorlen/Exception.h"

namespace Quorlen {

// Order in which error information is attached. Components that fix an order specialise this for
// their tags with increasing values; tags left at 0 are not checked.
template <class ErrorInfo>
struct ErrorInfoOrder {
    static constexpr int value = 0;
};

namespace Detail {

template <class... Infos>
constexpr bool InDeclaredOrder() {
    [[maybe_unused]] int last = 0;
    bool ok = true;
    ((ok = ok && (ErrorInfoOrder<Infos>::value == 0 || ErrorInfoOrder<Infos>::value >= last),
      last = ErrorInfoOrder<Infos>::value == 0 ? last : ErrorInfoOrder<Infos>::value),
     ...);
    return ok;
}

}  // namespace Detail

template <class E, class... Infos>
[[noreturn]] void ThrowWithInfo(const boost::source_location& location,
                                const std::string& description, Infos&&... infos) {
    static_assert(Detail::InDeclaredOrder<std::decay_t<Infos>...>(),
                  "error information attached out of its fixed order");
    E error;
    error << TagDescription(description);
    ((error << std::forward<Infos>(infos)), ...);
    error << TagCallStack(GetCallStack());
    boost::throw_exception(error, location);
}

// A standard exception whose message is the text, a line feed and the call stack.
template <class E>
[[noreturn]] void ThrowStdWithCallStack(const boost::source_location& location,
                                        const std::string& text) {
    boost::throw_exception(E(text + "\n" + GetCallStack()), location);
}

}  // namespace Quorlen

// clang 14 (the fuzzing compiler) has no std::source_location over libstdc++, but has the builtin.
#if defined(__cpp_lib_source_location)
#define QUORLEN_SOURCE_COLUMN() ::std::source_location::current().column()
#else
#define QUORLEN_SOURCE_COLUMN() __builtin_COLUMN()
#endif

#define QUORLEN_SOURCE_LOCATION() \
    ::boost::source_location(__FILE__, __LINE__, __func__, QUORLEN_SOURCE_COLUMN())

#define QUORLEN_THROW(ExceptionType, description, ...)                 \
    ::Quorlen::ThrowWithInfo<ExceptionType>(QUORLEN_SOURCE_LOCATION(), \
                                            description __VA_OPT__(, ) __VA_ARGS__)

#define QUORLEN_THROW_STD(ExceptionType, text) \
    ::Quorlen::ThrowStdWithCallStack<ExceptionType>(QUORLEN_SOURCE_LOCATION(), text)
