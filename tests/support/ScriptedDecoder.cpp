/*
 * Both decoders pass their calls to a ScriptedQueue, which records them in the shared
 * DecoderScript and keeps the pending items. A decoding step yields at most one ItemSpec, which
 * MakeAudioItem or MakeVideoItem turns into a real data object. Flush and ReleaseInternalData
 * empty the queue first and then run the base class's own version.
 */
#include "ScriptedDecoder.h"

#include <stdexcept>

#include "Quorlen/Proc/DataAudioFF.h"
#include "Quorlen/Proc/DataVideoFF.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace Quorlen::Test {

namespace {

std::string TimeText(int64_t time) {
    return time == Proc::NO_TIME ? "none" : std::to_string(time);
}

std::string CallText(const std::string& name,
                     const boost::intrusive_ptr<Proc::IDataPacket>& packet) {
    return name + "(" + (packet ? TimeText(packet->GetTime()) : std::string("-")) + ")";
}

}  // namespace

// Queues what the packet yields, then hands out at most one item. With a delay of 1 and packets at
// 0 and 40, the first call returns nothing (one item queued, not more than 1), the second returns
// 0, an empty packet then returns 40 and another empty one nothing.
std::optional<ItemSpec> ScriptedQueue::Step(const std::string& name,
                                            const boost::intrusive_ptr<Proc::IDataPacket>& packet) {
    DecoderScript& script = *m_script;
    script.calls.push_back(CallText(name, packet));
    // Counted before the failure check, so the failing step has its number and its recorded call,
    // and the step after it goes on normally. The packet of a failing step queues nothing.
    const size_t step = script.steps++;
    if (script.failStepAt && *script.failStepAt == step) {
        throw std::runtime_error("ScriptedDecoder: scripted decoding failure");
    }
    if (packet) {
        if (script.produce) {
            // May add no item or several; with several, the surplus waits for later calls, as each
            // call removes only one.
            for (const ItemSpec& item : script.produce(*packet)) {
                m_queue.push_back(item);
            }
        } else {
            m_queue.push_back({packet->GetTime(), packet->GetDuration()});
        }
    }
    // The delay applies only while packets come in. Draining takes one call with an empty packet
    // per item, until nothing is returned.
    if (m_queue.empty() || (packet && m_queue.size() <= script.delay)) {
        return std::nullopt;
    }
    const ItemSpec item = m_queue.front();
    m_queue.pop_front();
    return item;
}

boost::intrusive_ptr<Proc::IDataAudio> MakeAudioItem(int64_t time, int64_t duration, int samples) {
    Conf::SampleInfo info;
    info.sampleRate = SCRIPTED_SAMPLE_RATE;
    info.sampleFormat = AV_SAMPLE_FMT_S16;
    info.channelLayout = AV_CH_LAYOUT_MONO;
    info.channelCount = 1;
    auto item = Proc::DataAudioFF::CreateBySampleCount(info, samples);
    auto* values = reinterpret_cast<int16_t*>(item->GetWritableData(0));
    // With one channel, the sample index is also the position to write to; 3 samples become 1, 2,
    // 3.
    for (int i = 0; i < samples; ++i) {
        values[i] = static_cast<int16_t>(i + 1);
    }
    item->SetTime(time);
    item->SetDuration(duration);
    return item;
}

// Sets only time and duration; the picture's contents are not written here.
boost::intrusive_ptr<Proc::IDataVideo> MakeVideoItem(int64_t time, int64_t duration) {
    auto item =
        Proc::DataVideoFF::CreateBySize(SCRIPTED_WIDTH, SCRIPTED_HEIGHT, AV_PIX_FMT_YUV420P);
    item->SetTime(time);
    item->SetDuration(duration);
    return item;
}

// The call, duration and format are recorded before the outcome is decided, so a test can read
// them after a failed open too. `openThrows` wins over `openResult`.
bool ScriptedQueue::Open(const boost::intrusive_ptr<Conf::IFormatCodec>& format,
                         int64_t streamDuration) {
    DecoderScript& script = Script();
    script.calls.push_back("Open");
    script.streamDurationAtOpen = streamDuration;
    script.openedWith = format;
    if (script.openThrows) {
        throw std::runtime_error("ScriptedDecoder: scripted open failure");
    }
    return script.openResult;
}

// Drops the pending items but leaves the step count alone, so `failStepAt` keeps counting across
// flushes.
void ScriptedQueue::Forget(const std::string& name) {
    Script().calls.push_back(name);
    Clear();
}

void ScriptedQueue::AddStatistic(Core::Property& tree) const {
    tree.SetChild("ScriptedSteps", static_cast<uint64_t>(Script().steps));
}

void ScriptedQueue::VisitFrameTypes(Proc::Visitors::FrameTypeCollector* collector) const {
    Script().calls.push_back("VisitFrameTypes");
    for (uint32_t type : Script().visitFrameTypes) {
        collector->m_list.push_back(type);
    }
}

ScriptedDecoderAudio::ScriptedDecoderAudio(std::shared_ptr<DecoderScript> script)
    : m_queue(std::move(script)) {}

// The flag lands in the script, which outlives the decoder as long as the test holds its own
// pointer to it.
ScriptedDecoderAudio::~ScriptedDecoderAudio() {
    m_queue.Script().destroyed = true;
}

bool ScriptedDecoderAudio::Open(const boost::intrusive_ptr<Conf::IFormatCodecAudio>& format) {
    // Passes the base class's stream duration as it stands at this moment, so a value set after
    // Open is not recorded.
    return m_queue.Open(format, m_streamDuration);
}

void ScriptedDecoderAudio::UpdateFormatCodec(
    const boost::intrusive_ptr<Conf::IFormatCodecAudio>& format) {
    m_queue.Script().calls.push_back("UpdateFormatCodec");
    // Writes into the caller's format object.
    format->SetSampleRate(SCRIPTED_SAMPLE_RATE);
}

void ScriptedDecoderAudio::Flush(int64_t time) {
    // A flush without a time is recorded as "Flush(none)".
    m_queue.Forget("Flush(" + TimeText(time) + ")");
    DecoderInternal::Flush(time);
}

void ScriptedDecoderAudio::ReleaseInternalData() {
    m_queue.Forget("ReleaseInternalData");
    DecoderInternal::ReleaseInternalData();
}

boost::intrusive_ptr<Proc::IDataAudio> ScriptedDecoderAudio::Decode(
    const boost::intrusive_ptr<Proc::IDataPacket>& packet) {
    const std::optional<ItemSpec> item = m_queue.Step("Decode", packet);
    // Null means that this step has nothing to hand out; items may still be queued behind the
    // delay.
    return item ? MakeAudioItem(item->time, item->duration, item->samples) : nullptr;
}

void ScriptedDecoderAudio::GetStatistic(Core::Property& tree) {
    m_queue.AddStatistic(tree);
}

void ScriptedDecoderAudio::VisitFrameTypes(Proc::Visitors::FrameTypeCollector* collector) {
    m_queue.VisitFrameTypes(collector);
}

ScriptedDecoderVideo::ScriptedDecoderVideo(std::shared_ptr<DecoderScript> script)
    : m_queue(std::move(script)) {}

ScriptedDecoderVideo::~ScriptedDecoderVideo() {
    m_queue.Script().destroyed = true;
}

bool ScriptedDecoderVideo::Open(const boost::intrusive_ptr<Conf::IFormatCodecVideo>& format) {
    return m_queue.Open(format, m_streamDuration);
}

void ScriptedDecoderVideo::UpdateFormatCodec(
    const boost::intrusive_ptr<Conf::IFormatCodecVideo>& format) {
    m_queue.Script().calls.push_back("UpdateFormatCodec");
    format->SetWidth(SCRIPTED_WIDTH);
    format->SetHeight(SCRIPTED_HEIGHT);
}

void ScriptedDecoderVideo::Flush(int64_t time) {
    m_queue.Forget("Flush(" + TimeText(time) + ")");
    DecoderInternalVideo::Flush(time);
}

void ScriptedDecoderVideo::ReleaseInternalData() {
    m_queue.Forget("ReleaseInternalData");
    DecoderInternalVideo::ReleaseInternalData();
}

void ScriptedDecoderVideo::GetStatistic(Core::Property& tree) {
    m_queue.AddStatistic(tree);
}

void ScriptedDecoderVideo::VisitFrameTypes(Proc::Visitors::FrameTypeCollector* collector) {
    m_queue.VisitFrameTypes(collector);
}

// Works like the audio decoder's Decode, except that the item's `samples` has no effect on a
// picture.
boost::intrusive_ptr<Proc::IDataVideo> ScriptedDecoderVideo::DecodeFrame(
    const boost::intrusive_ptr<Proc::IDataPacket>& packet) {
    const std::optional<ItemSpec> item = m_queue.Step("DecodeFrame", packet);
    return item ? MakeVideoItem(item->time, item->duration) : nullptr;
}

}  // namespace Quorlen::Test
