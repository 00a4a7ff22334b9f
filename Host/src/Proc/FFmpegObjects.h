// The owning pointers the host's data and streams keep (Quorlen/FFmpeg/Objects.h), FFmpeg's
// text for an error code, and kept frames, packets and item objects for the next item; shared by
// the files of this folder only.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "Quorlen/FFmpeg/Objects.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QUORLEN_KEPT_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define QUORLEN_KEPT_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define QUORLEN_KEPT_POISON(address, size) ((void)(address), (void)(size))
#define QUORLEN_KEPT_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace Quorlen::Proc::Detail {

inline std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof(text));
    return text;
}

// Mutual exclusion for a few instructions' work (a push or pop on a shelf): an uncontended lock
// and unlock are one atomic exchange and one store, where std::mutex's cost several times that,
// twice per item. A waiter yields, so a holder that was preempted gets on.
class ShortLock {
  public:
    void lock() {
        while (m_held.exchange(true, std::memory_order_acquire)) {
            while (m_held.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        }
    }
    void unlock() { m_held.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> m_held{false};
};

// Up to 32 pointers kept for reuse, for the items a reader holds at once and those a decoder
// queues; thread safe (items are released on any thread). The shelves below are made once and
// never destroyed, as items may go while other static objects are destroyed.
template <class T>
class Shelf {
  public:
    // A kept pointer, or null when none is kept.
    T* Pop() {
        std::lock_guard lock(m_lock);
        return m_count > 0 ? m_kept[--m_count] : nullptr;
    }
    // Keeps `item` unless the shelf is full; whether it was kept.
    bool Push(T* item) {
        std::lock_guard lock(m_lock);
        if (m_count == kKept) {
            return false;
        }
        m_kept[m_count++] = item;
        return true;
    }

  private:
    static constexpr std::size_t kKept = 32;
    ShortLock m_lock;
    std::size_t m_count = 0;
    T* m_kept[kKept] = {};
};

// A few emptied frames or packets kept for the next item. av_frame_alloc and av_packet_alloc
// allocate through av_malloc's aligned path, whose small blocks the C library's per-thread caches
// never hand out again: one per audio block or packet leaves a trail of them that the allocator
// merges over and over.
template <class T, T* (*Alloc)(), void (*Unref)(T*), void (*Free)(T**)>
class Recycler {
  public:
    // An object as Alloc makes it (a kept one, emptied), or null when none can be had.
    static T* Get() {
        T* object = Kept().Pop();
        return object != nullptr ? object : Alloc();
    }
    // Empties `object` and keeps it, or frees it when enough are kept. Null is ignored.
    static void Put(T* object) {
        if (object == nullptr) {
            return;
        }
        Unref(object);
        if (!Kept().Push(object)) {
            Free(&object);
        }
    }

  private:
    static Shelf<T>& Kept() {
        static Shelf<T>* const shelf = new Shelf<T>;
        return *shelf;
    }
};

using RecycledFrames = Recycler<AVFrame, av_frame_alloc, av_frame_unref, av_frame_free>;
using RecycledPackets = Recycler<AVPacket, av_packet_alloc, av_packet_unref, av_packet_free>;

// Whole item objects of class T (packets, blocks) kept for the next item once their last
// reference went, which spares the interfaces' destructor and constructor chain per item. Under
// AddressSanitizer a kept object is poisoned, so that a use of one let go is still reported;
// poisoned before it is shelved, as another thread may take it at once. T befriends this class
// when its destructor is private.
template <class T>
class KeptObjects {
  public:
    // A kept object, as it was kept (its members are the caller's to set); null when none is.
    static T* Take() {
        T* const kept = Kept().Pop();
        if (kept != nullptr) {
            QUORLEN_KEPT_UNPOISON(kept, sizeof(T));
        }
        return kept;
    }
    // Keeps `object`, poisoned but for the `openSize` bytes at `open` (a member the leak checker
    // must still read: poisoned memory is not searched for pointers), or destroys it when enough
    // are kept.
    static void Keep(T* object, const void* open = nullptr, std::size_t openSize = 0) {
        const char* const begin = reinterpret_cast<const char*>(object);
        if (open == nullptr) {
            QUORLEN_KEPT_POISON(begin, sizeof(T));
        } else {
            const char* const gap = static_cast<const char*>(open);
            const std::size_t before = static_cast<std::size_t>(gap - begin);
            QUORLEN_KEPT_POISON(begin, before);
            QUORLEN_KEPT_POISON(gap + openSize, sizeof(T) - before - openSize);
        }
        if (!Kept().Push(object)) {
            Destroy(object);
        }
    }

  private:
    // Static: no member is called on the poisoned object (the undefined behaviour checker reads
    // its type to call one).
    [[gnu::cold, gnu::noinline]] static void Destroy(T* object) {
        QUORLEN_KEPT_UNPOISON(object, sizeof(T));
        delete object;
    }
    static Shelf<T>& Kept() {
        static Shelf<T>* const shelf = new Shelf<T>;
        return *shelf;
    }
};

}  // namespace Quorlen::Proc::Detail
