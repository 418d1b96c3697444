/*
 * Holds the settings in an array indexed by setting number, filled from one table of defaults.
 * That table also answers which kind a number has. Readers take values straight from the slots,
 * while setText in addition refreshes what is derived from three texts: the directory list, the
 * century flag and the printer flag. Those derived values are therefore current only as long as
 * text changes go through setText.
 */
#include "runtime/core/settings.h"

#include "base/ascii.h"

namespace vorlix {

namespace {

// One row of the defaults table. The kind tells which of the three values counts; the constructor
// copies the others into the slot as well.
struct Default {
  int no;
  SettingKind kind;
  bool logical;
  int64_t number;
  const char* text;  // nullptr: none
};

// Every setting with its start-up default. LANGUAGE, CODEPAGE and CURSOR are
// listed for their kind only: SET reads them from the console and the run time.
constexpr Default kDefaults[] = {
    {kExact, SettingKind::Logical, false, 0, nullptr},
    {kFixed, SettingKind::Logical, false, 0, nullptr},
    {kDecimals, SettingKind::Number, false, 2, nullptr},
    {kDateFormat, SettingKind::Text, false, 0, "mm/dd/yy"},
    {kEpoch, SettingKind::Number, false, 1900, nullptr},
    {kPath, SettingKind::Text, false, 0, ""},
    {kDefault, SettingKind::Text, false, 0, ""},
    {kExclusive, SettingKind::Logical, true, 0, nullptr},
    {kSoftSeek, SettingKind::Logical, false, 0, nullptr},
    {kUnique, SettingKind::Logical, false, 0, nullptr},
    {kDeleted, SettingKind::Logical, false, 0, nullptr},
    {kCancel, SettingKind::Logical, true, 0, nullptr},
    {kDebug, SettingKind::Logical, false, 0, nullptr},
    {kTypeahead, SettingKind::Number, false, 50, nullptr},
    {kColor, SettingKind::Text, false, 0, "W/N,N/W,N/N,N/N,N/W"},
    {kCursor, SettingKind::Number, false, 1, nullptr},
    {kConsole, SettingKind::Logical, true, 0, nullptr},
    {kAlternate, SettingKind::Logical, false, 0, nullptr},
    {kAltFile, SettingKind::Text, false, 0, nullptr},
    {kDevice, SettingKind::Text, false, 0, "SCREEN"},
    {kExtra, SettingKind::Logical, false, 0, nullptr},
    {kExtraFile, SettingKind::Text, false, 0, nullptr},
    {kPrinter, SettingKind::Logical, false, 0, nullptr},
    {kPrintFile, SettingKind::Text, false, 0, "LPT1"},
    {kMargin, SettingKind::Number, false, 0, nullptr},
    {kBell, SettingKind::Logical, false, 0, nullptr},
    {kConfirm, SettingKind::Logical, false, 0, nullptr},
    {kEscape, SettingKind::Logical, true, 0, nullptr},
    {kInsert, SettingKind::Logical, false, 0, nullptr},
    {kExit, SettingKind::Logical, false, 0, nullptr},
    {kIntensity, SettingKind::Logical, true, 0, nullptr},
    {kScoreboard, SettingKind::Logical, true, 0, nullptr},
    {kDelimiters, SettingKind::Logical, false, 0, nullptr},
    {kDelimChars, SettingKind::Text, false, 0, "::"},
    {kWrap, SettingKind::Logical, false, 0, nullptr},
    {kMessage, SettingKind::Number, false, 0, nullptr},
    {kMCenter, SettingKind::Logical, false, 0, nullptr},
    {kScrollBreak, SettingKind::Logical, true, 0, nullptr},
    {kEventMask, SettingKind::Number, false, 128, nullptr},
    {kVideoMode, SettingKind::Number, false, 0, nullptr},
    {kMBlockSize, SettingKind::Number, false, 64, nullptr},
    {kMFileExt, SettingKind::Text, false, 0, ""},
    {kStrictRead, SettingKind::Logical, false, 0, nullptr},
    {kOptimize, SettingKind::Logical, true, 0, nullptr},
    {kAutOpen, SettingKind::Logical, true, 0, nullptr},
    {kAutOrder, SettingKind::Number, false, 0, nullptr},
    {kAutoShare, SettingKind::Number, false, 0, nullptr},
    {kLanguage, SettingKind::Text, false, 0, "EN"},
    {kIdleRepeat, SettingKind::Logical, true, 0, nullptr},
    {kFileCase, SettingKind::Number, false, kCaseMixed, nullptr},
    {kDirCase, SettingKind::Number, false, kCaseMixed, nullptr},
    {kDirSeparator, SettingKind::Text, false, 0, "\\"},
    {kEof, SettingKind::Logical, true, 0, nullptr},
    {kHardCommit, SettingKind::Logical, true, 0, nullptr},
    {kForceOpt, SettingKind::Logical, false, 0, nullptr},
    {kDbfLockScheme, SettingKind::Number, false, 0, nullptr},
    {kDefExtensions, SettingKind::Logical, true, 0, nullptr},
    {kEol, SettingKind::Text, false, 0, "\r\n"},
    {kTrimFileName, SettingKind::Logical, false, 0, nullptr},
    {kErrorLog, SettingKind::Text, false, 0, kDefaultErrorLog},
    {kErrorLogInfo, SettingKind::Text, false, 0, ""},
    {kCodePage, SettingKind::Text, false, 0, "EN"},
    {kOsCodePage, SettingKind::Text, false, 0, nullptr},
    {kTimeFormat, SettingKind::Text, false, 0, "hh:mm:ss.fff"},
    {kDbCodePage, SettingKind::Text, false, 0, nullptr},
};

// Returns nullptr for a number without a row, such as 48, which lies in the gap between 47 and
// 100.
const Default* findDefault(int n) {
  for (const Default& d : kDefaults)
    if (d.no == n) return &d;
  return nullptr;
}

// Gives text() something lasting to refer to when a setting holds none.
const std::string kEmpty;

}  // namespace

SettingKind settingKind(int n) {
  const Default* d = findDefault(n);
  return d ? d->kind : SettingKind::None;
}

// Fills the slots directly, without setText, so the derived values keep their initial state: no
// directories, no century, no printer. This agrees with the defaults "", "mm/dd/yy" and "SCREEN";
// another default for one of these must bring its derived value along.
Settings::Settings() {
  for (const Default& d : kDefaults) {
    // The number is the index, so kSlots (118) has to stay above the highest setting number, now
    // 117.
    Slot& s = slots_[d.no];
    s.logical = d.logical;
    s.number = d.number;
    // A row without text leaves the slot at none, which isNone tells apart from "".
    if (d.text) s.text = std::string(d.text);
  }
}

// The reference is into the slot, so a caller that needs the old text across a setText of the same
// setting must copy it.
const std::string& Settings::text(int n) const {
  const auto& t = slots_[n].text;
  return t ? *t : kEmpty;
}

void Settings::setText(int n, std::optional<std::string> v) {
  // Stored first, because the branches below read the new value back through text(), where none
  // has become "".
  slots_[n].text = std::move(v);
  if (n == kPath) {
    // The directory list: entries separated by ";" or ",", blanks around them cut.
    pathList_.clear();
    const std::string& p = text(kPath);
    size_t start = 0;
    // For "C:\A; D:\B", ten characters long, the first entry ends at 4 and the second runs from 5
    // to 10. The start then becomes 11, past the size, and the loop ends.
    while (start <= p.size()) {
      size_t end = p.find_first_of(";,", start);
      if (end == std::string::npos) end = p.size();
      std::string dir = p.substr(start, end - start);
      size_t a = dir.find_first_not_of(' ');
      size_t b = dir.find_last_not_of(' ');
      // An empty or all-blank entry, as between two separators in a row, adds no directory.
      if (a != std::string::npos) pathList_.push_back(dir.substr(a, b - a + 1));
      start = end + 1;
    }
  } else if (n == kDateFormat) {
    // The century flag: the first run of "y"/"Y" is four or more long.
    const std::string& f = text(kDateFormat);
    // "dd.mm.yyyy" has a run of 4 and sets the flag; "mm/dd/yy" has 2 and clears it. Without any
    // "y" the run stays 0.
    size_t a = f.find_first_of("yY");
    size_t run = 0;
    while (a != std::string::npos && a + run < f.size() && (f[a + run] == 'y' || f[a + run] == 'Y'))
      ++run;
    century_ = run >= 4;
  } else if (n == kDevice) {
    // Case does not matter, but the whole text must match: a trailing blank makes it a different
    // device.
    devicePrinter_ = asciiUpper(text(kDevice)) == "PRINTER";
  }
}

std::string Settings::errorLogName() const {
  // An empty text is passed on as it is; only none brings in the default name.
  return isNone(kErrorLog) ? kDefaultErrorLog : text(kErrorLog);
}

char Settings::dirSeparator() const {
  const std::string& s = text(kDirSeparator);
  // Only the first character counts, and both none and "" fall back to the backslash.
  return s.empty() ? '\\' : s[0];
}

}  // namespace vorlix
