#!/usr/bin/python3
"""Writes the code-page tables of the export form (vorlix --format=wos) as a
C++ header, from the same decoders that tests/export/expected_export.py
uses, so that the program and the expected files decode every byte alike.

    make_code_page_tables.py OUTPUT.h

The header defines, in namespace vorlix::codepages:

  kTables  for every code page read: its number and the Unicode code points
           of its bytes 0x80 to 0xFF (0xFFFD where the code page has no
           character); bytes below 0x80 are ASCII in all of them, which this
           script checks
  kMarks   code-page marks (header byte 29) and the code page each names;
           marks of code pages that are not read are left out, so that a
           mark not found here means 437
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "export"))
import expected_export  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_code_page_tables.py OUTPUT.h")
    out = ["// Written by tools/make_code_page_tables.py; change that script, not this file.",
           "// Bytes 0x80 to 0xFF of each code page as Unicode code points (0xFFFD where",
           "// the code page has none); bytes below 0x80 are ASCII. A mark not in kMarks",
           "// means code page 437.",
           "#pragma once", "", "#include <cstdint>", "", "namespace vorlix::codepages {", "",
           "struct Table {", "  uint16_t number;", "  char32_t upper[128];", "};", "",
           "inline constexpr Table kTables[] = {"]
    for number in sorted(expected_export.CODECS):
        for b in range(0x80):
            if expected_export.decode(bytes([b]), number) != chr(b):
                sys.exit("code page %d: byte 0x%02X is not ASCII" % (number, b))
        points = [ord(expected_export.decode(bytes([b]), number)) for b in range(0x80, 0x100)]
        out.append("    {%d," % number)
        out.append("     {" + ",".join("0x%04X" % p for p in points[:8]) + ",")
        for k in range(8, 128, 8):
            out.append("      " + ",".join("0x%04X" % p for p in points[k:k + 8])
                       + ("}}," if k == 120 else ","))
    out += ["};", "", "struct Mark {", "  uint8_t mark;", "  uint16_t codePage;", "};", "",
            "inline constexpr Mark kMarks[] = {"]
    marks = sorted((m, cp) for m, cp in expected_export.CODE_PAGE_MARKS.items()
                   if cp in expected_export.CODECS)
    for k in range(0, len(marks), 6):
        out.append("    " + " ".join("{0x%02X, %d}," % m for m in marks[k:k + 6]))
    out += ["};", "", "}  // namespace vorlix::codepages", ""]
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
