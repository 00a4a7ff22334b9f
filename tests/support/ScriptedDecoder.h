// Decoders for stream tests that fulfil the decoder contract from a script instead of decoding:
// every packet handed in queues the items the script's `produce` makes of it (by default one item
// with the packet's time and duration), and each decoding step hands out the oldest queued item.
// A `delay` keeps items back like a decoder's latency until the end of the stream drains them.
//
// The script is shared between the test and the decoder, so the test can still read what the
// decoder saw (calls, destruction) after a stream took the decoder over and destroyed it.
//
//   auto script = std::make_shared<DecoderScript>();
//   auto decoder = std::make_unique<ScriptedDecoderAudio>(script);
//   ... stream built on decoder ...
//   EXPECT_THAT(script->calls, ElementsAre("Open", "Decode(0)", "Decode(-)"));
//
// Calls are recorded as "Open", "UpdateFormatCodec", "Flush(<time>)", "ReleaseInternalData",
// "VisitFrameTypes" and "Decode(<packet time>)" (audio) or "DecodeFrame(<packet time>)" (video),
// with "-" for an empty packet and "none" for a packet without a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/rational.hpp>

#include "Quorlen/Proc/Codec/DecoderInternal.h"

namespace Quorlen::Test {

struct ItemSpec {
    int64_t time;
    int64_t duration;
    // Audio: samples of the block, each holding its index from 1 (16-bit mono).
    int samples = 16;
};

struct DecoderScript {
    // Knobs.
    bool openResult = true;
    bool openThrows = false;  // Open throws std::runtime_error
    std::string implName = "Scripted";
    // Items stay queued until more than `delay` are; an empty packet hands them all out.
    size_t delay = 0;
    // What one packet decodes to; empty means one item with the packet's time and duration.
    std::function<std::vector<ItemSpec>(const Proc::IDataPacket&)> produce;
    // The decoding step with this 0-based number throws std::runtime_error.
    std::optional<size_t> failStepAt;
    // What VisitFrameTypes appends.
    std::vector<uint32_t> visitFrameTypes;
    // Video only.
    boost::rational<int64_t> frameRate{25, 1};
    uint32_t frameType = 0;

    // Records.
    std::vector<std::string> calls;
    size_t steps = 0;
    int64_t streamDurationAtOpen = 0;
    boost::intrusive_ptr<Conf::IFormatCodec> openedWith;
    bool destroyed = false;
};

// Sample rate and picture size the scripted decoders write in UpdateFormatCodec.
inline constexpr int SCRIPTED_SAMPLE_RATE = 48000;
inline constexpr int SCRIPTED_WIDTH = 2;
inline constexpr int SCRIPTED_HEIGHT = 2;

// The queue and the step shared by the audio and video decoders.
class ScriptedQueue {
  public:
    explicit ScriptedQueue(std::shared_ptr<DecoderScript> script) : m_script(std::move(script)) {}

    std::optional<ItemSpec> Step(const std::string& name,
                                 const boost::intrusive_ptr<Proc::IDataPacket>& packet);
    // What both decoders do for Open, Flush/ReleaseInternalData (`name` is the call recorded),
    // GetStatistic and VisitFrameTypes.
    bool Open(const boost::intrusive_ptr<Conf::IFormatCodec>& format, int64_t streamDuration);
    void Forget(const std::string& name);
    void AddStatistic(Core::Property& tree) const;
    void VisitFrameTypes(Proc::Visitors::FrameTypeCollector* collector) const;
    void Clear() { m_queue.clear(); }
    size_t Size() const { return m_queue.size(); }
    DecoderScript& Script() const { return *m_script; }

  private:
    std::shared_ptr<DecoderScript> m_script;
    std::deque<ItemSpec> m_queue;
};

class ScriptedDecoderAudio final : public Proc::Codec::DecoderInternal<Proc::IStreamAudio> {
  public:
    explicit ScriptedDecoderAudio(std::shared_ptr<DecoderScript> script);
    ~ScriptedDecoderAudio() override;

    bool Open(const boost::intrusive_ptr<Conf::IFormatCodecAudio>& format) override;
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecAudio>& format) override;
    void Flush(int64_t time) override;
    void ReleaseInternalData() override;
    std::string GetImplName() override { return m_queue.Script().implName; }
    boost::intrusive_ptr<Proc::IDataAudio> Decode(
        const boost::intrusive_ptr<Proc::IDataPacket>& packet) override;
    void GetStatistic(Core::Property& tree) override;
    void VisitFrameTypes(Proc::Visitors::FrameTypeCollector* collector) override;

  private:
    ScriptedQueue m_queue;
};

// Decode is DecoderInternalVideo's frame-holding one; the script drives DecodeFrame.
class ScriptedDecoderVideo final : public Proc::Codec::DecoderInternalVideo {
  public:
    explicit ScriptedDecoderVideo(std::shared_ptr<DecoderScript> script);
    ~ScriptedDecoderVideo() override;

    bool Open(const boost::intrusive_ptr<Conf::IFormatCodecVideo>& format) override;
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecVideo>& format) override;
    void Flush(int64_t time) override;
    void ReleaseInternalData() override;
    std::string GetImplName() override { return m_queue.Script().implName; }
    void GetStatistic(Core::Property& tree) override;
    void VisitFrameTypes(Proc::Visitors::FrameTypeCollector* collector) override;
    boost::intrusive_ptr<Proc::IDataVideo> DecodeFrame(
        const boost::intrusive_ptr<Proc::IDataPacket>& packet) override;
    boost::rational<int64_t> GetFrameRate() override { return m_queue.Script().frameRate; }
    uint32_t GetFrameType() override { return m_queue.Script().frameType; }

    // The frame Decode holds back, for tests of the holding.
    const boost::intrusive_ptr<Proc::IDataVideo>& HeldFrame() const { return m_heldFrame; }

  private:
    ScriptedQueue m_queue;
};

// Small real host data objects with the given time and duration.
boost::intrusive_ptr<Proc::IDataAudio> MakeAudioItem(int64_t time, int64_t duration,
                                                     int samples = 16);
boost::intrusive_ptr<Proc::IDataVideo> MakeVideoItem(int64_t time, int64_t duration);

}  // namespace Quorlen::Test
