#include "Quorlen/Proc/Codec/DecoderInternal.h"

#include <utility>

#include "Quorlen/FFmpeg/Helpers.h"
#include "Quorlen/Proc/TimeLine.h"

namespace Quorlen::Proc::Codec {

namespace {

// to - from in microseconds; NO_TIME when either has no time or the difference does not fit.
int64_t Distance(int64_t from, int64_t to) {
    if (from == NO_TIME || to == NO_TIME) {
        return NO_TIME;
    }
    int64_t distance = 0;
    if (__builtin_sub_overflow(to, from, &distance)) {
        return NO_TIME;
    }
    return distance;
}

}  // namespace

DecoderInternalVideo::~DecoderInternalVideo() = default;

void DecoderInternalVideo::Flush(int64_t time) {
    m_heldFrame.reset();
    m_deferredError = nullptr;
    DecoderInternal::Flush(time);
}

void DecoderInternalVideo::ReleaseInternalData() {
    m_heldFrame.reset();
    m_deferredError = nullptr;
    DecoderInternal::ReleaseInternalData();
}

boost::intrusive_ptr<IDataVideo> DecoderInternalVideo::Decode(
    const boost::intrusive_ptr<IDataPacket>& packet) {
    if (m_deferredError) {
        std::rethrow_exception(std::exchange(m_deferredError, nullptr));
    }
    try {
        return DecodeHolding(packet);
    } catch (...) {
        // The held frame was decoded before the failure: it leaves first, as at the end.
        if (!m_heldFrame) {
            throw;
        }
        m_deferredError = std::current_exception();
        m_heldFrame->SetDuration(LastFrameDuration());
        return std::exchange(m_heldFrame, nullptr);
    }
}

boost::intrusive_ptr<IDataVideo> DecoderInternalVideo::DecodeHolding(
    const boost::intrusive_ptr<IDataPacket>& packet) {
    boost::intrusive_ptr<IDataVideo> frame = DecodeFrame(packet);
    while (frame) {
        if (!m_heldFrame) {
            m_heldFrame = std::move(frame);
            if (packet) {
                return nullptr;
            }
            frame = DecodeFrame(packet);
            continue;
        }
        const int64_t distance = Distance(m_heldFrame->GetTime(), frame->GetTime());
        // A jump of more than MAX_GAP_US either way is a discontinuity: the frame before it keeps
        // a normal duration rather than the hours of the hole, and frames after a large jump
        // back are not dropped as late until their times catch up.
        if (distance == NO_TIME || distance > MAX_GAP_US || distance < -MAX_GAP_US) {
            m_heldFrame->SetDuration(LastFrameDuration());
            return std::exchange(m_heldFrame, std::move(frame));
        }
        if (distance > 0) {
            m_heldFrame->SetDuration(distance);
            m_lastDistance = distance;
            return std::exchange(m_heldFrame, std::move(frame));
        }
        frame.reset();
        if (packet) {
            return nullptr;
        }
        // Draining: an empty answer here would end the stream while a frame is still held and
        // the decoder may still have frames queued.
        frame = DecodeFrame(packet);
    }
    if (packet || !m_heldFrame) {
        return nullptr;
    }
    m_heldFrame->SetDuration(LastFrameDuration());
    return std::exchange(m_heldFrame, nullptr);
}

int64_t DecoderInternalVideo::LastFrameDuration() {
    const boost::rational<int64_t> rate = GetFrameRate();
    // boost::rational keeps the denominator positive, so a positive numerator is a usable rate.
    if (rate.numerator() > 0) {
        const int64_t period = FFmpeg::AvRescale(1000000, rate.denominator(), rate.numerator());
        if (period > 0) {
            return period;
        }
    }
    return m_lastDistance == NO_TIME ? 0 : m_lastDistance;
}

}  // namespace Quorlen::Proc::Codec
