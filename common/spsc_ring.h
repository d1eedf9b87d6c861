// A ring of fixed capacity between one producer thread and one consumer thread, without
// locks: the producer only moves the write index, the consumer only the read index. Both
// indices count every item ever passed (64 bits never wrap in practice), so a position in
// the stream of items is a plain number that both sides can compare.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kest {

template <class T>
class TSpscRing {
 public:
  // The capacity is rounded up to a power of two (at least 2). Allocates once, here.
  explicit TSpscRing(size_t capacity) {
    size_t c = 2;
    while (c < capacity) c <<= 1;
    cap_ = c;
    mask_ = c - 1;
    items_ = std::make_unique<T[]>(c);
  }
  TSpscRing(const TSpscRing&) = delete;
  TSpscRing& operator=(const TSpscRing&) = delete;

  size_t Capacity() const { return cap_; }

  // Producer side.
  uint64_t WriteIndex() const { return write_.load(std::memory_order_relaxed); }
  size_t Free() const {
    return cap_ - size_t(write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
  }
  // Copies up to n items in; answers how many fitted.
  size_t Write(const T* src, size_t n) {
    const uint64_t w = write_.load(std::memory_order_relaxed);
    const size_t room = cap_ - size_t(w - read_.load(std::memory_order_acquire));
    if (n > room) n = room;
    const size_t at = size_t(w & mask_), first = n < cap_ - at ? n : cap_ - at;
    for (size_t i = 0; i < first; ++i) items_[at + i] = src[i];
    for (size_t i = first; i < n; ++i) items_[i - first] = src[i];
    write_.store(w + n, std::memory_order_release);
    return n;
  }
  bool Push(const T& item) { return Write(&item, 1) == 1; }

  // Consumer side.
  uint64_t ReadIndex() const { return read_.load(std::memory_order_relaxed); }
  size_t Available() const {
    return size_t(write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed));
  }
  // Copies up to n items out; answers how many.
  size_t Read(T* dst, size_t n) {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const size_t have = size_t(write_.load(std::memory_order_acquire) - r);
    if (n > have) n = have;
    const size_t at = size_t(r & mask_), first = n < cap_ - at ? n : cap_ - at;
    for (size_t i = 0; i < first; ++i) dst[i] = items_[at + i];
    for (size_t i = first; i < n; ++i) dst[i] = items_[i - first];
    read_.store(r + n, std::memory_order_release);
    return n;
  }
  // The item at the read position (valid only while Available() > 0).
  const T& Front() const { return items_[size_t(read_.load(std::memory_order_relaxed) & mask_)]; }
  void Pop() { read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  // The up to two spans of readable items, without moving the read index: the first
  // starts at the read position, the second (n2 may be 0) continues at the ring's start.
  void Peek(const T*& p1, size_t& n1, const T*& p2, size_t& n2, size_t max) const {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    size_t have = size_t(write_.load(std::memory_order_acquire) - r);
    if (have > max) have = max;
    const size_t at = size_t(r & mask_);
    n1 = have < cap_ - at ? have : cap_ - at;
    n2 = have - n1;
    p1 = &items_[at];
    p2 = &items_[0];
  }
  void Consume(size_t n) { read_.store(read_.load(std::memory_order_relaxed) + n, std::memory_order_release); }
  // Moves the read position forward to `index`, dropping what lies before it; an index
  // beyond what was written stops at the write position.
  void SkipTo(uint64_t index) {
    const uint64_t w = write_.load(std::memory_order_acquire);
    const uint64_t r = read_.load(std::memory_order_relaxed);
    if (index > w) index = w;
    if (index > r) read_.store(index, std::memory_order_release);
  }

 private:
  size_t cap_ = 0, mask_ = 0;
  std::unique_ptr<T[]> items_;
  alignas(64) std::atomic<uint64_t> write_{0};
  alignas(64) std::atomic<uint64_t> read_{0};
};

}  // namespace kest
