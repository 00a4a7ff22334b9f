/*
 * Decodes video one packet per call and hands out at most one picture per call, leaving further
 * pictures in the driver's queue. Packet times pass through m_timestamps on the way in
 * (GetInputTime) and picture times on the way out (GetOutputTime), so both directions share that
 * state, and a seek or release has to reset it. An error that arrives while pictures are still
 * queued waits in m_deferredError until the queue is empty.
 */
#include "Proc/Codecs/MediaFoundation/DecoderVideo.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Proc/Errors/Errors.h"
#include "Quorlen/Core/PerformanceTimer.h"
#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Utils/TimeUtils.h"

namespace Quorlen::Proc::Codec::MediaFoundation {

namespace {

// Formats of up to 10 bits a channel pass; a 12-bit one is refused in Open.
constexpr int kMaxChannelBits = 10;

// Microseconds of one frame at rate, truncated; NO_TIME when the rate gives no positive period
// that fits (no rate, a negative one, or one so slow that the period overflows).
int64_t FramePeriod(const boost::rational<int64_t>& rate) {
    // For example, 30000/1001 gives 33366.67 and so 33366. A rate above 1000000 also yields
    // NO_TIME, as its period would truncate to 0.
    const double fps =
        rate.denominator() >= 1 ? static_cast<double>(rate.numerator()) / rate.denominator() : 0.0;
    // Written as a negation so that a NaN is caught too; the period test below does the same.
    if (!(fps > 0.0)) {
        return NO_TIME;
    }
    const double period = 1000000.0 / fps;
    // 2^63: the first value beyond int64's range.
    if (!(period >= 1.0) || period >= 9223372036854775808.0) {
        return NO_TIME;
    }
    return static_cast<int64_t>(period);
}

bool HasNonZeroByte(const IBlob& blob) {
    const uint8_t* data = blob.GetData();
    if (data == nullptr || blob.GetSize() == 0) {
        return false;
    }
    return std::any_of(data, data + blob.GetSize(), [](uint8_t byte) { return byte != 0; });
}

}  // namespace

DecoderVideo::DecoderVideo() = default;

DecoderVideo::~DecoderVideo() = default;

bool DecoderVideo::Open(const boost::intrusive_ptr<Conf::IFormatCodecVideo>& format) {
    if (!format) {
        QUORLEN_THROW(DecoderException, "Bad Argument");
    }
    const PixFmt pixelFormat = format->GetPixelFormat();
    // An unknown pixel format is let through, since there is no bit depth to judge yet.
    if (pixelFormat != PIX_FMT_NONE &&
        FFmpeg::GetPixelChannelMaximalBits(pixelFormat) > kMaxChannelBits) {
        const AVPixFmtDescriptor* description = FFmpeg::GetPixelFormatDescription(pixelFormat);
        const std::string name = description != nullptr && description->name != nullptr
                                     ? description->name
                                     : std::to_string(static_cast<int>(pixelFormat));
        QUORLEN_THROW(DecoderException, "Unsupported pixel format:" + name);
    }

    if (!DecoderBase::Open(format)) {
        return false;
    }

    const boost::intrusive_ptr<IBlob> extraData = format->GetExtraData();
    // Extra data that is empty or all zero bytes is not fed. The rest goes in ahead of the first
    // packet, with time, duration and flags 0.
    if (extraData && HasNonZeroByte(*extraData)) {
        ProcessSample(extraData, 0, 0, 0);
    }

    // Read from the driver's own description, which the base Open has set up by now.
    m_timestamps.SetFrameDuration(FramePeriod(m_formatCodec->GetFrameRate()));
    return true;
}

void DecoderVideo::UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecVideo>& format) {
    // Without a converter the given description is left as it is.
    if (m_converter) {
        m_converter->UpdateFormatCodec(format);
    }
}

void DecoderVideo::Flush(int64_t time) {
    // A waiting error belongs to packets from before the seek, so it must not surface after it.
    // The time history goes too, because times after a jump do not continue the old ones.
    m_deferredError = nullptr;
    m_timestamps.Reset();
    DecoderInternalVideo::Flush(time);
    DecoderBase::Flush(time);
}

void DecoderVideo::ReleaseInternalData() {
    m_deferredError = nullptr;
    m_timestamps.Reset();
    DecoderInternalVideo::ReleaseInternalData();
    DecoderBase::ReleaseInternalData();
}

void DecoderVideo::GetStatistic(Core::Property& tree) {
    tree.SetChild("m_pktIn", static_cast<int32_t>(m_pktIn));
    tree.SetChild("m_frameOut", static_cast<int32_t>(m_frameOut));
    tree.SetChild("m_callCount", static_cast<int32_t>(m_callCount));
    tree.SetChild("m_decodeTime", Utils::ToFPSeconds(Core::ToNanoseconds(m_decodeTime)));
    tree.SetChild("m_comProcessInput", Utils::ToFPSeconds(Core::ToNanoseconds(m_comProcessInput)));
    tree.SetChild("m_comProcessOutput",
                  Utils::ToFPSeconds(Core::ToNanoseconds(m_comProcessOutput)));
    tree.SetChild("m_sampleCreate", Utils::ToFPSeconds(Core::ToNanoseconds(m_sampleCreate)));
    const int64_t decodeMicroseconds = Utils::ToUS(Core::ToNanoseconds(m_decodeTime));
    // The share of decoding time spent inside the transform's ProcessInput: 4000 of 5000
    // microseconds gives 0.8. The zero test avoids a division by zero before anything was decoded.
    const double canOptimize =
        decodeMicroseconds == 0
            ? 0.0
            : static_cast<double>(Utils::ToUS(Core::ToNanoseconds(m_comProcessInput))) /
                  static_cast<double>(decodeMicroseconds);
    tree.SetChild("CanOptimize", canOptimize);
    tree.SetChild("m_copies", static_cast<int64_t>(GetCopyCount()));
}

boost::intrusive_ptr<IDataVideo> DecoderVideo::DecodeFrame(
    const boost::intrusive_ptr<IDataPacket>& packet) {
    // Counts drain calls with an empty packet as well, which m_pktIn leaves out.
    ++m_callCount;
    if (packet) {
        ++m_pktIn;
    }
    boost::intrusive_ptr<IDataVideo> frame;
    {
        Core::PerformanceTimer timer(m_decodeTime);
        // While an error waits, nothing is fed and the call only takes from the queue. If a packet
        // fails with two pictures queued, this call returns the first, the next call the second,
        // and the one after that throws.
        if (!m_deferredError) {
            try {
                ProcessPacket(packet);
            } catch (...) {
                // The frames decoded before the failure are handed out first.
                if (m_output.empty()) {
                    throw;
                }
                m_deferredError = std::current_exception();
            }
        }
        frame = PopOutput();
    }
    if (frame) {
        ++m_frameOut;
    } else if (m_deferredError) {
        // The exchange clears the stored error before throwing, so the following call feeds the
        // transform again.
        std::rethrow_exception(std::exchange(m_deferredError, nullptr));
    }
    return frame;
}

boost::rational<int64_t> DecoderVideo::GetFrameRate() {
    if (!m_formatCodec) {
        // Before a description exists the rate is 0/1, which FramePeriod would turn into NO_TIME.
        return {0, 1};
    }
    return m_formatCodec->GetFrameRate();
}

int64_t DecoderVideo::GetOutputTime(const boost::intrusive_ptr<IDataVideo>& data) {
    // Only a picture whose two fields came as two packets stands for two decoding times, and
    // its time is its first field's (field mode 1 to Correct); one coded whole takes one time,
    // whatever its field order (mode 0).
    return m_timestamps.Correct(data->GetTime(), data->GetPacketCount() == 2 ? 1 : 0);
}

int64_t DecoderVideo::GetInputTime(const boost::intrusive_ptr<IDataPacket>& packet) {
    return m_timestamps.Push(packet->GetTime(), packet->GetDecodeTime(), packet->IsKeyFrame());
}

bool DecoderVideo::IsParsedFormatValid() {
    // Keeps the description the stream was opened with when the output format changes before any
    // packet was fed.
    return true;
}

}  // namespace Quorlen::Proc::Codec::MediaFoundation
