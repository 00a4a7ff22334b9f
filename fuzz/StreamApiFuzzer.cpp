// libFuzzer target over the stream API as a host calls it: a fixture's decoding stream, built by
// the plug-in's creation functions, driven by a sequence of calls the input chooses. The input:
//
//   byte 0  the fixture (index into kFixtures, modulo their count)
//   then    operations, one byte each: the low 3 bits choose Read, Seek, CheckSeek, GetPosition,
//           Reset, Stop or GetSeekPosition; Read takes up to 1 + (byte >> 3) items; Seek takes the
//           next 8 bytes (little-endian) as its 64-bit target, any value
//
// At most kMaxOperations run and at most kMaxItems items are read in all, the final drain
// included: an input costs a bounded time, and the fuzzer composes the sequences that matter
// (the fault found so far took three calls). A Quorlen::Exception is a clear error and an
// answer; a crash, a sanitizer report, a leaked COM object, a stream that gives items after Stop
// (before the next Seek), or any other exception is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzProcess.h"
#include "MFWrapper/DecoderTable.h"
#include "MFWrapper/MFStartuper.h"
#include "Platform/Extensions.h"
#include "Plugin/CreateStream.h"
#include "Quorlen/Exception.h"
#include "Quorlen/Proc/IData.h"
#include "Quorlen/Proc/IStreamAudio.h"
#include "Quorlen/Proc/IStreamVideo.h"
#include "Quorlen/Proc/StreamRawFile.h"

using namespace Quorlen;
namespace MF2FF = Quorlen::Proc::MediaFoundation::MF2FF;

namespace {

struct Fixture {
    const char* file;
    Proc::MediaType type;
};

// Several codecs and containers, audio and video, one with a time jump; small pictures and short
// streams (made by tests/fixtures/make-fixtures.sh), since opening and decoding are most of what
// an input costs.
const Fixture kFixtures[] = {
    {"tiny_h264.h264", Proc::MediaType::Video},     {"tiny_hevc.mkv", Proc::MediaType::Video},
    {"tiny_mpeg2_tff.mpg", Proc::MediaType::Video}, {"tiny_vp9.webm", Proc::MediaType::Video},
    {"tiny_aac.aac", Proc::MediaType::Audio},       {"tiny_mp3.mp3", Proc::MediaType::Audio},
    {"tiny_h264_aac.mp4", Proc::MediaType::Audio},  {"tiny_h264_aac.mp4", Proc::MediaType::Video},
    {"jump_20.ts", Proc::MediaType::Video},         {"tiny_opus.ogg", Proc::MediaType::Audio},
};
constexpr size_t kFixtureCount = sizeof(kFixtures) / sizeof(kFixtures[0]);
constexpr int kMaxOperations = 16;
constexpr int kMaxItems = 16;
constexpr int kMaxDrainItems = 4;

Proc::MediaFoundation::MFStartuper* g_startuper = nullptr;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Reads up to count items, within what is left of the budget; the number of items handed out.
int ReadItems(Proc::IStream& stream, int count, int& budget) {
    int got = 0;
    for (; got < count && budget > 0; ++got, --budget) {
        const boost::intrusive_ptr<Proc::IData> item = stream.ReadBase();
        if (!item) {
            break;
        }
        volatile int64_t sink = item->GetTime() + item->GetDuration();
        (void)sink;
    }
    return got;
}

void Run(const uint8_t* data, size_t size) {
    if (size < 1) {
        return;
    }
    const Fixture& fixture = kFixtures[data[0] % kFixtureCount];
    const std::string path = std::string(QUORLEN_FIXTURES_DIR) + "/media/" + fixture.file;
    boost::intrusive_ptr<Proc::IStream> stream;
    try {
        const auto raw = Proc::StreamRawFile::Create(path, fixture.type, 0);
        if (fixture.type == Proc::MediaType::Video) {
            stream = Plugin::CreateStreamVideo(raw, nullptr);
        } else {
            stream = Plugin::CreateStreamAudio(raw, nullptr);
        }
        Check(stream != nullptr);
        stream->Initialize();
    } catch (const Quorlen::Exception&) {
        return;  // libavcodec here lacks the decoder
    }
    size_t at = 1;
    bool stopped = false;
    int budget = kMaxItems;
    for (int op = 0; op < kMaxOperations && at < size; ++op) {
        const uint8_t code = data[at++];
        try {
            switch (code & 7) {
                case 0:
                case 7: {
                    const int got = ReadItems(*stream, 1 + (code >> 3), budget);
                    // A stopped stream gives nothing more.
                    Check(!stopped || got == 0);
                    break;
                }
                case 1: {
                    uint8_t bytes[8] = {};
                    const size_t n = size - at < 8 ? size - at : 8;
                    std::memcpy(bytes, data + at, n);
                    at += n;
                    uint64_t target = 0;
                    for (int i = 7; i >= 0; --i) {
                        target = (target << 8) | bytes[i];
                    }
                    stream->Seek(static_cast<int64_t>(target), stream);
                    stopped = false;
                    break;
                }
                case 2:
                    stream->CheckSeek();
                    break;
                case 3:
                    stream->GetPosition();
                    break;
                case 4:
                    stream->Reset();
                    stopped = false;
                    break;
                case 5:
                    stream->Stop();
                    stopped = true;
                    Check(stream->IsStopped());
                    break;
                case 6:
                    stream->GetSeekPosition();
                    break;
            }
        } catch (const Quorlen::Exception&) {
            // A clear error; the stream must still answer the next call.
        }
    }
    try {
        ReadItems(*stream, kMaxDrainItems, budget);
    } catch (const Quorlen::Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz::QuietSingleThreadedDecoding();
    MF2FF::RegisterDecoders({}, {});
    g_startuper = new Proc::MediaFoundation::MFStartuper();
    Check(g_startuper->Check());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const long objects = Platform::Testing::LiveComObjectCount();
    Run(data, size);
    Check(Platform::Testing::LiveComObjectCount() == objects);
    return 0;
}
