// The bytes a platform sample holds, for tests that look at what went into a transform.
#pragma once

#include <vector>

#include "Platform/MediaFoundation.h"

namespace Quorlen::Test {

// The current bytes of the sample's contiguous buffer; a failed call is a test failure (and
// gives what was read so far).
std::vector<BYTE> SampleBytes(IMFSample* sample);

}  // namespace Quorlen::Test
