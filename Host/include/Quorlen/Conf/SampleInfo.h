// What a block of audio samples is made of. A plain record: audio blocks and audio format
// descriptions report it, DataAudioFF::CreateBySampleCount takes it.
#pragma once

#include <cstdint>

namespace Quorlen::Conf {

struct SampleInfo {
    int32_t sampleRate = 0;      // Hz; 0 when unknown
    int32_t sampleFormat = -1;   // FFmpeg AVSampleFormat number; -1 none
    uint64_t channelLayout = 0;  // FFmpeg channel mask (AV_CH_*); 0 none
    int32_t channelCount = 0;

    friend bool operator==(const SampleInfo&, const SampleInfo&) = default;
};

}  // namespace Quorlen::Conf
