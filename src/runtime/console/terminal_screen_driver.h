// The full-screen console on a terminal, named "WIN" (or "GTWIN") in //GT
// and QX_GT: the screen model rendered into the escape sequences of an
// xterm-like terminal, sent through a TerminalIO (platform/terminal_io.h).
//
// The screen model is kept in step with the terminal by sending only cells
// that differ from what the terminal is known to show; a scroll of the model
// goes out as line feeds at the bottom row, so the terminal scrolls its own
// contents (and its scrollback keeps them) and a conversion costs one write
// per output line. Nothing is ever cleared. What the terminal showed before
// the start is not known to the model; while the dialog is up the terminal's
// alternate screen holds the model's picture, so leaving it gives back the
// real screen exactly.
//
// Keys are decoded from the terminal's input (runtime/key_decoding.h), or
// come from standard input when that is not the terminal; the terminal is
// held in raw mode all the same, so that nothing typed there is echoed into
// the picture. What the driver switched on (mouse reporting, the alternate
// screen, the cursor) is switched off at release; the platform gives the
// modes back on every other way out.
//
// Job control: after a stop (Ctrl+Z) and continue the driver takes the
// terminal again: raw mode, and the alternate screen with the whole picture
// when the dialog is up; without the dialog the screen is taken over again
// as found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/terminal_io.h"
#include "runtime/console/screen_model.h"
#include "runtime/console/terminal_driver.h"

namespace vorlix {

struct TerminalOptions {
  // Show the dialog on the alternate screen (terminals without one draw it
  // on the screen itself and give back only what the model knows).
  bool alternateScreen = true;
  int replyWaitMs = 250;  // for the answer to the cursor position query
  int escapeWaitMs = 50;  // after an ESC, for the rest of a sequence
};

class TerminalScreenDriver : public TerminalDriver {
 public:
  // Takes over a terminal of rows x cols without changing what it shows; the
  // cursor position is asked for and, without an answer, taken as the start
  // of the bottom row.
  TerminalScreenDriver(std::unique_ptr<TerminalIO> io, int rows, int cols,
                       TerminalOptions options = {});
  ~TerminalScreenDriver() override;

  const char* name() const override { return "WIN"; }
  bool hasKeyboard() const override { return true; }
  ScreenModel* screen() override { return &model_; }
  void write(const char* p, size_t n) override;
  void flush() override;
  void errorWrite(int fd, const char* p, size_t n) override;
  int readKey(int timeoutMs) override;
  // Keys that do not come from the terminal are read only when one is awaited,
  // as the stream driver does.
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
  struct Shown {
    uint8_t ch = ' ';
    uint8_t colour = 0x07;
    bool known = false;
  };

  void askCursorPosition(int& row, int& col);
  // After a stop and continue: the terminal taken again and its picture redrawn.
  void checkResume();
  // The screen taken over again as the terminal shows it now: the cursor is
  // asked for and nothing the model held is known to be there any more.
  void retakeScreen();
  // Renders the model's changes into the output; `force` ignores open display brackets.
  void render(bool force);
  void scrollShown(int count);
  void moveTo(int row, int col);
  void placeCursor();
  void setColour(uint8_t colour);
  void send();
  void noteModes();
  Shown& shown(int row, int col) {
    return shown_[static_cast<size_t>(row) * static_cast<size_t>(model_.cols()) +
                  static_cast<size_t>(col)];
  }

  std::unique_ptr<TerminalIO> io_;
  TerminalOptions options_;
  ScreenModel model_;
  std::vector<Shown> shown_;         // what the terminal shows, as far as known
  std::vector<Shown> shownUnder_;    // the screen kept while the alternate one is up
  int termRow_ = -1, termCol_ = -1;  // the terminal's cursor; -1 when not known
  int colour_ = -1;                  // colour the terminal writes in; -1 when not known
  uint8_t standard_ = 0x07;
  int shape_ = 1;
  TerminalModes modes_;
  std::string out_;      // rendered, not yet sent
  bool urgent_ = false;  // out_ holds more than a line feed waiting for its line
  std::string in_;       // received, not yet decoded
  // Error channel text that came while the dialog was up, for after it.
  std::vector<std::pair<int, std::string>> heldErrors_;
  int mouseRow_ = -1, mouseCol_ = -1;
  bool overlay_ = false;       // a dialog is up (on either screen)
  bool underChanged_ = false;  // the screen under the alternate one changed while stopped
  bool inputEnded_ = false;
  bool released_ = false;
};

}  // namespace vorlix
