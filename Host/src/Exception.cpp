#include "Quorlen/Exception.h"

#ifdef _WIN32
// mingw has no Boost.Stacktrace backend that names frames (the windbg one needs MSVC's debug
// engine headers): the call stack is empty there.
#define BOOST_STACKTRACE_USE_NOOP
#include <boost/stacktrace.hpp>
#else
// The back end (Boost's library or the compiler's libbacktrace compiled in) is the build's choice:
// cmake/Dependencies.cmake, quorlen_stacktrace_backend.
#include <boost/stacktrace.hpp>

#include <link.h>
#endif

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Quorlen {

Exception::~Exception() noexcept = default;

const char* Exception::what() const noexcept {
    if (const std::string* description = boost::get_error_info<TagDescription>(*this)) {
        return description->c_str();
    }
    return "Quorlen::Exception";
}

namespace {

// Symbolising an address (the dynamic linker's symbol lookup, the debug information) costs far
// more than walking the stack, and every rejected input throws: each address is symbolised once
// and its text kept. The texts are dropped when a library was loaded or unloaded since, as an
// address may then belong to other code.
class FrameTexts {
  public:
    std::string Of(const boost::stacktrace::frame& frame) {
        std::lock_guard lock(m_mutex);
        const auto known = m_texts.find(frame.address());
        if (known != m_texts.end()) {
            return known->second;
        }
        std::string text = frame.name();
        const std::string file = frame.source_file();
        if (!file.empty()) {
            text += " at " + file + ':' + std::to_string(frame.source_line());
        }
        return m_texts.emplace(frame.address(), std::move(text)).first->second;
    }

    void DropIfLibrariesChanged() {
        const unsigned long long changes = LibraryChanges();
        std::lock_guard lock(m_mutex);
        if (changes != m_changes) {
            m_texts.clear();
            m_changes = changes;
        }
    }

  private:
    // How many libraries were loaded and unloaded so far; the C library counts both.
    static unsigned long long LibraryChanges() {
        unsigned long long changes = 0;
#ifndef _WIN32
        dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t size, void* data) {
                if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
                    *static_cast<unsigned long long*>(data) = info->dlpi_adds + info->dlpi_subs;
                }
                return 1;  // the counts are the same in every entry
            },
            &changes);
#endif
        return changes;
    }

    std::mutex m_mutex;
    unsigned long long m_changes = 0;
    std::unordered_map<boost::stacktrace::frame::native_frame_ptr_t, std::string> m_texts;
};

FrameTexts& Texts() {
    // Never destroyed: exceptions may be thrown from destructors of other statics at exit.
    static FrameTexts* const texts = new FrameTexts;
    return *texts;
}

}  // namespace

std::string GetCallStack() {
    // Skip this function itself.
    const boost::stacktrace::stacktrace trace(1, static_cast<std::size_t>(-1));
    FrameTexts& texts = Texts();
    texts.DropIfLibrariesChanged();
    std::string out;
    std::size_t index = 0;
    for (const boost::stacktrace::frame& frame : trace) {
        out += '#' + std::to_string(index++) + ' ' + texts.Of(frame) + '\n';
    }
    return out;
}

}  // namespace Quorlen
