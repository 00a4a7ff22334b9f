// Basic COM types of the stand-in platform: integer types with their Windows widths, HRESULT and
// its tests, the COM and Win32 HRESULTs, GUID with comparison. Everything is in the global
// namespace with the Windows spelling so that code written against the real platform compiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

using BYTE = std::uint8_t;
using UINT8 = std::uint8_t;
using UCHAR = unsigned char;
using CHAR = char;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using UINT32 = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using INT32 = std::int32_t;
using LONG = std::int32_t;  // 32 bits as on Windows, unlike the Linux `long`
using ULONG = std::uint32_t;
using UINT64 = std::uint64_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using BOOL = int;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPDWORD = DWORD*;
using VARTYPE = unsigned short;
using HRESULT = std::int32_t;

// A width and height (Windows SIZE).
struct SIZE {
    LONG cx;
    LONG cy;
};

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Calling-convention spellings of the Windows headers; empty on this platform.
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
// Declares a virtual method that returns HRESULT; STDMETHOD_ takes the return type as well. The
// interface adds "= 0" or PURE itself, and the STDMETHODIMP forms serve the implementing side.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0

// The sign bit alone decides, so S_FALSE (1) counts as success; compare with S_OK where the
// difference matters.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_WIN32 7
// Severity is bit 31, the facility starts at bit 16 and the code fills the low 16 bits: (1, 7, 5)
// gives 0x80070005, which is E_ACCESSDENIED. Arguments are not masked, so a code above 0xFFFF
// would spill into the facility.
constexpr HRESULT MAKE_HRESULT(unsigned severity, unsigned facility, unsigned code) {
    return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
}
constexpr unsigned HRESULT_CODE(HRESULT hr) {
    return static_cast<unsigned>(hr) & 0xFFFFu;
}
// The mask keeps 13 bits, which drops the severity bit: 0x80070005 gives 7.
constexpr unsigned HRESULT_FACILITY(HRESULT hr) {
    return (static_cast<unsigned>(hr) >> 16) & 0x1FFFu;
}
constexpr HRESULT HRESULT_FROM_WIN32(unsigned long x) {
    // Zero stays S_OK, and a value that is already a failing HRESULT is negative after the cast
    // and passes unchanged, so converting twice does no harm. A positive code is wrapped: 122
    // (0x7A) becomes 0x8007007A. The cast also cuts the 64-bit unsigned long of Linux to 32 bits
    // before the test.
    return static_cast<HRESULT>(x) <= 0
               ? static_cast<HRESULT>(x)
               : static_cast<HRESULT>((x & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// Plain Win32 codes are positive and would pass SUCCEEDED, so they must go through
// HRESULT_FROM_WIN32 before being returned as an HRESULT.
inline constexpr unsigned long ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr unsigned long ERROR_NOT_FOUND = 1168;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
// The failure codes are written unsigned and cast, as values with the top bit set do not fit a
// signed 32-bit integer; the cast makes them negative, which FAILED relies on.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// The same value as HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER).
inline constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = static_cast<HRESULT>(0x8007007Au);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FBu);

struct GUID {
    // The first three fields are integers in the machine's byte order, while Data4 is a plain byte
    // sequence. On a little-endian machine the bytes in memory therefore differ from the order in
    // which a GUID is written.
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// The run-time comparison below reads all 16 bytes, and padding would bring indeterminate bytes
// into it.
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes without padding");

// Attribute lookups and QueryInterface compare GUIDs on every call: at run time as two 64-bit
// words, not field by field and byte by byte.
constexpr bool operator==(const GUID& a, const GUID& b) {
    // std::memcpy cannot run in a constant expression, so static_assert and other compile-time
    // uses compare by field.
    if (std::is_constant_evaluated()) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
            return false;
        }
        for (int i = 0; i < 8; ++i) {
            if (a.Data4[i] != b.Data4[i]) {
                return false;
            }
        }
        return true;
    }
    std::uint64_t wordsA[2];
    std::uint64_t wordsB[2];
    // Copied rather than read through a cast pointer: a GUID is only aligned for its 32-bit field,
    // and such a read would break the aliasing rules.
    std::memcpy(wordsA, &a, sizeof(wordsA));
    std::memcpy(wordsB, &b, sizeof(wordsB));
    // Each XOR is zero only for equal words, and the OR is zero only if both are, so one test
    // without an early exit covers all 16 bytes.
    return ((wordsA[0] ^ wordsB[0]) | (wordsA[1] ^ wordsB[1])) == 0;
}
constexpr bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}
// The named tests share the one operator, since IID and CLSID are aliases of GUID and not types of
// their own.
constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
    return a == b;
}
constexpr bool IsEqualIID(REFIID a, REFIID b) {
    return a == b;
}
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return a == b;
}

// The three names hold one value and compare equal to each other.
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID CLSID_NULL = GUID_NULL;
inline constexpr GUID IID_NULL = GUID_NULL;
