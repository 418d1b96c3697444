/*
 * Turns errno values into the codes of file_layer.h with a single switch, in which related errors
 * share one code.
 */
#include "platform/posix/os_codes_posix.h"

#include <errno.h>

#include "platform/file_layer.h"

namespace vorlix {

int osCodeFromErrno(int err) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return kOsFileNotFound;
    case ENOTDIR:
      return kOsPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kOsAccessDenied;
    case EMFILE:
    case ENFILE:
      return kOsTooManyFiles;
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
      return kOsInUse;
    case EIO:
      // EIO does not tell reads from writes; PosixFile::writeAll handles it before calling here,
      // to report a write fault.
      return kOsReadFault;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // the file size limit (ulimit -f)
      return kOsDiskFull;
    case ENAMETOOLONG:
      return kOsNameTooLong;
    default:
      return 10000 + err;
  }
}

}  // namespace vorlix
