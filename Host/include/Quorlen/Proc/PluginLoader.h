// Loads a plug-in library and calls its entry point. A plug-in exports one C function,
//   extern "C" void Registrator(Quorlen::Proc::IPluginRegistry* registry);
// which registers its creators with the registry.
//
// The library stays loaded until the loader is destroyed. Creators (and any other object) a
// plug-in registered have their code in that library: release them, e.g. with
// PluginRegistry::Clear() or by destroying the registry, before destroying the loader.
#pragma once

#include <string>

#include "Quorlen/Proc/IPluginRegistry.h"

namespace Quorlen::Proc {

class PluginLoader {
  public:
    using RegistratorFunction = void (*)(IPluginRegistry*);

    // Loads the library at `path` (RTLD_NOW | RTLD_LOCAL; on Windows LoadLibraryExW, which finds
    // the libraries it links the way the program's are found) and finds `Registrator`. A missing
    // or unloadable file, or a library without the symbol, throws Quorlen::Exception whose
    // description names the file and the loader's error text.
    explicit PluginLoader(const std::string& path);
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;
    ~PluginLoader();

    // Calls the plug-in's `Registrator` with `registry`. Exceptions from the plug-in pass through.
    void Register(IPluginRegistry& registry);

    const std::string& GetPath() const { return m_path; }

  private:
    std::string m_path;
    void* m_handle = nullptr;
    RegistratorFunction m_registrator = nullptr;
};

}  // namespace Quorlen::Proc
