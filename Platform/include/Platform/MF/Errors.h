// Media Foundation HRESULTs of the stand-in platform, with the values of the real one.
#pragma once

#include "Platform/Com/Types.h"

// Gives callers and transforms the failure codes they compare by exact value. Each literal has its
// top bit set, so it is written unsigned and cast; as a 32-bit signed HRESULT, 0xC00D36B0 becomes
// -1072875856, and FAILED() holds because the value is negative.
inline constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = static_cast<HRESULT>(0xC00D36B0u);
inline constexpr HRESULT MF_E_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D36B1u);
inline constexpr HRESULT MF_E_INVALIDREQUEST = static_cast<HRESULT>(0xC00D36B2u);
inline constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = static_cast<HRESULT>(0xC00D36B3u);
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0xC00D36B4u);
inline constexpr HRESULT MF_E_NOTACCEPTING = static_cast<HRESULT>(0xC00D36B5u);
inline constexpr HRESULT MF_E_NOT_INITIALIZED = static_cast<HRESULT>(0xC00D36B6u);
inline constexpr HRESULT MF_E_UNSUPPORTED_REPRESENTATION = static_cast<HRESULT>(0xC00D36B7u);
inline constexpr HRESULT MF_E_NO_MORE_TYPES = static_cast<HRESULT>(0xC00D36B9u);
inline constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = static_cast<HRESULT>(0xC00D36BAu);
inline constexpr HRESULT MF_E_UNEXPECTED = static_cast<HRESULT>(0xC00D36BBu);
inline constexpr HRESULT MF_E_INVALIDNAME = static_cast<HRESULT>(0xC00D36BCu);
inline constexpr HRESULT MF_E_INVALIDTYPE = static_cast<HRESULT>(0xC00D36BDu);
inline constexpr HRESULT MF_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0xC00D36BEu);
inline constexpr HRESULT MF_E_INVALIDINDEX = static_cast<HRESULT>(0xC00D36BFu);
inline constexpr HRESULT MF_E_INVALID_TIMESTAMP = static_cast<HRESULT>(0xC00D36C0u);
inline constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = static_cast<HRESULT>(0xC00D36C8u);
inline constexpr HRESULT MF_E_NO_SAMPLE_DURATION = static_cast<HRESULT>(0xC00D36C9u);
inline constexpr HRESULT MF_E_INVALID_STREAM_DATA = static_cast<HRESULT>(0xC00D36CBu);
inline constexpr HRESULT MF_E_BAD_STARTUP_VERSION = static_cast<HRESULT>(0xC00D36E3u);
// Often an ordinary answer rather than a fault: MFGetAttributeUINT32 and its siblings turn it,
// like other failures, into the caller's default.
inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = static_cast<HRESULT>(0xC00D36E6u);
inline constexpr HRESULT MF_E_SHUTDOWN = static_cast<HRESULT>(0xC00D3E85u);
inline constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = static_cast<HRESULT>(0xC00D6D60u);
// A request to renegotiate: the caller picks a new output type, sets it and calls ProcessOutput
// again, so a loop that stops on FAILED() has to test for this first.
inline constexpr HRESULT MF_E_TRANSFORM_STREAM_CHANGE = static_cast<HRESULT>(0xC00D6D61u);
inline constexpr HRESULT MF_E_TRANSFORM_INPUT_REMAINING = static_cast<HRESULT>(0xC00D6D62u);
// Ends a normal output loop. It is a failure code by sign, yet it only means that ProcessInput has
// to be called before more output can come.
inline constexpr HRESULT MF_E_TRANSFORM_NEED_MORE_INPUT = static_cast<HRESULT>(0xC00D6D72u);
inline constexpr HRESULT MF_E_UNSUPPORTED_D3D_TYPE = static_cast<HRESULT>(0xC00D6D76u);
