// Decoding through the built plug-in, as qdecode does it: the plug-in loaded from its file, its
// creator for the stream's codec found in the registry, the stream read to the end. What comes
// out is recorded in the forms qdecode writes (planar md5 per picture, interleaved PCM).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Proc/IStream.h"
#include "Quorlen/Proc/MediaType.h"
#include "qdecode/PluginSession.h"
#include "qdecode/Timeline.h"

namespace Quorlen::Tests {

inline std::string Fixture(const std::string& name) {
    return std::string(QUORLEN_FIXTURES_DIR) + "/media/" + name;
}

// A path for a scratch file of this process; tests run in parallel processes.
std::string ScratchPath(const std::string& name);

struct DecodedItem {
    int64_t time = 0;
    int64_t duration = 0;
    bool filler = false;  // the host's filler mark
    // Video.
    int width = 0;
    int height = 0;
    int pixelFormat = -1;
    int fieldMode = -1;  // 0 progressive, 1 top field first, 2 bottom field first
    int repeatCount = -1;
    std::string md5;  // planar form
    // Audio.
    int sampleRate = 0;
    int channels = 0;
    int sampleFormat = -1;  // packed
    int samples = 0;
};

struct Decoded {
    std::vector<DecodedItem> items;
    std::vector<uint8_t> pcm;  // every audio block interleaved, in order
    Tools::Timeline timeline;
    bool checkSeek = false;  // CheckSeek's answer when a seek was asked for
};

// The plug-in this test program was built with, loaded once for the whole program and released
// (registry first, then library) at exit.
Tools::PluginSession& Plugin();

// A decoding stream for the index-th stream of `type` in the fixture file, built by the
// plug-in's creator for its codec.
boost::intrusive_ptr<Proc::IStream> OpenDecodingStream(const std::string& path,
                                                       Proc::MediaType type, int index = 0);

// Reads the stream to its end (or maxItems), after Seek and CheckSeek when seekTo is given.
Decoded ReadAll(const boost::intrusive_ptr<Proc::IStream>& stream,
                std::optional<int64_t> seekTo = std::nullopt,
                std::optional<size_t> maxItems = std::nullopt);

}  // namespace Quorlen::Tests
