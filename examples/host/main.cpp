// A host program that embeds the decoder plug-in: it loads the plug-in with the host's loader,
// registers its creators into a registry with a white list option, opens one stream of a media
// file with the host's file source, builds the decoding stream with the creator for its codec,
// seeks, reads to the end and prints what it got:
//   example_host FILE [SECONDS [PLUGIN]]
// The first video stream is decoded, else the first audio stream. Times are microseconds on the
// file's time line. Errors end with one line on standard error and exit code 1.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/Core/CoreManagerOptions.h"
#include "Quorlen/Proc/IData.h"
#include "Quorlen/Proc/IDecoderCreator.h"
#include "Quorlen/Proc/IEffectFactory.h"
#include "Quorlen/Proc/IStream.h"
#include "Quorlen/Proc/IStreamRaw.h"
#include "Quorlen/Proc/ImplNames.h"
#include "Quorlen/Proc/PluginLoader.h"
#include "Quorlen/Proc/PluginRegistry.h"
#include "Quorlen/Proc/StreamRawFile.h"
#include "Quorlen/Version.h"

namespace {

using namespace Quorlen;

constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

Proc::MediaType ChooseStreamType(const std::string& path) {
    bool hasAudio = false;
    for (const Proc::StreamRawFileEntry& entry : Proc::StreamRawFile::ListStreams(path)) {
        if (entry.type == Proc::MediaType::Video) {
            return Proc::MediaType::Video;
        }
        hasAudio = hasAudio || entry.type == Proc::MediaType::Audio;
    }
    if (!hasAudio) {
        throw std::runtime_error(path + ": no audio or video stream");
    }
    return Proc::MediaType::Audio;
}

// Everything made from the plug-in's code (creators, streams, data, the plug-in's exceptions)
// lives within this call; the loader that keeps the code loaded is the caller's.
void Decode(Proc::PluginLoader& loader, const std::string& path, double seekSeconds) {
    // Declared first, so destroyed last: the registry holds the creators.
    Proc::PluginRegistry registry;

    const Proc::MediaType type = ChooseStreamType(path);
    const boost::intrusive_ptr<Proc::IStreamRaw> raw = Proc::StreamRawFile::Create(path, type, 0);
    const boost::intrusive_ptr<Conf::IFormatCodec> format = raw->GetFormatCodec();
    if (!format || !format->ExistsCodecID()) {
        throw std::runtime_error(path + ": the stream has no known codec");
    }
    const std::string codecId = format->GetCodecID();

    // Options are read by Registrator: register only the decoder this file needs.
    registry.SetStringListOption(
        Core::CoreManagerOptions::WhiteListCodecOption(
            Core::CoreManagerOptions::CoderType(Core::CoreManagerOptions::CoderType::DECODER),
            Proc::ImplNames::MEDIA_FOUNDATION),
        {codecId});
    loader.Register(registry);

    const boost::intrusive_ptr<Proc::IDecoderCreator> creator =
        registry.FindDecoderCreator(codecId, "");
    if (!creator) {
        throw std::runtime_error("the plug-in registered no decoder for '" + codecId + "'");
    }
    const boost::intrusive_ptr<Proc::IStream> stream =
        creator->Create(raw, Proc::CreateEffectFactory("example_host"));
    if (!stream) {
        throw std::runtime_error("the decoder for '" + codecId + "' declined the stream");
    }
    stream->Initialize();
    std::cout << "stream: " << Proc::ToString(type) << ' ' << codecId << '\n';

    const auto target = static_cast<int64_t>(std::llround(seekSeconds * 1e6));
    stream->Seek(target, stream);
    const bool landed = stream->CheckSeek();
    std::cout << "seek: target=" << target << " landed=" << (landed ? "true" : "false") << '\n';

    uint64_t items = 0;
    int64_t first = kNoTime;
    int64_t end = kNoTime;
    while (const boost::intrusive_ptr<Proc::IData> item = stream->ReadBase()) {
        ++items;
        if (item->GetTime() == kNoTime || item->GetDuration() == kNoTime) {
            continue;
        }
        if (first == kNoTime) {
            first = item->GetTime();
        }
        end = std::max(end, item->GetTime() + item->GetDuration());
    }
    std::cout << "decoded: " << items << " items, first=" << first << " end=" << end << '\n';
}

double ParseSeconds(const std::string& text) {
    size_t used = 0;
    double seconds = -1;
    try {
        seconds = std::stod(text, &used);
    } catch (const std::exception&) {
    }
    if (used != text.size() || !std::isfinite(seconds) || seconds < 0 || seconds > 9.0e12) {
        throw std::runtime_error("SECONDS must be a number of seconds from 0 on, not '" + text +
                                 "'");
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::cerr << "usage: example_host FILE [SECONDS [PLUGIN]]  (Quorlen " QUORLEN_VERSION ")\n";
        return 2;
    }
    const std::string path = argv[1];
    const std::string plugin = argc > 3 ? argv[3] : QUORLEN_EXAMPLE_PLUGIN;
    try {
        const double seekSeconds = argc > 2 ? ParseSeconds(argv[2]) : 0.0;
        Proc::PluginLoader loader(plugin);
        // An exception thrown by the plug-in has its code in the plug-in: take its text while the
        // library is still loaded.
        std::string error;
        try {
            Decode(loader, path, seekSeconds);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!error.empty()) {
            std::cerr << "example_host: " << error.substr(0, error.find('\n')) << '\n';
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "example_host: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
