// The owning pointers the host's data and streams keep (Quorlen/FFmpeg/Objects.h), and FFmpeg's
// text for an error code; shared by the files of this folder only.
#pragma once

#include <string>

extern "C" {
#include <libavutil/error.h>
}

#include "Quorlen/FFmpeg/Objects.h"

namespace Quorlen::Proc::Detail {

inline std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof(text));
    return text;
}

}  // namespace Quorlen::Proc::Detail
