// The yardstick of the end-to-end tests: one elementary stream of a file decoded with libavformat
// and libavcodec directly, with no part of this project in between. Pictures are hashed in their
// planar layout and audio is kept as interleaved PCM, the same forms qdecode writes, so the two
// can be compared item by item and byte for byte. Times are on the file's time line, as the host's
// file source gives them: the container's clock less the container's start time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quorlen::Tests {

struct ReferencePicture {
    int64_t time = 0;  // microseconds, the frame's best-effort time stamp on the file's time line
    int width = 0;
    int height = 0;
    int pixelFormat = -1;  // AVPixelFormat as libavcodec gives it
    std::string md5;       // of the planar rows without padding
    int fieldMode = 0;     // 0 progressive, 1 top field first, 2 bottom field first
    int repeatCount = 0;   // the frame's repeat_pict
};

struct ReferenceAudio {
    int sampleRate = 0;
    int channels = 0;
    int sampleFormat = -1;            // the packed format the PCM below is in
    std::vector<int64_t> blockTimes;  // microseconds on the file's time line, one per frame
    std::vector<int> blockSamples;
    std::vector<uint8_t> pcm;  // every frame's samples, interleaved, in decoding order
};

// The index-th video stream of path, every picture in presentation order. Throws
// std::runtime_error when the file or stream cannot be decoded.
std::vector<ReferencePicture> DecodeReferenceVideo(const std::string& path, int index = 0);

// The index-th audio stream of path converted (by packing only, no resampling) to the packed
// form of outputFormat; -1 keeps the decoder's own format.
ReferenceAudio DecodeReferenceAudio(const std::string& path, int index = 0, int outputFormat = -1);

}  // namespace Quorlen::Tests
