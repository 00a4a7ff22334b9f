// Media Foundation functions of the stand-in platform: start-up and shut-down, object creation,
// transform registration and enumeration, and the attribute helpers that the real SDK has inline.
#pragma once

#include "Platform/MF/Interfaces.h"

inline constexpr ULONG MF_SDK_VERSION = 0x0002;
inline constexpr ULONG MF_API_VERSION = 0x0070;
inline constexpr ULONG MF_VERSION = (MF_SDK_VERSION << 16) | MF_API_VERSION;
inline constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
inline constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
inline constexpr DWORD MFSTARTUP_FULL = 0;

// Counted: every successful MFStartup needs one MFShutdown. MF_E_BAD_STARTUP_VERSION for a
// version other than MF_VERSION; MFShutdown without a matching start-up answers
// MF_E_INVALIDREQUEST.
HRESULT MFStartup(ULONG Version, DWORD dwFlags = MFSTARTUP_FULL);
HRESULT MFShutdown();

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
HRESULT MFCreateMediaType(IMFMediaType** ppMFType);
HRESULT MFCreateSample(IMFSample** ppIMFSample);
// A buffer of cbMaxLength bytes whose current length is 0.
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
// fAlignmentFlags is the alignment minus one (MF_16_BYTE_ALIGNMENT and so on).
HRESULT MFCreateAlignedMemoryBuffer(DWORD cbMaxLength, DWORD fAlignmentFlags,
                                    IMFMediaBuffer** ppBuffer);
HRESULT MFCreateCollection(IMFCollection** ppIMFCollection);

inline constexpr DWORD MF_1_BYTE_ALIGNMENT = 0x0;
inline constexpr DWORD MF_2_BYTE_ALIGNMENT = 0x1;
inline constexpr DWORD MF_4_BYTE_ALIGNMENT = 0x3;
inline constexpr DWORD MF_8_BYTE_ALIGNMENT = 0x7;
inline constexpr DWORD MF_16_BYTE_ALIGNMENT = 0xF;
inline constexpr DWORD MF_32_BYTE_ALIGNMENT = 0x1F;
inline constexpr DWORD MF_64_BYTE_ALIGNMENT = 0x3F;
inline constexpr DWORD MF_128_BYTE_ALIGNMENT = 0x7F;
inline constexpr DWORD MF_256_BYTE_ALIGNMENT = 0xFF;
inline constexpr DWORD MF_512_BYTE_ALIGNMENT = 0x1FF;

enum _MFT_ENUM_FLAG {
    MFT_ENUM_FLAG_SYNCMFT = 0x1,
    MFT_ENUM_FLAG_ASYNCMFT = 0x2,
    MFT_ENUM_FLAG_HARDWARE = 0x4,
    MFT_ENUM_FLAG_FIELDOFUSE = 0x8,
    MFT_ENUM_FLAG_LOCALMFT = 0x10,
    MFT_ENUM_FLAG_TRANSCODE_ONLY = 0x20,
    MFT_ENUM_FLAG_SORTANDFILTER = 0x40,
    MFT_ENUM_FLAG_SORTANDFILTER_APPROVED_ONLY = 0xC0,
    MFT_ENUM_FLAG_SORTANDFILTER_WEB_ONLY = 0x140,
    MFT_ENUM_FLAG_ALL = 0x3F,
};

// Registers a transform class (creatable with CoCreateInstance) under a category with the types it
// takes and gives. Registering the same class id under the same category again replaces the entry.
HRESULT MFTRegisterLocalByCLSID(REFCLSID clisdMFT, REFGUID guidCategory, LPCWSTR pszName,
                                UINT32 Flags, UINT32 cInputTypes,
                                const MFT_REGISTER_TYPE_INFO* pInputTypes, UINT32 cOutputTypes,
                                const MFT_REGISTER_TYPE_INFO* pOutputTypes);
// Removes every registration of the class id; HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when it had none.
HRESULT MFTUnregisterLocalByCLSID(CLSID clsidMFT);

// Activation objects, in registration order, of the transforms of a category whose registered
// types match the given ones (null: any; GUID_NULL subtype: any subtype of the major type). The
// array is task memory (CoTaskMemFree) and each element a reference the caller releases. Each
// carries MFT_FRIENDLY_NAME_Attribute, MFT_TRANSFORM_CLSID_Attribute and the input and output
// types as blobs of MFT_REGISTER_TYPE_INFO. Flags 0 means synchronous transforms; every
// registration of this platform counts as local, with or without MFT_ENUM_FLAG_LOCALMFT.
HRESULT MFTEnumEx(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO* pInputType,
                  const MFT_REGISTER_TYPE_INFO* pOutputType, IMFActivate*** pppMFTActivate,
                  UINT32* pnumMFTActivate);

inline UINT64 Pack2UINT32AsUINT64(UINT32 unHigh, UINT32 unLow) {
    return (static_cast<UINT64>(unHigh) << 32) | unLow;
}
inline void Unpack2UINT32AsUINT64(UINT64 unPacked, UINT32* punHigh, UINT32* punLow) {
    *punHigh = static_cast<UINT32>(unPacked >> 32);
    *punLow = static_cast<UINT32>(unPacked);
}
inline HRESULT MFSetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unWidth,
                                  UINT32 unHeight) {
    return pAttributes->SetUINT64(guidKey, Pack2UINT32AsUINT64(unWidth, unHeight));
}
inline HRESULT MFGetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punWidth,
                                  UINT32* punHeight) {
    UINT64 packed = 0;
    const HRESULT hr = pAttributes->GetUINT64(guidKey, &packed);
    if (SUCCEEDED(hr)) {
        Unpack2UINT32AsUINT64(packed, punWidth, punHeight);
    }
    return hr;
}
inline HRESULT MFSetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unNumerator,
                                   UINT32 unDenominator) {
    return MFSetAttributeSize(pAttributes, guidKey, unNumerator, unDenominator);
}
inline HRESULT MFGetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey,
                                   UINT32* punNumerator, UINT32* punDenominator) {
    return MFGetAttributeSize(pAttributes, guidKey, punNumerator, punDenominator);
}
inline UINT32 MFGetAttributeUINT32(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unDefault) {
    UINT32 value = unDefault;
    if (FAILED(pAttributes->GetUINT32(guidKey, &value))) {
        value = unDefault;
    }
    return value;
}
inline UINT64 MFGetAttributeUINT64(IMFAttributes* pAttributes, REFGUID guidKey, UINT64 unDefault) {
    UINT64 value = unDefault;
    if (FAILED(pAttributes->GetUINT64(guidKey, &value))) {
        value = unDefault;
    }
    return value;
}
inline double MFGetAttributeDouble(IMFAttributes* pAttributes, REFGUID guidKey, double fDefault) {
    double value = fDefault;
    if (FAILED(pAttributes->GetDouble(guidKey, &value))) {
        value = fDefault;
    }
    return value;
}
