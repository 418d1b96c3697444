// jump_cost FILE [BYTES] [DROP_MIB] [JUMPS]: the cost of one jump to a random
// place in a file that is in the page cache, reading BYTES there (default
// 1024), two ways: with pread(2), and through a mapping of the whole file
// whose pages are given back (madvise MADV_DONTNEED) each time about DROP_MIB
// MiB (default 64) may have been faulted in, so that resident memory stays
// bounded. Every jump is counted as 64 KiB, what one fault maps around it.
// Prints microseconds per jump for both.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jump_cost FILE [BYTES] [DROP_MIB] [JUMPS]\n");
    return 2;
  }
  const size_t bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
  const size_t drop = (argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64) << 20;
  const size_t jumps = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1000000;
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const size_t length = static_cast<size_t>(st.st_size);
  if (bytes == 0 || bytes > 65536 || length <= bytes || jumps == 0) {
    std::fprintf(stderr, "jump_cost: BYTES 1 to 65536, less than the file; JUMPS at least 1\n");
    return 2;
  }
  std::mt19937_64 random(1977);
  std::vector<size_t> at(jumps);
  for (size_t& a : at) a = random() % (length - bytes);

  unsigned long sum = 0;  // keeps the reads from being optimised away
  // Reads the whole file once, so that both ways find it in the page cache.
  std::vector<char> buffer(size_t{1} << 20);
  for (size_t off = 0; off < length; off += buffer.size())
    if (pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(off)) <= 0) break;

  auto t0 = std::chrono::steady_clock::now();
  for (size_t a : at) {
    if (pread(fd, buffer.data(), bytes, static_cast<off_t>(a)) != static_cast<ssize_t>(bytes))
      return 1;
    sum += static_cast<unsigned char>(buffer[0]) + static_cast<unsigned char>(buffer[bytes - 1]);
  }
  auto t1 = std::chrono::steady_clock::now();
  const char* map = static_cast<const char*>(mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0));
  if (map == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  size_t touched = 0;
  for (size_t a : at) {
    for (size_t i = 0; i < bytes; i += 64) sum += static_cast<unsigned char>(map[a + i]);
    touched += 65536;
    if (touched > drop) {
      madvise(const_cast<char*>(map), length, MADV_DONTNEED);
      touched = 0;
    }
  }
  auto t2 = std::chrono::steady_clock::now();
  auto us = [&](auto d) { return std::chrono::duration<double, std::micro>(d).count() / jumps; };
  std::printf("pread %.2f us a jump, mapping dropped every %zu MiB %.2f us a jump (%lu)\n",
              us(t1 - t0), drop >> 20, us(t2 - t1), sum % 10);
  return 0;
}
