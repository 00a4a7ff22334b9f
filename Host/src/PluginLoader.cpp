/*
 * Loads a plug-in library and lets it register itself. The constructor opens the library and finds
 * its Registrator function, Register calls that function with the host's registry, and the
 * destructor unloads the library. Four small functions, written once for Windows and once for
 * dlopen systems, hide the platform. The loader must outlive everything whose code lies in the
 * plug-in.
 */
#include "Quorlen/Proc/PluginLoader.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <dlfcn.h>
#endif

#include "Quorlen/Throw.h"

namespace Quorlen::Proc {

namespace {

#ifdef _WIN32

std::string LastLoaderError() {
    // Read first, because later calls may change the thread's last error.
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length != 0 ? std::string(text, length) : "unknown error";
    LocalFree(text);
    // System messages end in a line break, which would split the text before the error number.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message + " (error " + std::to_string(code) + ')';
}

void* OpenLibrary(const std::string& path) {
    // The path is narrow, as main's arguments are (the ANSI code page). The libraries the
    // plug-in links are searched as the program's are, the program's own folder first: there the
    // host and wrapper DLLs are (LOAD_WITH_ALTERED_SEARCH_PATH would search the plug-in's folder
    // instead of the program's).
    std::error_code error;
    std::filesystem::path file(path);
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (!error) {
        file = absolute;
    }
    return LoadLibraryExW(file.c_str(), nullptr, 0);
}

void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

#else

std::string LastLoaderError() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

void* OpenLibrary(const std::string& path) {
    // Clears an older error, so that LastLoaderError reports this call's.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the plug-in's symbols from resolving those of other libraries.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* library, const char* name) {
    dlerror();
    return dlsym(library, name);
}

void CloseLibrary(void* library) {
    dlclose(library);
}

#endif

}  // namespace

PluginLoader::PluginLoader(const std::string& path) : m_path(path) {
    m_handle = OpenLibrary(path);
    if (!m_handle) {
        QUORLEN_THROW(Quorlen::Exception,
                      "Cannot load plug-in '" + path + "': " + LastLoaderError());
    }
    void* symbol = FindSymbol(m_handle, "Registrator");
    if (!symbol) {
        // The text is fetched before closing, which could replace it. The library is closed by
        // hand because the destructor does not run when a constructor throws.
        const std::string error = LastLoaderError();
        CloseLibrary(m_handle);
        m_handle = nullptr;
        QUORLEN_THROW(Quorlen::Exception, "Plug-in '" + path + "' has no Registrator: " + error);
    }
    // The symbol carries no type: the plug-in must export it under this unmangled name with the
    // RegistratorFunction signature.
    m_registrator = reinterpret_cast<RegistratorFunction>(symbol);
}

PluginLoader::~PluginLoader() {
    if (m_handle) {
        CloseLibrary(m_handle);
    }
}

void PluginLoader::Register(IPluginRegistry& registry) {
    m_registrator(&registry);
}

}  // namespace Quorlen::Proc
