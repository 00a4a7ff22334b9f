#include "Quorlen/Proc/PluginLoader.h"

#include <dlfcn.h>

#include "Quorlen/Throw.h"

namespace Quorlen::Proc {

namespace {

std::string LastDlError() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

}  // namespace

PluginLoader::PluginLoader(const std::string& path) : m_path(path) {
    dlerror();
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        QUORLEN_THROW(Quorlen::Exception, "Cannot load plug-in '" + path + "': " + LastDlError());
    }
    dlerror();
    void* symbol = dlsym(m_handle, "Registrator");
    if (!symbol) {
        const std::string error = LastDlError();
        dlclose(m_handle);
        m_handle = nullptr;
        QUORLEN_THROW(Quorlen::Exception, "Plug-in '" + path + "' has no Registrator: " + error);
    }
    m_registrator = reinterpret_cast<RegistratorFunction>(symbol);
}

PluginLoader::~PluginLoader() {
    if (m_handle) {
        dlclose(m_handle);
    }
}

void PluginLoader::Register(IPluginRegistry& registry) {
    m_registrator(&registry);
}

}  // namespace Quorlen::Proc
