// QUORLEN_PLUGIN_EXPORT marks the plug-in's one exported function, Registrator. Everything else
// in the module stays local: on Windows only what is marked is exported from the DLL; elsewhere
// the module is built with hidden visibility and a version script that names Registrator alone.
#pragma once

#if defined(_WIN32)
#define QUORLEN_PLUGIN_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define QUORLEN_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define QUORLEN_PLUGIN_EXPORT
#endif
