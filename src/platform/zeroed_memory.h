// ZeroedArray: an array of zeroed elements for tables whose lookups land
// anywhere in them (hash tables). A large one gets a mapping of its own
// asked to be backed by huge pages (mapZeroedMemory), so that its lookups
// miss the processor's address cache less; a small one comes from calloc.
// T must be a type for which all zero bytes are a valid value. Throws
// std::bad_alloc when the memory cannot be had.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/memory_map.h"

namespace vorlix {

template <class T>
class ZeroedArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  // Arrays from this size on are mapped on their own.
  static constexpr size_t kMapFrom = size_t{2} << 20;

  ZeroedArray() = default;
  explicit ZeroedArray(size_t count) : count_(count) {
    const size_t bytes = count * sizeof(T);
    if (bytes >= kMapFrom) {
      if (void* p = mapZeroedMemory(bytes)) {
        data_ = static_cast<T*>(p);
        mapped_ = true;
        return;
      }
    }
    data_ = static_cast<T*>(std::calloc(count, sizeof(T)));
    if (!data_ && count > 0) throw std::bad_alloc();
  }
  ~ZeroedArray() {
    if (mapped_)
      unmapMemory(data_, count_ * sizeof(T));
    else
      std::free(data_);
  }
  ZeroedArray(ZeroedArray&& o) noexcept { swap(o); }
  ZeroedArray& operator=(ZeroedArray&& o) noexcept {
    swap(o);
    return *this;
  }
  void swap(ZeroedArray& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(count_, o.count_);
    std::swap(mapped_, o.mapped_);
  }

  size_t size() const { return count_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }

 private:
  T* data_ = nullptr;
  size_t count_ = 0;
  bool mapped_ = false;
};

}  // namespace vorlix
