#include "base/byte_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorlix {

void ByteBuffer::append(std::string_view s) {
  if (s.empty()) return;
  std::memcpy(room(s.size()), s.data(), s.size());
  size_ += s.size();
}

void ByteBuffer::dropFront(size_t n) {
  if (n >= size_) {
    size_ = 0;
    return;
  }
  std::memmove(data_.get(), data_.get() + n, size_ - n);
  size_ -= n;
}

void ByteBuffer::grow(size_t atLeast) {
  // Doubling, or just what is asked when that is more: one large value does
  // not leave twice its size behind.
  size_t capacity = capacity_ < 64 ? 64 : capacity_;
  capacity = capacity > SIZE_MAX / 2 ? atLeast : std::max(atLeast, capacity * 2);
  // new char[] leaves the bytes as they are: nothing is set twice.
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

}  // namespace vorlix
