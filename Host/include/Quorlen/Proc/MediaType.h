// The kind of an elementary stream, as the host and every component name it.
#pragma once

namespace Quorlen::Proc {

// Kind of an elementary stream.
enum class MediaType : int {
    Unknown = 0,
    Video = 1,
    Audio = 2,
    Subtitle = 3,
};

const char* ToString(MediaType type);

}  // namespace Quorlen::Proc
