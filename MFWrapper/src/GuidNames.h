// Names of the GUIDs that the wrapper prints (attribute keys and GUID values of media types,
// samples and transforms), for logs and error texts. The wrapper owns the table: the SDK has no
// such list, and the stand-in's is not there on Windows.
#pragma once

#include <string>

#include "Platform/MediaFoundation.h"

namespace Quorlen::Proc::MediaFoundation::Detail {

// The SDK's name of the GUID ("MF_MT_SUBTYPE", "MFVideoFormat_H264"); empty when the table has
// none.
std::string GuidName(const GUID& guid);

// Registry form, upper case: "{BF94C121-5B05-4E6F-8000-BA598961414D}".
std::string GuidRegistryForm(const GUID& guid);

}  // namespace Quorlen::Proc::MediaFoundation::Detail
