/*
 * Decoding times queue up as packets enter and are taken off as frames leave, and each is compared
 * with the one before it. Times that fail to increase are counted separately for decoding and
 * presentation, and the two counts decide which time a frame gets. Reset starts this judgement
 * afresh.
 */
#include "Proc/Codecs/MediaFoundation/TimestampCorrector.h"

#include "Quorlen/Utils/CheckedMath.h"

namespace Quorlen::Proc::Codec::MediaFoundation {

int64_t TimestampCorrector::Push(int64_t pts, int64_t dts, bool isKey) {
    // Decided once, at the first key packet after construction or Reset; later packets cannot
    // change the choice.
    if (m_waitKeyFrame && isKey) {
        if (pts == NO_TIME && dts != NO_TIME) {
            m_useDecodeTimes = true;
        }
        m_waitKeyFrame = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_decodeTimes.push_back(dts);
    }
    return pts;
}

int64_t TimestampCorrector::Pop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    int64_t time = NO_TIME;
    if (!m_decodeTimes.empty()) {
        time = m_decodeTimes.front();
        m_decodeTimes.pop_front();
    } else if (m_lastTime != NO_TIME && m_frameDuration != NO_TIME) {
        // A time near the end of the range has no next period; NO_TIME rather than a wrap.
        if (Utils::AddOverflows(m_lastTime, m_frameDuration, &time)) {
            time = NO_TIME;
        }
    }
    // Extrapolated times are stored too, so repeated pops of an empty queue keep advancing: 80000
    // with a period of 40000 gives 120000, then 160000. A popped NO_TIME stops this until a real
    // time is popped.
    m_lastTime = time;
    return time;
}

int64_t TimestampCorrector::Correct(int64_t pts, int fieldMode) {
    int64_t dts = NO_TIME;
    switch (fieldMode) {
        case 1:
            dts = Pop();
            // Popped only to keep the queue in step: with 0 and 20000 queued, mode 1 yields 0 and
            // mode 2 yields 20000.
            Pop();
            break;
        case 2:
            Pop();
            dts = Pop();
            break;
        default:
            dts = Pop();
            break;
    }

    if (m_useDecodeTimes) {
        return dts;
    }
    if (dts != NO_TIME) {
        if (dts <= m_lastDecodeTime) {
            ++m_faultyDecodeTimes;
        }
        m_lastDecodeTime = dts;
    }
    if (pts != NO_TIME) {
        if (pts <= m_lastPresentationTime) {
            ++m_faultyPresentationTimes;
        }
        m_lastPresentationTime = pts;
    }
    if (m_faultyPresentationTimes > m_faultyDecodeTimes && dts != NO_TIME) {
        return dts;
    }
    return pts != NO_TIME ? pts : dts;
}

void TimestampCorrector::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_useDecodeTimes = false;
    m_waitKeyFrame = true;
    m_faultyDecodeTimes = 0;
    m_lastDecodeTime = 0;
    m_faultyPresentationTimes = 0;
    m_lastPresentationTime = 0;
    m_decodeTimes.clear();
}

void TimestampCorrector::SetFrameDuration(int64_t duration) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameDuration = duration;
}

}  // namespace Quorlen::Proc::Codec::MediaFoundation
