// Media Foundation interfaces of the stand-in platform, with the methods, slot order and
// signatures of the real ones: attribute stores, media types, media buffers, samples, collections,
// activation objects and transforms, plus PROPVARIANT and the transform structures and flags.
#pragma once

#include "Platform/Com/Unknown.h"
#include "Platform/MF/Errors.h"
#include "Platform/MF/Guids.h"

// Declares the contracts through which callers, transforms and the objects passed between them
// meet. IMFAttributes is the base of media types, samples and activation objects, so these can all
// be described by GUID keys. Data travels as bytes in media buffers, buffers are gathered in
// samples, and samples enter a transform through ProcessInput and leave through ProcessOutput once
// types are set. PROPVARIANT carries a single attribute value of varying type. The registrations
// at the end tie each interface to its IID and base for QueryInterface.
inline constexpr IID IID_IMFAttributes = {
    0x2CD2D921, 0xC447, 0x44A7, {0xA1, 0x3C, 0x4A, 0xDA, 0xBF, 0xC2, 0x47, 0xE3}};
inline constexpr IID IID_IMFMediaType = {
    0x44AE0FA8, 0xEA31, 0x4109, {0x8D, 0x2E, 0x4C, 0xAE, 0x49, 0x97, 0xC5, 0x55}};
inline constexpr IID IID_IMFMediaBuffer = {
    0x045FA593, 0x8799, 0x42B8, {0xBC, 0x8D, 0x89, 0x68, 0xC6, 0x45, 0x35, 0x07}};
inline constexpr IID IID_IMFSample = {
    0xC40A00F2, 0xB93A, 0x4D80, {0xAE, 0x8C, 0x5A, 0x1C, 0x63, 0x4F, 0x58, 0xE4}};
inline constexpr IID IID_IMFCollection = {
    0x5BC8A76B, 0x869A, 0x46A3, {0x9B, 0x03, 0xFA, 0x21, 0x8A, 0x66, 0xAE, 0xBE}};
inline constexpr IID IID_IMFActivate = {
    0x7FEE9E9A, 0x4A89, 0x47A6, {0x89, 0x9C, 0xB6, 0xA5, 0x3A, 0x70, 0xFB, 0x67}};
inline constexpr IID IID_IMFTransform = {
    0xBF94C121, 0x5B05, 0x4E6F, {0x80, 0x00, 0xBA, 0x59, 0x89, 0x61, 0x41, 0x4D}};

// PROPVARIANT: only the members the attribute store carries.
enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_CLSID = 72,
    // A flag combined with an element type, not a type of its own: VT_VECTOR | VT_UI1 is 0x1011, a
    // counted array of bytes.
    VT_VECTOR = 0x1000,
};

// The halves overlay QuadPart with the low one first, which fits a little-endian machine:
// 0x100000002 reads as HighPart 1 and LowPart 2. HighPart is signed because it carries the sign of
// the whole.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
// A counted array: pElems does not end with a terminator, so cElems is the only bound.
struct CAUB {
    ULONG cElems;
    UCHAR* pElems;
};

// A tagged value: vt says which union member is valid. Set the two together, because
// PropVariantClear relies on vt to decide what to free, and a pointer type over a stale number
// would be treated as an address.
struct PROPVARIANT {
    VARTYPE vt;
    // The three reserved words bring the header to 8 bytes, which puts the union at an offset
    // suited to its 64-bit members.
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        float fltVal;
        double dblVal;
        // The GUID lives outside the variant, so a plain structure assignment leaves two variants
        // sharing one allocation; PropVariantCopy duplicates it.
        CLSID* puuid;
        LPSTR pszVal;
        LPWSTR pwszVal;
        // A counted reference owned by the variant and released by PropVariantClear.
        IUnknown* punkVal;
        CAUB caub;
    };
};
using REFPROPVARIANT = const PROPVARIANT&;

// Zero bytes make vt VT_EMPTY, so a later PropVariantClear has nothing to free. Use it on raw
// storage only: on a variant that already owns memory or a reference it wipes the pointer and
// leaks what it pointed to.
inline void PropVariantInit(PROPVARIANT* pvar) {
    std::memset(pvar, 0, sizeof(PROPVARIANT));
}
// Frees what the value owns (task memory, the interface reference) and empties it.
HRESULT PropVariantClear(PROPVARIANT* pvar);
// Deep copy; the destination is overwritten without being cleared first.
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);

// The numbers equal the vt values of the matching PROPVARIANT, so an item's type can be taken from
// its variant without a table. A blob is 0x1011 and uses the caub member.
enum _MF_ATTRIBUTE_TYPE {
    MF_ATTRIBUTE_UINT32 = VT_UI4,
    MF_ATTRIBUTE_UINT64 = VT_UI8,
    MF_ATTRIBUTE_DOUBLE = VT_R8,
    MF_ATTRIBUTE_GUID = VT_CLSID,
    MF_ATTRIBUTE_STRING = VT_LPWSTR,
    MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
    MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};
using MF_ATTRIBUTE_TYPE = _MF_ATTRIBUTE_TYPE;

// Selects whose keys Compare looks at. If ours holds a major type and theirs the same major type
// plus a subtype, then OUR_ITEMS, INTERSECTION and SMALLER match, while THEIR_ITEMS and ALL_ITEMS
// do not.
enum _MF_ATTRIBUTES_MATCH_TYPE {
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
    MF_ATTRIBUTES_MATCH_SMALLER = 4,
};
using MF_ATTRIBUTES_MATCH_TYPE = _MF_ATTRIBUTES_MATCH_TYPE;

// A store of typed values under GUID keys. Getters do not convert between types, so a value set
// with SetUINT32 has to be read with GetUINT32 or GetItem. Method order fixes the vtable slots,
// also for derived interfaces, so methods must not be moved or inserted.
struct IMFAttributes : public IUnknown {
    // The caller owns the returned value and gives it back with PropVariantClear.
    STDMETHOD(GetItem)(REFGUID guidKey, PROPVARIANT* pValue) = 0;
    STDMETHOD(GetItemType)(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) = 0;
    STDMETHOD(CompareItem)(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) = 0;
    STDMETHOD(Compare)
    (IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) = 0;
    STDMETHOD(GetUINT32)(REFGUID guidKey, UINT32* punValue) = 0;
    STDMETHOD(GetUINT64)(REFGUID guidKey, UINT64* punValue) = 0;
    STDMETHOD(GetDouble)(REFGUID guidKey, double* pfValue) = 0;
    STDMETHOD(GetGUID)(REFGUID guidKey, GUID* pguidValue) = 0;
    // Counts characters without the terminator, so a buffer for GetString needs one more: a length
    // of 3 needs room for 4.
    STDMETHOD(GetStringLength)(REFGUID guidKey, UINT32* pcchLength) = 0;
    STDMETHOD(GetString)
    (REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) = 0;
    // Returns task memory, to be freed with CoTaskMemFree; the same holds for GetAllocatedBlob.
    STDMETHOD(GetAllocatedString)(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) = 0;
    STDMETHOD(GetBlobSize)(REFGUID guidKey, UINT32* pcbBlobSize) = 0;
    STDMETHOD(GetBlob)(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) = 0;
    STDMETHOD(GetAllocatedBlob)(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) = 0;
    // Hands out a new reference to the requested interface, which the caller releases.
    STDMETHOD(GetUnknown)(REFGUID guidKey, REFIID riid, LPVOID* ppv) = 0;
    STDMETHOD(SetItem)(REFGUID guidKey, REFPROPVARIANT Value) = 0;
    STDMETHOD(DeleteItem)(REFGUID guidKey) = 0;
    STDMETHOD(DeleteAllItems)() = 0;
    STDMETHOD(SetUINT32)(REFGUID guidKey, UINT32 unValue) = 0;
    STDMETHOD(SetUINT64)(REFGUID guidKey, UINT64 unValue) = 0;
    STDMETHOD(SetDouble)(REFGUID guidKey, double fValue) = 0;
    STDMETHOD(SetGUID)(REFGUID guidKey, REFGUID guidValue) = 0;
    STDMETHOD(SetString)(REFGUID guidKey, LPCWSTR wszValue) = 0;
    STDMETHOD(SetBlob)(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) = 0;
    STDMETHOD(SetUnknown)(REFGUID guidKey, IUnknown* pUnknown) = 0;
    // Hold the lock around a GetCount and GetItemByIndex loop, since a change from another thread
    // could shift the indexes; each LockStore needs one UnlockStore.
    STDMETHOD(LockStore)() = 0;
    STDMETHOD(UnlockStore)() = 0;
    STDMETHOD(GetCount)(UINT32* pcItems) = 0;
    STDMETHOD(GetItemByIndex)(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) = 0;
    // Replaces the contents of the destination, so keys it held before are lost rather than
    // merged.
    STDMETHOD(CopyAllItems)(IMFAttributes* pDest) = 0;

  protected:
    // Protected and not virtual: callers cannot delete through the interface and must use Release,
    // and no destructor entry is added to the vtable, which would move the slots of derived
    // interfaces. The other interfaces here follow the same pattern.
    ~IMFAttributes() = default;
};

// Bits that IsEqual reports in pdwFlags; all four together are 0xF. S_OK and S_FALSE both pass
// SUCCEEDED(), so full equality has to be tested against S_OK or these bits.
inline constexpr DWORD MF_MEDIATYPE_EQUAL_MAJOR_TYPES = 0x1;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_TYPES = 0x2;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_DATA = 0x4;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x8;

struct IMFMediaType : public IMFAttributes {
    STDMETHOD(GetMajorType)(GUID* pguidMajorType) = 0;
    STDMETHOD(IsCompressedFormat)(BOOL* pfCompressed) = 0;
    // S_OK when all four MF_MEDIATYPE_EQUAL_* flags hold, S_FALSE otherwise.
    STDMETHOD(IsEqual)(IMFMediaType* pIMediaType, DWORD* pdwFlags) = 0;
    STDMETHOD(GetRepresentation)(GUID guidRepresentation, LPVOID* ppvRepresentation) = 0;
    // Takes the same GUID that was given to GetRepresentation, as it determines how the block is
    // released.
    STDMETHOD(FreeRepresentation)(GUID guidRepresentation, LPVOID pvRepresentation) = 0;

  protected:
    ~IMFMediaType() = default;
};

// Memory with two sizes: the maximum is what was allocated, and the current length is how much of
// it holds data.
struct IMFMediaBuffer : public IUnknown {
    // The pointer may be used only until the matching Unlock. Writing through it does not change
    // the current length, so a writer calls SetCurrentLength afterwards, or readers of a new
    // buffer still see 0 bytes.
    STDMETHOD(Lock)(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) = 0;
    STDMETHOD(Unlock)() = 0;
    STDMETHOD(GetCurrentLength)(DWORD* pcbCurrentLength) = 0;
    // E_INVALIDARG for a length beyond the maximum.
    STDMETHOD(SetCurrentLength)(DWORD cbCurrentLength) = 0;
    STDMETHOD(GetMaxLength)(DWORD* pcbMaxLength) = 0;

  protected:
    ~IMFMediaBuffer() = default;
};

// An ordered list of buffers with a time, a duration and attributes such as
// MFSampleExtension_CleanPoint. The buffers are shared by reference, not copied in.
struct IMFSample : public IMFAttributes {
    STDMETHOD(GetSampleFlags)(DWORD* pdwSampleFlags) = 0;
    STDMETHOD(SetSampleFlags)(DWORD dwSampleFlags) = 0;
    // MF_E_NO_SAMPLE_TIMESTAMP until a time is set (100-nanosecond units).
    STDMETHOD(GetSampleTime)(LONGLONG* phnsSampleTime) = 0;
    // At 25 frames per second, successive frames are 400000 units apart.
    STDMETHOD(SetSampleTime)(LONGLONG hnsSampleTime) = 0;
    // MF_E_NO_SAMPLE_DURATION until a duration is set.
    STDMETHOD(GetSampleDuration)(LONGLONG* phnsSampleDuration) = 0;
    STDMETHOD(SetSampleDuration)(LONGLONG hnsSampleDuration) = 0;
    STDMETHOD(GetBufferCount)(DWORD* pdwBufferCount) = 0;
    STDMETHOD(GetBufferByIndex)(DWORD dwIndex, IMFMediaBuffer** ppBuffer) = 0;
    // Returns a reference to one buffer with all the data. When the sample had several, they are
    // merged into a new buffer that replaces them, so pointers to the old ones no longer refer to
    // the sample's contents.
    STDMETHOD(ConvertToContiguousBuffer)(IMFMediaBuffer** ppBuffer) = 0;
    STDMETHOD(AddBuffer)(IMFMediaBuffer* pBuffer) = 0;
    STDMETHOD(RemoveBufferByIndex)(DWORD dwIndex) = 0;
    STDMETHOD(RemoveAllBuffers)() = 0;
    STDMETHOD(GetTotalLength)(DWORD* pcbTotalLength) = 0;
    // The target needs a maximum length of at least GetTotalLength.
    STDMETHOD(CopyToBuffer)(IMFMediaBuffer* pBuffer) = 0;

  protected:
    ~IMFSample() = default;
};

struct IMFCollection : public IUnknown {
    STDMETHOD(GetElementCount)(DWORD* pcElements) = 0;
    // Returns a reference the caller releases; the collection keeps its own.
    STDMETHOD(GetElement)(DWORD dwElementIndex, IUnknown** ppUnkElement) = 0;
    STDMETHOD(AddElement)(IUnknown* pUnkElement) = 0;
    STDMETHOD(RemoveElement)(DWORD dwElementIndex, IUnknown** ppUnkElement) = 0;
    STDMETHOD(InsertElementAt)(DWORD dwIndex, IUnknown* pUnknown) = 0;
    STDMETHOD(RemoveAllElements)() = 0;

  protected:
    ~IMFCollection() = default;
};

// Stands for an object not yet created. Being an attribute store, it lets a caller read the name,
// class id and types of a transform before paying for its creation.
struct IMFActivate : public IMFAttributes {
    // Creates the object on the first call and hands out the same one until it is shut down or
    // detached.
    STDMETHOD(ActivateObject)(REFIID riid, void** ppv) = 0;
    STDMETHOD(ShutdownObject)() = 0;
    STDMETHOD(DetachObject)() = 0;

  protected:
    ~IMFActivate() = default;
};

// Events are never produced by the platform's transforms; the interface is only named.
struct IMFMediaEvent;

// Commands ask the transform to act, while the NOTIFY messages tell it what the caller is about to
// do. The meaning of ulParam in ProcessMessage depends on the message.
enum _MFT_MESSAGE_TYPE {
    // Discards pending input and output, as after a seek; DRAIN instead asks for everything still
    // held, which the caller collects with ProcessOutput until MF_E_TRANSFORM_NEED_MORE_INPUT.
    MFT_MESSAGE_COMMAND_FLUSH = 0,
    MFT_MESSAGE_COMMAND_DRAIN = 0x1,
    MFT_MESSAGE_SET_D3D_MANAGER = 0x2,
    MFT_MESSAGE_DROP_SAMPLES = 0x3,
    MFT_MESSAGE_COMMAND_TICK = 0x4,
    MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
    MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
    MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
    MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003,
    MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES = 0x10000004,
    MFT_MESSAGE_NOTIFY_REACQUIRE_RESOURCES = 0x10000005,
    MFT_MESSAGE_NOTIFY_EVENT = 0x10000006,
    MFT_MESSAGE_COMMAND_SET_OUTPUT_STREAM_STATE = 0x10000007,
    MFT_MESSAGE_COMMAND_FLUSH_OUTPUT_STREAM = 0x10000008,
    MFT_MESSAGE_COMMAND_MARKER = 0x20000000,
};
using MFT_MESSAGE_TYPE = _MFT_MESSAGE_TYPE;

enum _MFT_INPUT_STREAM_INFO_FLAGS {
    MFT_INPUT_STREAM_WHOLE_SAMPLES = 0x1,
    MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2,
    MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4,
    // The transform may keep a reference after ProcessInput returns, so the caller must not
    // overwrite that buffer until it has been released.
    MFT_INPUT_STREAM_HOLDS_BUFFERS = 0x8,
    MFT_INPUT_STREAM_DOES_NOT_ADDREF = 0x100,
    MFT_INPUT_STREAM_REMOVABLE = 0x200,
    MFT_INPUT_STREAM_OPTIONAL = 0x400,
    MFT_INPUT_STREAM_PROCESSES_IN_PLACE = 0x800,
};

enum _MFT_OUTPUT_STREAM_INFO_FLAGS {
    MFT_OUTPUT_STREAM_WHOLE_SAMPLES = 0x1,
    MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2,
    MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4,
    MFT_OUTPUT_STREAM_DISCARDABLE = 0x8,
    MFT_OUTPUT_STREAM_OPTIONAL = 0x10,
    // The caller passes a null pSample and receives one. With CAN_PROVIDE_SAMPLES either side may
    // supply it, and with neither flag the caller has to bring a sample with a buffer of at least
    // cbSize bytes.
    MFT_OUTPUT_STREAM_PROVIDES_SAMPLES = 0x100,
    MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES = 0x200,
    MFT_OUTPUT_STREAM_LAZY_READ = 0x400,
    MFT_OUTPUT_STREAM_REMOVABLE = 0x800,
};

// Asks whether a type would be accepted without changing the current one.
enum _MFT_SET_TYPE_FLAGS { MFT_SET_TYPE_TEST_ONLY = 0x1 };
enum _MFT_INPUT_STATUS_FLAGS { MFT_INPUT_STATUS_ACCEPT_DATA = 0x1 };
enum _MFT_OUTPUT_STATUS_FLAGS { MFT_OUTPUT_STATUS_SAMPLE_READY = 0x1 };
enum _MFT_PROCESS_OUTPUT_FLAGS {
    MFT_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER = 0x1,
    MFT_PROCESS_OUTPUT_REGENERATE_LAST_OUTPUT = 0x2,
};
enum _MFT_PROCESS_OUTPUT_STATUS { MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS = 0x100 };
enum _MFT_OUTPUT_DATA_BUFFER_FLAGS {
    MFT_OUTPUT_DATA_BUFFER_INCOMPLETE = 0x1000000,
    MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE = 0x100,
    MFT_OUTPUT_DATA_BUFFER_STREAM_END = 0x200,
    // Equals FORMAT_CHANGE | STREAM_END (0x100 | 0x200), so these are not independent bits.
    // Testing status & 0x300 for non-zero also hits the other two; compare the masked value for
    // equality instead.
    MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE = 0x300,
};

struct MFT_INPUT_STREAM_INFO {
    LONGLONG hnsMaxLatency;
    DWORD dwFlags;
    DWORD cbSize;
    DWORD cbMaxLookahead;
    DWORD cbAlignment;
};

struct MFT_OUTPUT_STREAM_INFO {
    DWORD dwFlags;
    DWORD cbSize;
    DWORD cbAlignment;
};

// One entry per output stream, filled by both sides: the caller sets the stream and, where
// required, the sample, and the transform sets the status and events. Clear it before each call so
// that no old status or pointer remains.
struct MFT_OUTPUT_DATA_BUFFER {
    DWORD dwStreamID;
    IMFSample* pSample;
    DWORD dwStatus;
    // When the transform sets this, the caller owns the reference and releases it after the call.
    IMFCollection* pEvents;
};

// Two 16-byte GUIDs without padding, 32 bytes in all, which lets arrays of it be stored as
// attribute blobs.
struct MFT_REGISTER_TYPE_INFO {
    GUID guidMajorType;
    GUID guidSubtype;
};

// Set the types first, then alternate: feed ProcessInput until MF_E_NOTACCEPTING, and take from
// ProcessOutput until MF_E_TRANSFORM_NEED_MORE_INPUT. At the end, send DRAIN and collect what
// remains.
struct IMFTransform : public IUnknown {
    STDMETHOD(GetStreamLimits)
    (DWORD* pdwInputMinimum, DWORD* pdwInputMaximum, DWORD* pdwOutputMinimum,
     DWORD* pdwOutputMaximum) = 0;
    STDMETHOD(GetStreamCount)(DWORD* pcInputStreams, DWORD* pcOutputStreams) = 0;
    // E_NOTIMPL is a valid answer and means that the stream identifiers simply count up from 0.
    STDMETHOD(GetStreamIDs)
    (DWORD dwInputIDArraySize, DWORD* pdwInputIDs, DWORD dwOutputIDArraySize,
     DWORD* pdwOutputIDs) = 0;
    STDMETHOD(GetInputStreamInfo)(DWORD dwInputStreamID, MFT_INPUT_STREAM_INFO* pStreamInfo) = 0;
    STDMETHOD(GetOutputStreamInfo)(DWORD dwOutputStreamID, MFT_OUTPUT_STREAM_INFO* pStreamInfo) = 0;
    STDMETHOD(GetAttributes)(IMFAttributes** pAttributes) = 0;
    STDMETHOD(GetInputStreamAttributes)(DWORD dwInputStreamID, IMFAttributes** pAttributes) = 0;
    STDMETHOD(GetOutputStreamAttributes)(DWORD dwOutputStreamID, IMFAttributes** pAttributes) = 0;
    STDMETHOD(DeleteInputStream)(DWORD dwStreamID) = 0;
    STDMETHOD(AddInputStreams)(DWORD cStreams, DWORD* adwStreamIDs) = 0;
    // Meant to be called with rising indexes from 0 until MF_E_NO_MORE_TYPES.
    STDMETHOD(GetInputAvailableType)
    (DWORD dwInputStreamID, DWORD dwTypeIndex, IMFMediaType** ppType) = 0;
    STDMETHOD(GetOutputAvailableType)
    (DWORD dwOutputStreamID, DWORD dwTypeIndex, IMFMediaType** ppType) = 0;
    STDMETHOD(SetInputType)(DWORD dwInputStreamID, IMFMediaType* pType, DWORD dwFlags) = 0;
    STDMETHOD(SetOutputType)(DWORD dwOutputStreamID, IMFMediaType* pType, DWORD dwFlags) = 0;
    STDMETHOD(GetInputCurrentType)(DWORD dwInputStreamID, IMFMediaType** ppType) = 0;
    STDMETHOD(GetOutputCurrentType)(DWORD dwOutputStreamID, IMFMediaType** ppType) = 0;
    STDMETHOD(GetInputStatus)(DWORD dwInputStreamID, DWORD* pdwFlags) = 0;
    STDMETHOD(GetOutputStatus)(DWORD* pdwFlags) = 0;
    STDMETHOD(SetOutputBounds)(LONGLONG hnsLowerBound, LONGLONG hnsUpperBound) = 0;
    STDMETHOD(ProcessEvent)(DWORD dwInputStreamID, IMFMediaEvent* pEvent) = 0;
    STDMETHOD(ProcessMessage)(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) = 0;
    STDMETHOD(ProcessInput)(DWORD dwInputStreamID, IMFSample* pSample, DWORD dwFlags) = 0;
    // On MF_E_TRANSFORM_STREAM_CHANGE no output was lost: choose a new type with
    // GetOutputAvailableType, pass it to SetOutputType and call again.
    STDMETHOD(ProcessOutput)
    (DWORD dwFlags, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
     DWORD* pdwStatus) = 0;

  protected:
    ~IMFTransform() = default;
};

// The second argument is the direct base that Detail::QueryChain climbs to when an IID does not
// match. The walk stops before IUnknown, which ComObject answers itself.
PLATFORM_COM_INTERFACE(IMFAttributes, IUnknown, IID_IMFAttributes);
PLATFORM_COM_INTERFACE(IMFMediaType, IMFAttributes, IID_IMFMediaType);
PLATFORM_COM_INTERFACE(IMFMediaBuffer, IUnknown, IID_IMFMediaBuffer);
// With IMFAttributes as the base, a sample asked for IID_IMFAttributes fails the first comparison
// and matches on the next step. Naming IUnknown here would make that query return E_NOINTERFACE.
PLATFORM_COM_INTERFACE(IMFSample, IMFAttributes, IID_IMFSample);
PLATFORM_COM_INTERFACE(IMFCollection, IUnknown, IID_IMFCollection);
PLATFORM_COM_INTERFACE(IMFActivate, IMFAttributes, IID_IMFActivate);
PLATFORM_COM_INTERFACE(IMFTransform, IUnknown, IID_IMFTransform);
