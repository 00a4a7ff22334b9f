#include "Proc/Codecs/MediaFoundation/DecoderAudio.h"

#include <climits>
#include <functional>
#include <optional>

#include "Quorlen/Core/PerformanceTimer.h"
#include "Quorlen/Proc/DataAudioFF.h"
#include "Quorlen/Utils/CheckedMath.h"
#include "Quorlen/Utils/TimeUtils.h"

namespace Quorlen::Proc::Codec::MediaFoundation {

DecoderAudio::DecoderAudio()
    : m_synchronizer(
          std::function<void(int64_t)>([this](int64_t duration) { InsertSilence(duration); })) {}

DecoderAudio::~DecoderAudio() = default;

void DecoderAudio::UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecAudio>& format) {
    if (!format || !m_formatCodec) {
        return;
    }
    format->SetChannelLayout(m_formatCodec->GetChannelLayout());
    format->SetSampleRate(m_formatCodec->GetSampleRate());
    format->SetSampleFormat(m_formatCodec->GetSampleFormat());
}

void DecoderAudio::Flush(int64_t time) {
    m_flushTime = time;
    DecoderBase::Flush(time);
    // The parent lands on a packet at or before the seek target, often far before it (a FLAC or
    // MP3 seek point, the MP3 preroll). Timing the first block after the seek at `time` would shift
    // all audio after the seek by that distance; instead the clock restarts at the first decoded
    // block's own time, and the stream drops the blocks that lie before its target.
    m_audioTime = AudioTime();
    m_blockTimeUnused = false;
    m_synchronizer.m_hasReference = false;
}

// Starts a cache line: a packet runs it whole, and fewer lines hold it so.
[[gnu::aligned(64)]] boost::intrusive_ptr<IDataAudio> DecoderAudio::Decode(
    const boost::intrusive_ptr<IDataPacket>& packet) {
    m_callStart = Core::TickClock::Now();
    boost::intrusive_ptr<IDataAudio> block;
    try {
        if (packet) {
            const AudioSynchronizer::ProcessResult verdict =
                m_synchronizer.Process(m_audioTime, packet->GetTime());
            if (verdict == AudioSynchronizer::DROP) {
                m_callEnd = Core::TickClock::Now();
                return nullptr;
            }
            // A jump not filled: the audio after it is timed by its packets, as the video is,
            // never left at a permanent offset from them.
            if (verdict == AudioSynchronizer::RESYNC) {
                m_audioTime.Reset(m_synchronizer.ResyncTime());
                m_blockTimeUnused = m_audioTime.isInit();
            }
        }
        ++m_callCount;
        if (packet) {
            ++m_pktIn;
        }
        ProcessPacket(packet);
        block = PopOutput();
    } catch (...) {
        // The stream takes the failed call's span; the step time counts only steps that ended.
        m_callEnd = Core::TickClock::Now();
        throw;
    }
    if (block) {
        ++m_frameOut;
    }
    m_callEnd = Core::TickClock::Now();
    m_decodeTime += m_callEnd - m_callStart;
    return block;
}

void DecoderAudio::GetStatistic(Core::Property& tree) {
    tree.SetChild("m_pktIn", static_cast<int32_t>(m_pktIn));
    tree.SetChild("m_frameOut", static_cast<int32_t>(m_frameOut));
    tree.SetChild("m_callCount", static_cast<int32_t>(m_callCount));
    tree.SetChild("m_decodeTime", Utils::ToFPSeconds(Core::ToNanoseconds(m_decodeTime)));
    tree.SetChild("m_copies", static_cast<int64_t>(GetCopyCount()));
}

// Starts a cache line: a packet runs it whole, and fewer lines hold it so.
[[gnu::aligned(64)]] int64_t DecoderAudio::GetOutputTime(
    const boost::intrusive_ptr<IDataAudio>& data) {
    if (!m_audioTime.isInit()) {
        m_audioTime.Reset(data->GetTime());
    }
    const int64_t time = m_audioTime.GetTime();
    const int64_t count = data->GetSampleCount();
    m_audioTime.AddSamples(data->GetSampleRate(), static_cast<uint64_t>(count));
    m_blockTimeUnused = m_audioTime.isInit();
    return time;
}

bool DecoderAudio::IsParsedFormatValid() {
    return m_formatCodec && m_formatCodec->GetChannelLayout() != 0 &&
           m_formatCodec->GetSampleFormat() != -1;
}

void DecoderAudio::InsertSilence(int64_t duration) {
    if (!m_formatCodec) {
        return;
    }
    const Conf::SampleInfo info = m_formatCodec->GetSampleInfo();
    // Truncated toward zero; the product is exact, so a hostile duration cannot overflow.
    const std::optional<int64_t> count = Utils::MulDiv(info.sampleRate, duration, 1000000);
    if (!count || *count < 1 || *count > INT_MAX) {
        return;
    }
    const boost::intrusive_ptr<IDataAudio> block =
        DataAudioFF::CreateBySampleCount(info, static_cast<int>(*count));
    block->SetSilence();
    block->SetFiller(true);
    block->SetTime(GetOutputTime(block));
    PushOutput(block);
}

}  // namespace Quorlen::Proc::Codec::MediaFoundation
