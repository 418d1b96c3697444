#!/usr/bin/python3
"""The export form (vorlix --format=wos) that a database must give, computed
from the tables alone.

    expected_export.py DIR [--codepage=N] [--output=FILE]

Reads DIR/core.dbf, au.dbf, cs.dbf and cr.dbf with their memo files through
a small reader of its own (struct only, nothing of the program's code) and
writes the bytes of the export form to FILE, or to standard output.  Exits
with 1 and a message on standard error for a database the conversion would
not convert (a missing table or field, a field of the wrong kind) or one
this reader does not read (field kinds no test uses).

The record layout, for every core record in record order:

    PT J
    AU, AF    the authors (AF repeats AU line for line)
    TI SO LA DT
    C1        addresses with CSNR below 999, in cs order
    RP        reprint addresses (CSNR 999 or more), each ",, " + address
    CR        cited references
    TC        "TC " + STR(TC) without its leading blanks; none for a blank TC
    PU SN J9 PD PY VL IS BP EP PG
    UT        the key, unique in the file
    ER

preceded by "FN Clarivate Analytics Web of Science" and "VR 1.0", records
separated by one empty line, the file closed by "EF"; lines are separated
by CR LF and nothing follows EF.

Which detail records belong to a publication is decided as in the exact
form: the first record whose NR without trailing blanks equals the core
record's NR without trailing blanks, byte for byte, and the records directly
after it while that still holds.  The comparison is made on the stored
bytes, before any decoding.

Decisions where the rules of the export form leave a choice; the program
makes the same ones:

 1. Text.  A value's bytes (a field's, or its memo text's) are decoded with
    the code page of its table: --codepage=N for every table when given,
    else the table's code-page mark (header byte 29, CODE_PAGE_MARKS below).
    A mark of 0, a mark not in that table, and a mark of a code page not
    read here (the multi-byte ones 932, 936, 949, 950; 620, 895, 874 and the
    Macintosh pages other than 10000) all mean 437.  A byte that its code
    page leaves undefined (0x81 in 1252, for instance) becomes U+FFFD.
    Code pages read (and accepted by --codepage): 437, 737, 850, 852, 857,
    860, 861, 863, 865, 866, 1250 to 1257 and 10000, as Python's codecs of
    those numbers (10000: mac_roman, where 0xDB is the euro sign) give them.
    --codepage with another number is an error.
    UTF-8 is read too: the mark 0xF0 names it, and --codepage=65001 (also
    utf-8, utf8) reads every table so; a sequence that is not UTF-8
    becomes U+FFFD as Python's "replace" makes it.  A table with the mark
    0 (no mark) is read value by value: a value that is valid UTF-8 and
    holds a byte of 0x80 or more is UTF-8, any other value code page 437.
 2. Cleaning, after decoding: the characters U+0000 to U+001F other than
    CR and LF, and U+007F, become blanks.  Then the value is cut into
    pieces at every CR and every LF (so CR LF, LF alone and CR alone are
    each a line break); every piece loses its trailing blanks (U+0020 only,
    as TRIM; leading blanks stay, no-break spaces stay); empty pieces are
    dropped.  No other character is special: a ";" or 0x8D (a letter in
    most code pages) is text like any other.
 3. A value whose pieces are all empty gives no line, and for a field of
    several values (AU, AF, C1, RP, CR) no continuation line; when every
    value of such a field is empty, the tag does not appear.  The first
    piece of the first value that remains gets the tag and a blank; every
    further piece, of the same value or of the next, gets three blanks.
 4. An address (C1 or RP) gets "." after its last piece, unless that piece
    already ends in "."; a reprint address gets ",, " before its first
    piece.  So a reprint address "A" CR LF "B" gives "RP ,, A" and "   B.".
    The CSNR test is that of the exact form: a blank CSNR is 0, a C1.
 5. TC: the line is "TC " followed by STR of the number without its
    leading blanks: the number alone ("TC 12" for 12 in a 5-wide field).
    A TC field left blank (a number stored as text, N or F, all blanks)
    gives no line, as any other blank field; a stored 0 gives "TC 0".
 6. UT: the key is decoded and cleaned as in 2, except that CR and LF
    become blanks too, so that UT is always one line; then its trailing
    blanks go (leading blanks stay).  An empty result is written as "#"
    and the record's number in core ("#4").  When that text has been given
    to an earlier record, this one gets the text followed by "-2", or
    "-3" and so on: the lowest number from 2 (from one above the last
    number that text got) that makes a text not yet given.  So P1, P1, P1
    give P1, P1-2, P1-3, and a key that is literally P1-2 coming after
    them gives P1-2-2.  Every UT of the file is distinct.
 7. A record with no authors has neither AU nor AF; the same for the other
    fields.  PT J, UT and ER are always there.
 8. An empty core gives "FN ..." CR LF "VR 1.0" CR LF "EF".
 9. Deleted records are converted like the others, as in the exact form.
"""

import math
import os
import struct
import sys

FN_LINE = "FN Clarivate Analytics Web of Science"
VR_LINE = "VR 1.0"

# Code-page marks (header byte 29) of the dBase and FoxPro writers and their code
# pages.  Marks of code pages that are not read here are listed too, with
# None, so that the table says which marks are known and deliberately read
# as 437.
CODE_PAGE_MARKS = {
    0x01: 437, 0x02: 850, 0x03: 1252, 0x04: 10000,
    0x08: 865, 0x09: 437, 0x0A: 850, 0x0B: 437, 0x0D: 437, 0x0E: 850, 0x0F: 437,
    0x10: 850, 0x11: 437, 0x12: 850, 0x13: None, 0x14: 850, 0x15: 437, 0x16: 850,
    0x17: 865, 0x18: 437, 0x19: 437, 0x1A: 850, 0x1B: 437, 0x1C: 863, 0x1D: 850,
    0x1F: 852, 0x22: 852, 0x23: 852, 0x24: 860, 0x25: 850, 0x26: 866, 0x37: 850,
    0x40: 852, 0x4D: None, 0x4E: None, 0x4F: None, 0x50: None,
    0x57: 1252, 0x58: 1252, 0x59: 1252,
    0x64: 852, 0x65: 866, 0x66: 865, 0x67: 861, 0x68: None, 0x69: None, 0x6A: 737,
    0x6B: 857, 0x6C: 863,
    0x78: None, 0x79: None, 0x7A: None, 0x7B: None, 0x7C: None, 0x7D: 1255, 0x7E: 1256,
    0x86: 737, 0x87: 852, 0x88: 857,
    0x96: None, 0x97: None, 0x98: None,
    0xC8: 1250, 0xC9: 1251, 0xCA: 1254, 0xCB: 1253, 0xCC: 1257,
}

CODECS = {437: "cp437", 737: "cp737", 850: "cp850", 852: "cp852", 857: "cp857",
          860: "cp860", 861: "cp861", 863: "cp863", 865: "cp865", 866: "cp866",
          1250: "cp1250", 1251: "cp1251", 1252: "cp1252", 1253: "cp1253", 1254: "cp1254",
          1255: "cp1255", 1256: "cp1256", 1257: "cp1257", 10000: "mac_roman",
          65001: "utf-8"}
CODE_PAGE_MARKS[0xF0] = 65001

# The code page of a table without a mark: each value on its own.
UNMARKED = "unmarked"

DEFAULT_CODE_PAGE = 437


class Refused(Exception):
    """A database that the conversion would not convert, or that this
    reader does not read."""


def code_page_of_mark(mark):
    if mark == 0:
        return UNMARKED
    cp = CODE_PAGE_MARKS.get(mark)
    return cp if cp in CODECS else DEFAULT_CODE_PAGE


def decode(raw, code_page):
    if code_page == UNMARKED:
        try:
            if any(b >= 0x80 for b in raw):
                return raw.decode("utf-8")
        except UnicodeDecodeError:
            pass
        code_page = DEFAULT_CODE_PAGE
    return raw.decode(CODECS[code_page], errors="replace")


# ---------------------------------------------------------------- tables

MEMO_TYPES = {"M", "P", "W", "G"}


class Table:
    """A DBF table read whole, with its memo file when it declares one."""

    def __init__(self, path):
        self.path = path
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise Refused("%s: %s" % (path, e.strerror))
        if len(data) < 32:
            raise Refused("%s: header cut short" % path)
        self.data = data
        version = data[0]
        self.extended = version in (0x30, 0x31, 0x32)
        if version in (0x03, 0x07, 0x06):
            self.memo_type = None
        elif version in (0x83, 0x87, 0x86):
            self.memo_type = "dbt"
        elif version in (0xE5, 0xE6):
            self.memo_type = "smt"
        elif version in (0xF5, 0xF6):
            self.memo_type = "fpt"
        elif self.extended:
            self.memo_type = "fpt" if data[28] & 0x02 else None
        else:
            raise Refused("%s: version byte 0x%02X" % (path, version))
        self.mark = data[29]
        self.header_len, = struct.unpack_from("<H", data, 8)
        self.fields = {}
        offset = 1
        has_memo = False
        for at in range(32, 32 + 32 * ((self.header_len - 32) // 32), 32):
            if at + 32 > len(data):
                raise Refused("%s: field descriptors cut short" % path)
            if data[at] == 0x0D:
                break
            raw_name = data[at:at + 10].split(b"\0")[0]
            ftype = chr(data[at + 11])
            length, decimals = data[at + 16], data[at + 17]
            flags = data[at + 18] if self.extended else 0
            if ftype == "C":
                length += 256 * decimals
                decimals = 0
            elif ftype in MEMO_TYPES:
                has_memo = True
                if self.memo_type == "smt":
                    length = 10
            elif ftype == "0":
                if not flags & 1:
                    raise Refused("%s: null-flag field without the system flag" % path)
                offset += length
                continue
            elif ftype in "NF":
                pass
            elif ftype in "IY":
                if length not in (1, 2, 3, 4, 8):
                    length = 4 if ftype == "I" else 8
            elif ftype == "2":
                length = 2
            elif ftype == "4":
                length = 4
            elif ftype in "B8^+":
                if length != (4 if ftype == "+" else 8):
                    raise Refused("%s: field of type %s and length %d" % (path, ftype, length))
            elif ftype == "D":
                if length not in (3, 4):
                    length = 8
            elif ftype == "L":
                length = 1
            elif ftype in "T@=":
                if length not in ((4, 8) if ftype == "T" else (8,)):
                    raise Refused("%s: field of type %s and length %d" % (path, ftype, length))
            else:
                # Wide, variable-length and variant fields: no export test
                # uses them, and their record layout is left out here.
                raise Refused("%s: field type %r is not read here" % (path, ftype))
            name = raw_name.lstrip(b"\t\n\r ").rstrip(b" ").upper().decode("latin-1")
            if not name:
                raise Refused("%s: a field without a name" % path)
            if flags & 1:
                offset += length
                continue
            self.fields.setdefault(name, (ftype, offset, length, decimals))
            offset += length
        self.record_len = offset
        if self.record_len > 65535:
            raise Refused("%s: records longer than 65,535 bytes" % path)
        self.count = max(0, (len(data) - self.header_len) // self.record_len)
        self.memo = None
        if has_memo:
            if self.memo_type is None:
                raise Refused("%s: memo fields but no memo file declared" % path)
            memo_path = os.path.splitext(path)[0] + "." + self.memo_type
            try:
                with open(memo_path, "rb") as f:
                    self.memo = f.read()
            except OSError as e:
                raise Refused("%s: %s" % (memo_path, e.strerror))
            self.memo_path = memo_path
            if self.memo_type == "dbt":
                self.block_size = 512
            else:
                if len(self.memo) < 512:
                    raise Refused("%s: memo header cut short" % memo_path)
                fmt = ">I" if self.memo_type == "fpt" else "<I"
                size, = struct.unpack_from(fmt, self.memo, 4)
                if size > 65536 and size & 0xFFFF:
                    size &= 0xFFFF
                if size == 0 and self.memo[512:522] == b"FlexFile3\x03":
                    size, = struct.unpack_from("<H", self.memo, 540)
                if size == 0:
                    raise Refused("%s: block size 0" % memo_path)
                self.block_size = size

    def record(self, n):
        """The bytes of record n (0-based)."""
        start = self.header_len + n * self.record_len
        return self.data[start:start + self.record_len]

    def field(self, name):
        f = self.fields.get(name)
        if f is None:
            raise Refused("%s: no field %s" % (self.path, name))
        if f[0] not in "CMPWGNFIY248B+^":
            raise Refused("%s: field %s of type %s is not read here" % (self.path, name, f[0]))
        return f

    def text(self, n, name):
        """The bytes of a text field of record n: a C field at full width, a
        memo field's text."""
        ftype, offset, length, _ = self.field(name)
        raw = self.record(n)[offset:offset + length]
        if ftype == "C":
            return raw
        if ftype in MEMO_TYPES:
            return self.memo_text(raw)
        raise Refused("%s: %s is not a text field" % (self.path, name))

    def memo_text(self, ref):
        if len(ref) == 4:
            block, = struct.unpack("<I", ref)
            item_type = length = None
        elif len(ref) == 10 and self.memo_type == "smt":
            if ref[0:2] == b"  ":
                return b""
            item_type, length, block = struct.unpack("<HII", ref)
        elif len(ref) == 10:
            if ref[0] == 0:
                return b""
            digits = ref.lstrip(b" ")
            if digits and not digits.isdigit():
                raise Refused("%s: memo reference %r" % (self.path, ref))
            block = int(digits) if digits else 0
            item_type = length = None
        else:
            raise Refused("%s: memo reference of %d bytes" % (self.path, len(ref)))
        if block == 0:
            return b""
        at = block * self.block_size
        memo = self.memo
        if self.memo_type == "dbt":
            if at >= len(memo):
                return b""
            end = memo.find(b"\x1a", at)
            return memo[at:end if end >= 0 else len(memo)]
        if self.memo_type == "fpt":
            if at + 8 > len(memo):
                raise Refused("%s: block %d past the end" % (self.memo_path, block))
            btype, blen = struct.unpack_from(">II", memo, at)
            if btype not in (0, 1):
                raise Refused("%s: block %d of type %d is not read here"
                              % (self.memo_path, block, btype))
            if at + 8 + blen > len(memo):
                raise Refused("%s: block %d cut short" % (self.memo_path, block))
            return memo[at + 8:at + 8 + blen]
        # SMT
        if item_type != 1:
            raise Refused("%s: item type %d is not read here" % (self.memo_path, item_type))
        if at + length > len(memo):
            raise Refused("%s: block %d cut short" % (self.memo_path, block))
        return memo[at:at + length]

    def blank_number(self, n, name):
        """Whether a number field stored as text (N, F) is all blanks."""
        ftype, offset, length, _ = self.field(name)
        raw = self.record(n)[offset:offset + length]
        return ftype in "NF" and raw == b" " * length

    def number(self, n, name):
        """(value, width, decimals) of a number field of record n."""
        ftype, offset, length, decimals = self.field(name)
        raw = self.record(n)[offset:offset + length]
        if ftype == "N":
            value = numeric_text(raw)
            if decimals > 0:
                return with_width(float(value), length - decimals - 1, decimals)
            return with_width(value, length, 0)
        if ftype == "F":
            value = float(numeric_text(raw))
            k = len(raw)
            while k > 0 and 0x30 <= raw[k - 1] <= 0x39:
                k -= 1
            if 1 < k < len(raw) and raw[k - 1] in b"+-" and raw[k - 2] in b"Ee":
                x = int(raw[k:])
                value = value * 10.0 ** x if raw[k - 1] == 0x2B else value / 10.0 ** x
            return with_width(value, length - decimals - 1, decimals)
        if ftype in "IY248+^":
            value = int.from_bytes(raw, "little", signed=True)
            width = {1: 4, 2: 6, 3: 10, 4: 10, 8: 20}[len(raw)]
            if decimals > 0:
                return (value / 10 ** decimals, width, decimals)
            return (value, width, 0)
        if ftype in "B8":
            # Only compared (CSNR): a double's display width is not needed,
            # and TC refuses one.
            return (struct.unpack("<d", raw)[0], None, decimals)
        raise Refused("%s: %s is not a number field" % (self.path, name))


def numeric_text(raw):
    """The value of the digits of an N or F field: an int, or a float when a
    "." appears or the digits pass 64 bits."""
    i, n = 0, len(raw)
    while i < n and raw[i] in b" \t\n\r":
        i += 1
    negative = False
    if i < n and raw[i] in b"-+":
        negative = raw[i] == 0x2D
        i += 1
    value, floating, dot, decimals = 0, False, False, 0
    while i < n:
        c = raw[i]
        if 0x30 <= c <= 0x39:
            digit = c - 0x30
            if not floating and value > (2 ** 63 - 1 - digit) // 10:
                floating = True
                value = float(value)
            value = value * 10 + digit
            if dot:
                decimals += 1
        elif c == 0x2E and not dot:
            dot = True
        else:
            break
        i += 1
    if i < n and not dot and b"." in raw[i:]:
        floating = True
    if negative:
        value = -value
    if dot or floating:
        value = float(value)
        if decimals:
            value /= float(10 ** decimals)
    return value


def with_width(value, width, decimals):
    if not 1 <= width <= 99:
        if isinstance(value, int):
            width = 10 if -999999999 <= value <= 9999999999 else 20
        else:
            width = 10 if -999999999.0 <= value <= 9999999999.0 else 20
    return (value, width, decimals)


def str_number(value, width, decimals):
    """STR of a number with its own width and decimals."""
    w = min(width, 90)
    d = decimals if isinstance(value, float) else 0
    s = w + 1 + d if d > 0 else w
    if s <= 0:
        return ""
    stars = "*" * s
    if isinstance(value, int):
        text = str(value)
        return stars if len(text) > s else text.rjust(s)
    return str_float(value, width, w, d, s) or stars


def str_float(v, width, w, d, s):
    """STR of a floating value, digit by digit in double arithmetic; None
    for a number that does not fit."""
    p = s - d - 1 if d > 0 else s
    if width == 99 or math.isinf(v) or math.isnan(v):
        return None
    buf = [" "] * s
    a = abs(v)
    frac, whole = math.modf(a)
    first = None  # the first significant position
    pos = p - 1
    while True:
        if pos < 0:
            return None
        g, whole = math.modf(whole / 10 + 0.01)
        digit = math.trunc(g * 10 + 0.01)
        buf[pos] = str(digit)
        if digit != 0:
            first = pos
        if whole < 1:
            break
        pos -= 1
    if d > 0:
        for pos in range(p + 1, s):
            frac, dd = math.modf(frac * 10)
            digit = math.trunc(dd + 0.01)
            buf[pos] = str(digit)
            was_set = first is not None
            if first is None and digit != 0:
                first = pos - 1
            if was_set and pos - first >= 16:
                break
    if first is None:
        clear = 0
        _, dd = math.modf(frac * 10)
        round_up = math.trunc(dd + 0.01) >= 5
    else:
        clear = s - 16 - first - (1 if d > 0 else 0)
        frac, dd = math.modf(frac * 10)
        last = math.trunc(dd + 0.01)
        if clear < 0 and last == 4:
            for k in range(-clear):
                frac, dd = math.modf(frac * 10)
                if k < -clear - 1:
                    if dd + 0.01 < 9:
                        break
                elif math.trunc(dd + 0.01) >= 2:
                    last = 5
        round_up = last >= 5
    pos = s - 1
    carry_done = False
    while pos >= 0:
        if d > 0 and pos == p:
            pos -= 1
            continue
        if clear > 0:
            if d == 0 or pos <= p + 1:
                round_up = buf[pos].isdigit() and int(buf[pos]) >= 5
            buf[pos] = "0"
            clear -= 1
            pos -= 1
            continue
        if not round_up:
            carry_done = True
            break
        c = buf[pos]
        if c == "9":
            buf[pos] = "0"
            pos -= 1
            continue
        if c == " ":
            buf[pos] = "1"
            first = pos
        else:
            buf[pos] = str(int(c) + 1)
            if first is None:
                first = pos
        carry_done = True
        break
    if not carry_done and round_up:
        return None
    if v < 0 and first is not None:
        at = p - 2 if d > 0 and first >= p else first - 1
        if at < 0:
            return None
        buf[at] = "-"
    if d > 0:
        buf[p] = "."
    return "".join(buf)


# ---------------------------------------------------------------- the form

CONTROLS = {c: " " for c in list(range(0x20)) + [0x7F] if c not in (0x0A, 0x0D)}
CONTROLS_AND_BREAKS = {c: " " for c in list(range(0x20)) + [0x7F]}


def pieces(text):
    """The line pieces of a decoded value: controls blanked, cut at every CR
    and LF, trailing blanks trimmed, empty pieces dropped."""
    text = text.translate(CONTROLS).replace("\r", "\n")
    return [p for p in (q.rstrip(" ") for q in text.split("\n")) if p]


def address(parts, reprint):
    """An address's pieces with ",, " before a reprint address and its one
    final "."."""
    if not parts:
        return parts
    parts = list(parts)
    if reprint:
        parts[0] = ",, " + parts[0]
    if not parts[-1].endswith("."):
        parts[-1] += "."
    return parts


def first_runs(table):
    """Maps each key (NR without trailing blanks, as stored) to the record
    numbers of its first run of records."""
    runs = {}
    current = None
    for n in range(table.count):
        key = table.text(n, "NR").rstrip(b" ")
        if key == current:
            runs[key].append(n)
            continue
        current = None
        if key not in runs:
            runs[key] = [n]
            current = key
    return runs


def open_tables(directory):
    return [Table(os.path.join(directory, name + ".dbf")) for name in ("core", "au", "cs", "cr")]


def export_records(directory, codepage=None):
    """The records of the export form: lists of (tag, values), each value a
    list of line pieces (decoded and cleaned), in the order of the form."""
    if codepage is not None and codepage not in CODECS:
        raise Refused("code page %s is not read" % codepage)
    core, au, cs, cr = open_tables(directory)

    def cp(table):
        return codepage if codepage is not None else code_page_of_mark(table.mark)

    cps = {id(t): cp(t) for t in (core, au, cs, cr)}

    def text(table, n, name):
        return pieces(decode(table.text(n, name), cps[id(table)]))

    runs = {}
    records = []
    given = {}  # UT text -> the last number it was given (1 for itself)
    for n in range(core.count):
        raw_key = core.text(n, "NR").rstrip(b" ")
        rec = [("PT", [["J"]])]

        def detail(table):
            if id(table) not in runs:
                runs[id(table)] = first_runs(table)
            return runs[id(table)].get(raw_key, [])

        authors = [text(au, k, "AU") for k in detail(au)]
        rec.append(("AU", authors))
        rec.append(("AF", authors))
        for tag in ("TI", "SO", "LA", "DT"):
            rec.append((tag, [text(core, n, tag)]))
        c1, rp = [], []
        for k in detail(cs):
            number = cs.number(k, "CSNR")[0]
            reprint = not number < 999
            (rp if reprint else c1).append(address(text(cs, k, "CS"), reprint))
        rec.append(("C1", c1))
        rec.append(("RP", rp))
        rec.append(("CR", [text(cr, k, "CR") for k in detail(cr)]))
        value, width, decimals = core.number(n, "TC")
        if width is None:
            raise Refused("%s: TC as a double is not read here" % core.path)
        tc = "" if core.blank_number(n, "TC") else str_number(value, width, decimals).lstrip(" ")
        rec.append(("TC", [[tc]] if tc else []))
        for tag in ("PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP", "EP", "PG"):
            rec.append((tag, [text(core, n, tag)]))
        key = decode(raw_key, cps[id(core)]).translate(CONTROLS_AND_BREAKS).rstrip(" ")
        ut = key or "#%d" % (n + 1)
        if ut in given:
            k = given[ut] + 1
            while "%s-%d" % (ut, k) in given:
                k += 1
            given[ut] = k
            ut = "%s-%d" % (ut, k)
        given[ut] = 1
        rec.append(("UT", [[ut]]))
        rec.append(("ER", [[""]]))
        records.append(rec)
    return records


def render_record(rec):
    lines = []
    for tag, values in rec:
        if tag == "ER":
            lines.append("ER")
            continue
        first = True
        for value in values:
            for piece in value:
                lines.append((tag + " " if first else "   ") + piece)
                first = False
    return lines


def render(records):
    lines = [FN_LINE, VR_LINE]
    for k, rec in enumerate(records):
        if k:
            lines.append("")
        lines.extend(render_record(rec))
    lines.append("EF")
    return "\r\n".join(lines).encode("utf-8")


def expected_export(directory, codepage=None):
    return render(export_records(directory, codepage))


def main(argv):
    directory, codepage, output = None, None, None
    args = list(argv)
    while args:
        a = args.pop(0)
        if a.startswith("--codepage="):
            codepage = a.split("=", 1)[1]
        elif a == "--codepage" and args:
            codepage = args.pop(0)
        elif a.startswith("--output="):
            output = a.split("=", 1)[1]
        elif a == "--output" and args:
            output = args.pop(0)
        elif directory is None and not a.startswith("--"):
            directory = a
        else:
            directory = None
            break
    if directory is None:
        sys.stderr.write("usage: expected_export.py DIR [--codepage=N] [--output=FILE]\n")
        return 2
    try:
        if codepage is not None:
            if codepage.lower() in ("utf-8", "utf8"):
                codepage = "65001"
            if not codepage.isdigit() or int(codepage) not in CODECS:
                raise Refused("code page %s is not read" % codepage)
            codepage = int(codepage)
        data = expected_export(directory, codepage)
    except Refused as e:
        sys.stderr.write("expected_export: %s\n" % e)
        return 1
    if output:
        with open(output, "wb") as f:
            f.write(data)
    else:
        sys.stdout.buffer.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
