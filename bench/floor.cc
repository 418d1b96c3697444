// floor: the least work that produces vorlix's output file, to measure
// against.
//
//   floor EXPECTED
//
// Erases isi.txt in the current directory, creates it and writes into it the
// bytes of EXPECTED (an expected_isi.txt from gen_db) as vorlix does: one
// write(2) per line, the line being CR LF and the text after it, then one
// write of the closing 0x1A. Like vorlix it keeps no output buffer of its
// own, so the file is complete up to the last line at every moment. It reads
// nothing else and converts nothing: the time it takes is what the output
// alone costs on this machine.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor EXPECTED\n");
    return 2;
  }
  int in = ::open(argv[1], O_RDONLY);
  if (in < 0) {
    std::fprintf(stderr, "floor: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  ::unlink("isi.txt");
  int out = ::open("isi.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    std::fprintf(stderr, "floor: cannot create isi.txt: %s\n", std::strerror(errno));
    return 1;
  }

  // pending holds the bytes not yet written; a line is written once the CR
  // LF of the next line (or the end of the input) shows where it ends.
  std::vector<char> pending;
  std::vector<char> chunk(1 << 20);
  bool ok = true;
  for (;;) {
    ssize_t got = ::read(in, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "floor: cannot read %s: %s\n", argv[1], std::strerror(errno));
      return 1;
    }
    if (got == 0) break;
    pending.insert(pending.end(), chunk.data(), chunk.data() + got);
    size_t start = 0;
    // Every line begins with CR LF; the next CR LF after that ends it.
    for (size_t k = start + 2; k + 1 < pending.size(); ++k) {
      if (pending[k] == '\r' && pending[k + 1] == '\n') {
        ok = writeAll(out, pending.data() + start, k - start) && ok;
        start = k;
        ++k;
      }
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
  }
  ::close(in);

  // The last line, then the 0x1A that closing the file appends.
  size_t n = pending.size();
  bool endMark = n > 0 && pending[n - 1] == '\x1a';
  if (endMark) --n;
  if (n > 0) ok = writeAll(out, pending.data(), n) && ok;
  if (endMark) ok = writeAll(out, "\x1a", 1) && ok;
  if (::close(out) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "floor: cannot write isi.txt\n");
    return 1;
  }
  return 0;
}
