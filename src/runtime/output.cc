#include "runtime/output.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "runtime/console/console.h"
#include "runtime/core/file_names.h"
#include "runtime/core/text_ops.h"

namespace vorlix {

namespace {

// PRN, CON, LPT1 to LPT3 and COM1 to COM9 name devices, in any case.
bool isDeviceName(const std::string& n) {
  // The whole name must match: "lpt3" is a device, while "LPT4" and "PRN.TXT" are ordinary files.
  if (n.size() == 3) return equalsIgnoringCase(n, "PRN") || equalsIgnoringCase(n, "CON");
  if (n.size() == 4) {
    const std::string_view stem = std::string_view(n).substr(0, 3);
    const char d = n[3];
    return (equalsIgnoringCase(stem, "LPT") && d >= '1' && d <= '3') ||
           (equalsIgnoringCase(stem, "COM") && d >= '1' && d <= '9');
  }
  return false;
}

const char kEofByte = 0x1A;

// TERM's codes for the files of the channel run 2013 (create), 2014 and 2015
// (the printer and extra files); the write error is the next one, for every
// file of the program (the export form's too).
constexpr int kWriteErrorSubCode = 2016;

}  // namespace

std::string outputFileName(const std::string& name, const char* defaultExtension,
                           const Settings& settings) {
  // A device name gets neither extension nor directory, only upper case.
  if (isDeviceName(name)) return asciiUpper(name);
  char sep = settings.dirSeparator();
  SplitName parts = splitFileName(name, sep);
  std::string full = name;
  // With kDefExtensions on, "REPORT" and ".txt" give "REPORT.txt"; the default directory is then
  // put in front only if the name brought none.
  if (parts.extension.empty() && settings.logical(kDefExtensions)) full += defaultExtension;
  if (parts.directory.empty()) full = joinFileName(settings.text(kDefault), full, sep);
  return full;
}

int FERASE(const Value& name, FileSystem& fs, const Settings& settings) {
  // A value that is not text gives the same -1 as a failed erase.
  if (!name.isText()) return -1;
  return fs.erase(fileSystemName(name.text, settings)) ? 0 : -1;
}

// Returns the owning pointer by reference, so that callers can reset or replace the file through
// it.
std::unique_ptr<File>& OutputChannel::handle(Kind kind) {
  switch (kind) {
    case Kind::Alternate:
      return alt_;
    case Kind::Extra:
      return extra_;
    case Kind::Printer:
      break;
  }
  return printer_;
}

void OutputChannel::write(const char* p, size_t n) {
  if (n == 0) return;
  if (settings_.logical(kConsole)) console_.write(p, n);
  if (settings_.logical(kAlternate) && alt_) writeFile(Kind::Alternate, p, n);
  if (extra_) writeFile(Kind::Extra, p, n);
  if (settings_.logical(kPrinter) && printer_) writeFile(Kind::Printer, p, n);
}

void OutputChannel::writeFile(Kind kind, const char* p, size_t n) {
  std::unique_ptr<File>& f = handle(kind);
  size_t done = 0;
  int os = f->writeAll(p, n, done);
  if (os == 0 || ignoreFailures_[static_cast<int>(kind)]) return;
  const int setting = kind == Kind::Alternate ? kAltFile
                      : kind == Kind::Extra   ? kExtraFile
                                              : kPrintFile;
  ErrorRecord record =
      fileError("TERM", gen::kWrite, kWriteErrorSubCode, settings_.text(setting), os, true, true);
  for (;;) {
    p += done;
    n -= done;
    switch (errors_.launch(record)) {
      case Answer::Retry:
        // Only a handler could have closed the file meanwhile.
        if (!f) return;
        done = 0;
        os = f->writeAll(p, n, done);
        if (os == 0) return;
        record.osCode = os;
        continue;
      case Answer::Default:
        ignoreFailures_[static_cast<int>(kind)] = true;
        return;
      default:
        return;
    }
  }
}

// Appends without clearing, so a caller can gather several values in one string.
void OutputChannel::appendValue(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Text:
      out += v.text;
      break;
    case Value::Kind::Integer:
    case Value::Kind::Double:
      out += renderNumber(v);
      break;
    case Value::Kind::Logical:
      out += v.logical ? ".T." : ".F.";
      break;
    case Value::Kind::None:
      out += "NIL";
      break;
    default:
      break;  // the conversion writes texts only
  }
}

void OutputChannel::QQOUT(const ValueList& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    // The separator goes out as a write of its own, so one call makes several writes, unlike QOUT.
    if (i > 0) write(" ", 1);
    text.clear();
    appendValue(text, values[i]);
    write(text.data(), text.size());
  }
}

void OutputChannel::QOUT(const ValueList& values) {
  // CR LF and the text go to each destination in one write, so the file
  // still holds every line in full as soon as its write returns.
  line_.assign("\r\n");
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line_ += ' ';
    appendValue(line_, values[i]);
  }
  write(line_.data(), line_.size());
}

void OutputChannel::QOUT(const Value& value) {
  if (value.isText()) {
    QOUTText(value.text, {});
    return;
  }
  line_.assign("\r\n");
  appendValue(line_, value);
  write(line_.data(), line_.size());
}

void OutputChannel::QOUTText(std::string_view a, std::string_view b, std::string_view c) {
  const size_t n = 2 + a.size() + b.size() + c.size();
  // The buffer grows here and is not shrunk, so repeated lines need no new allocation. At size
  // 100, a line of 120 bytes makes it 200. Bytes past n may be left from an earlier line, which is
  // why the write below passes n and not the buffer's size.
  if (line_.size() < n) line_.resize(std::max(n, 2 * line_.size()));
  char* p = line_.data();
  p[0] = '\r';
  p[1] = '\n';
  size_t at = 2;
  for (std::string_view piece : {a, b, c}) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!piece.empty()) std::memcpy(p + at, piece.data(), piece.size());
    at += piece.size();
  }
  write(p, n);
}

void OutputChannel::closeFile(Kind kind, bool report) {
  std::unique_ptr<File>& f = handle(kind);
  if (!f) return;
  if (kind != Kind::Printer && settings_.logical(kEof)) {
    if (report)
      writeFile(kind, &kEofByte, 1);
    else
      f->write(&kEofByte, 1);
  }
  f.reset();
  ignoreFailures_[static_cast<int>(kind)] = false;
}

void OutputChannel::openFile(Kind kind, const std::string& name, bool additive, bool asGiven) {
  const int setting = kind == Kind::Alternate ? kAltFile
                      : kind == Kind::Extra   ? kExtraFile
                                              : kPrintFile;
  const int subCode = kind == Kind::Alternate ? 2013 : kind == Kind::Extra ? 2015 : 2014;
  // The file that was open is closed; an empty name names none.
  closeFile(kind);
  if (name.empty()) {
    settings_.setText(setting, std::nullopt);
    if (kind == Kind::Printer) settings_.setText(setting, std::string("LPT1"));
    return;
  }
  // The full name; the setting holds it only once the file is open.
  std::string full =
      asGiven ? name : outputFileName(name, kind == Kind::Alternate ? ".txt" : ".prn", settings_);
  settings_.setText(setting, std::nullopt);
  std::string fsName = asGiven ? name : fileSystemName(full, settings_);

  // Created (or opened to append to); Retry launches the same record again.
  ErrorRecord record = fileError("TERM", gen::kCreate, subCode, full, 0, true, true);
  int os = 0;
  auto attempt = [&] {
    os = 0;
    std::unique_ptr<File> f;
    if (additive && fs_.exists(fsName)) {
      f = fs_.open(fsName, Access::ReadWrite, Sharing::DenyWrite, false, os);
      if (f) {
        int64_t size = f->size(&os);
        uint64_t end = size > 0 ? static_cast<uint64_t>(size) : 0;
        if (kind != Kind::Printer && end > 0) {
          // A final 0x1A is replaced by the next write.
          char last = 0;
          if (f->readAt(end - 1, &last, 1, &os) == 1 && last == kEofByte) --end;
        }
        f->seek(end);
      }
    } else {
      f = fs_.create(fsName, os);
      // A device or a FIFO the user named is written into as it is.
      if (!f && asGiven && os == kOsAccessDenied) {
        int deviceOs = 0;
        if ((f = fs_.openDevice(fsName, deviceOs))) os = 0;
      }
    }
    if (!f) return false;
    closeFile(kind);  // only an error handler could have opened one meanwhile
    handle(kind) = std::move(f);
    settings_.setText(setting, full);
    return true;
  };
  if (retryWhileFailing(errors_, record, attempt, [&](ErrorRecord& r) { r.osCode = os; })) return;
  if (kind == Kind::Printer) settings_.setText(setting, std::string("LPT1"));
}

void OutputChannel::setAltFile(const std::string& name, bool additive) {
  openFile(Kind::Alternate, name, additive);
}
void OutputChannel::setAltFileAsGiven(const std::string& name) {
  openFile(Kind::Alternate, name, false, true);
}
void OutputChannel::setExtraFile(const std::string& name, bool additive) {
  openFile(Kind::Extra, name, additive);
}
void OutputChannel::setPrintFile(const std::string& name, bool additive) {
  openFile(Kind::Printer, name, additive);
}

void OutputChannel::closeAll() {
  closeFile(Kind::Alternate, false);
  settings_.setText(kAltFile, std::nullopt);
  closeFile(Kind::Extra, false);
  settings_.setText(kExtraFile, std::nullopt);
  closeFile(Kind::Printer, false);
}

void OutputChannel::abandon() {
  alt_.reset();
  extra_.reset();
  printer_.reset();
  for (bool& b : ignoreFailures_) b = false;
}

}  // namespace vorlix
