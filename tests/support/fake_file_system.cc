/*
 * Hands out files that wrap a backing file, either bytes in memory or a real file under root_, so
 * faults and activity records work alike over both. open and create choose the backing file and
 * pass it through wrap; reads, writes and size requests then meet the armed faults of their name
 * before their result goes back. Faults, their counters and the activity belong to the file
 * system, so they carry on when a file is closed and reopened. Handed-out files refer back to the
 * file system and must be closed before it is destroyed.
 */
#include "support/fake_file_system.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vorlix::testing {

// A file in memory: its bytes are shared with the file system, so what a
// run wrote stays visible after the file is closed.
class FakeFileSystem::MemoryFile : public File {
 public:
  MemoryFile(std::shared_ptr<std::string> content, bool writable, uint64_t maxSize)
      : content_(std::move(content)), writable_(writable), maxSize_(maxSize) {}

  size_t readAt(uint64_t offset, void* buf, size_t n, int*) override {
    // Must come before the unsigned subtraction below, which would wrap for an offset past the
    // end.
    if (offset >= content_->size()) return 0;
    size_t got = static_cast<size_t>(std::min<uint64_t>(n, content_->size() - offset));
    if (got > 0) std::memcpy(buf, content_->data() + offset, got);
    return got;
  }
  bool write(const void* buf, size_t n) override {
    if (!writable_) return false;
    if (n == 0) return true;
    // The limit applies to where the write ends, and a refused write changes nothing: with
    // maxSize_ 100 and pos_ 98, two bytes pass and three fail.
    if (pos_ + n > maxSize_) return false;
    // seek may have gone past the end; the gap then becomes zero bytes. With 4 bytes of content, 2
    // bytes written at 10 give a size of 12.
    if (content_->size() < pos_ + n) content_->resize(pos_ + n);
    std::memcpy(content_->data() + pos_, buf, n);
    pos_ += n;
    return true;
  }
  bool seek(uint64_t offset) override {
    pos_ = offset;
    return true;
  }
  int64_t size(int*) override { return static_cast<int64_t>(content_->size()); }

 private:
  std::shared_ptr<std::string> content_;
  bool writable_;
  uint64_t maxSize_;
  uint64_t pos_ = 0;
};

// Any file handed out: the faults of its name, and what reached it.
class FakeFileSystem::FakeFile : public File {
 public:
  // The lookup uses the member name_, since the parameter has been moved from by then. This relies
  // on fs_ and name_ being declared before seen_.
  FakeFile(FakeFileSystem& fs, std::string name, std::unique_ptr<File> inner)
      : fs_(fs), name_(std::move(name)), inner_(std::move(inner)), seen_(fs_.activity_[name_]) {
    ++fs_.open_;
  }
  ~FakeFile() override { --fs_.open_; }

  size_t readAt(uint64_t offset, void* buf, size_t n, int* osError) override {
    ++seen_.reads;
    seen_.bytesAsked += n;
    uint64_t cut = UINT64_MAX;  // where this read stops
    int error = 0;
    for (Armed& a : fs_.faults_) {
      const Fault& f = a.fault;
      // With at 100 and end 200, 50 bytes read from offset 50 stop just short and pass, while 51
      // bytes are harmed. Reads outside the range never get to harms(), so they do not use up skip
      // or times.
      if (f.file != name_ || offset + n <= f.at || offset >= f.end) continue;
      if (f.kind == Fault::Truncate) {
        // Tested with active(), not harms(), so skip and times have no effect on a truncation.
        if (fs_.active(a)) cut = std::min(cut, f.at);
      } else if ((f.kind == Fault::ShortRead || f.kind == Fault::ReadError) && fs_.harms(a)) {
        cut = std::min(cut, f.at);
        if (f.kind == Fault::ReadError) error = f.os;
      }
    }
    if (cut == UINT64_MAX) return inner_->readAt(offset, buf, n, osError);
    // Bytes ahead of the cut are still delivered: 20 bytes from offset 90 with a cut at 100 keep
    // 10. From offset 100 on, nothing is kept and the inner file is not asked.
    size_t keep = cut > offset ? static_cast<size_t>(std::min<uint64_t>(n, cut - offset)) : 0;
    size_t got = keep > 0 ? inner_->readAt(offset, buf, keep, osError) : 0;
    // Set after the inner read, so that the injected error is the one that remains.
    if (error != 0 && osError) *osError = error;
    return got;
  }

  bool write(const void* buf, size_t n) override {
    size_t written = 0;
    return writeAll(buf, n, written) == 0;
  }

  // A write error fails with its `os` (a write fault, 29, unless the fault
  // names another); a full disk writes what fits and fails with 112.
  int writeAll(const void* buf, size_t n, size_t& written) override {
    written = 0;
    for (Armed& a : fs_.faults_) {
      const Fault& f = a.fault;
      if (f.file != name_) continue;
      if (f.kind == Fault::WriteError && fs_.harms(a))
        return f.os == kOsReadFault ? kOsWriteFault : f.os;
      if (f.kind == Fault::DiskFull && fs_.active(a)) {
        // Room is measured by the bytes written through this open file, not by its position. With
        // at 100 and 90 written, a write of 20 stores 10 and reports the disk full; the next one
        // finds no room and stores nothing.
        uint64_t room = f.at > written_ ? f.at - written_ : 0;
        if (n > room) {
          if (room > 0 && inner_->write(buf, static_cast<size_t>(room))) {
            written_ += room;
            written = static_cast<size_t>(room);
            note(buf, static_cast<size_t>(room));
          }
          return kOsDiskFull;
        }
      }
    }
    if (!inner_->write(buf, n)) return kOsWriteFault;
    written_ += n;
    written = n;
    note(buf, n);
    return 0;
  }

  bool seek(uint64_t offset) override { return inner_->seek(offset); }

  int64_t size(int* osError) override {
    ++seen_.sizeRequests;
    int64_t size = inner_->size(osError);
    for (Armed& a : fs_.faults_) {
      const Fault& f = a.fault;
      if (f.file != name_) continue;
      if (f.kind == Fault::SizeError && fs_.harms(a)) {
        if (osError) *osError = f.os;
        return -1;
      }
      // Only lowers a size: an inner failure of -1 is not above at and comes back unchanged.
      if (f.kind == Fault::Truncate && fs_.active(a) && size > static_cast<int64_t>(f.at))
        size = static_cast<int64_t>(f.at);
    }
    return size;
  }

  bool readOnlyFallback() const override { return inner_->readOnlyFallback(); }

 private:
  void note(const void* buf, size_t n) {
    seen_.writes.emplace_back(static_cast<const char*>(buf), n);
  }

  FakeFileSystem& fs_;
  std::string name_;
  std::unique_ptr<File> inner_;
  Activity& seen_;  // entries of the map stay where they are
  uint64_t written_ = 0;
};

FakeFileSystem::FakeFileSystem() = default;

FakeFileSystem::FakeFileSystem(std::string root, std::vector<Fault> faults)
    : root_(std::move(root)) {
  // An empty root_ means files in memory, so an empty directory name becomes the current directory
  // to keep this object on the disk.
  if (root_.empty()) root_ = ".";
  for (Fault& f : faults) addFault(std::move(f));
}

FakeFileSystem::~FakeFileSystem() = default;

void FakeFileSystem::addFault(Fault fault) {
  Armed a;
  a.fault = std::move(fault);
  faults_.push_back(std::move(a));
}

void FakeFileSystem::forgetActivity() {
  // Entries are reset, not erased, because open files hold references to them.
  for (auto& [name, seen] : activity_) seen = Activity();
}

void FakeFileSystem::recover() {
  for (Armed& a : faults_)
    if (a.fault.transient) a.gone = true;
}

const FakeFileSystem::Activity& FakeFileSystem::activity(const std::string& name) const {
  // Gives an unknown name a lasting empty record to refer to, without adding an entry to the map.
  static const Activity kNone;
  auto it = activity_.find(name);
  return it == activity_.end() ? kNone : it->second;
}

std::string FakeFileSystem::diskName(const std::string& path) const {
  return !path.empty() && path[0] == '/' ? path : root_ + "/" + path;
}

bool FakeFileSystem::active(const Armed& a) const {
  return !a.gone && (!a.fault.late || lateArmed_);
}

bool FakeFileSystem::harms(Armed& a) {
  if (!active(a)) return false;
  // Counts only while the fault is active, so operations before a late fault is armed do not use
  // up skip. With skip 1 and times 2, n is 0, 1, 2, 3 and the second and third operations are
  // harmed.
  int n = a.met++;
  return n >= a.fault.skip && (a.fault.times < 0 || n < a.fault.skip + a.fault.times);
}

std::unique_ptr<File> FakeFileSystem::wrap(const std::string& name, std::unique_ptr<File> inner) {
  if (!inner) return nullptr;
  return std::make_unique<FakeFile>(*this, name, std::move(inner));
}

void FakeFileSystem::put(const std::string& name, std::string bytes) {
  if (onDisk()) {
    std::ofstream out(diskName(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return;
  }
  // In place, as a program rewriting the file would: a file open already
  // reads the new bytes.
  auto& content = files_[name];
  if (content)
    *content = std::move(bytes);
  else
    content = std::make_shared<std::string>(std::move(bytes));
}

bool FakeFileSystem::has(const std::string& name) const {
  if (onDisk()) return posixFileSystem().exists(diskName(name));
  return files_.count(name) != 0;
}

std::string FakeFileSystem::bytes(const std::string& name) const {
  if (onDisk()) {
    std::ifstream in(diskName(name), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  auto it = files_.find(name);
  return it == files_.end() ? std::string() : *it->second;
}

std::unique_ptr<File> FakeFileSystem::open(const std::string& path, Access access, Sharing sharing,
                                           bool allowReadOnlyFallback, int& osError) {
  osError = 0;
  if (onDisk())
    return wrap(path, posixFileSystem().open(diskName(path), access, sharing, allowReadOnlyFallback,
                                             osError));
  // In memory no file is locked: a test runs one reader of a file at a time.
  auto it = files_.find(path);
  if (it == files_.end()) {
    osError = kOsFileNotFound;
    return nullptr;
  }
  if (access == Access::ReadWrite && readOnly_ && !allowReadOnlyFallback) {
    osError = kOsAccessDenied;
    return nullptr;
  }
  // With the fallback allowed on a read-only system the open succeeds, but writes to the file
  // fail.
  bool writable = access == Access::ReadWrite && !readOnly_;
  return wrap(path, std::make_unique<MemoryFile>(it->second, writable, maxFileSize_));
}

std::unique_ptr<File> FakeFileSystem::create(const std::string& path, int& osError) {
  osError = 0;
  // Arms before the faults are looked at, so a late CreateError on this very file already applies.
  if (path == "isi.txt") armLate();
  for (Armed& a : faults_) {
    // harms() stands last because it counts: other kinds and other files must not advance the
    // counter. A harmed creation returns before any old content is cleared.
    if (a.fault.kind == Fault::CreateError && a.fault.file == path && harms(a)) {
      osError = a.fault.os;
      return nullptr;
    }
  }
  if (onDisk()) return wrap(path, posixFileSystem().create(diskName(path), osError));
  // Emptied in place, as a file the system creates over an old one.
  auto& content = files_[path];
  if (content)
    content->clear();
  else
    content = std::make_shared<std::string>();
  return wrap(path, std::make_unique<MemoryFile>(content, true, maxFileSize_));
}

bool FakeFileSystem::exists(const std::string& path) {
  if (onDisk()) return posixFileSystem().exists(diskName(path));
  return files_.count(path) != 0;
}

bool FakeFileSystem::erase(const std::string& path) {
  if (onDisk()) return posixFileSystem().erase(diskName(path));
  // Removes only the name: a file still open shares ownership of the bytes and goes on using them,
  // while a later create starts a new string.
  return files_.erase(path) != 0;
}

}  // namespace vorlix::testing
