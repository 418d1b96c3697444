// The tests of tests/ reach the real file system of the machine by the name
// the POSIX build gives it; in the Windows build that is the Windows layer's.
#include "platform/file_layer.h"
#include "platform/windows/file_layer_windows.h"

namespace vorlix {

FileSystem& posixFileSystem() { return windowsFileSystem(); }

}  // namespace vorlix
