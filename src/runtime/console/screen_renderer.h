// ScreenRenderer: the full-screen console, named "WIN" (or "GTWIN") in //GT
// and QX_GT, over a ScreenSurface (runtime/screen_surface.h): the screen
// model, rendered onto a terminal or a console of cells by the surface.
//
// Every console write goes into the model at once; the screen is brought up
// to date from it at most kFrameMicros apart (about 30 times a second, at
// once when the last update is older than that), and always before a key is
// awaited, the dialog opens, error channel text goes out, the screen is given
// back and at a keyboard poll that finds an update due. An update sends only
// the cells that differ from what the screen is known to show: a scroll of
// the model is one scroll of the screen by as many rows as the model moved
// since (a terminal's top rows go into its scrollback), and the rows that
// come in are drawn like any other change. A bell brings the screen up to
// date at once. Nothing is ever cleared.
//
// The dialog (openOverlay to closeOverlay) is drawn on the surface's second
// screen where it has one, which gives back the first exactly; else on the
// screen itself, where a surface that can be read back gets every cell under
// the box back as it held it (also what the model cannot express), and a
// terminal is drawn on only where the renderer knows every cell under the box
// (canOverlay). Error channel text that lands on the screen becomes part of
// the model: read back where the surface can be read, else followed by the
// terminal's own rules; while the second screen is up it waits for the
// dialog's end.
//
// Job control: after a stop and continue the screen is taken again; with the
// dialog up the whole picture is drawn again, without it the screen is taken
// over again as found, and the rows the screen had not shown yet when it was
// given back are shown below what the shell wrote meanwhile, so that no row
// is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "runtime/console/screen_model.h"
#include "runtime/console/screen_surface.h"
#include "runtime/console/terminal_driver.h"

namespace vorlix {

class ScreenRenderer : public TerminalDriver {
 public:
  // Takes the screen over without changing what it shows: a surface that can
  // be read back gives the model every cell; the cursor is taken from the
  // screen. started() is false when the screen could not be read; nothing
  // then reaches it.
  static constexpr int64_t kFrameMicros = 33000;

  explicit ScreenRenderer(std::unique_ptr<ScreenSurface> surface,
                          MonotonicClock& clock = monotonicClock());
  ~ScreenRenderer() override;
  ScreenRenderer(const ScreenRenderer&) = delete;
  ScreenRenderer& operator=(const ScreenRenderer&) = delete;

  bool started() const { return started_; }

  const char* name() const override { return "WIN"; }
  bool hasKeyboard() const override { return true; }
  ScreenModel* screen() override { return &model_; }
  void write(const char* p, size_t n) override;
  void flush() override;
  void catchUp() override;
  void errorWrite(int fd, const char* p, size_t n) override;
  int readKey(int timeoutMs) override;
  // Keys that do not come from the screen are read only when one is
  // awaited, as the stream driver does.
  int pollKey() override;
  bool inputEnded() const override { return inputEnded_; }
  bool canOverlay(int top, int left, int bottom, int right) override;
  void release() override;
  void lastMouse(int& row, int& col) const override {
    row = mouseRow_;
    col = mouseCol_;
  }
  void setStandardColour(int colour) override { standard_ = static_cast<uint8_t>(colour); }
  void setCursorShape(int shape) override;
  void setMouseReporting(bool on) override;
  void openOverlay() override;
  void closeOverlay() override;

 private:
  bool live() const { return started_ && !released_; }
  // Reads the whole screen into the model and into shown_; the model's
  // changes are cleared.
  bool readScreen();
  // Renders the model's changes; `force` ignores open display brackets.
  void render(bool force);
  // Renders and sends when the model changed and the last update is at
  // least a frame old.
  void frameIfDue();
  // readKey without bringing the screen up to date first.
  int takeKey(int timeoutMs);
  // shown_ turns by count rows; the rows that come in hold `fill`.
  void scrollShown(int count, const ShownCell& fill);
  void placeCursor();
  // After a stop and continue: the screen taken again and its picture redrawn.
  void checkResume();
  // The screen taken over again as it shows now: the cursor is asked for and
  // nothing the model held is known to be there any more. With showPending,
  // the rows the screen had not shown yet go on from there.
  void retakeScreen(bool showPending);
  // shown_ (and the cells kept under the dialog) is a ring of rows whose
  // first row is shownTop_, so that a scroll of a tall buffer costs the rows
  // it brings in.
  size_t slot(int row) const {
    const int at = row + shownTop_;
    return static_cast<size_t>(at >= model_.rows() ? at - model_.rows() : at);
  }
  size_t index(int row, int col) const {
    return slot(row) * static_cast<size_t>(model_.cols()) + static_cast<size_t>(col);
  }

  std::unique_ptr<ScreenSurface> surface_;
  MonotonicClock& clock_;
  ScreenModel model_;
  bool due_ = false;  // the model changed since the last update
  int64_t lastFrame_ = 0;
  bool framed_ = false;           // lastFrame_ holds an update
  std::vector<ShownCell> shown_;  // what the screen shows, as far as known
  int shownTop_ = 0;
  int shownCursorRow_ = 0;      // the model's cursor row when shown_ was last brought up to date
  std::vector<ShownCell> run_;  // cells being gathered for one put
  // The dialog on the second screen: what the first one shows, for after it.
  std::vector<ShownCell> shownUnder_;
  int shownUnderTop_ = 0;
  // The dialog on a screen that is read back: its cells and the model's from
  // before it, so that what comes back is what the screen had.
  std::vector<ShownCell> underRaw_;
  std::vector<Cell> underModel_;
  // Error channel text that came while the second screen was up, for after it.
  std::vector<std::pair<int, std::string>> heldErrors_;
  uint8_t standard_ = 0x07;
  bool cursorShown_ = true;
  bool mouse_ = false;
  int mouseRow_ = -1, mouseCol_ = -1;
  bool overlay_ = false;       // a dialog is up (on either screen)
  bool secondScreen_ = false;  // ... on the second screen
  bool underChanged_ = false;  // the screen under the second one changed while stopped
  bool inputEnded_ = false;
  bool started_ = false;
  bool released_ = false;
};

}  // namespace vorlix
