// TextBuffer: text composed in a buffer that the caller provides, for the
// places that may not allocate or take a lock (a signal handler, an
// unhandled-exception filter, a report written after a processor fault).
//
// The text always stays NUL-terminated; what does not fit is cut off, so a
// buffer of n bytes holds at most n - 1 characters. FixedText<n> is a
// TextBuffer with its own n bytes. Every function is async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorlix {

class TextBuffer {
 public:
  // `size` bytes at `buffer`; size 0 holds nothing (not even the NUL).
  TextBuffer(char* buffer, size_t size) : buf_(buffer), size_(size) {
    if (size_ > 0) buf_[0] = '\0';
  }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  void add(std::string_view text) {
    for (char c : text) {
      if (len_ + 1 >= size_) break;
      buf_[len_++] = c;
    }
    end();
  }
  // A number in decimal, with a minus sign when negative and zeros in front
  // up to `minDigits` digits.
  void addNumber(int64_t value, int minDigits = 0) {
    const uint64_t magnitude =
        value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (value < 0) add("-");
    addDigits(magnitude, 10, minDigits);
  }
  // A number as "0x" and lower-case hexadecimal digits.
  void addHex(uint64_t value) {
    add("0x");
    addDigits(value, 16, 0);
  }
  void clear() { cut(0); }
  // Drops what stands past the first n characters.
  void cut(size_t n) {
    if (len_ > n) {
      len_ = n;
      end();
    }
  }

  const char* data() const { return buf_; }
  size_t size() const { return len_; }
  std::string_view view() const { return {buf_, len_}; }

 private:
  void addDigits(uint64_t v, unsigned base, int minDigits) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v != 0 && n < 24);
    while (n < minDigits && n < 24) tmp[n++] = '0';
    while (n > 0) add(std::string_view(&tmp[--n], 1));
  }
  void end() {
    if (size_ > 0) buf_[len_] = '\0';
  }

  char* buf_;
  size_t size_;
  size_t len_ = 0;
};

template <size_t N>
struct FixedTextStorage {
  char storage[N];
};

// The storage comes first among the bases, so it exists when the buffer is
// set up over it.
template <size_t N>
class FixedText : private FixedTextStorage<N>, public TextBuffer {
 public:
  FixedText() : TextBuffer(this->storage, N) {}
};

}  // namespace vorlix
