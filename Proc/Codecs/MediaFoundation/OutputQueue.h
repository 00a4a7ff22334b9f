// The transform driver's queue of converted data objects, oldest first. A decoder pushes about
// one object a packet and takes it out again in the same call, so the queue is a ring of places
// that grows (doubling) only when it is full: pushing and taking are a store and a count each,
// with no allocation once the ring has grown, and the size is a subtraction. A taken place is
// left empty (moved from) until a later push fills it again.
//
// Not thread safe.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace Quorlen::Proc::Codec::MediaFoundation {

// T is a smart pointer (or another movable type whose default value means "none").
template <class T>
class OutputQueue {
  public:
    bool empty() const { return m_head == m_tail; }
    std::size_t size() const { return m_tail - m_head; }

    void push_back(const T& item) { push_back(T(item)); }
    // Inline: the driver's every block goes through here.
    [[gnu::always_inline]] void push_back(T&& item) {
        if (m_tail - m_head > m_mask) [[unlikely]] {
            Grow();
        }
        m_places[m_tail++ & m_mask] = std::move(item);
    }

    // The oldest object; the queue must not be empty.
    const T& front() const { return m_places[m_head & m_mask]; }

    // The oldest object, removed from the queue; T() when the queue is empty.
    T take_front() {
        if (m_head == m_tail) {
            return T();
        }
        return std::move(m_places[m_head++ & m_mask]);
    }

    void clear() {
        while (m_head != m_tail) {
            m_places[m_head++ & m_mask] = T();
        }
    }

    // The objects, oldest first (for a range-for; invalidated by any change of the queue).
    class Iterator {
      public:
        const T& operator*() const { return m_queue->m_places[m_index & m_queue->m_mask]; }
        Iterator& operator++() {
            ++m_index;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_index != other.m_index; }

      private:
        friend class OutputQueue;
        Iterator(const OutputQueue* queue, std::size_t index) : m_queue(queue), m_index(index) {}
        const OutputQueue* m_queue;
        std::size_t m_index;
    };
    Iterator begin() const { return Iterator(this, m_head); }
    Iterator end() const { return Iterator(this, m_tail); }

    // The places the ring has, for tests of how much the queue holds on to.
    std::size_t capacity() const { return m_places.size(); }

  private:
    [[gnu::noinline]] void Grow() {
        std::vector<T> places(2 * m_places.size());
        std::size_t next = 0;
        for (std::size_t i = m_head; i != m_tail; ++i) {
            places[next++] = std::move(m_places[i & m_mask]);
        }
        m_places = std::move(places);
        m_mask = m_places.size() - 1;
        m_head = 0;
        m_tail = next;
    }

    // A power of two long; the objects are at m_head to m_tail, counted modulo its length.
    std::vector<T> m_places = std::vector<T>(4);
    std::size_t m_mask = 3;
    std::size_t m_head = 0;
    std::size_t m_tail = 0;
};

}  // namespace Quorlen::Proc::Codec::MediaFoundation
