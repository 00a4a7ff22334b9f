#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "MFWrapper/MFException.h"
#include "Platform/MediaFoundation.h"

namespace Quorlen::Proc::MediaFoundation {

namespace {

struct Message {
    HRESULT hr;
    std::string_view name;
    std::string_view text;
};

const std::array kMessages = {
    Message{S_OK, "S_OK", "The operation succeeded"},
    Message{S_FALSE, "S_FALSE", "The operation succeeded with a negative answer"},
    Message{E_FAIL, "E_FAIL", "Unspecified failure"},
    Message{E_NOTIMPL, "E_NOTIMPL", "The operation is not implemented"},
    Message{E_NOINTERFACE, "E_NOINTERFACE", "The interface is not supported"},
    Message{E_POINTER, "E_POINTER", "A required pointer is null"},
    Message{E_ABORT, "E_ABORT", "The operation was aborted"},
    Message{E_UNEXPECTED, "E_UNEXPECTED", "Unexpected failure"},
    Message{E_ACCESSDENIED, "E_ACCESSDENIED", "Access is denied"},
    Message{E_HANDLE, "E_HANDLE", "The handle is invalid"},
    Message{E_OUTOFMEMORY, "E_OUTOFMEMORY", "Not enough memory"},
    Message{E_INVALIDARG, "E_INVALIDARG", "An argument is invalid"},
    Message{E_NOT_SUFFICIENT_BUFFER, "E_NOT_SUFFICIENT_BUFFER", "The buffer is too small"},
    Message{CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", "The class cannot be aggregated"},
    Message{CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE",
            "The class factory cannot supply the class"},
    Message{REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "The class is not registered"},
    Message{CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED", "COM has not been initialised"},
    Message{MF_E_PLATFORM_NOT_INITIALIZED, "MF_E_PLATFORM_NOT_INITIALIZED",
            "Media Foundation has not been started"},
    Message{MF_E_BUFFERTOOSMALL, "MF_E_BUFFERTOOSMALL", "The buffer is too small"},
    Message{MF_E_INVALIDREQUEST, "MF_E_INVALIDREQUEST", "The request is invalid in this state"},
    Message{MF_E_INVALIDSTREAMNUMBER, "MF_E_INVALIDSTREAMNUMBER", "The stream number is invalid"},
    Message{MF_E_INVALIDMEDIATYPE, "MF_E_INVALIDMEDIATYPE", "The media type is not supported"},
    Message{MF_E_NOTACCEPTING, "MF_E_NOTACCEPTING", "The transform is not accepting more input"},
    Message{MF_E_NOT_INITIALIZED, "MF_E_NOT_INITIALIZED", "The object is not initialised"},
    Message{MF_E_UNSUPPORTED_REPRESENTATION, "MF_E_UNSUPPORTED_REPRESENTATION",
            "The representation is not supported"},
    Message{MF_E_NO_MORE_TYPES, "MF_E_NO_MORE_TYPES", "There are no more media types"},
    Message{MF_E_UNSUPPORTED_SERVICE, "MF_E_UNSUPPORTED_SERVICE", "The service is not supported"},
    Message{MF_E_UNEXPECTED, "MF_E_UNEXPECTED", "An unexpected Media Foundation failure"},
    Message{MF_E_INVALIDNAME, "MF_E_INVALIDNAME", "The name is invalid"},
    Message{MF_E_INVALIDTYPE, "MF_E_INVALIDTYPE", "The value has the wrong type"},
    Message{MF_E_INVALID_FILE_FORMAT, "MF_E_INVALID_FILE_FORMAT", "The file format is invalid"},
    Message{MF_E_INVALIDINDEX, "MF_E_INVALIDINDEX", "The index is invalid"},
    Message{MF_E_INVALID_TIMESTAMP, "MF_E_INVALID_TIMESTAMP", "The time stamp is invalid"},
    Message{MF_E_NO_SAMPLE_TIMESTAMP, "MF_E_NO_SAMPLE_TIMESTAMP", "The sample has no time stamp"},
    Message{MF_E_NO_SAMPLE_DURATION, "MF_E_NO_SAMPLE_DURATION", "The sample has no duration"},
    Message{MF_E_INVALID_STREAM_DATA, "MF_E_INVALID_STREAM_DATA", "The stream data is invalid"},
    Message{MF_E_BAD_STARTUP_VERSION, "MF_E_BAD_STARTUP_VERSION",
            "The Media Foundation start-up version is wrong"},
    Message{MF_E_ATTRIBUTENOTFOUND, "MF_E_ATTRIBUTENOTFOUND", "The attribute is not set"},
    Message{MF_E_SHUTDOWN, "MF_E_SHUTDOWN", "The object has been shut down"},
    Message{MF_E_TRANSFORM_TYPE_NOT_SET, "MF_E_TRANSFORM_TYPE_NOT_SET",
            "A media type of the transform has not been set"},
    Message{MF_E_TRANSFORM_STREAM_CHANGE, "MF_E_TRANSFORM_STREAM_CHANGE",
            "The transform's output format has changed"},
    Message{MF_E_TRANSFORM_INPUT_REMAINING, "MF_E_TRANSFORM_INPUT_REMAINING",
            "The transform still holds input"},
    Message{MF_E_TRANSFORM_NEED_MORE_INPUT, "MF_E_TRANSFORM_NEED_MORE_INPUT",
            "The transform needs more input to produce output"},
    Message{MF_E_UNSUPPORTED_D3D_TYPE, "MF_E_UNSUPPORTED_D3D_TYPE",
            "The Direct3D surface type is not supported"},
};

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(hr)));
    return text;
}

}  // namespace

std::string GetHResultMessage(long hr) {
    // A value given as an unsigned 32-bit pattern in a 64-bit long means the same HRESULT.
    const auto value = static_cast<HRESULT>(static_cast<uint32_t>(hr));
    for (const Message& message : kMessages) {
        if (message.hr == value) {
            return std::string(message.text) + " (" + std::string(message.name) + ", " +
                   Hex(value) + ")";
        }
    }
    return std::string(SUCCEEDED(value) ? "Unknown success code" : "Unknown error") + " (" +
           Hex(value) + ")";
}

}  // namespace Quorlen::Proc::MediaFoundation
