// AppendFile: a file opened to add to its end, for the log of unrecoverable
// errors (qx_out.log).
//
// Opening, writing and closing use async-signal-safe calls only, so that the
// report of a processor fault may write the log from its handler. A file
// that is missing is created; every write goes to the end of the file, also
// when another program appends meanwhile. The implementation is
// platform/posix/append_file_posix.cc.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorlix {

class AppendFile {
 public:
  // Opens `name` (NUL-terminated); not open when the file cannot be opened
  // or created, or when the name is empty.
  explicit AppendFile(const char* name);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool isOpen() const { return handle_ != -1; }
  // Writes all the bytes; a file that is not open or refuses them loses them.
  void write(std::string_view bytes);

 private:
  intptr_t handle_ = -1;  // the system's handle of the open file; -1: none
};

}  // namespace vorlix
