// Extras of the stand-in platform that the plug-in never includes: the live object counts that
// the tests' leak check reads, switches that let tests play an older or broken system, names of
// GUIDs, HRESULTs and transform messages for printing, and a class factory over a function.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "Platform/MediaFoundation.h"

namespace Platform {

namespace Testing {
// COM objects of the platform, its transforms and the test doubles that are alive now.
long LiveComObjectCount();
// CoTaskMemAlloc blocks not yet given back to CoTaskMemFree.
long LiveTaskMemoryBlocks();
// What IsWindows8OrGreater answers from now on (true at start).
void SetWindowsVersionForTesting(bool windows8OrGreater);
// MFStartup fails with this result from now on, without counting; S_OK restores it.
void SetStartupResultForTesting(HRESULT hr);
// Successful MFStartup calls not yet matched by MFShutdown.
int StartupCount();
}  // namespace Testing

// Registry form, upper case: "{BF94C121-5B05-4E6F-8000-BA598961414D}".
std::string ToString(const GUID& guid);
// The platform's name of a GUID ("MF_MT_SUBTYPE", "MFVideoFormat_H264"), empty when unknown.
std::string GetGuidName(const GUID& guid);
// "MF_E_NOTACCEPTING", "S_OK"; empty when unknown.
std::string GetHResultName(HRESULT hr);
// "MFT_MESSAGE_COMMAND_FLUSH"; the number in hexadecimal when unknown.
std::string GetMessageName(MFT_MESSAGE_TYPE message);

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const;
};

// A class factory whose CreateInstance calls `create` (aggregation is refused).
Microsoft::WRL::ComPtr<IClassFactory> CreateClassFactory(
    std::function<HRESULT(REFIID riid, void** ppv)> create);

}  // namespace Platform

// The GUID's name followed by its registry form, or the registry form alone.
std::ostream& operator<<(std::ostream& out, const GUID& guid);
