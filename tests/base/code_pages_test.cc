/*
 * Checks the single-byte code page decoders and the UTF-8 reader against hand-picked characters,
 * against Python's own codecs and against the output of the table generator. A mark byte or a
 * number given as text is first resolved to a code page or text encoding, then bytes are run
 * through it and the resulting UTF-8 is compared. The two tests that need Python run it through a
 * shell and are skipped where the interpreter cannot be executed. The tests share no state and may
 * run in any order.
 */
#include "base/code_pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "support/files.h"

namespace vorlix {
namespace {

const char* kPython = "/usr/bin/python3";

// The standard output of a command, and whether it ended with exit code 0.
bool runCommand(const std::string& command, std::string& out) {
  out.clear();
  FILE* p = popen(command.c_str(), "r");
  if (!p) return false;
  char buf[65536];
  // The output is appended by count, not as a C string, so a NUL byte in it would not cut it
  // short.
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives a wait status, not the plain exit code. It is 0 only for a normal end with code
  // 0, so a command killed by a signal or a failing pclose (-1) also yields false.
  return pclose(p) == 0;
}

struct MarkCase {
  // An int rather than a byte, so that the failure message prints it as a hex number and not as a
  // character; it is narrowed only for the call.
  int mark;
  int codePage;
};

TEST(CodePageMarks, NameTheirCodePageAndEverythingElseIs437) {
  const MarkCase cases[] = {
      {0x00, 437},
      {0x01, 437},
      {0x02, 850},
      {0x03, 1252},
      {0x04, 10000},
      {0x08, 865},
      {0x1C, 863},
      {0x1F, 852},
      {0x24, 860},
      {0x26, 866},
      {0x57, 1252},
      {0x64, 852},
      {0x65, 866},
      {0x67, 861},
      {0x6A, 737},
      {0x6B, 857},
      {0x7D, 1255},
      {0x7E, 1256},
      {0x86, 737},
      {0xC8, 1250},
      {0xC9, 1251},
      {0xCA, 1254},
      {0xCB, 1253},
      {0xCC, 1257},
      // Known marks of code pages that are not decoded (multi-byte, 895, 620,
      // 874, Macintosh pages other than 10000), then marks nobody wrote.
      {0x13, 437},
      {0x4D, 437},
      {0x7B, 437},
      {0x7C, 437},
      {0x96, 437},
      {0x98, 437},
      {0x05, 437},
      {0x99, 437},
      {0xFF, 437},
  };
  for (const MarkCase& c : cases)
    EXPECT_EQ(codePageOfMark(static_cast<uint8_t>(c.mark)).number(), c.codePage)
        << "mark 0x" << std::hex << c.mark;
}

TEST(CodePages, SupportedNumbersAndTheirLookup) {
  std::vector<int> expected = {437,  737,  850,  852,  857,  860,  861,  863,  865,  866,
                               1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 10000};
  std::vector<int> got(supportedCodePages().begin(), supportedCodePages().end());
  // Comparing whole vectors fixes the order as well as the content: the supported numbers must
  // come in ascending order, without duplicates.
  EXPECT_EQ(got, expected);
  for (int n : expected) {
    ASSERT_NE(findCodePage(n), nullptr) << n;
    EXPECT_EQ(findCodePage(n)->number(), n);
  }
  // 65001 is refused here although the parser accepts it: UTF-8 is not a single-byte page and has
  // no CodePage object. The negative number guards against a lookup that drops the sign.
  for (long n : {0L, 1L, 65001L, 1258L, 874L, 932L, 10001L, -437L})
    EXPECT_EQ(findCodePage(n), nullptr) << n;
  EXPECT_EQ(defaultCodePage().number(), 437);
  EXPECT_EQ(supportedCodePageList(),
            "437, 737, 850, 852, 857, 860, 861, 863, 865, 866, 1250, 1251, 1252, 1253, 1254, "
            "1255, 1256, 1257, 10000, utf-8");
}

TEST(CodePages, ParseAcceptsOnlyTheDigitsOfASupportedNumber) {
  // The name is matched without regard to case, with or without the hyphen, and 65001 is one more
  // spelling. It must be written exactly so: "065001" fails below, while a single-byte page may
  // have leading zeros, as "0852" has.
  for (const char* utf8 : {"utf-8", "utf8", "UTF-8", "Utf8", "65001"})
    EXPECT_EQ(parseCodePageNumber(utf8), kUtf8CodePage) << utf8;
  for (const char* bad : {"utf_8", "utf-16", "065001", "utf-8 "})
    EXPECT_EQ(parseCodePageNumber(bad), std::nullopt) << bad;
  EXPECT_EQ(parseCodePageNumber("437"), 437);
  EXPECT_EQ(parseCodePageNumber("0852"), 852);
  EXPECT_EQ(parseCodePageNumber("10000"), 10000);
  EXPECT_EQ(parseCodePageNumber("1257"), 1257);
  // The whole text must be digits, so signs, blanks, a prefix or a trailing letter are refused.
  // The very long number must be rejected without overflowing into a valid one, and the zeros
  // followed by "437x" must not pass on the strength of their digits.
  for (const char* bad : {"", "1258", "+437", "-437", " 437", "437 ", "4e2", "437.0", "cp437",
                          "0x1B5", "99999999999999999999999", "00000000000000000000437x"})
    EXPECT_EQ(parseCodePageNumber(bad), std::nullopt) << '"' << bad << '"';
}

struct CharCase {
  int codePage;
  uint8_t byte;
  const char* utf8;
};

TEST(CodePages, DecodeKnownCharacters) {
  // Bytes to which a page assigns nothing decode to U+FFFD, as 0x81 and 0x8D do in 1252. 0x7F
  // stays the control character it is in ASCII.
  const CharCase cases[] = {
      {437, 0x82, "\u00E9"},  {437, 0x81, "\u00FC"},   {437, 0xFF, "\u00A0"},
      {437, 0xE1, "\u00DF"},  {850, 0xD5, "\u0131"},   {850, 0x9B, "\u00F8"},
      {852, 0xA5, "\u0105"},  {857, 0x8D, "\u0131"},   {865, 0x9B, "\u00F8"},
      {866, 0x80, "\u0410"},  {737, 0x80, "\u0391"},   {1250, 0xB9, "\u0105"},
      {1251, 0xC0, "\u0410"}, {1252, 0x80, "\u20AC"},  {1252, 0xE9, "\u00E9"},
      {1252, 0x81, "\uFFFD"}, {1252, 0x8D, "\uFFFD"},  {1253, 0xC1, "\u0391"},
      {1254, 0xD0, "\u011E"}, {1255, 0xE0, "\u05D0"},  {1256, 0xC7, "\u0627"},
      {1257, 0xE0, "\u0105"}, {10000, 0xDB, "\u20AC"}, {10000, 0x8A, "\u00E4"},
      {437, 0x41, "A"},       {1252, 0x7F, "\x7F"},
  };
  for (const CharCase& c : cases) {
    const CodePage* cp = findCodePage(c.codePage);
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->toUtf8(std::string(1, static_cast<char>(c.byte))), c.utf8)
        << c.codePage << " byte 0x" << std::hex << int(c.byte);
  }
}

TEST(CodePages, LowerHalfIsAsciiAndUpperHalfNeverControlOrBreak) {
  for (int n : supportedCodePages()) {
    const CodePage& cp = *findCodePage(n);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
      const Utf8Char& u = cp.utf8(static_cast<uint8_t>(b));
      char32_t c = cp.codePoint(static_cast<uint8_t>(b));
      if (b < 0x80) {
        EXPECT_EQ(c, static_cast<char32_t>(b));
        EXPECT_EQ(u.length, 1);
      } else {
        EXPECT_GE(c, 0x80u) << n << " " << b;
        EXPECT_GE(u.length, 2) << n << " " << b;
      }
      // Bytes past the length must be zero: for "A", with length 1, both bytes[1] and bytes[2] are
      // checked.
      for (int k = u.length; k < 3; ++k) EXPECT_EQ(u.bytes[k], 0) << n << " " << b;
    }
  }
}

TEST(CodePages, AppendsAMixedText) {
  const CodePage& cp = *findCodePage(850);
  std::string out = "x";
  cp.appendUtf8(out, "M\x81ller \xD5 \r\n");
  EXPECT_EQ(out, "xM\u00FCller \u0131 \r\n");
  cp.appendUtf8(out, "");
  EXPECT_EQ(out, "xM\u00FCller \u0131 \r\n");
}

// Every byte of every code page against Python's codecs, which the tables
// were made from: catches a table edited by hand and a wrong UTF-8 encoder.
TEST(CodePages, EveryByteAsPythonDecodesIt) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
  // The script stands between double quotes on the shell's command line, so it uses single quotes
  // only and must stay free of double quotes, dollar signs, backquotes and backslashes that reach
  // the shell. Each output line holds a page number and the hex of the UTF-8 for bytes 0 to 255.
  std::string script =
      "import sys\n"
      "codecs = {437: 'cp437', 737: 'cp737', 850: 'cp850', 852: 'cp852', 857: 'cp857',"
      " 860: 'cp860', 861: 'cp861', 863: 'cp863', 865: 'cp865', 866: 'cp866',"
      " 1250: 'cp1250', 1251: 'cp1251', 1252: 'cp1252', 1253: 'cp1253', 1254: 'cp1254',"
      " 1255: 'cp1255', 1256: 'cp1256', 1257: 'cp1257', 10000: 'mac_roman'}\n"
      "for n in sorted(codecs):\n"
      "    print(n, bytes(range(256)).decode(codecs[n], errors='replace').encode('utf-8').hex())\n";
  std::string out;
  ASSERT_TRUE(runCommand(std::string(kPython) + " -c \"" + script + "\"", out));
  std::istringstream lines(out);
  int number;
  std::string hex;
  // Counts the pages compared, since a loop over empty or malformed output would otherwise pass
  // without checking anything.
  int seen = 0;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  while (lines >> number >> hex) {
    const CodePage* cp = findCodePage(number);
    ASSERT_NE(cp, nullptr) << number;
    std::string expected;
    // Two hex digits make one byte: "c3a9" becomes 0xC3 0xA9, the UTF-8 of U+00E9.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      expected += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_EQ(cp->toUtf8(all), expected) << "code page " << number;
    ++seen;
  }
  EXPECT_EQ(seen, 19);
}

TEST(CodePageTables, GeneratedFileIsCurrent) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
  std::string out;
  ASSERT_TRUE(
      runCommand(std::string(kPython) + " " VORLIX_SOURCE_DIR "/tools/gen_code_pages.py", out));
  // The comparison is byte for byte, so a change to the generator and the regenerated table have
  // to go in together.
  EXPECT_EQ(out, testing::readFile(VORLIX_SOURCE_DIR "/src/base/code_page_tables.inc"))
      << "run tools/gen_code_pages.py src/base/code_page_tables.inc";
}

// UTF-8 as Python's "replace" reads it: each maximal part of a sequence
// that could begin a character is one U+FFFD, and nothing else is lost.
TEST(Utf8, InvalidSequencesBecomeOneReplacementPerMaximalPart) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string text;  // the UTF-8 made
    size_t notDecoded;
  };
  const std::string r = "\xEF\xBF\xBD";
  // After 0xE0 a second byte must be at least 0xA0, so in E0 80 AF the lead stands alone and the
  // other two are strays: three replacements. E2 80 could begin a character, so it makes just one
  // and the "x" after it survives. The literal with the stray byte is split because "\x80b" would
  // be read as a single hex escape.
  const Case cases[] = {
      {"ascii", "abc", "abc", 0},
      {"two, three, four bytes", "\xC3\xBC\xE2\x80\x9C\xF0\x9F\x98\x80",
       "\xC3\xBC\xE2\x80\x9C\xF0\x9F\x98\x80", 0},
      {"a replacement character itself", "\xEF\xBF\xBD", r, 0},
      {"a stray continuation byte",
       "a\x80"
       "b",
       "a" + r + "b", 1},
      {"a lead byte cut short", "\xE2\x80x", r + "x", 1},
      {"cut at the end", "\xF0\x9F\x98", r, 1},
      {"overlong", "\xC0\xAF", r + r, 2},
      {"overlong three bytes", "\xE0\x80\xAF", r + r + r, 3},
      {"a surrogate", "\xED\xA0\x80", r + r + r, 3},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, 4},
      {"the highest character", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 0},
      {"bytes never in UTF-8", "\xFE\xFF", r + r, 2},
  };
  const TextEncoding utf8 = textEncoding(kUtf8Mark);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string out;
    EXPECT_EQ(utf8.appendUtf8(out, c.bytes), c.notDecoded);
    EXPECT_EQ(out, c.text);
    // Plain ASCII does not count as UTF-8 evidence, so "abc", the one pure ASCII case, must give
    // false although it decodes without loss.
    EXPECT_EQ(readsAsUtf8(c.bytes), c.notDecoded == 0 && c.bytes != "abc");
  }
}

// Which tables are read how: the mark 0xF0 is UTF-8, no mark is value by
// value, --codepage wins over every mark.
TEST(Utf8, TablesWithoutAMarkAreReadValueByValue) {
  EXPECT_EQ(textEncoding(0xF0).kind, TextEncoding::Kind::Utf8);
  EXPECT_EQ(textEncoding(0x00).kind, TextEncoding::Kind::Unmarked);
  EXPECT_EQ(textEncoding(0x03).kind, TextEncoding::Kind::SingleByte);
  EXPECT_EQ(textEncoding(0x03).number(), 1252);
  EXPECT_EQ(textEncoding(0xF0, 1252).number(), 1252);
  EXPECT_EQ(textEncoding(0x03, kUtf8CodePage).kind, TextEncoding::Kind::Utf8);
  // Naming 437 explicitly turns off the value-by-value choice, even for a table without a mark.
  EXPECT_EQ(textEncoding(0x00, 437).kind, TextEncoding::Kind::SingleByte);

  const TextEncoding unmarked = textEncoding(0);
  struct Case {
    std::string bytes, text;
  };
  // The choice is made for the whole value. In the last case C3 BC is valid UTF-8, but the lone
  // 0x81 is not, so all of it is read as 437: C3 becomes U+251C, BC becomes U+255D and 81 becomes
  // U+00FC.
  for (const Case& c : {
           Case{"M\xC3\xBCller", "M\xC3\xBCller"},      // UTF-8
           Case{"M\x81ller", "M\xC3\xBCller"},          // 437
           Case{"\xE2\x80\x9Chidden half\xE2\x80\x9D",  // UTF-8 quotes
                "\xE2\x80\x9Chidden half\xE2\x80\x9D"},
           Case{"\x93hidden\x94", "\xC3\xB4hidden\xC3\xB6"},  // 1252 quotes, read as 437
           Case{"M\xC3\xBCller \x81", "M\xE2\x94\x9C\xE2\x95\x9Dller \xC3\xBC"},  // mixed: 437
       }) {
    std::string out;
    // The count stays 0 on the fallback too, since 437 has a character for every byte.
    EXPECT_EQ(unmarked.appendUtf8(out, c.bytes), 0u);
    EXPECT_EQ(out, c.text) << c.bytes;
  }
}

TEST(CodePages, LowerCaseLettersOfTheCodePages) {
  // No fixed offset fits every letter: U+00DC moves by 0x20, but U+0141 and U+0110 by 1. U+00D7
  // lies among the capitals without being a letter, and adding 0x20 would wrongly turn it into the
  // division sign.
  const std::pair<char32_t, char32_t> cases[] = {
      {U'A', U'a'},           {U'z', U'z'},           {U'1', U'1'},
      {U'\u00DC', U'\u00FC'}, {U'\u00D8', U'\u00F8'}, {U'\u0141', U'\u0142'},
      {U'\u0110', U'\u0111'}, {U'\u00C7', U'\u00E7'}, {U'\u00D1', U'\u00F1'},
      {U'\u0394', U'\u03B4'}, {U'\u0416', U'\u0436'}, {U'\u00DF', U'\u00DF'},
      {U'\u00D7', U'\u00D7'}, {U'\u20AC', U'\u20AC'}};
  for (const auto& [letter, lower] : cases)
    EXPECT_EQ(lowerCaseLetter(letter), lower) << static_cast<uint32_t>(letter);
}

}  // namespace
}  // namespace vorlix
