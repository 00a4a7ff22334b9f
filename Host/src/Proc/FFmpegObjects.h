// The owning pointers the host's data and streams keep (Quorlen/FFmpeg/Objects.h), FFmpeg's
// text for an error code, and kept frames, packets and item objects for the next item; shared by
// the files of this folder only.
#pragma once

#include <cstddef>
#include <new>
#include <string>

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

// Up to 32 pointers kept for reuse by the thread that let them go, for the items a reader holds
// at once and those a decoder queues. Each thread has a shelf of its own, so that a push or a pop
// takes no lock: an atomic instruction per item costs far more than its own cycles here, as it
// waits for the decoder's and the converter's stores before it. An item let go on another thread
// than the one that made it goes to the shelf of the thread that let it go. When a thread ends its
// shelf frees what it keeps with `Free` and keeps nothing more: an item let go after that (by a
// static object destroyed at the process's end) is not kept, and the caller frees it.
//
// What a push or a pop reads is a pointer to the thread's shelf in the static TLS block
// (initial-exec): one load from %fs, where a variable of a shared library's own TLS model costs a
// __tls_get_addr call per access. A library with such variables has its whole TLS block in the
// static one, which a library loaded by dlopen must find room for in what the C library keeps
// free there (about 1.5 KiB, of which 512 bytes are meant for such libraries): the shelf itself
// is therefore allocated at the thread's first push, and the TLS block holds a few words per
// kind of item.
template <class T, void (*Free)(T*)>
class ThreadShelf {
  public:
    // A kept pointer, or null when none is kept.
    static T* Pop() {
        Shelf* const shelf = t_shelf;
        return shelf != nullptr && shelf->count > 0 ? shelf->kept[--shelf->count] : nullptr;
    }
    // Keeps `item` unless the shelf is full or its thread is ending; whether it was kept.
    static bool Push(T* item) {
        Shelf* shelf = t_shelf;
        if (shelf == nullptr) [[unlikely]] {
            shelf = Open();
            if (shelf == nullptr) {
                return false;
            }
        }
        if (shelf->count == kKept) {
            return false;
        }
        shelf->kept[shelf->count++] = item;
        return true;
    }

  private:
    static constexpr std::size_t kKept = 32;

    struct Shelf {
        std::size_t count = 0;
        T* kept[kKept] = {};
    };

    // Destroyed when the thread ends: nothing is kept from then on, not even what Free lets go.
    struct Owner {
        Owner() = default;
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;
        ~Owner() {
            t_shelf = nullptr;
            t_closed = true;
            if (shelf != nullptr) {
                while (shelf->count > 0) {
                    Free(shelf->kept[--shelf->count]);
                }
                delete shelf;
            }
        }
        Shelf* shelf = nullptr;
    };

    // The thread's first push: makes its shelf. Null once the thread is ending, or when no
    // memory is left for it.
    [[gnu::cold, gnu::noinline]] static Shelf* Open() {
        if (t_closed) {
            return nullptr;
        }
        static thread_local Owner owner;
        owner.shelf = new (std::nothrow) Shelf;
        t_shelf = owner.shelf;
        return owner.shelf;
    }

    // The thread's shelf; null before its first push and after its end.
    [[gnu::tls_model("initial-exec")]] static inline constinit thread_local Shelf* t_shelf =
        nullptr;
    // The thread is ending: its Owner was destroyed.
    [[gnu::tls_model("initial-exec")]] static inline constinit thread_local bool t_closed = false;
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
        T* object = Kept::Pop();
        return object != nullptr ? object : Alloc();
    }
    // Empties `object` and keeps it, or frees it when enough are kept. Null is ignored.
    static void Put(T* object) {
        if (object == nullptr) {
            return;
        }
        Unref(object);
        if (!Kept::Push(object)) {
            FreeOne(object);
        }
    }

  private:
    static void FreeOne(T* object) { Free(&object); }
    using Kept = ThreadShelf<T, &Recycler::FreeOne>;
};

using RecycledFrames = Recycler<AVFrame, av_frame_alloc, av_frame_unref, av_frame_free>;
using RecycledPackets = Recycler<AVPacket, av_packet_alloc, av_packet_unref, av_packet_free>;

// Whole item objects of class T (packets, blocks) kept for the next item once their last
// reference went, which spares the interfaces' destructor and constructor chain per item. Under
// AddressSanitizer a kept object is poisoned, so that a use of one let go is still reported. T
// befriends this class when its destructor is private.
template <class T>
class KeptObjects {
  public:
    // A kept object, as it was kept (its members are the caller's to set); null when none is.
    static T* Take() {
        T* const kept = Kept::Pop();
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
        if (!Kept::Push(object)) {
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
    using Kept = ThreadShelf<T, &KeptObjects::Destroy>;
};

}  // namespace Quorlen::Proc::Detail
