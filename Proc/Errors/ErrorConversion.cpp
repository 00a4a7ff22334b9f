/*
 * Rethrows the exception in flight to find its type, then throws a DecoderException whose text
 * comes from the error information attached to the old one. The ConvertedDescription overloads
 * build that text, and only the Media Foundation one adds an HRESULT message.
 */
#include "Proc/Errors/ErrorConversion.h"

#include <boost/exception/get_error_info.hpp>

namespace Quorlen::Proc {

namespace {

// E_FAIL, the result of a failure that names none.
constexpr long kGeneralFailure = static_cast<long>(static_cast<int32_t>(0x80004005u));

}  // namespace

std::string ConvertedDescription(const MediaFoundation::MFException& error) {
    const long* hr = boost::get_error_info<MediaFoundation::TagHResult>(error);
    std::string message = MediaFoundation::GetHResultMessage(hr ? *hr : kGeneralFailure);
    const std::string* description = boost::get_error_info<TagDescription>(error);
    if (description == nullptr || description->empty()) {
        return message;
    }
    return *description + ": " + message;
}

std::string ConvertedDescription(const Quorlen::Exception& error) {
    const std::string* description = boost::get_error_info<TagDescription>(error);
    if (description == nullptr || description->empty()) {
        return "Unknown error";
    }
    return *description;
}

void RethrowAsDecoderException(const boost::source_location& location,
                               TranscodingErrorCode transcodingErrorCode) {
    try {
        // Needs an exception being handled, as a bare throw without one calls std::terminate.
        // Types that no handler below matches leave here unchanged.
        throw;
    } catch (const MediaFoundation::MFException& error) {
        const TranscodingErrors* code = boost::get_error_info<TagTranscodingErrorCode>(error);
        // With Drop, or with no code attached, control goes on to the throw without a code.
        if (transcodingErrorCode == TranscodingErrorCode::Copy && code != nullptr) {
            ThrowWithInfo<DecoderException>(location, ConvertedDescription(error),
                                            TagTranscodingErrorCode(*code));
        }
        ThrowWithInfo<DecoderException>(location, ConvertedDescription(error));
    } catch (const Quorlen::Exception& error) {
        ThrowWithInfo<DecoderException>(location, ConvertedDescription(error));
    }
}

}  // namespace Quorlen::Proc
