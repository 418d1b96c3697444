/*
 * Turns a running count of publications into one console line that is redrawn in place. start()
 * draws it and arms nextCheck_; from then on advance() calls check() whenever the count reaches
 * that mark. check() retunes the distance to the next mark and redraws if enough time has passed,
 * and finish() puts the summary there. All drawing goes through draw(), which relies on drawn_ to
 * cover leftovers.
 */
#include "conversion/export/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/count_text.h"
#include "runtime/console/console.h"
#include "runtime/console/screen_model.h"

namespace vorlix {

namespace {

// Redraws a second, at most.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// Clock reads between two redraws, about.
constexpr int kChecksPerRedraw = 25;

// Seconds as "0:07", "12:34", "1:02:03".
std::string clockText(double seconds) {
  // Rounded to the second; an estimate beyond any real run's length (a
  // rate near zero) stays at the bound rather than overflowing.
  const double bounded = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e12) : 0.0;
  // Rounding comes before the split into fields, so 59.6 s gives "1:00" and not "0:60".
  const uint64_t s = static_cast<uint64_t>(std::llround(bounded));
  char buf[48];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60),
                  static_cast<unsigned long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  return buf;
}

}  // namespace

ProgressLine::ProgressLine(Console& console, uint64_t total, std::string fileName)
    : console_(console), total_(total), fileName_(std::move(fileName)) {
  // Without a screen model start() returns early, so nextCheck_ keeps its maximum and advance()
  // only counts.
  if (ScreenModel* screen = console_.driver().screen()) {
    shown_ = true;
    width_ = screen->cols();
  }
}

std::string ProgressLine::progressText(uint64_t done, uint64_t total, double seconds) {
  std::string t = countText(done) + " of " + countText(total) + " publications";
  if (total > 0) {
    // Division rounds down: 999 of 1000 shows 99%, and 100% appears only once done reaches total.
    uint64_t percent = done >= total ? 100 : done * 100 / total;
    t += "  " + std::to_string(percent) + "%";
  }
  if (seconds > 0 && done > 0) {
    double rate = static_cast<double>(done) / seconds;
    t += "  " + countText(static_cast<uint64_t>(rate)) + " per second";
    // 250 of 1000 in 5 s is a rate of 50, so the remaining 750 show as "0:15 left".
    if (total > done) t += "  " + clockText(static_cast<double>(total - done) / rate) + " left";
  }
  return t;
}

std::string ProgressLine::summaryText(uint64_t done, const std::string& fileName, double seconds,
                                      bool complete) {
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  std::string t = countText(done) + (done == 1 ? " publication" : " publications");
  t += complete ? " written to " + fileName : " converted, no file written";
  t += " in " + std::string(time);
  if (seconds > 0 && done > 0)
    t += " (" + countText(static_cast<uint64_t>(static_cast<double>(done) / seconds)) +
         " per second)";
  return t;
}

void ProgressLine::start() {
  if (!shown_ || ended_) return;
  started_ = lastCheck_ = lastDraw_ = Clock::now();
  if (ScreenModel* screen = console_.driver().screen(); screen && screen->cursorCol() != 0)
    console_.write("\r\n", 2);
  draw(progressText(0, total_, 0));
  nextCheck_ = checkEvery_;
}

void ProgressLine::check() {
  // Checks under 5 ms apart double the step and those over 20 ms apart halve it; the gap between
  // keeps it steady. It stays within 1 and 2^20.
  Clock::time_point now = Clock::now();
  // The clock is read about kChecksPerRedraw times a redraw, whatever a
  // publication costs.
  if (now - lastCheck_ < kRedrawEvery / (2 * kChecksPerRedraw) && checkEvery_ < (1u << 20))
    checkEvery_ *= 2;
  else if (now - lastCheck_ > kRedrawEvery / kChecksPerRedraw * 2 && checkEvery_ > 1)
    checkEvery_ /= 2;
  lastCheck_ = now;
  nextCheck_ = done_ + checkEvery_;
  if (now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  draw(progressText(done_, total_, std::chrono::duration<double>(now - started_).count()));
}

void ProgressLine::draw(std::string text) {
  // Never the last column: a character there would wrap on some terminals.
  const size_t room = width_ > 1 ? static_cast<size_t>(width_ - 1) : 1;
  if (text.size() > room) text.resize(room);
  const size_t length = text.size();
  // A 42-character text after one of 50 gets 8 blanks. Both lengths are within room, so the padded
  // text is too.
  if (length < drawn_) text.append(drawn_ - length, ' ');
  // Counts the text without its blanks or the CR, so the next draw covers only what is visible.
  drawn_ = length;
  text.insert(0, 1, '\r');
  console_.write(text);
  console_.flush();
}

void ProgressLine::finish(bool complete) {
  if (!shown_ || ended_) return;
  ended_ = true;
  // A later advance() still counts but no longer reaches check().
  nextCheck_ = UINT64_MAX;
  double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  draw(summaryText(done_, fileName_, seconds, complete));
  console_.write("\r\n", 2);
  console_.flush();
}

}  // namespace vorlix
