// The statistics clock's readings a decoder takes at the start and the end of each of its Decode
// calls, offered to the decoding stream that times the same calls: the stream adds the decoder's
// span instead of reading the clock around the call itself, so that an audio block costs two
// readings, not four (the stream's two around the call and the decoder's two around its step).
//
// A decoder offers them by deriving (publicly) from DecodeCallClock and setting both readings in
// every Decode call, the end also when the call throws; the stream looks for the base once, when
// it takes the decoder over, and reads the clock itself around a decoder without it.
#pragma once

#include "Quorlen/Core/TickClock.h"

namespace Quorlen::Proc::Codec {

class DecodeCallClock {
  public:
    // From the reading at the start of the last Decode call to the one at its end; an empty
    // span before the first call.
    Core::TickSpan LastDecodeCall() const { return m_callEnd - m_callStart; }

  protected:
    DecodeCallClock() = default;
    DecodeCallClock(const DecodeCallClock&) = delete;
    DecodeCallClock& operator=(const DecodeCallClock&) = delete;
    ~DecodeCallClock() = default;

    Core::TickPoint m_callStart;
    Core::TickPoint m_callEnd;
};

}  // namespace Quorlen::Proc::Codec
