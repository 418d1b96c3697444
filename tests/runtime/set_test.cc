#include "runtime/set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "runtime/console/stream_driver.h"
#include "runtime/runtime.h"
#include "support/program_run.h"

namespace vorlix {
namespace {

Value N(int64_t n) { return Value::number(n); }
Value D(double d) { return Value::number(d, 1); }
Value T(std::string s) { return Value::string(std::move(s)); }
Value L(bool b) { return Value::boolean(b); }
const Value kNone;

RuntimeEnvironment quietEnvironment() {
  RuntimeEnvironment env;
  env.args = {"vorlix"};
  env.getenv = [](const char*) -> const char* { return nullptr; };
  env.driverFactory = [](const std::string&) { return makeNulDriver(); };
  return env;
}

// A fresh run time per test; its handler records every error and answers as
// the default handler does for an error without Retry or Default: Quit.
class SetTest : public ::testing::Test {
 protected:
  SetTest() : rt(quietEnvironment()) {
    rt.handler = [this](ErrorRecord& r) -> Value {
      errors.push_back(r);
      throw QuitRequest{};
    };
  }

  // SET, with the quit request caught so that a test can look at the state
  // afterwards; `quitted` tells whether it came.
  Value set(const ValueList& args) {
    quitted = false;
    try {
      return SET(rt, args);
    } catch (const QuitRequest&) {
      quitted = true;
      return Value::none();
    }
  }

  void expectArgumentError(const ValueList& args) {
    ASSERT_EQ(errors.size(), 1u);
    const ErrorRecord& r = errors[0];
    EXPECT_EQ(r.subSystem, "BASE");
    EXPECT_EQ(r.genCode, 1);
    EXPECT_EQ(r.subCode, 2020);
    EXPECT_EQ(r.description, "Argument error");
    EXPECT_EQ(r.operation, "SET");
    EXPECT_EQ(r.args, args);
    EXPECT_FALSE(r.canRetry || r.canDefault || r.canSubstitute);
    EXPECT_TRUE(quitted);
  }

  Runtime rt;
  std::vector<ErrorRecord> errors;
  bool quitted = false;
};

// Reading ---------------------------------------------------------------------

struct ReadCase {
  int n;
  Value expected;
};

TEST_F(SetTest, OneArgumentReadsTheValueInItsKind) {
  const ReadCase cases[] = {
      {kExact, L(false)},
      {kDecimals, N(2)},
      {kDateFormat, T("mm/dd/yy")},
      {kExclusive, L(true)},
      {kCancel, L(true)},
      {kTypeahead, N(50)},
      {kColor, T("W/N,N/W,N/N,N/N,N/W")},
      {kCursor, N(1)},
      {kConsole, L(true)},
      {kAlternate, L(false)},
      {kAltFile, T("")},
      {kExtraFile, T("")},
      {kPrintFile, T("LPT1")},
      {kLanguage, T("EN")},
      {kFileCase, N(0)},
      {kDirSeparator, T("\\")},
      {kEof, L(true)},
      {kEol, T("\r\n")},
      {kErrorLog, T("qx_out.log")},
      {kCodePage, T("EN")},
      {kOsCodePage, T("")},
      {kDbCodePage, T("")},
      {kVideoMode, N(0)},
  };
  for (const ReadCase& c : cases) {
    Value got = set({N(c.n)});
    EXPECT_EQ(got.kind, c.expected.kind) << "setting " << c.n;
    EXPECT_EQ(describe(got), describe(c.expected)) << "setting " << c.n;
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(SetTest, SettingNumberMayBeADoubleAndCountsByItsIntegerPart) {
  rt.settings.setLogical(kAlternate, true);
  EXPECT_EQ(set({D(18.0)}), L(true));
  EXPECT_EQ(set({D(18.9)}), L(true));
  set({D(18.5), T("OFF")});
  EXPECT_FALSE(rt.settings.logical(kAlternate));
}

TEST_F(SetTest, NoArgumentOrNoSettingReturnsNothingAndChangesNothing) {
  const ValueList calls[] = {
      {},
      {N(200)},
      {N(200), T("on")},
      {N(0), N(5)},
      {N(48), N(-1)},
      {N(99), N(1)},
      {N(118), T("x")},
      {N(-1)},
      {T("18"), T("on")},
      {L(true)},
      {D(1e300), N(1)},
      {kNone, T("on")},
  };
  for (const ValueList& args : calls) EXPECT_TRUE(set(args).isNone()) << args.size();
  EXPECT_FALSE(rt.settings.logical(kAlternate));
  EXPECT_TRUE(errors.empty());
}

// Logical settings ----------------------------------------------------------

struct LogicalCase {
  Value value;
  std::optional<bool> result;  // nothing: the setting keeps its value
};

TEST_F(SetTest, LogicalSettingsReadTextsByTheirLeadingLetters) {
  const LogicalCase cases[] = {
      {T("on"), true},
      {T("ON"), true},
      {T("oN"), true},
      {T("ONxx"), true},
      {T("on "), true},
      {T("OFF"), false},
      {T("off"), false},
      {T("oFf"), false},
      {T("Offline"), false},
      {T("of"), {}},
      {T("o"), {}},
      {T(""), {}},
      {T(" on"), {}},
      {T("no"), {}},
      {T("yes"), {}},
      {T("true"), {}},
      {L(true), true},
      {L(false), false},
      {N(1), {}},
      {N(0), {}},
      {kNone, {}},
      {Value::date(2451545), {}},
  };
  for (int setting : {kAlternate, kConsole, kExact, kCancel, kEof}) {
    for (bool start : {false, true}) {
      for (const LogicalCase& c : cases) {
        rt.settings.setLogical(setting, start);
        EXPECT_EQ(set({N(setting), c.value}), L(start));
        EXPECT_EQ(rt.settings.logical(setting), c.result.value_or(start))
            << "setting " << setting << " from " << start << " with " << describe(c.value);
        EXPECT_EQ(logicalFromValue(c.value), c.result) << describe(c.value);
      }
    }
  }
}

TEST_F(SetTest, AlternateOnReturnsTheOldValue) {
  EXPECT_EQ(set({N(kAlternate), T("on")}), L(false));
  EXPECT_EQ(set({N(kAlternate)}), L(true));
  EXPECT_EQ(set({N(kAlternate), T("OFF")}), L(true));
  EXPECT_FALSE(rt.settings.logical(kAlternate));
}

// Text settings ---------------------------------------------------------------

struct TextCase {
  int n;
  Value value;
  std::string after;
};

TEST_F(SetTest, TextSettingsTakeTextsAndNothingOnly) {
  const TextCase cases[] = {
      {kDefault, T("out"), "out"},
      {kDefault, kNone, ""},
      {kDefault, N(5), "start"},
      {kDefault, L(true), "start"},
      {kDefault, T(""), ""},
      {kMFileExt, T(".fpt"), ".fpt"},
      {kDelimChars, kNone, ""},
      {kTimeFormat, T("hh:mm"), "hh:mm"},
      {kErrorLogInfo, T("site 4"), "site 4"},
      {kEol, T("\n"), "\n"},
  };
  for (const TextCase& c : cases) {
    rt.settings.setText(c.n, std::string("start"));
    EXPECT_EQ(set({N(c.n), c.value}), T("start"));
    EXPECT_EQ(rt.settings.text(c.n), c.after) << c.n << " with " << describe(c.value);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(SetTest, TextSettingsKeepAtMost65535Characters) {
  set({N(kDefault), T(std::string(70000, 'd'))});
  EXPECT_EQ(rt.settings.text(kDefault), std::string(65535, 'd'));
}

TEST_F(SetTest, TextSettingsRecomputeWhatTheyImply) {
  set({N(kPath), T("a;b, c ,,d")});
  EXPECT_EQ(rt.settings.pathList(), (std::vector<std::string>{"a", "b", "c", "d"}));
  set({N(kPath), kNone});
  EXPECT_TRUE(rt.settings.pathList().empty());

  const std::pair<const char*, bool> formats[] = {
      {"dd.mm.yyyy", true}, {"YYYY-MM-DD", true}, {"yy/mm/dd", false},
      {"mm/dd/yyy", false}, {"dd.mm", false},     {"yYyY.mm.dd", true},
  };
  for (const auto& [format, century] : formats) {
    set({N(kDateFormat), T(format)});
    EXPECT_EQ(rt.settings.century(), century) << format;
  }

  const std::pair<const char*, bool> devices[] = {
      {"printer", true}, {"PRINTER", true}, {"SCREEN", false}, {"PRINTERS", false}};
  for (const auto& [device, printer] : devices) {
    set({N(kDevice), T(device)});
    EXPECT_EQ(rt.settings.devicePrinter(), printer) << device;
  }
}

// Number settings -------------------------------------------------------------

struct NumberCase {
  int n;
  Value value;
  int64_t after;
  bool error;
};

TEST_F(SetTest, NumberSettingsTakeTheIntegerPartOfNonNegativeNumbers) {
  const int64_t start = 7;
  const NumberCase cases[] = {
      {kDecimals, N(4), 4, false},
      {kDecimals, D(3.7), 3, false},
      {kDecimals, N(0), 0, false},
      // The integer part of -0.5 is 0, which is taken.
      {kDecimals, D(-0.5), 0, false},
      {kDecimals, N(-1), start, true},
      {kDecimals, D(-2.5), start, true},
      {kDecimals, T("4"), start, false},
      {kDecimals, kNone, start, false},
      {kDecimals, L(true), start, false},
      {kEpoch, N(2000), 2000, false},
      {kMargin, N(-3), start, true},
      {kAutoShare, N(1), 1, false},
      {kMBlockSize, D(1e30), INT64_MAX, false},
      {kVideoMode, N(-3), -3, false},
      {kVideoMode, D(-4.9), -4, false},
      {kVideoMode, T("3"), start, false},
  };
  for (const NumberCase& c : cases) {
    errors.clear();
    rt.settings.setNumber(c.n, start);
    ValueList args{N(c.n), c.value};
    Value old = set(args);
    EXPECT_EQ(rt.settings.number(c.n), c.after) << c.n << " with " << describe(c.value);
    if (c.error) {
      expectArgumentError(args);
    } else {
      EXPECT_TRUE(errors.empty()) << c.n << " with " << describe(c.value);
      EXPECT_EQ(old, N(start));
    }
  }
}

TEST_F(SetTest, NegativeDecimalsRaisesTheArgumentErrorAndKeepsTwo) {
  ValueList args{N(kDecimals), N(-1)};
  set(args);
  expectArgumentError(args);
  EXPECT_EQ(set({N(kDecimals)}), N(2));
}

// TYPEAHEAD ---------------------------------------------------------------------

struct TypeaheadCase {
  Value value;
  int64_t after;
};

TEST_F(SetTest, TypeaheadIsBoundedAndEveryChangeEmptiesTheBuffer) {
  const TypeaheadCase cases[] = {
      {N(5), 16},    {N(1), 16},      {N(15), 16},     {N(16), 16},      {N(0), 0},
      {N(100), 100}, {N(4096), 4096}, {N(4097), 4096}, {N(10000), 4096}, {D(20.9), 20},
      {T("10"), 50}, {kNone, 50},     {L(true), 50},   {N(-5), 50},
  };
  for (const TypeaheadCase& c : cases) {
    set({N(kTypeahead), N(50)});
    rt.console->bufferKey('a');
    rt.console->bufferKey('b');
    ASSERT_EQ(rt.console->bufferedKeys(), 2u);
    EXPECT_EQ(set({N(kTypeahead), c.value}), N(50));
    EXPECT_EQ(rt.settings.number(kTypeahead), c.after) << describe(c.value);
    EXPECT_EQ(rt.console->typeahead(), static_cast<size_t>(c.after)) << describe(c.value);
    EXPECT_EQ(rt.console->bufferedKeys(), 0u) << describe(c.value);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(SetTest, ReadingTypeaheadKeepsTheBuffer) {
  rt.console->bufferKey('a');
  EXPECT_EQ(set({N(kTypeahead)}), N(50));
  EXPECT_EQ(rt.console->bufferedKeys(), 1u);
}

// FILECASE and DIRCASE ----------------------------------------------------------

struct CaseModeCase {
  Value value;
  std::optional<int64_t> after;  // nothing: argument error, value kept
};

TEST_F(SetTest, FileCaseAndDirCaseTakeTheThreeNamesAndZeroToTwo) {
  const CaseModeCase cases[] = {
      {T("LOWER"), kCaseLower},
      {T("upper"), kCaseUpper},
      {T("Mixed"), kCaseMixed},
      {N(0), 0},
      {N(1), 1},
      {N(2), 2},
      {D(2.0), 2},
      {N(3), {}},
      {N(-1), {}},
      {D(1.5), {}},
      {T("LOW"), {}},
      {T("LOWERCASE"), {}},
      {T(""), {}},
      {L(true), {}},
      {kNone, {}},
  };
  for (int setting : {kFileCase, kDirCase}) {
    for (const CaseModeCase& c : cases) {
      errors.clear();
      rt.settings.setNumber(setting, kCaseLower);
      ValueList args{N(setting), c.value};
      Value old = set(args);
      EXPECT_EQ(rt.settings.number(setting), c.after.value_or(kCaseLower))
          << setting << " with " << describe(c.value);
      if (c.after) {
        EXPECT_EQ(old, N(kCaseLower));
        EXPECT_TRUE(errors.empty()) << describe(c.value);
      } else {
        expectArgumentError(args);
      }
    }
  }
}

// DIRSEPARATOR ------------------------------------------------------------------

TEST_F(SetTest, DirSeparatorTakesTheFirstCharacterOfANonEmptyText) {
  const std::pair<Value, std::string> cases[] = {
      {T("/"), "/"}, {T("/x"), "/"}, {T(""), "\\"}, {N(47), "\\"}, {kNone, "\\"}};
  for (const auto& [value, after] : cases) {
    rt.settings.setText(kDirSeparator, std::string("\\"));
    EXPECT_EQ(set({N(kDirSeparator), value}), T("\\"));
    EXPECT_EQ(set({N(kDirSeparator)}), T(after)) << describe(value);
  }
}

// Output files ------------------------------------------------------------------

class SetFileTest : public SetTest {
 protected:
  SetFileTest() { dir = testing::makeScratchDir("set"); }
  ~SetFileTest() override {
    // The files are closed first so that nothing is written after removal.
    rt.output->abandon();
    std::filesystem::remove_all(dir);
  }
  std::string path(const char* name) const { return dir + "/" + name; }
  static std::string contents(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }

  std::string dir;
};

TEST_F(SetFileTest, AltFileReadsEmptyUntilNamedAndOnlyATextChangesIt) {
  EXPECT_EQ(set({N(kAltFile)}), T(""));
  for (const Value& v : {N(1), L(true), kNone}) {
    EXPECT_EQ(set({N(kAltFile), v}), T(""));
    EXPECT_FALSE(rt.output->altOpen()) << describe(v);
  }
  std::string name = path("isi.txt");
  EXPECT_EQ(set({N(kAltFile), T(name)}), T(""));
  EXPECT_TRUE(rt.output->altOpen());
  EXPECT_EQ(set({N(kAltFile)}), T(name));
  EXPECT_EQ(set({N(kAltFile), T("")}), T(name));
  EXPECT_FALSE(rt.output->altOpen());
  EXPECT_EQ(set({N(kAltFile)}), T(""));
  EXPECT_EQ(contents(name), "\x1A");
}

struct AdditiveCase {
  int n;
  Value third;        // none: no third argument
  std::string after;  // the file after naming it over "abc\x1A" and closing it
};

TEST_F(SetFileTest, OnlyALogicalTrueThirdArgumentAppends) {
  const AdditiveCase cases[] = {
      {kAltFile, L(true), "abc\x1A"}, {kAltFile, L(false), "\x1A"},
      {kAltFile, N(1), "\x1A"},       {kAltFile, T("on"), "\x1A"},
      {kAltFile, kNone, "\x1A"},      {kExtraFile, L(true), "abc\x1A"},
      {kExtraFile, kNone, "\x1A"},    {kPrintFile, L(true), "abc\x1A"},
      {kPrintFile, kNone, ""},
  };
  for (const AdditiveCase& c : cases) {
    std::string name = path("out.txt");
    write(name, "abc\x1A");
    ValueList args{N(c.n), T(name)};
    if (!c.third.isNone()) args.push_back(c.third);
    set(args);
    set({N(c.n), T("")});
    EXPECT_EQ(contents(name), c.after) << c.n << " with " << describe(c.third);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(SetFileTest, ExtraAndPrintFilesGetTheirOwnExtensionAndNames) {
  EXPECT_EQ(set({N(kExtraFile), T(path("copy"))}), T(""));
  EXPECT_EQ(set({N(kExtraFile)}), T(path("copy.prn")));
  EXPECT_EQ(set({N(kPrintFile), T(path("lst"))}), T("LPT1"));
  EXPECT_EQ(set({N(kPrintFile), T("")}), T(path("lst.prn")));
  EXPECT_EQ(set({N(kPrintFile)}), T("LPT1"));
  EXPECT_EQ(set({N(kPrintFile), N(3)}), T("LPT1"));
  EXPECT_EQ(set({N(kPrintFile)}), T("LPT1"));
}

// Console settings --------------------------------------------------------------

TEST_F(SetTest, ColorReplacesTheConsoleColoursAndReturnsTheOldText) {
  EXPECT_EQ(set({N(kColor), T("W+/B,N/W")}), T("W/N,N/W,N/N,N/N,N/W"));
  EXPECT_EQ(rt.console->colorText(), "W+/B,N/W");
  EXPECT_EQ(rt.console->standardColour(), 0x1F);
  EXPECT_EQ(set({N(kColor), N(7)}), T("W+/B,N/W"));
  EXPECT_EQ(set({N(kColor)}), T("W+/B,N/W"));
}

TEST_F(SetTest, CursorSetsTheConsoleShape) {
  EXPECT_EQ(set({N(kCursor), N(0)}), N(1));
  EXPECT_EQ(rt.console->cursor(), 0);
  EXPECT_EQ(set({N(kCursor), T("1")}), N(0));
  EXPECT_EQ(set({N(kCursor), D(3.5)}), N(0));
  EXPECT_EQ(rt.console->cursor(), 3);
}

// Languages and code pages ------------------------------------------------------

struct SelectionCase {
  int n;
  std::optional<std::string> start;  // nothing: none
  Value value;
  std::optional<std::string> after;
};

TEST_F(SetTest, LanguageAndCodePagesSelectOnlyRegisteredIds) {
  const SelectionCase cases[] = {
      {kLanguage, "XX", T("EN"), "EN"},
      {kLanguage, "EN", T("DE"), "EN"},
      {kLanguage, "EN", T("en"), "EN"},
      {kLanguage, "EN", kNone, "EN"},
      {kCodePage, "EN", T("UTF8"), "UTF8"},
      {kCodePage, "UTF8", T("EN"), "EN"},
      {kCodePage, "EN", T("DE850"), "EN"},
      {kCodePage, "EN", N(850), "EN"},
      {kOsCodePage, std::nullopt, T("UTF8"), "UTF8"},
      {kOsCodePage, "EN", T("DE850"), std::nullopt},
      {kOsCodePage, "EN", kNone, std::nullopt},
      {kDbCodePage, std::nullopt, T("EN"), "EN"},
      {kDbCodePage, "UTF8", T(""), std::nullopt},
  };
  for (const SelectionCase& c : cases) {
    auto read = [&]() -> std::optional<std::string> {
      if (c.n == kLanguage) return rt.language;
      if (c.n == kCodePage) return rt.codePage;
      if (rt.settings.isNone(c.n)) return std::nullopt;
      return rt.settings.text(c.n);
    };
    if (c.n == kLanguage)
      rt.language = *c.start;
    else if (c.n == kCodePage)
      rt.codePage = *c.start;
    else
      rt.settings.setText(c.n, c.start);
    EXPECT_EQ(set({N(c.n), c.value}), T(c.start.value_or("")));
    EXPECT_EQ(read(), c.after) << c.n << " with " << describe(c.value);
  }
}

TEST_F(SetTest, ErrorLogTakesATextOrNothing) {
  EXPECT_EQ(set({N(kErrorLog), T("run.log")}), T("qx_out.log"));
  EXPECT_EQ(set({N(kErrorLog), N(1)}), T("run.log"));
  EXPECT_EQ(set({N(kErrorLog), kNone}), T("run.log"));
  EXPECT_TRUE(rt.settings.isNone(kErrorLog));
  EXPECT_EQ(set({N(kErrorLog)}), T(""));
  // Holding none, the log is the default one; an empty text names none.
  EXPECT_EQ(rt.settings.errorLogName(), "qx_out.log");
  set({N(kErrorLog), T("")});
  EXPECT_EQ(rt.settings.errorLogName(), "");
  set({N(kErrorLog), T("run.log")});
  EXPECT_EQ(rt.settings.errorLogName(), "run.log");
}

}  // namespace
}  // namespace vorlix
