// The append-only log file over a POSIX descriptor opened with O_APPEND.
#include <fcntl.h>
#include <unistd.h>

#include "platform/append_file.h"
#include "platform/write_fully.h"

namespace vorlix {

AppendFile::AppendFile(const char* name) {
  if (name == nullptr || name[0] == '\0') return;
  handle_ = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
}

AppendFile::~AppendFile() {
  if (isOpen()) ::close(static_cast<int>(handle_));
}

void AppendFile::write(std::string_view bytes) {
  if (isOpen()) writeFully(static_cast<int>(handle_), bytes.data(), bytes.size());
}

}  // namespace vorlix
