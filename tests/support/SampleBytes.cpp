/*
 * Copies a Media Foundation sample's payload into a vector by way of one contiguous buffer.
 */
#include "SampleBytes.h"

#include <gtest/gtest.h>

namespace Quorlen::Test {

std::vector<BYTE> SampleBytes(IMFSample* sample) {
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->ConvertToContiguousBuffer(buffer.GetAddressOf()), S_OK);
    BYTE* data = nullptr;
    DWORD length = 0;
    if (!buffer || buffer->Lock(&data, nullptr, &length) != S_OK) {
        ADD_FAILURE() << "the sample's buffer cannot be read";
        return {};
    }
    // Copied before Unlock, because the pointer is only valid while the buffer is locked.
    std::vector<BYTE> bytes(data, data + length);
    buffer->Unlock();
    return bytes;
}

}  // namespace Quorlen::Test
