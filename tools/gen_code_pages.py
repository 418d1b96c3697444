#!/usr/bin/python3
"""Writes src/base/code_page_tables.inc: the code-page marks of DBF headers
(byte 29), the upper halves (bytes 0x80 to 0xFF) of the single-byte code
pages that the export form decodes, as Unicode code points taken from
Python's codecs, and the lower-case forms of their letters.

    tools/gen_code_pages.py [OUTPUT]      (default: standard output)

The marks and the code pages must stay the same as those of the export
form's expected-file script (tests/export/expected_export.py); the unit test
CodePageTables.GeneratedFileIsCurrent runs this script and compares.

Checks made here, which the C++ side relies on: every byte below 0x80 is
ASCII in every code page; every byte from 0x80 decodes to one character of
U+0080 or above (U+FFFD where the code page leaves the byte undefined), so
no upper byte is a control character or a line break.
"""
import sys

# Mark -> code page; 0 for a mark of a code page that is not decoded (those
# marks read as 437, like a mark of 0 or one not listed).
MARKS = {
    0x01: 437, 0x02: 850, 0x03: 1252, 0x04: 10000,
    0x08: 865, 0x09: 437, 0x0A: 850, 0x0B: 437, 0x0D: 437, 0x0E: 850, 0x0F: 437,
    0x10: 850, 0x11: 437, 0x12: 850, 0x13: 0, 0x14: 850, 0x15: 437, 0x16: 850,
    0x17: 865, 0x18: 437, 0x19: 437, 0x1A: 850, 0x1B: 437, 0x1C: 863, 0x1D: 850,
    0x1F: 852, 0x22: 852, 0x23: 852, 0x24: 860, 0x25: 850, 0x26: 866, 0x37: 850,
    0x40: 852, 0x4D: 0, 0x4E: 0, 0x4F: 0, 0x50: 0,
    0x57: 1252, 0x58: 1252, 0x59: 1252,
    0x64: 852, 0x65: 866, 0x66: 865, 0x67: 861, 0x68: 0, 0x69: 0, 0x6A: 737,
    0x6B: 857, 0x6C: 863,
    0x78: 0, 0x79: 0, 0x7A: 0, 0x7B: 0, 0x7C: 0, 0x7D: 1255, 0x7E: 1256,
    0x86: 737, 0x87: 852, 0x88: 857,
    0x96: 0, 0x97: 0, 0x98: 0,
    0xC8: 1250, 0xC9: 1251, 0xCA: 1254, 0xCB: 1253, 0xCC: 1257,
}

CODECS = {437: "cp437", 737: "cp737", 850: "cp850", 852: "cp852", 857: "cp857",
          860: "cp860", 861: "cp861", 863: "cp863", 865: "cp865", 866: "cp866",
          1250: "cp1250", 1251: "cp1251", 1252: "cp1252", 1253: "cp1253", 1254: "cp1254",
          1255: "cp1255", 1256: "cp1256", 1257: "cp1257", 10000: "mac_roman"}


def upper_half(number):
    codec = CODECS[number]
    for b in range(0x80):
        if bytes([b]).decode(codec) != chr(b):
            sys.exit("code page %d: byte 0x%02X is not ASCII" % (number, b))
    points = []
    for b in range(0x80, 0x100):
        text = bytes([b]).decode(codec, errors="replace")
        if len(text) != 1 or ord(text) < 0x80:
            sys.exit("code page %d: byte 0x%02X decodes to %r" % (number, b, text))
        points.append(ord(text))
    return points


def render():
    for mark, number in MARKS.items():
        if number and number not in CODECS:
            sys.exit("mark 0x%02X names code page %d, which is not decoded" % (mark, number))
    out = ["// Written by tools/gen_code_pages.py from Python's codecs; change the script,",
           "// not this file. Included by code_pages.cc only.", "",
           "// Code-page marks (DBF header byte 29) and their code pages; 0 for a known",
           "// mark of a code page that is not decoded. A mark not listed is read as 437.",
           "constexpr MarkEntry kMarkTable[] = {"]
    marks = sorted(MARKS.items())
    for k in range(0, len(marks), 6):
        out.append("    " + " ".join("{0x%02X, %d}," % m for m in marks[k:k + 6]))
    out += ["};", "",
            "// Bytes 0x80 to 0xFF of every decoded code page as Unicode code points",
            "// (0xFFFD where the code page has no character); bytes below 0x80 are ASCII.",
            "constexpr UpperHalf kUpperHalves[] = {"]
    for number in sorted(CODECS):
        points = upper_half(number)
        out.append("    {%d,  // %s" % (number, CODECS[number]))
        out.append("     {")
        for k in range(0, 128, 8):
            out.append("         " + ", ".join("0x%04X" % p for p in points[k:k + 8]) + ",")
        out.append("     }},")
    out += ["};", "",
            "// The letters of the decoded code pages that have a lower-case form of one",
            "// character, sorted by their code point: {letter, its lower-case form}.",
            "constexpr LetterCase kLowerCase[] = {"]
    pairs = sorted(lower_case_pairs())
    for k in range(0, len(pairs), 4):
        out.append("    " + " ".join("{0x%04X, 0x%04X}," % p for p in pairs[k:k + 4]))
    out += ["};", ""]
    return "\n".join(out)


def lower_case_pairs():
    """Every character from U+0080 of the decoded code pages whose lower-case
    form (Python's str.lower) is one other character."""
    pairs = set()
    for number in CODECS:
        for point in upper_half(number):
            lower = chr(point).lower()
            if len(lower) == 1 and ord(lower) != point:
                pairs.add((point, ord(lower)))
    return pairs


def main():
    text = render()
    if len(sys.argv) > 2:
        sys.exit("usage: gen_code_pages.py [OUTPUT]")
    if len(sys.argv) == 2:
        with open(sys.argv[1], "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
