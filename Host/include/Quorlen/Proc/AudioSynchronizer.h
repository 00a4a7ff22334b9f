// Keeps decoded audio on a continuous time line. The audio decoders ask it about every packet
// before decoding it, giving their running sample clock (AudioTime) and the packet's time; it
// tells them to drop packets that would overlap audio already handed out, and asks them,
// through the callback given at construction, for silence where packets leave a hole.
//
// Packet times are compared with the clock through a reference: the first packet seen while the
// clock runs (after construction, or after the decoder cleared m_hasReference at a seek) fixes
// the offset between the packets' time line and the clock's, so a seek that lands before its
// target, or a decoder that starts its clock elsewhere, is not taken for a hole. Against that
// offset a packet is
//   - dropped (DROP) when it starts more than DROP_TOLERANCE_US before the clock;
//   - preceded by silence (FILLED) when it starts more than FILL_TOLERANCE_US after the clock:
//     the callback is asked for the whole hole, in pieces of at most MAX_SILENCE_PER_CALL_US;
//   - a discontinuity (RESYNC) when it is more than MAX_GAP_US away from the clock in either
//     direction, or when filling its hole would make the silence inserted since the reference
//     exceed the real audio by more than MAX_GAP_US: nothing is dropped or inserted, the
//     reference moves to this packet. A hostile time jump (hours) thus never allocates silence,
//     and silence can never outgrow the audio that is really there.
// Packets without a time, and packets seen before the clock runs, are processed as they are.
//
// Not thread safe; the callback is called only from within Process, on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>

#include "Quorlen/Proc/AudioTime.h"

namespace Quorlen::Proc {

class AudioSynchronizer {
  public:
    enum ProcessResult : int {
        PROCESS = 0,  // decode the packet
        DROP = 1,     // do not decode the packet: it starts too early
        FILLED = 2,   // silence was asked for before the packet; decode it
        RESYNC = 3,   // time jump: the reference moved to this packet; decode it
    };

    // Largest lead of the clock over a packet's start that is still decoded.
    static constexpr int64_t DROP_TOLERANCE_US = 50'000;
    // Largest hole before a packet that is not filled. Above two AAC or MP3 frames, so a
    // decoder's one-frame delay and container time stamp rounding are not taken for holes.
    static constexpr int64_t FILL_TOLERANCE_US = 50'000;
    // Most silence that one callback asks for.
    static constexpr int64_t MAX_SILENCE_PER_CALL_US = 1'000'000;
    // Largest deviation that is dropped or filled rather than taken as a discontinuity, and the
    // most by which inserted silence may exceed real audio since the reference.
    static constexpr int64_t MAX_GAP_US = 10'000'000;

    // `insertSilence` receives durations in microseconds (each above 0 and at most
    // MAX_SILENCE_PER_CALL_US) and is expected to advance the clock by them.
    explicit AudioSynchronizer(std::function<void(int64_t)> insertSilence);

    // Judges a packet starting at `packetTime` (microseconds, NO_TIME for none) against `clock`.
    ProcessResult Process(const AudioTime& clock, int64_t packetTime);

    // Whether the offset between packet times and the clock is known. The first data member: the
    // audio decoder clears it directly at Flush, so that the next packet sets a new reference.
    bool m_hasReference = false;

  private:
    void Anchor(int64_t clockTime, int64_t packetTime);

    std::function<void(int64_t)> m_insertSilence;
    int64_t m_offset = 0;          // clock time minus packet time at the reference
    int64_t m_referenceClock = 0;  // the clock's time when the reference was set
    int64_t m_silence = 0;         // silence asked for since the reference
};

}  // namespace Quorlen::Proc
