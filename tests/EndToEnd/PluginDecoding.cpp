/*
 * Turns a media file into recorded items that tests can compare with a reference decoder.
 * OpenDecodingStream wraps the file's raw stream in a decoder made by the one shared plug-in
 * session, and ReadAll drains that decoder into per-item records, joined PCM and a timeline. Read
 * position stays in the stream, so successive ReadAll calls on it carry on from each other.
 */
#include "PluginDecoding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/Proc/IDataAudio.h"
#include "Quorlen/Proc/IDataVideo.h"
#include "Quorlen/Proc/IEffectFactory.h"
#include "Quorlen/Proc/StreamRawFile.h"
#include "qdecode/MediaBytes.h"
#include "qdecode/Writers.h"

namespace Quorlen::Tests {

// The process id keeps parallel runs apart; within one process the same name gives the same path
// again.
std::string ScratchPath(const std::string& name) {
    return testing::TempDir() + "quorlen_e2e_" + std::to_string(getpid()) + "_" + name;
}

// Loaded on the first call; if construction throws, the next call tries again.
Tools::PluginSession& Plugin() {
    static Tools::PluginSession session(QUORLEN_PLUGIN_PATH, {});
    return session;
}

boost::intrusive_ptr<Proc::IStream> OpenDecodingStream(const std::string& path,
                                                       Proc::MediaType type, int index) {
    const boost::intrusive_ptr<Proc::IStreamRaw> raw =
        Proc::StreamRawFile::Create(path, type, index);
    const auto creator = Plugin().FindCreator(raw->GetFormatCodec()->GetCodecID());
    boost::intrusive_ptr<Proc::IStream> stream =
        creator->Create(raw, Proc::CreateEffectFactory("endtoend"));
    // A null stream goes back to the caller as it is, without Initialize.
    if (stream) {
        stream->Initialize();
    }
    return stream;
}

Decoded ReadAll(const boost::intrusive_ptr<Proc::IStream>& stream, std::optional<int64_t> seekTo,
                std::optional<size_t> maxItems) {
    Decoded decoded;
    if (seekTo) {
        stream->Seek(*seekTo, stream);
        decoded.checkSeek = stream->CheckSeek();
    }
    std::vector<uint8_t> bytes;
    // The limit is tested before reading, so with maxItems 1 the second item stays unread for the
    // next call. Fillers count too.
    while (!maxItems || decoded.items.size() < *maxItems) {
        const boost::intrusive_ptr<Proc::IData> data = stream->ReadBase();
        if (!data) {
            break;
        }
        DecodedItem item;
        item.time = data->GetTime();
        item.duration = data->GetDuration();
        if (const auto* frame = dynamic_cast<const Proc::IDataVideo*>(data.get())) {
            item.width = frame->GetWidth();
            item.height = frame->GetHeight();
            item.pixelFormat = frame->GetPixelFormat();
            item.fieldMode = frame->GetFieldMode();
            item.repeatCount = frame->GetRepeatCount();
            item.filler = frame->IsFiller();
            // The picture is appended, so without clearing, the md5 would also cover earlier
            // pictures.
            bytes.clear();
            Tools::AppendPlanarPicture(*frame, bytes);
            item.md5 = Tools::Md5Hex(bytes);
        } else if (const auto* block = dynamic_cast<const Proc::IDataAudio*>(data.get())) {
            item.sampleRate = block->GetSampleRate();
            item.channels = block->GetChannelCount();
            item.sampleFormat = Tools::PackedSampleFormat(block->GetSampleFormat());
            item.samples = block->GetSampleCount();
            item.filler = block->IsFiller();
            Tools::AppendInterleavedSamples(*block, decoded.pcm);
        }
        decoded.timeline.Add(item.time, item.duration, item.filler);
        // Moving comes last because it empties the item the timeline reads.
        decoded.items.push_back(std::move(item));
    }
    return decoded;
}

}  // namespace Quorlen::Tests
