// The output channel: QOUT and QQOUT write to the console when CONSOLE is
// true and copy to the alternate file when ALTERNATE is true and one is open,
// then to the extra file and the printer file when those are open.
//
// Files are written without a buffer of the program's own: each write is one
// operating-system write at the end of the file, so the file is complete up to
// the last line at every moment. A QOUT line (CR LF and its text) is one write
// to each destination.
//
// A file write that fails (a full disk, the file size limit, a quota, a
// device error) raises "TERM", 24, 2016, "Write error" with the file's full
// name and the system's code, Retry and Default: Retry writes the rest of
// the line (what did not reach the file) again; Default goes on and ignores
// every later failure of that file's writes, so the run goes on as if they
// had succeeded. Closing writes the final 0x1A the same way, except at
// shutdown, where a failure is not reported (the run is ending).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error_record.h"
#include "base/value.h"
#include "platform/file_layer.h"
#include "runtime/core/settings.h"

namespace vorlix {

class Console;

class OutputChannel {
 public:
  OutputChannel(Settings& settings, Console& console, FileSystem& fs, ErrorLauncher& errors)
      : settings_(settings), console_(console), fs_(fs), errors_(errors) {}

  void QOUT(const ValueList& values);
  // QOUT with one value.
  void QOUT(const Value& value);
  // QOUT of the text made of these pieces joined.
  void QOUTText(std::string_view a, std::string_view b, std::string_view c = {});
  // A line QOUT made already, CR LF and the text: written as QOUT writes it,
  // in one write to each active destination.
  void writeLine(std::string_view line) { write(line.data(), line.size()); }
  void QQOUT(const ValueList& values);

  // SET 19, 22 and 24 with a text: closes the open file and names a new one.
  void setAltFile(const std::string& name, bool additive);
  void setExtraFile(const std::string& name, bool additive);
  void setPrintFile(const std::string& name, bool additive);
  // The alternate file under a name the user gave (--output): taken as it
  // stands, without the rules of SET 19 (no extension or DEFAULT directory
  // added, no device names, no name conversions); a name that is a device or
  // a FIFO is written into directly. Created, not added to.
  void setAltFileAsGiven(const std::string& name);
  bool altOpen() const { return alt_ != nullptr; }

  // Shutdown: the alternate and extra files get 0x1A when EOF is true; the
  // printer file is closed without it.
  void closeAll();
  // After an unrecoverable error: closed without any further byte.
  void abandon();

 private:
  enum class Kind { Alternate, Extra, Printer };
  void write(const char* p, size_t n);
  // One write to a file of the channel, with the write error on failure.
  void writeFile(Kind kind, const char* p, size_t n);
  static void appendValue(std::string& out, const Value& v);
  void openFile(Kind kind, const std::string& name, bool additive, bool asGiven = false);
  // `report`: a failed write of the final 0x1A raises the write error.
  void closeFile(Kind kind, bool report = true);
  std::unique_ptr<File>& handle(Kind kind);

  Settings& settings_;
  Console& console_;
  FileSystem& fs_;
  ErrorLauncher& errors_;
  std::unique_ptr<File> alt_, extra_, printer_;
  // After the answer Default to a write error: that file's failed writes
  // are ignored until it is closed.
  bool ignoreFailures_[3] = {false, false, false};
  std::string line_;  // the line QOUT writes, kept for its capacity
};

// The full name of an output file: devices kept, ".txt"/".prn" added when the
// name has no extension and DEFEXTENSIONS is true, the DEFAULT directory put in
// front of a name without one.
std::string outputFileName(const std::string& name, const char* defaultExtension,
                           const Settings& settings);

// FERASE: 0 when the file was deleted, -1 when not. No error is raised.
int FERASE(const Value& name, FileSystem& fs, const Settings& settings);

}  // namespace vorlix
