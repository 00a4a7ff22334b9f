// The base of every host-facing stream that reads from one parent stream. It keeps the parent,
// forwards duration and stop to it, serialises the consumer's Read, GetPosition, Seek and Reset
// with one recursive mutex, keeps the position and an item read early by GetPosition, and walks
// visitors down the chain. What the stream produces is left to four own virtual operations of the
// derived class (the decoding streams).
//
// Times are int64 microseconds; NO_TIME (INT64_MIN) means there is no value.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/intrusive_ptr.hpp>

#include "Quorlen/Conf/IFormatCodec.h"
#include "Quorlen/Proc/IData.h"
#include "Quorlen/Proc/IStream.h"
#include "Quorlen/Proc/IStreamVisitor.h"
#include "Quorlen/Throw.h"
#include "Quorlen/Utils/CheckedMath.h"

namespace Quorlen::Proc {

// The recursive lock of a stream's API calls. A consumer's Read takes it once per item, and
// std::recursive_mutex costs about seventy instructions a lock and unlock there; this one is an
// exchange each way when no other thread holds it or waits, and then touches nothing but its own
// words (no waiters' table). A waiter sleeps (atomic wait on the state), as it may wait for a
// whole decode.
class StreamApiMutex {
  public:
    void lock() noexcept {
        const uintptr_t self = Self();
        // Only this thread can have stored its own id.
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        int free = FREE;
        if (!m_state.compare_exchange_strong(free, HELD, std::memory_order_acquire,
                                             std::memory_order_relaxed)) [[unlikely]] {
            LockHeld();
        }
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }
    void unlock() noexcept {
        if (--m_depth == 0) {
            m_owner.store(NOBODY, std::memory_order_relaxed);
            if (m_state.exchange(FREE, std::memory_order_release) == WAITED_FOR) [[unlikely]] {
                Wake();
            }
        }
    }

  private:
    // The calling thread, distinct from every other running thread: its thread pointer, which
    // costs one load, where std::this_thread::get_id is a call into the C library.
    static uintptr_t Self() noexcept {
#if defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer)
#define QUORLEN_STREAM_MUTEX_THREAD_POINTER 1
#endif
#endif
#if defined(QUORLEN_STREAM_MUTEX_THREAD_POINTER)
        return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
        static thread_local const char marker = 0;
        return reinterpret_cast<uintptr_t>(&marker);
#endif
    }
    static constexpr uintptr_t NOBODY = 0;

    // FREE, HELD by a thread no other waits for, or HELD and WAITED_FOR: the last release then
    // wakes one waiter.
    static constexpr int FREE = 0;
    static constexpr int HELD = 1;
    static constexpr int WAITED_FOR = 2;

    // lock while another thread holds the mutex: waits until it is free. A thread that waited
    // takes it as WAITED_FOR, as others may still wait: its release then wakes the next.
    [[gnu::cold, gnu::noinline]] void LockHeld() noexcept {
        int seen = m_state.load(std::memory_order_relaxed);
        for (;;) {
            if (seen == FREE) {
                if (m_state.compare_exchange_weak(seen, WAITED_FOR, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
                    return;
                }
                continue;
            }
            if (seen == HELD &&
                !m_state.compare_exchange_weak(seen, WAITED_FOR, std::memory_order_relaxed)) {
                continue;
            }
            m_state.wait(WAITED_FOR, std::memory_order_relaxed);  // until it changes
            seen = m_state.load(std::memory_order_relaxed);
        }
    }
    [[gnu::cold, gnu::noinline]] void Wake() noexcept {
        m_state.notify_one();
    }

    std::atomic<int> m_state{FREE};
    int m_depth = 0;  // changed by the owner only
    // The holder, for its own nested locks; written by the holder only, while it holds it.
    std::atomic<uintptr_t> m_owner{NOBODY};
};

// The end of an item that starts at `time` and lasts `duration`: NO_TIME when the item has no
// time, its time when it has no duration, and the nearest representable value when the sum does
// not fit.
inline int64_t EndTime(int64_t time, int64_t duration) {
    if (time == NO_TIME) {
        return NO_TIME;
    }
    if (duration == NO_TIME) {
        return time;
    }
    int64_t end = 0;
    if (Utils::AddOverflows(time, duration, &end)) {
        return duration > 0 ? INT64_MAX : NO_TIME + 1;
    }
    return end == NO_TIME ? NO_TIME + 1 : end;
}

// Parent is the parent's interface (IStreamRaw); Out the host stream interface this stream
// implements (IStreamAudio or IStreamVideoDecoder). Abstract: reference counting, Initialize,
// GetInfo and GetStatistic are the derived class's.
template <class Parent, class Out>
class StreamImpl : public virtual Out {
  public:
    // The data type the typed Read hands out (IDataAudio or IDataVideo).
    using DataT = typename decltype(std::declval<Out&>().Read())::element_type;

    // Throws std::invalid_argument "parentStream is NULL." for an empty parent.
    explicit StreamImpl(const boost::intrusive_ptr<Parent>& parent) : m_parent(parent) {
        if (!m_parent) {
            QUORLEN_THROW_STD(std::invalid_argument, "parentStream is NULL.");
        }
    }
    StreamImpl(const StreamImpl&) = delete;
    StreamImpl& operator=(const StreamImpl&) = delete;
    ~StreamImpl() override = default;

    // IStream 2: the parent's duration, NO_TIME when unknown.
    int64_t GetDuration() const override { return m_parent->GetDuration(); }

    // IStream 3: the end of the last item handed out. When that is unknown, the next item is
    // produced now (and kept for the next Read) and its start is the answer; NO_TIME at the end.
    int64_t GetPosition() override {
        const int64_t known = m_position.load(std::memory_order_acquire);
        if (known != NO_TIME) {
            return known;
        }
        std::lock_guard lock(m_apiMutex);
        if (!m_pending) {
            m_pending = ReadNext();
        }
        if (m_pending) {
            m_position.store(m_pending->GetTime(), std::memory_order_release);
        }
        return m_position.load(std::memory_order_relaxed);
    }

    // IStreamAudio / IStreamVideo 0: the next item; empty at the end or when stopped (also
    // when GetPosition read an item ahead before the Stop: the next Seek drops it).
    boost::intrusive_ptr<DataT> Read() override {
        std::lock_guard lock(m_apiMutex);
        return ReadLocked();
    }

    // IStream 5: clamps the position to the time line (ClampSeekTarget) and repositions there
    // (SeekUnclamped).
    void Seek(int64_t position, const boost::intrusive_ptr<IStream>& origin) override {
        SeekUnclamped(ClampSeekTarget(position), origin);
    }

    // IStream 6
    int64_t GetSeekPosition() override { return GetSeekPositionImpl(); }

    // IStream 7: true; the decoding streams override it.
    bool CheckSeek() override { return true; }

    // IStream 10: Reads return empty until the next Seek; the parent stops too.
    void Stop() override {
        m_stopped.exchange(true);
        m_parent->Stop();
    }

    // IStream 11
    bool IsStopped() const override { return m_stopped.load(); }

    // IStream 12: forgets the early item and resets the parent; the position is kept.
    void Reset() override {
        std::lock_guard lock(m_apiMutex);
        m_pending.reset();
        m_parent->Reset();
    }

    // IStream 13: this stream first, then the parent chain.
    void Accept(IStreamVisitor& visitor) override {
        Visit(visitor);
        m_parent->Accept(visitor);
    }

  protected:
    // The time and the end (EndTime) of an item handed out, from where they are known already.
    // Set together with the item (by ReadLockedTimed's `next`, or for the early item), and read
    // only when there is one: not initialised here, which would cost a constant's line per item.
    struct ItemTimes {
        int64_t time;
        int64_t end;
    };

    // Read's work, for a derived Read that holds the API mutex already (a second lock of the
    // recursive mutex per item is not free).
    boost::intrusive_ptr<DataT> ReadLocked() {
        ItemTimes times;
        return ReadLockedTimed(
            [this](ItemTimes& next) {
                boost::intrusive_ptr<DataT> item = ReadNext();
                if (item) {
                    next = TimesOf(*item);
                }
                return item;
            },
            times);
    }

    // ReadLocked for a derived class that reads its items through `next` (its ReadNext, called
    // the same way, with the API mutex held) and knows their times: `next(times)` hands out the
    // next item and sets `times` to its time and end, which ReadLocked would ask the item for.
    // `times` is the handed out item's, also for an item read early by GetPosition.
    template <class Next>
    boost::intrusive_ptr<DataT> ReadLockedTimed(Next&& next, ItemTimes& times) {
        if (m_stopped.load()) {
            return nullptr;
        }
        boost::intrusive_ptr<DataT> item;
        if (m_pending) [[unlikely]] {
            item = TakePending(times);
        } else {
            item = next(times);
            if (!item) {
                return nullptr;
            }
        }
        if (times.end != NO_TIME) {
            m_position.store(times.end, std::memory_order_release);
        }
        return item;
    }

    // Own slot 0: this stream's contribution to a visitor walk.
    virtual void Visit(IStreamVisitor& visitor) = 0;
    // Own slot 1: the next item, empty at the end of the data or when stopped. Called with the
    // API mutex held.
    virtual boost::intrusive_ptr<DataT> ReadNext() = 0;
    // Own slot 2: repositions the producing side and the parent. Called with the API mutex held,
    // after the position was clamped (or moved by a derived Seek, see SeekUnclamped).
    virtual void SeekImpl(int64_t position, const boost::intrusive_ptr<IStream>& origin) = 0;
    // Own slot 3: the answer to GetSeekPosition.
    virtual int64_t GetSeekPositionImpl() = 0;

    // The parent's codec id, fetched once it has one; IFormatCodec::CODEC_ID_NONE until then.
    // Takes no lock.
    std::string GetCachedCodecID() const {
        if (m_codecID == nullptr) {
            const auto format = m_parent->GetFormatCodecBase();
            if (format && format->ExistsCodecID()) {
                const auto again = m_parent->GetFormatCodecBase();
                if (again) {
                    std::string id = again->GetCodecID();
                    if (id == Conf::IFormatCodec::CODEC_ID_NONE) {
                        return id;
                    }
                    m_codecID = std::make_unique<std::string>(std::move(id));
                }
            }
            if (m_codecID == nullptr) {
                return Conf::IFormatCodec::CODEC_ID_NONE;
            }
        }
        return *m_codecID;
    }

    const boost::intrusive_ptr<Parent>& GetParentStream() const { return m_parent; }

    // A seek target on the time line: not before its start (0) and not past a known duration.
    // An earlier target would be filled from there to the first item (endlessly for one near
    // NO_TIME); a later one has nothing to show.
    int64_t ClampSeekTarget(int64_t position) const {
        position = std::max<int64_t>(position, 0);
        const int64_t duration = GetDuration();
        if (duration != NO_TIME && position > duration) {
            position = duration;
        }
        return position;
    }

    // Seek without ClampSeekTarget, for a derived Seek that clamps and then moves the target
    // itself (audio pre-roll may start before 0): clears the stop flag, forgets the position and
    // the early item, and lets the derived class reposition.
    void SeekUnclamped(int64_t position, const boost::intrusive_ptr<IStream>& origin) {
        std::lock_guard lock(m_apiMutex);
        m_stopped.exchange(false);
        m_position.store(NO_TIME, std::memory_order_release);
        m_pending.reset();
        SeekImpl(position, origin);
    }

    // Held by Read, GetPosition, Seek and Reset; a derived Read that reads more than once takes
    // it around the whole call.
    StreamApiMutex& GetApiMutex() { return m_apiMutex; }

    // Position bookkeeping of Read, for a derived Read that hands out items itself. An item
    // without a time leaves the position where it was.
    static ItemTimes TimesOf(const DataT& item) {
        const int64_t time = item.GetTime();
        return {time, EndTime(time, item.GetDuration())};
    }

  private:
    // The item GetPosition read early, with its times; out of line, as it is rare.
    [[gnu::cold, gnu::noinline]] boost::intrusive_ptr<DataT> TakePending(ItemTimes& times) {
        boost::intrusive_ptr<DataT> item = std::exchange(m_pending, nullptr);
        times = TimesOf(*item);
        return item;
    }

    // What every item touches first, so that it shares the object's first lines with the
    // derived stream's per-item members.
    StreamApiMutex m_apiMutex;
    // Written under the API mutex, read without it by GetPosition: release and acquire order
    // the value alone (a sequentially consistent store would be an exchange per item, and no
    // other access is ordered against it).
    std::atomic<int64_t> m_position{NO_TIME};
    boost::intrusive_ptr<DataT> m_pending;
    boost::intrusive_ptr<Parent> m_parent;
    std::atomic<bool> m_stopped{false};
    // The parent's codec id once it has one (GetCachedCodecID); apart, as it is asked for the
    // statistics only.
    mutable std::unique_ptr<std::string> m_codecID;
};

}  // namespace Quorlen::Proc
