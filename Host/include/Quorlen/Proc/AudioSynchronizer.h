// Keeps decoded audio on a continuous time line. The audio decoders ask it about every packet
// before decoding it, giving their running sample clock (AudioTime) and the packet's time; it
// tells them to drop packets that would overlap audio already handed out, and asks them,
// through the callback given at construction, for silence where packets leave a hole.
//
// Packet times are compared with the clock through a reference: the first packet seen while the
// clock runs (after construction, or after the decoder cleared m_hasReference at a seek) fixes
// the offset between the packets' time line and the clock's, so that a decoder whose output lags
// its input is not taken for a hole. When more than one packet went in before the clock started,
// the distance is that lag and becomes the offset. Otherwise there is no lag to keep beyond
// rounding (a distance within the tolerances): a larger distance is a jump right after the
// clock started (a seek that landed just before a hole), the offset stays 0, since the clock
// starts at a decoded block's own time, and that packet is judged as any other. The offset stays
// until the next reference: the clock follows the packets' times for the whole stream. Against it
// a packet is
//   - dropped (DROP) when it starts more than DROP_TOLERANCE_US, and at most MAX_GAP_US, before
//     the clock: it would overlap audio already handed out;
//   - processed (PROCESS) when it lies within the tolerances; small holes are not filled one by
//     one but add up against the clock, so the clock never falls more than FILL_TOLERANCE_US
//     behind the packets however many small holes there are;
//   - preceded by silence (FILLED) when it starts more than FILL_TOLERANCE_US after the clock and
//     the time line's FillerBudget (TimeLine.h) allows the hole: the callback is asked for the
//     whole hole, in pieces of at most MAX_SILENCE_PER_CALL_US;
//   - a discontinuity (RESYNC) otherwise: a jump of more than MAX_GAP_US in either direction, or
//     a hole the budget refuses. Nothing is inserted; the caller restarts its clock at
//     ResyncTime(), the packet's time on the clock's time line, so audio after a jump is timed
//     by its packets as video is; the decoding stream then meets the jump as a hole in the
//     time line and applies the same rule to it.
// A hostile jump (hours) thus never allocates silence, and silence never outgrows the real
// audio by more than MAX_GAP_US.
// Packets without a time, and packets seen before the clock runs, are processed as they are.
//
// Not thread safe; the callback is called only from within Process, on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>

#include "Quorlen/Proc/AudioTime.h"
#include "Quorlen/Proc/TimeLine.h"

namespace Quorlen::Proc {

class AudioSynchronizer {
  public:
    enum ProcessResult : int {
        PROCESS = 0,  // decode the packet
        DROP = 1,     // do not decode the packet: it starts too early
        FILLED = 2,   // silence was asked for before the packet; decode it
        RESYNC = 3,   // time jump: restart the clock at ResyncTime(); decode the packet
    };

    // Largest lead of the clock over a packet's start that is still decoded.
    static constexpr int64_t DROP_TOLERANCE_US = 50'000;
    // Largest hole before a packet that is not filled. Above two AAC or MP3 frames, so a
    // decoder's one-frame delay and container time stamp rounding are not taken for holes.
    static constexpr int64_t FILL_TOLERANCE_US = 50'000;
    // Most silence that one callback asks for.
    static constexpr int64_t MAX_SILENCE_PER_CALL_US = 1'000'000;

    // `insertSilence` receives durations in microseconds (each above 0 and at most
    // MAX_SILENCE_PER_CALL_US) and is expected to advance the clock by them.
    explicit AudioSynchronizer(std::function<void(int64_t)> insertSilence);

    // Judges a packet starting at `packetTime` (microseconds, NO_TIME for none) against `clock`.
    ProcessResult Process(const AudioTime& clock, int64_t packetTime);

    // After Process answered RESYNC: the time the caller's clock must restart at (AudioTime::
    // Reset) before the packet is decoded. Later packets are judged against that restart.
    int64_t ResyncTime() const { return m_expectedClock; }

    // Whether the offset between packet times and the clock is known. The first data member: the
    // audio decoder clears it directly at Flush, so that the next packet sets a new reference.
    bool m_hasReference = false;

  private:
    // Process for all but the usual packet (out of line).
    [[gnu::noinline]] ProcessResult ProcessOtherwise(const AudioTime& clock, int64_t packetTime);
    // The first packet after the reference was cleared sets the offset between packet times and
    // the clock. Out of line, as Judge: neither is on the path of a continuous stream.
    [[gnu::cold, gnu::noinline]] void TakeReference(int64_t now, int64_t packetTime);
    // Process for a packet that lies outside the tolerances: a jump, audio to drop or a hole.
    [[gnu::cold, gnu::noinline]] ProcessResult Judge(const AudioTime& clock, int64_t packetTime,
                                                     int64_t packetOnClock, int64_t lead);

    std::function<void(int64_t)> m_insertSilence;
    int64_t m_offset = 0;  // clock time minus packet time at the reference
    // Packets seen since the reference was cleared while the clock did not run yet, up to 2.
    int m_packetsBeforeClock = 0;
    // The clock's time after the last Process (after its silence, or the restart a RESYNC asks
    // for): what the clock advanced since then is real audio for the budget.
    int64_t m_expectedClock = 0;
    FillerBudget m_budget;  // silence against real audio since the reference
};

}  // namespace Quorlen::Proc
