// The output file of the export form: written through a buffer of its own
// into a temporary file beside the named file, which it replaces in one step
// at the end of a complete run.
//
// Contract:
// - begin(path) takes the name as the file system sees it. It refuses the
//   named file exactly where the ISI form's create would (see
//   ReplaceFileSystem::holdTarget: 3 for a missing directory, 5 for a
//   read-only file, a directory or a device, 32 for a file another program
//   holds) and then holds that file locked until the end, so a second run on
//   the same name is refused with 32 as in the ISI form. It then removes the
//   stale temporaries of the directory: files of the temporaries' name
//   pattern (isExportTemporaryName) that no live run holds, the leftovers of
//   runs that were killed. It creates the temporary file exclusively in the
//   same directory under a name that a user's file cannot have by accident
//   and another run cannot pick (".NAME.vorlix-PID-RANDOM.tmp", 64 random
//   bits in hexadecimal; a taken name is skipped, never opened), and holds it
//   (atomic_replace.h) from its creation until it has replaced the named file
//   or is removed, so that no other run ever removes it. Any failure leaves
//   nothing behind; temporaryRefused() then tells whether it was the
//   temporary that could not be made (the directory cannot be written, say)
//   while the named file itself was acceptable.
// - The named file is not touched before commit(): an existing file survives
//   a failed or cancelled run whole, and no reader ever sees part of the new
//   one. commit() writes what is buffered, closes the temporary and replaces
//   the named file with it (rename(2) on POSIX); only then is the run's output
//   in place.
// - buffer() is the program's own buffer: the caller appends to it and calls
//   writeIfFull() now and then, which writes once kBufferSize bytes are there,
//   so the file gets writes of about 1 MiB.
// - Errors are returned, never swallowed: every call that writes returns 0 or
//   the system's code (112 for a full disk). After a failed write the bytes
//   that did not reach the file stay at the front of the buffer, so calling
//   the same function again (Retry) goes on where it stopped and the file
//   stays whole.
// - When the named file exists, what has reached the temporary is handed to
//   the system's writeback as the writes go (ReplaceFileSystem::
//   startWriteback, through WritebackHints), so that the replace at the
//   end, which writes out the rest, has little left to do.
// - After a failed close the file's contents are not trusted: the temporary
//   is removed and every later commit() returns that code again. After a
//   failed replace the temporary is kept, and commit() tries again.
// - abandon(), the destructor of a file not committed, and
//   removeTemporaryNow() remove the temporary and leave the named file as it
//   was. removeTemporaryNow() is async-signal-safe: the temporary's name is
//   kept in static storage of fixed size with a lock-free flag, so SIGTERM and
//   fatal-signal handlers (and the unrecoverable-error path, which ends the
//   process without unwinding) call it. It is also run at exit().
// - Written directly: with `devices`, begin() writes a name that is a device,
//   a FIFO or another file that is not a regular file straight into it, and
//   beginStandardOutput() into standard output. There is then no temporary
//   and nothing to replace: the bytes reach the file as they are written,
//   commit() writes the rest and closes it (standard output stays open),
//   and abandon() closes it with what was written so far.
// - At most kMaxOpen files may be begun and not yet ended at once in a
//   process (the program needs one); begin() refuses more with 4.
// - One thread uses an ExportFile; removeTemporaryNow() may interrupt it at
//   any point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "conversion/export/writeback_hints.h"
#include "platform/atomic_replace.h"
#include "platform/processors.h"

namespace vorlix {

class ExportFile {
 public:
  static constexpr size_t kBufferSize = size_t{1} << 20;
  static constexpr int kMaxOpen = 4;
  // The longest temporary name (bytes, the terminating zero included).
  static constexpr size_t kMaxNameSize = 4096;

  explicit ExportFile(ReplaceFileSystem& fs = systemReplaceFileSystem());
  ~ExportFile();
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  // 0, or the system's code of the failure; may be called again after a
  // failure (Retry). Must not be called while a file is open.
  int begin(const std::string& path, bool devices = false);
  int beginStandardOutput();
  // True from a successful begin() until commit() succeeds or abandon().
  bool isOpen() const { return state_ != State::Idle; }

  ByteBuffer& buffer() { return buffer_; }
  // Writes the buffer when it holds kBufferSize bytes or more.
  int writeIfFull() { return buffer_.size() >= kBufferSize ? flush() : 0; }
  // Writes the whole buffer.
  int flush();
  // Writes the rest, closes and replaces the named file.
  int commit();
  // Closes and removes the temporary; the named file stays as it was.
  void abandon();
  // A hint while the file is open: the system may free its cached pages of
  // the named file now, which commit() replaces (ReplaceFileSystem::
  // dropCache), instead of in the replace at the end. The named file's
  // contents stay as they are. May be called from another thread than the
  // one that writes, while that one does not begin, commit or abandon.
  void dropTargetCache();

  // After a failed begin(): the named file was accepted, the temporary
  // beside it could not be created.
  bool temporaryRefused() const { return temporaryRefused_; }

  const std::string& targetName() const { return target_; }
  const std::string& temporaryName() const { return temporary_; }
  // Bytes that have reached the temporary file.
  uint64_t bytesWritten() const { return written_; }

 private:
  enum class State {
    Idle,     // nothing begun, or ended
    Writing,  // the temporary is open
    Closed,   // closed, not yet in place (a replace failed)
    Failed,   // the close failed; the temporary is gone
  };
  void release();
  // Begins writing into `file` directly; `owned` false for standard output.
  int beginDirect(const std::string& path, NativeFile file, bool owned);
  void removeStaleTemporaries(const std::string& directory);

  ReplaceFileSystem& fs_;
  State state_ = State::Idle;
  int failure_ = 0;
  int slot_ = -1;
  NativeFile file_ = kNoFile;
  NativeFile held_ = kNoFile;
  bool direct_ = false;        // written into directly: no temporary
  bool owned_ = true;          // the file is closed at the end
  NativeFile kept_ = kNoFile;  // the temporary, held from its close to its replace
  bool temporaryRefused_ = false;
  std::string target_, temporary_;
  ByteBuffer buffer_;
  uint64_t written_ = 0;
  uint64_t writebackFrom_ = 0;  // the bytes before it are handed to writeback
  // On a thread of their own where there are processors to spare for it
  // (with two the writes and the procedure take them).
  WritebackHints hints_{fs_, processorsAvailable() >= 4};
};

// Whether `name` (without directory) has the pattern of the temporaries of
// ExportFile: ".NAME.vorlix-PID-BITS.tmp" or, for a long NAME,
// ".vorlix-PID-BITS.tmp", PID decimal and BITS hexadecimal digits.
bool isExportTemporaryName(std::string_view name);

// Removes the temporary file of every export file that has not ended.
// Async-signal-safe; safe to call at any time and more than once.
void removeTemporaryNow() noexcept;

}  // namespace vorlix
