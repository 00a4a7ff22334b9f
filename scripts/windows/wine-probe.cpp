// Probes the Media Foundation a Windows run sees (Wine's under wine64): starts it, enumerates the
// decoder transforms for H.264 video and AAC audio and prints, for each, whether it has a friendly
// name and ICodecAPI, and how many logical processors the process sees. Exit status 0 only when
// both decoders are found.
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <windows.h>
#include <cstdio>

namespace {

// Returns 0 when the enumeration succeeds with at least one transform, else 1, so main can add the
// results. A transform that is listed but fails to activate is only printed and does not change
// the result.
int Enumerate(const char* label, const GUID& category, const GUID& major, const GUID& subtype) {
    MFT_REGISTER_TYPE_INFO input{major, subtype};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    // The flags ask for synchronous transforms only, sorted and filtered; the null output type
    // leaves the output format open. The caller owns both the returned array and a reference to
    // each element.
    HRESULT hr = MFTEnumEx(category, MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_SORTANDFILTER, &input,
                           nullptr, &activates, &count);
    std::printf("%s: MFTEnumEx hr=0x%08lx, %u transform(s)\n", label,
                static_cast<unsigned long>(hr), count);
    for (UINT32 i = 0; i < count; ++i) {
        WCHAR* name = nullptr;
        UINT32 length = 0;
        HRESULT nameHr =
            activates[i]->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length);
        if (SUCCEEDED(nameHr)) {
            std::printf("  [%u] friendly name: %ls\n", i, name);
            // GetAllocatedString allocates the name, and the caller must free it.
            CoTaskMemFree(name);
        } else {
            std::printf("  [%u] no friendly name (hr=0x%08lx)\n", i,
                        static_cast<unsigned long>(nameHr));
        }
        IMFTransform* transform = nullptr;
        HRESULT activateHr = activates[i]->ActivateObject(IID_PPV_ARGS(&transform));
        if (SUCCEEDED(activateHr)) {
            ICodecAPI* codecApi = nullptr;
            HRESULT qiHr =
                transform->QueryInterface(IID_ICodecAPI, reinterpret_cast<void**>(&codecApi));
            std::printf("  [%u] activated; ICodecAPI: %s\n", i, SUCCEEDED(qiHr) ? "yes" : "no");
            // The pointer stays null when the interface is not supported.
            if (codecApi)
                codecApi->Release();
            transform->Release();
            // Shuts down the object this activation created, after our own reference to it is gone
            // and before the activation itself is released.
            activates[i]->ShutdownObject();
        } else {
            std::printf("  [%u] activation failed hr=0x%08lx\n", i,
                        static_cast<unsigned long>(activateHr));
        }
        activates[i]->Release();
    }
    // Frees the array only; its elements were released one by one in the loop.
    CoTaskMemFree(activates);
    return SUCCEEDED(hr) && count > 0 ? 0 : 1;
}

}  // namespace

int main() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    std::printf("logical processors: %lu\n", static_cast<unsigned long>(info.dwNumberOfProcessors));
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        std::printf("CoInitializeEx failed hr=0x%08lx\n", static_cast<unsigned long>(hr));
        // Exit status 2 means COM or Media Foundation did not start, as opposed to 1 for a missing
        // decoder.
        return 2;
    }
    hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
    std::printf("MFStartup hr=0x%08lx\n", static_cast<unsigned long>(hr));
    if (FAILED(hr))
        return 2;
    int failures =
        Enumerate("H.264", MFT_CATEGORY_VIDEO_DECODER, MFMediaType_Video, MFVideoFormat_H264);
    // Runs even when H.264 was not found, so the output reports on both decoders.
    failures += Enumerate("AAC", MFT_CATEGORY_AUDIO_DECODER, MFMediaType_Audio, MFAudioFormat_AAC);
    // Torn down in reverse order of startup, after Enumerate has released its objects.
    MFShutdown();
    CoUninitialize();
    return failures == 0 ? 0 : 1;
}
