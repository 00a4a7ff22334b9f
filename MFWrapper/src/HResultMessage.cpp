/*
 * Turns an HRESULT into a readable sentence for error texts. GetHResultMessage narrows the value
 * to 32 bits, looks it up in a constant table and returns the description with the symbolic name
 * and the hexadecimal code. A code that is not listed still gives a message, which tells success
 * from failure and shows the number.
 */
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "MFWrapper/MFException.h"
#include "Platform/MediaFoundation.h"

namespace Quorlen::Proc::MediaFoundation {

namespace {

// The views point at string literals, so they stay valid for the whole run and copying an entry is
// cheap.
struct Message {
    HRESULT hr;
    std::string_view name;
    std::string_view text;
};

// The name is spelled from the code itself, so the two cannot drift apart.
#define HRESULT_MESSAGE(hr, text) (Message{hr, #hr, text})
// The array's length and element type are deduced from the entries, which is why the macro spells
// out Message for each one. Some texts are the same, as for E_NOT_SUFFICIENT_BUFFER and
// MF_E_BUFFERTOOSMALL; the name and code in the final message keep them apart. The order matters
// only if two entries share a code, when the first is used.
const std::array kMessages = {
    HRESULT_MESSAGE(S_OK, "The operation succeeded"),
    HRESULT_MESSAGE(S_FALSE, "The operation succeeded with a negative answer"),
    HRESULT_MESSAGE(E_FAIL, "Unspecified failure"),
    HRESULT_MESSAGE(E_NOTIMPL, "The operation is not implemented"),
    HRESULT_MESSAGE(E_NOINTERFACE, "The interface is not supported"),
    HRESULT_MESSAGE(E_POINTER, "A required pointer is null"),
    HRESULT_MESSAGE(E_ABORT, "The operation was aborted"),
    HRESULT_MESSAGE(E_UNEXPECTED, "Unexpected failure"),
    HRESULT_MESSAGE(E_ACCESSDENIED, "Access is denied"),
    HRESULT_MESSAGE(E_HANDLE, "The handle is invalid"),
    HRESULT_MESSAGE(E_OUTOFMEMORY, "Not enough memory"),
    HRESULT_MESSAGE(E_INVALIDARG, "An argument is invalid"),
    HRESULT_MESSAGE(E_NOT_SUFFICIENT_BUFFER, "The buffer is too small"),
    HRESULT_MESSAGE(CLASS_E_NOAGGREGATION, "The class cannot be aggregated"),
    HRESULT_MESSAGE(CLASS_E_CLASSNOTAVAILABLE, "The class factory cannot supply the class"),
    HRESULT_MESSAGE(REGDB_E_CLASSNOTREG, "The class is not registered"),
    HRESULT_MESSAGE(CO_E_NOTINITIALIZED, "COM has not been initialised"),
    HRESULT_MESSAGE(MF_E_PLATFORM_NOT_INITIALIZED, "Media Foundation has not been started"),
    HRESULT_MESSAGE(MF_E_BUFFERTOOSMALL, "The buffer is too small"),
    HRESULT_MESSAGE(MF_E_INVALIDREQUEST, "The request is invalid in this state"),
    HRESULT_MESSAGE(MF_E_INVALIDSTREAMNUMBER, "The stream number is invalid"),
    HRESULT_MESSAGE(MF_E_INVALIDMEDIATYPE, "The media type is not supported"),
    HRESULT_MESSAGE(MF_E_NOTACCEPTING, "The transform is not accepting more input"),
    HRESULT_MESSAGE(MF_E_NOT_INITIALIZED, "The object is not initialised"),
    HRESULT_MESSAGE(MF_E_UNSUPPORTED_REPRESENTATION, "The representation is not supported"),
    HRESULT_MESSAGE(MF_E_NO_MORE_TYPES, "There are no more media types"),
    HRESULT_MESSAGE(MF_E_UNSUPPORTED_SERVICE, "The service is not supported"),
    HRESULT_MESSAGE(MF_E_UNEXPECTED, "An unexpected Media Foundation failure"),
    HRESULT_MESSAGE(MF_E_INVALIDNAME, "The name is invalid"),
    HRESULT_MESSAGE(MF_E_INVALIDTYPE, "The value has the wrong type"),
    HRESULT_MESSAGE(MF_E_INVALID_FILE_FORMAT, "The file format is invalid"),
    HRESULT_MESSAGE(MF_E_INVALIDINDEX, "The index is invalid"),
    HRESULT_MESSAGE(MF_E_INVALID_TIMESTAMP, "The time stamp is invalid"),
    HRESULT_MESSAGE(MF_E_NO_SAMPLE_TIMESTAMP, "The sample has no time stamp"),
    HRESULT_MESSAGE(MF_E_NO_SAMPLE_DURATION, "The sample has no duration"),
    HRESULT_MESSAGE(MF_E_INVALID_STREAM_DATA, "The stream data is invalid"),
    HRESULT_MESSAGE(MF_E_BAD_STARTUP_VERSION, "The Media Foundation start-up version is wrong"),
    HRESULT_MESSAGE(MF_E_ATTRIBUTENOTFOUND, "The attribute is not set"),
    HRESULT_MESSAGE(MF_E_SHUTDOWN, "The object has been shut down"),
    HRESULT_MESSAGE(MF_E_TRANSFORM_TYPE_NOT_SET, "A media type of the transform has not been set"),
    HRESULT_MESSAGE(MF_E_TRANSFORM_STREAM_CHANGE, "The transform's output format has changed"),
    HRESULT_MESSAGE(MF_E_TRANSFORM_INPUT_REMAINING, "The transform still holds input"),
    HRESULT_MESSAGE(MF_E_TRANSFORM_NEED_MORE_INPUT,
                    "The transform needs more input to produce output"),
    HRESULT_MESSAGE(MF_E_UNSUPPORTED_D3D_TYPE, "The Direct3D surface type is not supported"),
};
#undef HRESULT_MESSAGE

// The result has a fixed 10 characters, so 16 bytes leave room to spare. The unsigned cast makes a
// negative failure code print as its bit pattern, E_FAIL for example as 0x80004005.
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(hr)));
    return text;
}

}  // namespace

std::string GetHResultMessage(long hr) {
    // A value given as an unsigned 32-bit pattern in a 64-bit long means the same HRESULT.
    const auto value = static_cast<HRESULT>(static_cast<uint32_t>(hr));
    // E_FAIL gives "Unspecified failure (E_FAIL, 0x80004005)". The views are made into strings
    // first because the joining with + needs std::string operands.
    for (const Message& message : kMessages) {
        if (message.hr == value) {
            return std::string(message.text) + " (" + std::string(message.name) + ", " +
                   Hex(value) + ")";
        }
    }
    // SUCCEEDED tests the sign, so it has to see the narrowed value: 0x80004005 held in a 64-bit
    // long is positive and would pass for success. An unlisted code 2 gives "Unknown success code
    // (0x00000002)".
    return std::string(SUCCEEDED(value) ? "Unknown success code" : "Unknown error") + " (" +
           Hex(value) + ")";
}

}  // namespace Quorlen::Proc::MediaFoundation
