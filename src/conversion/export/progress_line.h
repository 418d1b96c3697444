// The export form's console: one line on a terminal that tells how far the
// conversion has come, redrawn a few times a second, and a summary in its
// place at the end.
//
// Contract:
// - Shown only when the console is a full-screen terminal (a driver with a
//   screen model); on any other console (a pipe, a file, //GT:NUL) nothing is
//   ever written.
// - The line is written through the console, so the screen model knows it and
//   a dialog drawn over it gives it back. It starts on a line of its own at
//   column 0 (after CR LF when the cursor is not there), is redrawn in place
//   with CR and blanks over the rest of an earlier, longer text, and never
//   reaches the last column (no wrap).
// - advance() is the cost of one publication: a counter and a compare; the
//   clock is read only every so many publications, that count adapting so
//   that it is read a few dozen times between two redraws.
// - finish() replaces the line with the summary and ends it with CR LF, so the
//   cursor stands at the start of the next line; abandon() leaves the line as
//   it is. Both end the line's life: nothing is drawn afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vorlix {

class Console;

class ProgressLine {
 public:
  // `total`: the publications the run will convert; `fileName`: the file the
  // summary names.
  ProgressLine(Console& console, uint64_t total, std::string fileName);

  bool shown() const { return shown_; }
  // Draws the first line.
  void start();
  void advance() {
    if (++done_ >= nextCheck_) check();
  }
  // The summary; `complete` false when the run wrote no file in the end.
  void finish(bool complete);
  void abandon() {
    ended_ = true;
    nextCheck_ = UINT64_MAX;
  }

  // The texts, for tests: the line after `done` of `total` publications in
  // `seconds`, and the summary.
  static std::string progressText(uint64_t done, uint64_t total, double seconds);
  static std::string summaryText(uint64_t done, const std::string& fileName, double seconds,
                                 bool complete);

 private:
  using Clock = std::chrono::steady_clock;
  void check();
  void draw(std::string text);

  Console& console_;
  bool shown_ = false;
  bool ended_ = false;
  uint64_t total_;
  std::string fileName_;
  uint64_t done_ = 0;
  uint64_t nextCheck_ = UINT64_MAX;
  uint64_t checkEvery_ = 64;
  Clock::time_point started_, lastCheck_, lastDraw_;
  size_t drawn_ = 0;  // characters of the text on the screen now
  int width_ = 80;
};

}  // namespace vorlix
