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
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0;
}

struct MarkCase {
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
  EXPECT_EQ(got, expected);
  for (int n : expected) {
    ASSERT_NE(findCodePage(n), nullptr) << n;
    EXPECT_EQ(findCodePage(n)->number(), n);
  }
  for (long n : {0L, 1L, 65001L, 1258L, 874L, 932L, 10001L, -437L})
    EXPECT_EQ(findCodePage(n), nullptr) << n;
  EXPECT_EQ(defaultCodePage().number(), 437);
  EXPECT_EQ(supportedCodePageList(),
            "437, 737, 850, 852, 857, 860, 861, 863, 865, 866, 1250, 1251, 1252, 1253, 1254, "
            "1255, 1256, 1257, 10000");
}

TEST(CodePages, ParseAcceptsOnlyTheDigitsOfASupportedNumber) {
  EXPECT_EQ(parseCodePageNumber("437"), 437);
  EXPECT_EQ(parseCodePageNumber("0852"), 852);
  EXPECT_EQ(parseCodePageNumber("10000"), 10000);
  EXPECT_EQ(parseCodePageNumber("1257"), 1257);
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
  int seen = 0;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  while (lines >> number >> hex) {
    const CodePage* cp = findCodePage(number);
    ASSERT_NE(cp, nullptr) << number;
    std::string expected;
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
  EXPECT_EQ(out, testing::readFile(VORLIX_SOURCE_DIR "/src/base/code_page_tables.inc"))
      << "run tools/gen_code_pages.py src/base/code_page_tables.inc";
}

}  // namespace
}  // namespace vorlix
