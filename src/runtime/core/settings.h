// Settings: the run-time settings record, keyed by setting number.
//
// Every setting is a logical, a number or a text (a text setting may also hold
// "none", which reads as ""). The record is given its defaults at start-up and
// read by the other modules through the typed readers below; SET (set.h) is
// the only writer the procedure uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlix {

enum SettingNo : int {
  kExact = 1,
  kFixed = 2,
  kDecimals = 3,
  kDateFormat = 4,
  kEpoch = 5,
  kPath = 6,
  kDefault = 7,
  kExclusive = 8,
  kSoftSeek = 9,
  kUnique = 10,
  kDeleted = 11,
  kCancel = 12,
  kDebug = 13,
  kTypeahead = 14,
  kColor = 15,
  kCursor = 16,
  kConsole = 17,
  kAlternate = 18,
  kAltFile = 19,
  kDevice = 20,
  kExtra = 21,
  kExtraFile = 22,
  kPrinter = 23,
  kPrintFile = 24,
  kMargin = 25,
  kBell = 26,
  kConfirm = 27,
  kEscape = 28,
  kInsert = 29,
  kExit = 30,
  kIntensity = 31,
  kScoreboard = 32,
  kDelimiters = 33,
  kDelimChars = 34,
  kWrap = 35,
  kMessage = 36,
  kMCenter = 37,
  kScrollBreak = 38,
  kEventMask = 39,
  kVideoMode = 40,
  kMBlockSize = 41,
  kMFileExt = 42,
  kStrictRead = 43,
  kOptimize = 44,
  kAutOpen = 45,
  kAutOrder = 46,
  kAutoShare = 47,
  kLanguage = 100,
  kIdleRepeat = 101,
  kFileCase = 102,
  kDirCase = 103,
  kDirSeparator = 104,
  kEof = 105,
  kHardCommit = 106,
  kForceOpt = 107,
  kDbfLockScheme = 108,
  kDefExtensions = 109,
  kEol = 110,
  kTrimFileName = 111,
  kErrorLog = 112,
  kErrorLogInfo = 113,
  kCodePage = 114,
  kTimeFormat = 116,
  kOsCodePage = 115,
  kDbCodePage = 117,
};

enum class SettingKind { None, Logical, Number, Text };

// The kind of setting n; None when n is not a setting.
SettingKind settingKind(int n);

class Settings {
 public:
  Settings();  // every setting at its start-up default

  bool logical(int n) const { return slots_[n].logical; }
  int64_t number(int n) const { return slots_[n].number; }
  // A text setting; none reads as "".
  const std::string& text(int n) const;
  bool isNone(int n) const { return !slots_[n].text.has_value(); }

  void setLogical(int n, bool v) { slots_[n].logical = v; }
  void setNumber(int n, int64_t v) { slots_[n].number = v; }
  void setText(int n, std::optional<std::string> v);

  // What the settings imply.
  const std::vector<std::string>& pathList() const { return pathList_; }
  bool century() const { return century_; }
  bool devicePrinter() const { return devicePrinter_; }
  // The DIRSEPARATOR character.
  char dirSeparator() const;
  // The log file of unrecoverable errors: ERRORLOG, or kDefaultErrorLog
  // while ERRORLOG holds none ("" names no log file).
  std::string errorLogName() const;

 private:
  struct Slot {
    bool logical = false;
    int64_t number = 0;
    std::optional<std::string> text;
  };
  static constexpr int kSlots = 118;
  Slot slots_[kSlots];
  std::vector<std::string> pathList_;
  bool century_ = false;
  bool devicePrinter_ = false;
};

// The log file of unrecoverable errors unless ERRORLOG names another.
constexpr const char* kDefaultErrorLog = "qx_out.log";

// FILECASE / DIRCASE values.
constexpr int kCaseMixed = 0, kCaseLower = 1, kCaseUpper = 2;

}  // namespace vorlix
