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
