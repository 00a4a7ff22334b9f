// Chooses the time of each decoded video frame. The video decoder pushes every packet's times
// as the packet goes into the transform and asks for a corrected time as each frame comes out:
// the frame's own presentation time unless presentation times have been out of order more often
// than decoding times, and the queued decoding times as they are for streams whose first key
// packet carries a decoding time but no presentation time.
//
// Push and Correct are called on the decoding thread only; the queue and the last popped time
// are guarded by a mutex so that Pop and Reset stay consistent with them.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "Quorlen/Proc/IData.h"

namespace Quorlen::Proc::Codec::MediaFoundation {

class TimestampCorrector {
  public:
    TimestampCorrector() = default;
    TimestampCorrector(const TimestampCorrector&) = delete;
    TimestampCorrector& operator=(const TimestampCorrector&) = delete;

    // Records the decoding time of a packet given to the transform (NO_TIME included) and
    // returns its presentation time unchanged, which becomes the input sample's time.
    int64_t Push(int64_t pts, int64_t dts, bool isKey);
    // The oldest queued decoding time; with none queued, the last returned time plus one frame
    // period, or NO_TIME when either is unknown.
    int64_t Pop();
    // The time for a frame with presentation time pts. Field modes 1 and 2 (two fields) consume
    // two queued decoding times: the first (1) or the second (2) is the frame's.
    int64_t Correct(int64_t pts, int fieldMode);
    // Forgets the queue, the counters and the key-packet state; the frame period and the last
    // returned time are kept, so extra frames after a seek still get times.
    void Reset();
    // One frame period in microseconds, NO_TIME when the frame rate gives none.
    void SetFrameDuration(int64_t duration);

  private:
    std::deque<int64_t> m_decodeTimes;
    bool m_useDecodeTimes = false;
    bool m_waitKeyFrame = true;
    uint64_t m_faultyDecodeTimes = 0;
    int64_t m_lastDecodeTime = 0;
    uint64_t m_faultyPresentationTimes = 0;
    int64_t m_lastPresentationTime = 0;
    // Guards m_decodeTimes, m_lastTime and m_frameDuration.
    std::mutex m_mutex;
    int64_t m_lastTime = NO_TIME;
    int64_t m_frameDuration = NO_TIME;
};

}  // namespace Quorlen::Proc::Codec::MediaFoundation
