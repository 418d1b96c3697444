// The alert dialog as a box on the screen model: the message broken into
// lines, centred in a single-line frame, the choices on the row above the
// bottom edge, one of them highlighted; keys and the left mouse button pick
// a choice. What lay under the box, the cursor and its shape come back when
// it closes, also when the run is cancelled while it waits.
#pragma once

#include <string>
#include <vector>

namespace vorlix {

class Console;

struct AlertLayout {
  std::vector<std::string> lines;  // the lines shown, each at most `width` long
  int width = 0;                   // inner width of the box
  int top = 0, left = 0, bottom = 0, right = 0;
  std::vector<int> lineCols;    // first column of each line
  std::vector<int> choiceCols;  // column of the blank before each choice's text
};

// The box for a screen of rows x cols. False when the screen is too small for
// one (4 rows or fewer, 4 columns or fewer): the text form is used instead.
bool layoutAlert(int rows, int cols, const std::string& message,
                 const std::vector<std::string>& choices, AlertLayout& layout);

// The dialog, for Console::boxAlert: 0 for Esc, else the choice counted from
// 1; -1 when the text form must be used (no screen, or too small a one).
int showAlertBox(Console& console, const std::string& message,
                 const std::vector<std::string>& choices, int normalColour, int highlightColour,
                 double seconds);

}  // namespace vorlix
