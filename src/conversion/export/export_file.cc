#include "conversion/export/export_file.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/exit_cleanup.h"
#include "platform/file_layer.h"

namespace vorlix {

namespace {

// The names that a signal handler may have to remove. A slot is Free, Taken
// while its owner writes or clears the name, or Armed when the name is that of
// an existing temporary file; only an armed slot is read by the handler.
enum SlotState : int { kFree = 0, kTaken = 1, kArmed = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char name[ExportFile::kMaxNameSize];
};

static_assert(std::atomic<int>::is_always_lock_free, "the flag must be usable in a signal handler");

Slot gSlots[ExportFile::kMaxOpen];
std::atomic<bool> gAtExitRegistered{false};

int takeSlot() {
  for (int i = 0; i < ExportFile::kMaxOpen; ++i) {
    int expected = kFree;
    if (gSlots[i].state.compare_exchange_strong(expected, kTaken)) return i;
  }
  return -1;
}

void arm(int slot, const std::string& name) {
  std::memcpy(gSlots[slot].name, name.c_str(), name.size() + 1);
  gSlots[slot].state.store(kArmed, std::memory_order_release);
}

void disarm(int slot) {
  // A handler that saw it armed has removed the file already, or will do so
  // before this returns to the interrupted code; both leave the name unused.
  int expected = kArmed;
  gSlots[slot].state.compare_exchange_strong(expected, kTaken);
}

void freeSlot(int slot) { gSlots[slot].state.store(kFree, std::memory_order_release); }

// The directory part of a name, with its separator ("" for none).
std::string directoryPart(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

constexpr char kHexDigits[] = "0123456789abcdef";

// Where the temporary goes: the named file's directory part, then a hidden
// name built from the file's own name (a short one for a very long name, which
// could pass the system's limit for one name), the process id and 64 random
// bits, so that two runs never pick the same name, also runs that have the
// same id (as every first process of a container has).
std::string temporaryNameFor(const std::string& path, unsigned long pid, uint64_t random) {
  const std::string name = directoryPart(path);
  std::string_view base = std::string_view(path).substr(name.size());
  std::string out = name;
  out += '.';
  if (base.size() <= 200) {
    out += base;
    out += '.';
  }
  out += "vorlix-" + std::to_string(pid) + "-";
  for (int shift = 60; shift >= 0; shift -= 4) out += kHexDigits[(random >> shift) & 15];
  out += ".tmp";
  return out;
}

bool allOf(std::string_view s, std::string_view digits) {
  return !s.empty() && s.find_first_not_of(digits) == std::string_view::npos;
}

void removeAtExit() { removeTemporaryNow(); }

}  // namespace

bool isExportTemporaryName(std::string_view name) {
  // ".[NAME.]vorlix-PID-BITS.tmp", BITS in hexadecimal (the decimal count of
  // earlier versions included).
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(".tmp")) return false;
  name.remove_suffix(4);
  const size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || !allOf(name.substr(dash + 1), kHexDigits)) return false;
  name = name.substr(0, dash);
  const size_t pidDash = name.rfind('-');
  if (pidDash == std::string_view::npos || !allOf(name.substr(pidDash + 1), "0123456789"))
    return false;
  name = name.substr(0, pidDash);
  return name == ".vorlix" || (name.size() > 8 && name.ends_with(".vorlix"));
}

void removeTemporaryNow() noexcept {
  for (Slot& s : gSlots) {
    int expected = kArmed;
    // Taken back first, so two handlers (or a handler and the owner) never
    // remove the same name twice.
    if (s.state.compare_exchange_strong(expected, kTaken)) removeFileNow(s.name);
  }
}

ExportFile::ExportFile(ReplaceFileSystem& fs) : fs_(fs) {}

ExportFile::~ExportFile() { abandon(); }

int ExportFile::beginDirect(const std::string& path, NativeFile file, bool owned) {
  direct_ = true;
  owned_ = owned;
  file_ = file;
  target_ = path;
  temporary_.clear();
  written_ = 0;
  failure_ = 0;
  buffer_.clear();
  buffer_.reserve(kBufferSize + kBufferSize / 4);
  state_ = State::Writing;
  return 0;
}

int ExportFile::beginStandardOutput() {
  if (state_ != State::Idle) return kOsTooManyFiles;
  return beginDirect("-", fs_.standardOutput(), false);
}

int ExportFile::begin(const std::string& path, bool devices) {
  if (state_ != State::Idle) return kOsTooManyFiles;
  temporaryRefused_ = false;
  if (devices) {
    NativeFile file = kNoFile;
    const int os = fs_.openDirect(path, file);
    if (os == 0) return beginDirect(path, file, true);
    if (os != ReplaceFileSystem::kNotDirect) return os;
  }
  direct_ = false;
  owned_ = true;
  if (!gAtExitRegistered.exchange(true)) {
    std::atexit(removeAtExit);
    // The signal, fault and unrecoverable-error paths end the process
    // without exit().
    addExitCleanup(removeTemporaryNow);
  }
  int slot = takeSlot();
  if (slot < 0) return kOsTooManyFiles;

  int os = fs_.holdTarget(path, held_);
  if (os != 0) {
    freeSlot(slot);
    return os;
  }
  removeStaleTemporaries(directoryPart(path));
  std::string temporary;
  NativeFile file = kNoFile;
  unsigned long pid = fs_.processId();
  for (int attempt = 0;; ++attempt) {
    temporary = temporaryNameFor(path, pid, fs_.randomBits());
    if (temporary.size() >= kMaxNameSize) {
      os = kOsNameTooLong;
      break;
    }
    os = fs_.createNew(temporary, held_, file);
    // Arming comes straight after the create, so that no more than a few
    // instructions lie between a temporary existing and its being removable.
    if (os == 0) arm(slot, temporary);
    if (os != ReplaceFileSystem::kExists || attempt == 100) break;
  }
  if (os != 0) {
    fs_.releaseTarget(held_);
    held_ = kNoFile;
    freeSlot(slot);
    // A missing directory is the named file's failure as much as the
    // temporary's; anything else is the temporary's alone.
    temporaryRefused_ = os != kOsPathNotFound;
    return os;
  }
  slot_ = slot;
  file_ = file;
  target_ = path;
  temporary_ = std::move(temporary);
  written_ = 0;
  writebackFrom_ = 0;
  failure_ = 0;
  buffer_.clear();
  buffer_.reserve(kBufferSize + kBufferSize / 4);
  state_ = State::Writing;
  return 0;
}

int ExportFile::flush() {
  if (state_ != State::Writing || buffer_.empty()) return state_ == State::Failed ? failure_ : 0;
  size_t done = 0;
  int os = fs_.writeAll(file_, buffer_.data(), buffer_.size(), done);
  written_ += done;
  if (held_ != kNoFile) {
    // Whole pages only: the last one is written again by the next write.
    const uint64_t end = written_ & ~uint64_t{4095};
    if (end > writebackFrom_) hints_.hand(file_, writebackFrom_, end - writebackFrom_);
    writebackFrom_ = std::max(writebackFrom_, end);
  }
  // What reached the file leaves the buffer; the rest waits for the next call.
  buffer_.dropFront(done);
  return os;
}

int ExportFile::commit() {
  if (state_ == State::Idle) return 0;
  if (state_ == State::Failed) return failure_;
  if (state_ == State::Writing && direct_) {
    if (int os = flush()) return os;
    hints_.stop();
    int os = owned_ ? fs_.close(file_) : 0;
    file_ = kNoFile;
    release();
    return os;
  }
  if (state_ == State::Writing) {
    if (int os = flush()) return os;
    hints_.stop();
    // Held until it is in place: closed, it would otherwise look like a
    // killed run's leftover to another run beginning meanwhile.
    kept_ = fs_.keepHeld(file_);
    int os = fs_.close(file_);
    file_ = kNoFile;
    if (os != 0) {
      // The system may have lost bytes it had accepted: this file must not
      // replace anything.
      fs_.remove(temporary_);
      fs_.releaseTarget(kept_);
      kept_ = kNoFile;
      disarm(slot_);
      failure_ = os;
      state_ = State::Failed;
      return os;
    }
    state_ = State::Closed;
  }
  // The held file is let go first: on Windows an open file cannot be replaced.
  fs_.releaseTarget(held_);
  held_ = kNoFile;
  if (int os = fs_.replace(temporary_, target_)) return os;
  disarm(slot_);
  fs_.releaseTarget(kept_);
  kept_ = kNoFile;
  release();
  return 0;
}

void ExportFile::dropTargetCache() {
  if (state_ == State::Writing && held_ != kNoFile) fs_.dropCache(held_);
}

void ExportFile::abandon() {
  if (state_ == State::Idle) return;
  hints_.stop();
  if (direct_) {
    if (file_ != kNoFile && owned_) fs_.close(file_);
    file_ = kNoFile;
    release();
    return;
  }
  if (file_ != kNoFile) fs_.close(file_);
  file_ = kNoFile;
  if (state_ != State::Failed) fs_.remove(temporary_);
  fs_.releaseTarget(kept_);
  kept_ = kNoFile;
  disarm(slot_);
  fs_.releaseTarget(held_);
  held_ = kNoFile;
  release();
}

void ExportFile::removeStaleTemporaries(const std::string& directory) {
  std::vector<std::string> names;
  if (!fs_.listDirectory(directory, names)) return;
  for (const std::string& name : names)
    if (isExportTemporaryName(name)) fs_.removeIfUnheld(directory + name);
}

void ExportFile::release() {
  if (slot_ >= 0) freeSlot(slot_);
  slot_ = -1;
  direct_ = false;
  state_ = State::Idle;
  temporary_.clear();
  buffer_.clear();
}

}  // namespace vorlix
