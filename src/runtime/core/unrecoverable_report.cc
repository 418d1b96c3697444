/*
 * Turns an error and its surroundings into report text, using only fixed-size buffers and views.
 * The text passes through a writer that sends each piece to the error channel, the log or both,
 * and each destination gathers its pieces in a buffer of its own. What is still held goes out when
 * the writer is destroyed at the end of the report, so the two destinations may receive their
 * bytes at different moments, but each gets its own in order.
 */
#include "runtime/core/unrecoverable_report.h"

#include "base/fixed_text.h"
#include "platform/append_file.h"
#include "runtime/core/call_trace.h"

namespace vorlix {

const char* unrecoverableText(int code) {
  switch (code) {
    case 9001:
      return "Error recovery failure";
    case 9002:
      return "No ERRORBLOCK() for error";
    case 9003:
      return "Too many recursive error handler calls";
    case 9004:
      return "RDD invalid or failed to load";
    case 9006:
      return "Out of memory";
    case 9012:
      return "Can't locate the starting procedure: '%s'";
    case 9013:
      return "No starting procedure";
    case 9995:
      return "The terminal driver could not be started";
    case 10001:
      return "Can't allocate console";
    case 6005:
      return "Exception error: %s";
    default:
      return "";
  }
}

namespace {

// Bytes gathered in a fixed buffer and sent on in pieces as large as it
// holds: the report reaches the log and the error channel in a write or two.
template <typename Destination>
class Gathered {
 public:
  explicit Gathered(Destination& to) : to_(to) {}
  ~Gathered() { flush(); }
  Gathered(const Gathered&) = delete;
  Gathered& operator=(const Gathered&) = delete;

  // Flushing before a piece that would fill the buffer keeps at most 1023 bytes held: with 1000
  // held, a piece of 24 sends the 1000 first. A piece of 1024 or more skips the buffer, after that
  // flush, so the order stands.
  void add(std::string_view s) {
    if (text_.size() + s.size() >= kRoom) flush();
    if (s.size() >= kRoom) {
      to_.write(s);
      return;
    }
    text_.add(s);
  }
  void flush() {
    if (text_.size() == 0) return;
    to_.write(text_.view());
    text_.clear();
  }

 private:
  static constexpr size_t kRoom = 1024;
  Destination& to_;
  FixedText<kRoom> text_;
};

// Sends the same bytes to the error channel, to the log, or to both.
class ReportWriter {
 public:
  ReportWriter(ReportChannel& channel, AppendFile& log)
      : channel_(channel), log_(log), logOpen_(log.isOpen()) {}

  void toChannel(std::string_view s) { channel_.add(s); }
  // With the log not open nothing is gathered for it, so its final flush finds no bytes and writes
  // none.
  void toLog(std::string_view s) {
    if (logOpen_) log_.add(s);
  }
  void toBoth(std::string_view s) {
    toChannel(s);
    toLog(s);
  }

 private:
  Gathered<ReportChannel> channel_;
  Gathered<AppendFile> log_;
  bool logOpen_;
};

void addTime(TextBuffer& out, const LocalTime& t) {
  out.addNumber(t.year, 4);
  out.add(".");
  out.addNumber(t.month, 2);
  out.add(".");
  out.addNumber(t.day, 2);
  out.add(" ");
  out.addNumber(t.hour, 2);
  out.add(":");
  out.addNumber(t.minute, 2);
  out.add(":");
  out.addNumber(t.second, 2);
}

// The message: the pattern, its first "%s" filled with a, the second with
// b, any further one with nothing.
void writeMessage(ReportWriter& w, const UnrecoverableError& error) {
  const std::string_view pattern =
      error.pattern.empty() ? std::string_view(unrecoverableText(error.code)) : error.pattern;
  int used = 0;
  size_t from = 0;
  // The test `i + 1 < size` also holds for an empty pattern, where `size - 1` would wrap.
  // Filled-in texts are not searched for "%s" themselves.
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '%' || pattern[i + 1] != 's') continue;
    w.toBoth(pattern.substr(from, i - from));
    w.toBoth(used == 0 ? error.a : used == 1 ? error.b : std::string_view());
    ++used;
    from = i + 2;
    ++i;
  }
  // A pattern ending in "%s" leaves `from` equal to its size, which gives an empty rest.
  w.toBoth(pattern.substr(from));
}

}  // namespace

void writeUnrecoverableReport(const UnrecoverableError& error, const ReportSource& source,
                              ReportChannel& errorChannel) {
  AppendFile log(source.logName);
  // Declared after `log`, so it is destroyed first and its last flush still finds the file object
  // alive.
  ReportWriter w(errorChannel, log);

  w.toLog("Application Internal Error - ");
  w.toLog(source.programPath);
  FixedText<64> stamp;
  stamp.add("\r\nTerminated at: ");
  addTime(stamp, source.time);
  stamp.add("\r\n");
  w.toLog(stamp.view());
  if (!source.info.empty()) {
    w.toLog("Info: ");
    w.toLog(source.info);
    w.toLog("\r\n");
  }

  FixedText<48> head;
  head.add("Unrecoverable error ");
  head.addNumber(error.code);
  head.add(": ");
  w.toChannel("\r\n");
  w.toBoth(head.view());
  writeMessage(w, error);
  w.toBoth("\r\n");

  if (source.stack) {
    const auto& frames = source.stack->frames();
    // Counts down from the last frame; the test comes before the decrement, so an empty stack
    // gives no pass.
    for (size_t i = frames.size(); i-- > 0;) {
      FixedText<kReportTrace.limit + 2> line;
      traceLine(frames[i], kReportTrace, line);
      line.add("\n");
      w.toBoth(line.view());
    }
  }

  FixedText<80> end;
  for (int i = 0; i < 72; ++i) end.add("-");
  end.add("\r\n");
  w.toLog(end.view());
}

}  // namespace vorlix
