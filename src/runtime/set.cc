/*
 * Reads and, when a second argument is given, changes one setting per call. The first argument
 * becomes a setting number, numbers without a kind are dropped, and a short-lived SetCall picks a
 * handler by number or, failing that, by kind. Handlers take the old value before they store
 * anything, because that is the result; with a console present, colour and cursor changes return
 * what the console's setter reports instead. The settings record is not the only store: language
 * and code page are kept in the Runtime, and output file names are passed to its output object.
 */
#include "runtime/set.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "base/ascii.h"
#include "runtime/runtime.h"

namespace vorlix {

namespace {

// A text setting keeps at most this many characters of a new text.
constexpr size_t kMaxSettingText = 65535;

// A number as its exact integer value, when it has one.
std::optional<int64_t> exactInteger(const Value& v) {
  if (v.kind == Value::Kind::Integer) return v.integer;
  // The bound lies just under 2^63 (about 9.223e18), so the cast cannot overflow. 2.0 gives 2,
  // while 1.5, infinities and NaN give nothing.
  if (v.kind == Value::Kind::Double && std::isfinite(v.dbl) && v.dbl == std::trunc(v.dbl) &&
      std::fabs(v.dbl) < 9.2e18)
    return static_cast<int64_t>(v.dbl);
  return std::nullopt;
}

Value text(const std::string& s) { return Value::string(s); }

// The comparison is exact, so "en" is not registered.
bool isRegisteredLanguage(const std::string& id) { return id == "EN"; }
bool isRegisteredCodePage(const std::string& id) { return id == "EN" || id == "UTF8"; }

// The setting number named by the first argument; 0 (not a setting) when the
// argument is no number or lies outside every setting.
int settingNumber(const ValueList& args) {
  if (args.empty() || !args[0].isNumber()) return 0;
  // Infinities and NaN have no integer part, so they are turned away before integerPart is called.
  if (args[0].kind == Value::Kind::Double && !std::isfinite(args[0].dbl)) return 0;
  int64_t n = integerPart(args[0]);
  // Checked while still 64 bits wide, so the narrowing below cannot wrap a huge number onto a real
  // setting. Numbers up to 1000 that are no setting still pass; SET drops those by their kind.
  if (n < 0 || n > 1000) return 0;
  return static_cast<int>(n);
}

class SetCall {
 public:
  // Keeps references to the run time and the arguments, so it must not outlive the call it serves.
  // The setting number must already be known to have a kind, since it indexes the record
  // unchecked.
  SetCall(Runtime& rt, const ValueList& args, int n)
      : rt_(rt), s_(rt.settings), args_(args), n_(n), hasNew_(args.size() >= 2) {}

  Value run() {
    // Settings with rules of their own come first; the rest fall through to the handler for their
    // kind. Handlers shared by several numbers use n_ to find the right slot.
    switch (n_) {
      case kTypeahead:
        return typeahead();
      case kVideoMode:
        return videoMode();
      case kFileCase:
      case kDirCase:
        return fileCase();
      case kDirSeparator:
        return dirSeparator();
      case kAltFile:
      case kExtraFile:
      case kPrintFile:
        return outputFile();
      case kColor:
        return color();
      case kCursor:
        return cursor();
      case kLanguage:
        return language();
      case kCodePage:
        return codePage();
      case kOsCodePage:
      case kDbCodePage:
        return storedCodePage();
      case kErrorLog:
        return errorLog();
      default:
        break;
    }
    switch (settingKind(n_)) {
      case SettingKind::Logical:
        return logical();
      case SettingKind::Number:
        return number();
      case SettingKind::Text:
        return plainText();
      case SettingKind::None:
        break;
    }
    return Value::none();
  }

 private:
  // Valid only when hasNew_ is true, as args_[1] is not checked here.
  const Value& newValue() const { return args_[1]; }

  // Every rejected value of a number setting (and of FILECASE/DIRCASE) is the
  // same argument error; it offers no Retry or Default, so the setting simply
  // keeps its value when the handler comes back at all.
  void argumentError() { rt_.raise("BASE", gen::kArgument, 2020, "SET", args_); }

  Value logical() {
    Value old = Value::boolean(s_.logical(n_));
    if (hasNew_)
      if (std::optional<bool> b = logicalFromValue(newValue())) s_.setLogical(n_, *b);
    return old;
  }

  Value number() {
    Value old = Value::number(s_.number(n_));
    if (hasNew_ && newValue().isNumber()) {
      int64_t v = integerPart(newValue());
      if (v < 0)
        argumentError();
      else
        s_.setNumber(n_, v);
    }
    return old;
  }

  // None is stored as an empty text, so these settings do not become none through SET; errorLog
  // and storedCodePage keep the difference.
  Value plainText() {
    Value old = text(s_.text(n_));
    if (hasNew_) {
      const Value& v = newValue();
      if (v.isText())
        s_.setText(n_, v.text.substr(0, kMaxSettingText));
      else if (v.isNone())
        s_.setText(n_, std::string());
    }
    return old;
  }

  // Unlike number(), this accepts negative values without an argument error.
  Value videoMode() {
    Value old = Value::number(s_.number(n_));
    if (hasNew_ && newValue().isNumber()) s_.setNumber(n_, integerPart(newValue()));
    return old;
  }

  Value typeahead() {
    Value old = Value::number(s_.number(n_));
    if (!hasNew_) return old;
    int64_t size = s_.number(n_);
    // A negative size is not a buffer size; it keeps the old one rather than
    // turning keyboard polling (and with it the cancel key) off.
    if (newValue().isNumber() && integerPart(newValue()) >= 0) {
      size = integerPart(newValue());
      // Sizes 1 to 15 are raised to 16 and sizes above 4096 are cut to it, so 5 becomes 16 and
      // 5000 becomes 4096. Zero stays zero.
      if (size >= 1 && size <= 15) size = 16;
      if (size > 4096) size = 4096;
    }
    s_.setNumber(n_, size);
    // Taking a new size, or keeping the old one, always empties the buffer.
    if (rt_.console) rt_.console->setTypeahead(static_cast<size_t>(size));
    return old;
  }

  Value fileCase() {
    Value old = Value::number(s_.number(n_));
    if (!hasNew_) return old;
    const Value& v = newValue();
    // Stays empty for an unknown word, a fraction, a number outside 0 to 2 or a value of another
    // type; each of these ends in the argument error below.
    std::optional<int64_t> mode;
    if (v.isText()) {
      if (equalsIgnoringCase(v.text, "LOWER"))
        mode = kCaseLower;
      else if (equalsIgnoringCase(v.text, "UPPER"))
        mode = kCaseUpper;
      else if (equalsIgnoringCase(v.text, "MIXED"))
        mode = kCaseMixed;
    } else if (v.isNumber()) {
      std::optional<int64_t> i = exactInteger(v);
      if (i && *i >= 0 && *i <= 2) mode = *i;
    }
    if (mode)
      s_.setNumber(n_, *mode);
    else
      argumentError();
    return old;
  }

  Value dirSeparator() {
    Value old = text(std::string(1, s_.dirSeparator()));
    // Only the first character is kept, so "/x" stores "/". An empty text is ignored, which also
    // keeps the index in range.
    if (hasNew_ && newValue().isText() && !newValue().text.empty())
      s_.setText(n_, std::string(1, newValue().text[0]));
    return old;
  }

  Value outputFile() {
    Value old = text(s_.text(n_));
    // The record is not written in this method; the new name goes only to the output object, and
    // without one the call just reads.
    if (!hasNew_ || !newValue().isText() || !rt_.output) return old;
    bool additive = args_.size() >= 3 && args_[2].isLogical() && args_[2].logical;
    const std::string& name = newValue().text;
    if (n_ == kAltFile)
      rt_.output->setAltFile(name, additive);
    else if (n_ == kExtraFile)
      rt_.output->setExtraFile(name, additive);
    else
      rt_.output->setPrintFile(name, additive);
    return old;
  }

  Value color() {
    // Before the console is set up the record's text is the colour text.
    if (!rt_.console) {
      Value old = text(s_.text(n_));
      if (hasNew_ && newValue().isText()) s_.setText(n_, newValue().text);
      return old;
    }
    Value old = text(rt_.console->colorText());
    if (hasNew_ && newValue().isText()) {
      old = text(rt_.console->setColor(newValue().text));
      // The record takes the colour text the console holds after the change, not the caller's
      // text, so the two agree even if the console did not take it literally.
      s_.setText(n_, rt_.console->colorText());
    }
    return old;
  }

  Value cursor() {
    if (!rt_.console) {
      Value old = Value::number(s_.number(n_));
      if (hasNew_ && newValue().isNumber()) s_.setNumber(n_, integerPart(newValue()));
      return old;
    }
    Value old = Value::number(static_cast<int64_t>(rt_.console->cursor()));
    if (hasNew_ && newValue().isNumber()) {
      int64_t shape = integerPart(newValue());
      // The console takes an int, so a shape that would not fit is ignored instead of being cut to
      // some other value.
      if (shape >= INT32_MIN && shape <= INT32_MAX)
        old = Value::number(static_cast<int64_t>(rt_.console->setCursor(static_cast<int>(shape))));
    }
    return old;
  }

  Value language() {
    Value old = text(rt_.language);
    if (hasNew_ && newValue().isText() && isRegisteredLanguage(newValue().text))
      rt_.language = newValue().text;
    return old;
  }

  Value codePage() {
    Value old = text(rt_.codePage);
    if (hasNew_ && newValue().isText() && isRegisteredCodePage(newValue().text))
      rt_.codePage = newValue().text;
    return old;
  }

  Value storedCodePage() {
    Value old = text(s_.text(n_));
    if (!hasNew_) return old;
    const Value& v = newValue();
    // A text that is not a registered code page clears the setting to none instead of leaving it
    // alone: "UTF8" is stored, "XX" gives none. Values that are neither text nor none change
    // nothing.
    if (v.isText())
      s_.setText(n_,
                 isRegisteredCodePage(v.text) ? std::optional<std::string>(v.text) : std::nullopt);
    else if (v.isNone())
      s_.setText(n_, std::nullopt);
    return old;
  }

  // None and "" must stay apart here: none makes errorLogName fall back to the default file, ""
  // does not.
  Value errorLog() {
    Value old = text(s_.text(n_));
    if (hasNew_) {
      if (newValue().isText())
        s_.setText(n_, newValue().text.substr(0, kMaxSettingText));
      else if (newValue().isNone())
        s_.setText(n_, std::nullopt);
    }
    return old;
  }

  Runtime& rt_;
  Settings& s_;
  const ValueList& args_;
  int n_;
  bool hasNew_;
};

}  // namespace

std::optional<bool> logicalFromValue(const Value& v) {
  if (v.isLogical()) return v.logical;
  if (!v.isText()) return std::nullopt;
  const std::string& t = v.text;
  // Only the beginning counts, in any letter case, so "Only" is true and "offset" is false, while
  // "o" gives nothing.
  if (startsWithIgnoringCase(t, "on")) return true;
  if (startsWithIgnoringCase(t, "off")) return false;
  return std::nullopt;
}

Value SET(Runtime& rt, const ValueList& args) {
  int n = settingNumber(args);
  // This check keeps the record's array access in range: settingNumber lets through values up to
  // 1000, far beyond the last slot. It also covers 0, which has no entry in the defaults table.
  if (settingKind(n) == SettingKind::None) return Value::none();
  return SetCall(rt, args, n).run();
}

}  // namespace vorlix
