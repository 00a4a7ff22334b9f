/*
 * Puts a decoder plug-in's creators into a registry and looks them up there by codec id.
 * Construction opens the library, fills the registry's options and only then calls Register, so
 * the codec lists and the gapless setting are in place when the plug-in registers.
 * DefaultPluginPath stands apart: it works out a path to build a session with, from the
 * environment or else from where the running program lies.
 */
#include "qdecode/PluginSession.h"

#include <cstdlib>
#include <filesystem>
#ifdef _WIN32
#include <windows.h>
#endif

#include "Quorlen/Core/CoreManagerOptions.h"
#include "Quorlen/Proc/ImplNames.h"
#include "Quorlen/Throw.h"

namespace Quorlen::Tools {

using Core::CoreManagerOptions;

PluginSession::PluginSession(const std::string& pluginPath, const CodecLists& lists, bool gapless)
    : m_loader(std::make_unique<Proc::PluginLoader>(pluginPath)),
      m_registry(std::make_unique<Proc::PluginRegistry>()) {
    const CoreManagerOptions::CoderType decoder(CoreManagerOptions::CoderType::DECODER);
    // A list that is present but empty is still set as an option; only an absent one is left out.
    if (lists.whiteList) {
        m_registry->SetStringListOption(
            CoreManagerOptions::WhiteListCodecOption(decoder, Proc::ImplNames::MEDIA_FOUNDATION),
            *lists.whiteList);
    }
    if (lists.blackList) {
        m_registry->SetStringListOption(
            CoreManagerOptions::BlackListCodecOption(decoder, Proc::ImplNames::MEDIA_FOUNDATION),
            *lists.blackList);
    }
    if (gapless) {
        m_registry->SetStringListOption(
            CoreManagerOptions::GaplessOption(decoder, Proc::ImplNames::MEDIA_FOUNDATION), {"1"});
    }
    // Should Registrator throw, the members go in reverse order: registry, then library.
    m_loader->Register(*m_registry);
}

// The explicit resets fix the order here, whereas a constructor that throws relies on the order of
// the members' declaration.
PluginSession::~PluginSession() {
    m_registry.reset();
    m_loader.reset();
}

// The caller shares ownership of the creator and must let go of it before the session ends, since
// its code leaves with the library.
boost::intrusive_ptr<Proc::IDecoderCreator> PluginSession::FindCreator(
    const std::string& codecId) const {
    boost::intrusive_ptr<Proc::IDecoderCreator> creator =
        m_registry->FindDecoderCreator(codecId, "");
    if (!creator) {
        QUORLEN_THROW(Quorlen::Exception, "no decoder registered for codec '" + codecId + "'");
    }
    return creator;
}

std::string DefaultPluginPath() {
    if (const char* named = std::getenv(kPluginEnvironmentVariable); named && *named) {
        return named;
    }
    std::error_code error;
#ifdef _WIN32
    std::wstring module(MAX_PATH, L'\0');
    DWORD length = 0;
    // A result equal to the buffer size means the path was cut short, so the buffer doubles (260,
    // 520, 1040 characters) and the call repeats. A result of 0 also ends the loop and is taken as
    // a failure below.
    while ((length = GetModuleFileNameW(nullptr, module.data(),
                                        static_cast<DWORD>(module.size()))) == module.size()) {
        module.resize(module.size() * 2);
    }
    if (length == 0) {
        error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    }
    module.resize(length);
    const std::filesystem::path self(module);
#else
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
#endif
    if (error) {
        QUORLEN_THROW(Quorlen::Exception, "cannot find the program's own folder (" +
                                              error.message() + "); use --plugin");
    }
    // Works on the text alone: /opt/q/bin joined with ../lib/x.so becomes /opt/q/lib/x.so.
    return (self.parent_path() / QUORLEN_DEFAULT_PLUGIN).lexically_normal().string();
}

}  // namespace Quorlen::Tools
