// ByteBuffer: a growable array of bytes for output that is assembled in
// place, without the cost of setting the room it grows by.
//
// Contract:
// - room(n) makes space for n more bytes after the last one and returns where
//   they go; bytes written there become part of the buffer only by
//   setEnd(p) (or advance), so code can write ahead, then keep less.
//   Pointers into the buffer stay valid until the next room(), append() or
//   reserve() that grows it.
// - Growth doubles the capacity, or goes to what is asked when that is more,
//   copying the bytes held; nothing is ever initialised that was not written
//   (room that is never written costs address space, not memory).
// - dropFront(n) removes the first n bytes (a partial write), clear() all;
//   neither gives memory back.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vorlix {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  const char* data() const { return data_.get(); }
  char* data() { return data_.get(); }
  std::string_view view() const { return {data_.get(), size_}; }
  std::string str() const { return std::string(view()); }

  void reserve(size_t n) {
    if (n > capacity_) grow(n);
  }
  char* room(size_t n) {
    if (capacity_ - size_ < n) grow(size_ + n);
    return data_.get() + size_;
  }
  void setEnd(const char* p) { size_ = static_cast<size_t>(p - data_.get()); }
  void advance(size_t n) { size_ += n; }
  void append(std::string_view s);
  void append(char c) {
    *room(1) = c;
    ++size_;
  }
  void clear() { size_ = 0; }
  void dropFront(size_t n);
  // Exchanges the bytes (and the room) of two buffers.
  void swap(ByteBuffer& o) noexcept {
    data_.swap(o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
  }

 private:
  void grow(size_t atLeast);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace vorlix
