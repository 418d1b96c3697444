// copy_floor: the least work that gives the export form (vorlix
// --format=wos) of a database, to measure against.
//
//   copy_floor DBDIR EXPECTED [OUTPUT]
//
// Reads every table and memo file of the database in DBDIR once, front to
// back in 1 MiB reads (core, au, cs and cr with the .dbf, .dbt, .fpt and
// .smt files that exist), then writes the bytes of EXPECTED (an
// expected_wos.txt from gen_db) in 1 MiB writes into a new temporary file
// beside OUTPUT (default isi.txt in the current directory) and renames it
// to OUTPUT at the end, as the export form writes its file. It decodes
// and converts nothing: its time is what reading the tables and writing
// the export cost on this machine.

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

// Reads fd to its end in pieces of buf's size, handing each to use; false
// on a read error.
template <typename Use>
bool readAll(int fd, std::vector<char>& buf, Use use) {
  for (;;) {
    ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    if (!use(static_cast<size_t>(got))) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: copy_floor DBDIR EXPECTED [OUTPUT]\n");
    return 2;
  }
  std::string dir = argv[1];
  std::string output = argc == 4 ? argv[3] : "isi.txt";
  std::vector<char> buf(1 << 20);

  unsigned long long tableBytes = 0;
  for (const char* table : {"core", "au", "cs", "cr"}) {
    for (const char* ext : {".dbf", ".dbt", ".fpt", ".smt"}) {
      std::string path = dir + "/" + table + ext;
      int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0) {
        if (errno == ENOENT && std::strcmp(ext, ".dbf") != 0) continue;
        std::fprintf(stderr, "copy_floor: cannot open %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
      }
      bool ok = readAll(fd, buf, [&](size_t n) {
        tableBytes += n;
        return true;
      });
      ::close(fd);
      if (!ok) {
        std::fprintf(stderr, "copy_floor: cannot read %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
      }
    }
  }

  int in = ::open(argv[2], O_RDONLY);
  if (in < 0) {
    std::fprintf(stderr, "copy_floor: cannot open %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  std::string temporary = output + ".copy_floor.tmp";
  ::unlink(temporary.c_str());
  int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) {
    std::fprintf(stderr, "copy_floor: cannot create %s: %s\n", temporary.c_str(),
                 std::strerror(errno));
    return 1;
  }
  bool wrote = true;
  bool read = readAll(in, buf, [&](size_t n) { return wrote = writeAll(out, buf.data(), n); });
  ::close(in);
  if (::close(out) != 0) wrote = false;
  if (!read || !wrote || ::rename(temporary.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "copy_floor: cannot %s: %s\n",
                 read ? "write the output" : "read the expected file", std::strerror(errno));
    ::unlink(temporary.c_str());
    return 1;
  }
  return tableBytes > 0 ? 0 : 1;
}
