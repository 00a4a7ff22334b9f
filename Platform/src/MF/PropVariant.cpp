// PROPVARIANT ownership: the variant types the attribute store carries own task memory (strings,
// GUIDs, byte vectors) or an interface reference.
#include <cwchar>

#include "Platform/Extensions.h"

// Releases and duplicates what a PROPVARIANT owns. Both functions switch over the same set of
// owning types and treat every other type as a plain value, so a type added to one must be added
// to the other: if only cleared, two bitwise copies would free the same memory twice. Clearing
// accepts null and leaves the variant empty.
HRESULT PropVariantClear(PROPVARIANT* pvar) {
    if (pvar == nullptr) {
        return S_OK;
    }
    switch (pvar->vt) {
        case VT_LPWSTR:
            CoTaskMemFree(pvar->pwszVal);
            break;
        case VT_LPSTR:
            CoTaskMemFree(pvar->pszVal);
            break;
        case VT_CLSID:
            CoTaskMemFree(pvar->puuid);
            break;
        case VT_VECTOR | VT_UI1:
            CoTaskMemFree(pvar->caub.pElems);
            break;
        case VT_UNKNOWN:
            if (pvar->punkVal != nullptr) {
                pvar->punkVal->Release();
            }
            break;
        default:
            break;
    }
    // Resets the type to VT_EMPTY, so clearing the same variant again frees nothing.
    PropVariantInit(pvar);
    return S_OK;
}

// Overwrites the destination without clearing it, so the caller must first release whatever it
// owns. On failure the destination is untouched, because the result is built in a local.
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
    if (pvarDest == nullptr || pvarSrc == nullptr) {
        return E_POINTER;
    }
    // This brings over the type and inline values, but pointers still belong to the source until a
    // case below replaces them. Null pointers stay null.
    PROPVARIANT copy = *pvarSrc;
    switch (pvarSrc->vt) {
        case VT_LPWSTR: {
            if (pvarSrc->pwszVal != nullptr) {
                // The terminator is counted too: "abc" takes 4 * sizeof(wchar_t) bytes.
                const size_t bytes = (std::wcslen(pvarSrc->pwszVal) + 1) * sizeof(wchar_t);
                copy.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
                if (copy.pwszVal == nullptr) {
                    return E_OUTOFMEMORY;
                }
                std::memcpy(copy.pwszVal, pvarSrc->pwszVal, bytes);
            }
            break;
        }
        case VT_LPSTR: {
            if (pvarSrc->pszVal != nullptr) {
                const size_t bytes = std::strlen(pvarSrc->pszVal) + 1;
                copy.pszVal = static_cast<LPSTR>(CoTaskMemAlloc(bytes));
                if (copy.pszVal == nullptr) {
                    return E_OUTOFMEMORY;
                }
                std::memcpy(copy.pszVal, pvarSrc->pszVal, bytes);
            }
            break;
        }
        case VT_CLSID: {
            if (pvarSrc->puuid != nullptr) {
                copy.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
                if (copy.puuid == nullptr) {
                    return E_OUTOFMEMORY;
                }
                *copy.puuid = *pvarSrc->puuid;
            }
            break;
        }
        case VT_VECTOR | VT_UI1: {
            // Cleared first because a vector of zero elements may still carry a pointer; keeping
            // it would make both variants free the same block.
            copy.caub.pElems = nullptr;
            if (pvarSrc->caub.cElems != 0) {
                if (pvarSrc->caub.pElems == nullptr) {
                    return E_INVALIDARG;
                }
                copy.caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(pvarSrc->caub.cElems));
                if (copy.caub.pElems == nullptr) {
                    return E_OUTOFMEMORY;
                }
                std::memcpy(copy.caub.pElems, pvarSrc->caub.pElems, pvarSrc->caub.cElems);
            }
            break;
        }
        case VT_UNKNOWN:
            if (copy.punkVal != nullptr) {
                // The object is shared, not duplicated; this reference is the one PropVariantClear
                // releases.
                copy.punkVal->AddRef();
            }
            break;
        default:
            break;
    }
    *pvarDest = copy;
    return S_OK;
}
