// A loaded decoder plug-in and the registry it registered into, as qdecode and the end-to-end
// tests use them. The creators' code lives in the plug-in's library, so the registry (with every
// creator) is always destroyed before the library is unloaded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorlen/Proc/PluginLoader.h"
#include "Quorlen/Proc/PluginRegistry.h"

namespace Quorlen::Tools {

struct CodecLists {
    // Unset: the option is left unset in the registry.
    std::optional<std::vector<std::string>> whiteList;
    std::optional<std::vector<std::string>> blackList;
};

class PluginSession {
  public:
    // Loads the plug-in at `pluginPath`, sets the decoder white and black list options, and
    // calls its Registrator; `gapless` sets decoder.MediaFoundation.gapless. Throws
    // Quorlen::Exception when the file cannot be loaded; exceptions from Registrator pass through
    // (the library is unloaded again).
    PluginSession(const std::string& pluginPath, const CodecLists& lists, bool gapless = false);
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;
    ~PluginSession();

    Proc::PluginRegistry& GetRegistry() { return *m_registry; }
    const std::string& GetPluginPath() const { return m_loader->GetPath(); }

    // The registry's creator for codecId, as a host picks one (FindDecoderCreator(codecId, "")).
    // Throws Quorlen::Exception naming the codec when the plug-in registered none.
    boost::intrusive_ptr<Proc::IDecoderCreator> FindCreator(const std::string& codecId) const;

  private:
    // Declared in this order so that, whatever happens, the registry goes first.
    std::unique_ptr<Proc::PluginLoader> m_loader;
    std::unique_ptr<Proc::PluginRegistry> m_registry;
};

// The environment variable that names the plug-in qdecode loads when --plugin is not given.
constexpr const char* kPluginEnvironmentVariable = "QDECODE_PLUGIN";

// The plug-in qdecode loads when --plugin is not given: the file that QDECODE_PLUGIN names when
// it is set and not empty, else the plug-in where it is installed relative to the running
// program (../lib/quorlen/plugins/libquorlen_mf.so from its folder, in the build tree too).
std::string DefaultPluginPath();

}  // namespace Quorlen::Tools
