#include "runtime/console/alert_box.h"

#include <algorithm>

#include "base/ascii.h"
#include "runtime/console/console.h"
#include "runtime/console/screen_model.h"

namespace vorlix {

namespace {

// Code page 437 single-line frame.
constexpr uint8_t kTopLeft = 218, kHorizontal = 196, kTopRight = 191, kVertical = 179,
                  kBottomRight = 217, kBottomLeft = 192;

// Breaks the message into lines. A LF ends a line. Past the preferred width
// a line breaks at the last blank that still fitted it; past the maximum
// width at the first blank seen beyond the preferred width, else hard before
// the character that would not fit. A blank broken at is dropped.
std::vector<std::string> breakLines(const std::string& message, size_t preferred, size_t maximum) {
  std::vector<std::string> lines;
  size_t start = 0;
  const size_t none = std::string::npos;
  size_t fitting = none, beyond = none;  // the two kinds of remembered blanks
  auto endLine = [&](size_t end, size_t next) {
    lines.push_back(message.substr(start, end - start));
    start = next;
    fitting = beyond = none;
  };
  for (size_t i = 0; i < message.size(); ++i) {
    size_t len = i - start;
    if (message[i] == '\n') {
      endLine(i, i + 1);
      continue;
    }
    if (message[i] == ' ' && i > 0) {
      if (len <= preferred)
        fitting = i;
      else if (beyond == none && len <= maximum)
        beyond = i;
    }
    if (len + 1 > preferred && fitting != none) {
      size_t at = fitting;
      endLine(at, at + 1);
      i = at;  // go on after the blank
    } else if (len + 1 > maximum) {
      if (beyond != none) {
        size_t at = beyond;
        endLine(at, at + 1);
        i = at;
      } else {
        endLine(i, i);
        --i;  // this character starts the next line
      }
    }
  }
  if (start < message.size() || lines.empty()) lines.push_back(message.substr(start));
  return lines;
}

// The open box: drawn at construction, taken down at destruction, so that a
// cancel while it waits for a key (the quit request unwinding through here)
// also gives back the screen, the cursor and the display brackets.
class AlertBox {
 public:
  AlertBox(Console& console, ScreenModel& model, const AlertLayout& layout,
           const std::vector<std::string>& choices, uint8_t normal, uint8_t highlight)
      : console_(console),
        driver_(console.driver()),
        model_(model),
        layout_(layout),
        choices_(choices),
        normal_(normal),
        highlight_(highlight) {
    // The box must show even inside a display bracket the caller left open.
    while (model_.displayNesting() > 0) {
      model_.endDisplay();
      ++foundNesting_;
    }
    model_.beginDisplay();
    cursorRow_ = model_.cursorRow();
    cursorCol_ = model_.cursorCol();
    cursorShape_ = console_.cursor();
    console_.setCursor(0);
    under_ = model_.save(layout_.top, layout_.left, layout_.bottom, layout_.right);
    driver_.openOverlay();
    drawFrame();
    for (size_t i = 0; i < layout_.lines.size(); ++i) {
      const std::string& line = layout_.lines[i];
      int row = layout_.top + 1 + static_cast<int>(i);
      int len = std::min(static_cast<int>(line.size()), layout_.width);
      for (int k = 0; k < len; ++k)
        model_.put(row, layout_.lineCols[i] + k,
                   Cell{static_cast<uint8_t>(line[static_cast<size_t>(k)]), normal_});
    }
    drawChoices(0);
    model_.endDisplay();
    driver_.flush();
    driver_.setMouseReporting(true);
  }

  ~AlertBox() {
    driver_.setMouseReporting(false);
    model_.beginDisplay();
    model_.restore(layout_.top, layout_.left, layout_.bottom, layout_.right, under_);
    model_.setCursor(cursorRow_, cursorCol_);
    driver_.closeOverlay();
    model_.endDisplay();
    console_.setCursor(cursorShape_);
    driver_.flush();
    for (int i = 0; i < foundNesting_; ++i) model_.beginDisplay();
  }

  AlertBox(const AlertBox&) = delete;
  AlertBox& operator=(const AlertBox&) = delete;

  void drawChoices(size_t selected) {
    int row = layout_.bottom - 1;
    for (size_t j = 0; j < choices_.size(); ++j) {
      uint8_t colour = j == selected ? highlight_ : normal_;
      int col = layout_.choiceCols[j];
      model_.put(row, col++, Cell{' ', colour});
      for (char ch : choices_[j]) model_.put(row, col++, Cell{static_cast<uint8_t>(ch), colour});
      model_.put(row, col, Cell{' ', colour});
    }
  }

 private:
  void drawFrame() {
    const AlertLayout& b = layout_;
    for (int r = b.top; r <= b.bottom; ++r) {
      for (int c = b.left; c <= b.right; ++c) {
        uint8_t ch = ' ';
        bool edgeRow = r == b.top || r == b.bottom;
        if (r == b.top && c == b.left)
          ch = kTopLeft;
        else if (r == b.top && c == b.right)
          ch = kTopRight;
        else if (r == b.bottom && c == b.right)
          ch = kBottomRight;
        else if (r == b.bottom && c == b.left)
          ch = kBottomLeft;
        else if (edgeRow)
          ch = kHorizontal;
        else if (c == b.left || c == b.right)
          ch = kVertical;
        model_.put(r, c, Cell{ch, normal_});
      }
    }
  }

  Console& console_;
  TerminalDriver& driver_;
  ScreenModel& model_;
  const AlertLayout& layout_;
  const std::vector<std::string>& choices_;
  uint8_t normal_, highlight_;
  int foundNesting_ = 0;
  int cursorRow_ = 0, cursorCol_ = 0, cursorShape_ = 1;
  std::vector<Cell> under_;
};

}  // namespace

bool layoutAlert(int rows, int cols, const std::string& message,
                 const std::vector<std::string>& choices, AlertLayout& layout) {
  if (rows <= 4 || cols <= 4) return false;
  const int maximum = cols - 4;
  const int preferred = std::max(1, maximum * 3 / 4);
  AlertLayout b;
  b.lines = breakLines(message, static_cast<size_t>(preferred), static_cast<size_t>(maximum));
  int messageWidth = 0;
  for (const std::string& line : b.lines)
    messageWidth = std::max(messageWidth, static_cast<int>(line.size()));
  // One short line: the box is made a little wider than the text.
  if (b.lines.size() == 1 && messageWidth < preferred)
    messageWidth += std::min(4, preferred - messageWidth);
  int choicesWidth = 0;
  for (const std::string& c : choices) choicesWidth += static_cast<int>(c.size()) + 4;
  choicesWidth = std::min(choicesWidth, maximum);
  b.width = std::max(messageWidth, choicesWidth);
  if (static_cast<int>(b.lines.size()) > rows - 4) b.lines.resize(static_cast<size_t>(rows - 4));
  const int count = static_cast<int>(b.lines.size());
  b.top = (rows - 4 - count) / 2;
  b.left = (cols - 4 - b.width) / 2;
  b.bottom = b.top + count + 3;
  b.right = b.left + b.width + 3;
  for (const std::string& line : b.lines)
    b.lineCols.push_back(b.left + 2 + (b.width + 1 - static_cast<int>(line.size())) / 2);
  int col = b.left + 3 + (b.width - choicesWidth) / 2;
  for (const std::string& c : choices) {
    b.choiceCols.push_back(col);
    col += static_cast<int>(c.size()) + 4;  // two cells of the box between two choices
  }
  layout = std::move(b);
  return true;
}

int showAlertBox(Console& console, const std::string& message,
                 const std::vector<std::string>& choices, int normalColour, int highlightColour,
                 double seconds) {
  ScreenModel* model = console.driver().screen();
  if (!model) return -1;
  if (choices.empty()) return 0;
  AlertLayout layout;
  if (!layoutAlert(model->rows(), model->cols(), message, choices, layout)) return -1;
  if (!console.driver().canOverlay(layout.top, layout.left, layout.bottom, layout.right)) return -1;
  uint8_t normal = static_cast<uint8_t>(normalColour ? normalColour : 0x4F);
  uint8_t highlight = static_cast<uint8_t>(highlightColour ? highlightColour : 0x1F);

  AlertBox box(console, *model, layout, choices, normal, highlight);
  const size_t n = choices.size();
  size_t selected = 0;
  int timeoutMs = seconds > 0 ? std::max(1, static_cast<int>(seconds * 1000)) : -1;
  for (;;) {
    int k = console.keyWait(timeoutMs);
    // The end of the key input takes the first choice, as in the text form.
    if (k == 0 && console.driver().inputEnded()) return 1;
    if (k == key::kEsc) return 0;
    // No key: the time ran out, or the run is being cancelled.
    if (k == key::kEnter || k == key::kSpace || k == 0) return static_cast<int>(selected) + 1;
    if (k == key::kLeft || k == key::kShiftTab) {
      selected = (selected + n - 1) % n;
      timeoutMs = -1;
    } else if (k == key::kRight || k == key::kTab) {
      selected = (selected + 1) % n;
      timeoutMs = -1;
    } else if (k == key::kMouseLeft) {
      int row = -1, col = -1;
      console.driver().lastMouse(row, col);
      if (row == layout.bottom - 1) {
        for (size_t j = 0; j < n; ++j) {
          int from = layout.choiceCols[j] + 1;
          int to = from + static_cast<int>(choices[j].size()) - 1;
          if (col >= from && col <= to) return static_cast<int>(j) + 1;
        }
      }
    } else if (k > 0 && k <= 255) {
      for (size_t j = 0; j < n; ++j)
        if (!choices[j].empty() && asciiUpper(choices[j][0]) == asciiUpper(static_cast<char>(k)))
          return static_cast<int>(j) + 1;
    }
    box.drawChoices(selected);
    console.driver().flush();
  }
}

}  // namespace vorlix
