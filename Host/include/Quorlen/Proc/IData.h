// What every host data object (packet, audio block, video frame) answers: its place on the
// media time line, in microseconds. INT64_MIN (NO_TIME) means that there is no value.
#pragma once

#include <cstdint>
#include <limits>

#include "Quorlen/RefCount.h"

namespace Quorlen::Proc {

inline constexpr int64_t NO_TIME = std::numeric_limits<int64_t>::min();

class IData : public virtual IRefCountable {
  public:
    virtual int64_t GetDuration() const = 0;         // slot 4
    virtual void SetDuration(int64_t duration) = 0;  // slot 5
    virtual int64_t GetTime() const = 0;             // slot 6
    virtual void SetTime(int64_t time) = 0;          // slot 7
};

}  // namespace Quorlen::Proc
