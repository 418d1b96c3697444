/*
 * Turns loosely typed arguments into what the console's alert takes: one text, a list that is
 * never empty and two colour numbers.
 */
#include "runtime/alert.h"

#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace vorlix {

Value ALERT(Runtime& rt, const Value& message, const Value& choices, const Value& colour) {
  // A negative noAlert means not looked up yet; the answer is then kept in rt for later calls.
  if (rt.noAlert < 0) rt.noAlert = rt.switches.present("NOALERT") ? 1 : 0;
  if (rt.noAlert) return Value();
  if (!message.isText()) return Value();
  std::string text = message.text;
  for (char& c : text)
    if (c == ';') c = '\n';
  std::vector<std::string> list;
  if (choices.kind == Value::Kind::Array && choices.array) {
    // Dropped choices are not counted: with "Yes", " " and "No", picking "No" gives 2.
    for (const Value& v : *choices.array)
      if (v.isText() && v.text.find_first_not_of(' ') != std::string::npos) list.push_back(v.text);
  }
  if (list.empty()) list.push_back("Ok");
  int normal = 0, highlight = 0;
  if (colour.isText() && !colour.text.empty()) {
    const std::string& c = colour.text;
    size_t slash = c.find('/');
    // "GR+/B" gives the highlight "B/GR"; a lone "W" gives "N/W".
    std::string after = slash == std::string::npos ? "N" : c.substr(slash + 1);
    std::string before = slash == std::string::npos ? c : c.substr(0, slash);
    std::string hl = after + "/" + before;
    std::string cleaned;
    for (char ch : hl)
      if (ch != '+' && ch != '*') cleaned += ch;
    normal = parseColour(c);
    highlight = parseColour(cleaned);
    // showAlertBox replaces a 0 by its own default colour.
    if (normal < 0) normal = 0;
    if (highlight < 0) highlight = 0;
  } else {
    normal = parseColour("W+/R");
    highlight = parseColour("W+/B");
  }
  return Value::number(static_cast<int64_t>(rt.console->alert(text, list, normal, highlight, 0)));
}

}  // namespace vorlix
