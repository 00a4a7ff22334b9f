// The decoding stream times a decoder that offers its own readings of each Decode call
// (DecodeCallClock) with those readings, not with its own: every call's span, also of a call
// that threw, and nothing else.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "Proc/Codecs/CodecBase/DecodeCallClock.h"
#include "Quorlen/Core/PerformanceTimer.h"
#include "Quorlen/Core/TickClock.h"
#include "TestStreams.h"

namespace {

using namespace Quorlen;
using namespace Quorlen::Proc;
using namespace Quorlen::Test;
using Core::PerformanceTimer;
using Core::TickPoint;
using Core::TickSpan;

// Far longer than a call takes on any clock (a tenth of a second and more), so that a stream that
// read the clock itself would show as a total far below the decoder's.
constexpr int64_t kSpanTicks = 400'000'000;

// The scripted decoder with readings of its own, whatever the call really took: call n (from 0)
// starts at n * 10 * kSpanTicks and lasts (n + 1) * kSpanTicks.
class ClockedDecoder final : public Codec::DecoderInternal<IStreamAudio>,
                             public Codec::DecodeCallClock {
  public:
    explicit ClockedDecoder(std::shared_ptr<DecoderScript> script)
        : m_inner(std::make_unique<ScriptedDecoderAudio>(std::move(script))) {}

    bool Open(const boost::intrusive_ptr<Conf::IFormatCodecAudio>& format) override {
        return m_inner->Open(format);
    }
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecAudio>& format) override {
        m_inner->UpdateFormatCodec(format);
    }
    std::string GetImplName() override { return m_inner->GetImplName(); }
    boost::intrusive_ptr<IDataAudio> Decode(
        const boost::intrusive_ptr<IDataPacket>& packet) override {
        m_callStart = TickPoint(m_calls * 10 * kSpanTicks);
        m_callEnd = TickPoint(m_callStart.Count() + (m_calls + 1) * kSpanTicks);
        ++m_calls;
        return m_inner->Decode(packet);
    }

  private:
    std::unique_ptr<ScriptedDecoderAudio> m_inner;
    int64_t m_calls = 0;
};

struct Case {
    const char* name;
    size_t packets;
    // The step (from 0) whose Decode throws, if any: the read that makes it throws, the others
    // before it are handed out.
    std::optional<size_t> failStepAt;
};

TEST(DecodeCallClock, TheStreamAddsTheDecodersSpanOfEveryCallAndReadsNoClockOfItsOwn) {
    const Case cases[] = {
        {"three packets and the end", 3, std::nullopt},
        {"the second call throws", 3, 1},
    };
    // The conversion scales by the ticks and nanoseconds since the process's first reading: some
    // must have passed for it to be steady.
    Core::TickClock::Now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<DecoderScript>();
        script->failStepAt = c.failStepAt;
        std::vector<int64_t> times;
        for (size_t i = 0; i < c.packets; ++i) {
            times.push_back(static_cast<int64_t>(i) * 40000);
        }
        auto parent = ScriptedRawStream::Create(MediaType::Audio, AacFormat(),
                                                PacketsAt(times, 40000), NO_TIME);
        auto stream = boost::intrusive_ptr<TestAudioStream>(
            new TestAudioStream(parent, std::make_unique<ClockedDecoder>(script)));

        size_t calls = 0;
        for (;;) {
            ++calls;
            try {
                if (!stream->Read()) {
                    break;
                }
            } catch (const std::runtime_error&) {
                ASSERT_TRUE(c.failStepAt.has_value()) << "threw unasked";
                break;
            }
        }
        // Calls 0 to calls - 1 lasted 1, 2, ... calls spans: calls * (calls + 1) / 2 of them.
        const int64_t spans = static_cast<int64_t>(calls * (calls + 1) / 2);
        const double expected =
            static_cast<double>(Core::ToNanoseconds(TickSpan(spans * kSpanTicks)).count()) * 1e-3;
        const Core::Property own = stream->GetStatistic().GetChildren().back();
        const auto* micros =
            std::get_if<int64_t>(&own.GetChild(PerformanceTimer::TIME_US).GetValue());
        ASSERT_NE(micros, nullptr);
        // The conversion's calibration moves a little between two conversions; a stream that
        // timed the calls itself would be off by orders of magnitude.
        EXPECT_NEAR(static_cast<double>(*micros), expected, expected * 0.01) << calls << " calls";
    }
}

}  // namespace
