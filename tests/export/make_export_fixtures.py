#!/usr/bin/python3
"""Writes small databases for the export form (vorlix --format=wos), each
with the file the export must be.

    make_export_fixtures.py OUTDIR

OUTDIR/NAME/ receives core.dbf, au.dbf, cs.dbf and cr.dbf (with their memo
files), expected_wos.txt and, where the database is to be converted with
options, a file "options" holding them on one line (--codepage=852).

The expected files are computed here from the data before it is encoded
into the tables, not from the tables: tests/export/expected_export.py reads
the tables back and must come to the same bytes, and so must the program.
The "tiny" database's expected file is written out literally below, to show
the form.

  tiny      two publications, the form at a glance
  cp437     marks 0x01 and none (437); au in a DBT memo file, cr in an FPT
            memo file with 10-byte references; accented names; memo line
            breaks CR LF, LF alone, CR alone, blank lines in a memo
  cp850     mark 0x02 on every table; cs a dBase table with its CS in an
            SMT memo file; addresses out of order (C1 after RP, several RP),
            an address already ending in ".", blank and multi-line
            addresses, CSNR 998, 999, 1000 and blank
  cp1252    Visual FoxPro tables with mark 0x03, cr in an FPT memo file with
            4-byte references; characters of 1252 above 0x7F, a byte 1252
            leaves undefined, control characters, TC with decimals, CSNR an
            integer field, logical and date fields beside the ones read
  rules     repeated keys, blank keys, keys that look like the numbered
            ones, blank fields, a publication without details, a second run
            of a key that does not count, deleted records, marks 0x99
            (unknown) and 0x7B (a code page not read) which mean 437
  override  bytes in code page 852 in tables marked 1252, converted with
            --codepage=852
  empty     an empty core
"""

import os
import struct
import sys


class Raw:
    """Bytes stored as they are, and the text they must decode to."""

    def __init__(self, stored, text):
        self.stored, self.text = stored, text


def encode(value, codec):
    if isinstance(value, Raw):
        return value.stored
    return value.encode(codec)


def text_of(value):
    return value.text if isinstance(value, Raw) else value


# ---------------------------------------------------------------- memo files

class Dbt:
    ext = "dbt"

    def __init__(self):
        self.data = bytearray(512)

    def add(self, stored, ref_len):
        block = len(self.data) // 512
        self.data += stored + b"\x1a\x1a"
        self.data += b"\0" * (-len(self.data) % 512)
        return ("%10d" % block).encode()

    def bytes(self):
        struct.pack_into("<I", self.data, 0, len(self.data) // 512)
        return bytes(self.data)


class Fpt:
    ext = "fpt"
    BLOCK = 32

    def __init__(self):
        self.data = bytearray(512)

    def add(self, stored, ref_len):
        block = len(self.data) // self.BLOCK
        self.data += struct.pack(">II", 1, len(stored)) + stored
        self.data += b"\0" * (-len(self.data) % self.BLOCK)
        return struct.pack("<I", block) if ref_len == 4 else ("%10d" % block).encode()

    def bytes(self):
        struct.pack_into(">II", self.data, 0, len(self.data) // self.BLOCK, self.BLOCK)
        return bytes(self.data)


class Smt:
    ext = "smt"
    BLOCK = 64

    def __init__(self):
        self.data = bytearray(512)

    def add(self, stored, ref_len):
        block = len(self.data) // self.BLOCK
        self.data += stored
        self.data += b"\0" * (-len(self.data) % self.BLOCK)
        return struct.pack("<HII", 1, len(stored), block)

    def bytes(self):
        struct.pack_into("<II", self.data, 0, len(self.data) // self.BLOCK, self.BLOCK)
        return bytes(self.data)


# ---------------------------------------------------------------- tables

class Table:
    """fields: (name, type, length, decimals); rows: lists of values, str or
    Raw for text fields, int, float or None (blank) for N fields, int for I
    fields, a bool for L, "YYYYMMDD" for D; a row
    whose first element is "*" is a deleted record (the "*" is not a
    value)."""

    def __init__(self, fields, rows, version=0x03, mark=0x00, codec="cp437", memo=None):
        self.fields, self.version, self.mark, self.codec, self.memo = (
            fields, version, mark, codec, memo)
        self.rows, self.deleted = [], []
        for r in rows:
            deleted = r[0] == "*"
            self.rows.append(list(r[1:] if deleted else r))
            self.deleted.append(deleted)

    def column(self, name):
        return [f[0] for f in self.fields].index(name)

    def write(self, path):
        extended = self.version in (0x30, 0x31, 0x32)
        memo = self.memo() if self.memo else None
        record_len = 1 + sum(f[2] for f in self.fields)
        header_len = 32 + 32 * len(self.fields) + 1 + (263 if extended else 0)
        flags = 0x02 if extended and memo else 0
        out = bytearray(struct.pack("<BBBBIHH16xBB2x", self.version, 124, 6, 1, len(self.rows),
                                    header_len, record_len, flags, self.mark))
        offset = 1
        for name, ftype, length, dec in self.fields:
            out += struct.pack("<11scIBB14x", name.encode(), ftype.encode(), offset, length, dec)
            offset += length
        out += b"\x0d" + (b"\0" * 263 if extended else b"")
        for row, deleted in zip(self.rows, self.deleted):
            out += b"*" if deleted else b" "
            for (name, ftype, length, dec), value in zip(self.fields, row):
                if ftype == "C":
                    data = encode(value, self.codec)
                    assert len(data) <= length, (path, name, value)
                    data = data.ljust(length, b" ")
                elif ftype == "M":
                    stored = encode(value, self.codec)
                    if stored:
                        data = memo.add(stored, length)
                    else:
                        data = b"\0" * 4 if length == 4 else b" " * 10
                elif ftype == "L":
                    data = b"T" if value else b"F"
                elif ftype == "D":
                    data = value.encode("ascii")
                elif ftype == "I":
                    data = struct.pack("<i", value or 0)
                elif value is None:
                    data = b" " * length
                elif dec:
                    data = ("%*.*f" % (length, dec, value)).encode()
                else:
                    data = ("%*d" % (length, value)).encode()
                assert len(data) == length, (path, name, value)
                out += data
        out += b"\x1a"
        with open(path, "wb") as f:
            f.write(out)
        if memo:
            with open(os.path.splitext(path)[0] + "." + memo.ext, "wb") as f:
                f.write(memo.bytes())


CORE_FIELDS = [("NR", "C", 8, 0), ("TI", "C", 120, 0), ("SO", "C", 60, 0), ("LA", "C", 12, 0),
               ("DT", "C", 20, 0), ("TC", "N", 5, 0), ("PU", "C", 40, 0), ("SN", "C", 9, 0),
               ("J9", "C", 29, 0), ("PD", "C", 8, 0), ("PY", "C", 4, 0), ("VL", "C", 6, 0),
               ("IS", "C", 6, 0), ("BP", "C", 6, 0), ("EP", "C", 6, 0), ("PG", "C", 4, 0)]
CORE_TAGS = ["NR", "TI", "SO", "LA", "DT", "TC", "PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP",
             "EP", "PG"]


def core_row(nr, ti="", so="", la="", dt="", tc=None, pu="", sn="", j9="", pd="", py="", vl="",
             is_="", bp="", ep="", pg=""):
    return [nr, ti, so, la, dt, tc, pu, sn, j9, pd, py, vl, is_, bp, ep, pg]


def article(nr, ti, tc=None, py="2015", **kw):
    base = dict(so="JOURNAL OF EXAMPLES", la="English", dt="Article", pu="NORTH PRESS",
                sn="1234-5678", j9="J EXAMPLES", pd="JAN", vl="180", is_="1", bp="1", ep="10",
                pg="10")
    base.update(kw)
    return core_row(nr, ti, tc=tc, py=py, **base)


# ---------------------------------------------------------------- the form

CONTROLS = {c: " " for c in list(range(0x20)) + [0x7F] if c not in (0x0A, 0x0D)}


def pieces(text):
    text = text.translate(CONTROLS).replace("\r\n", "\n").replace("\r", "\n")
    out = []
    for p in text.split("\n"):
        p = p.rstrip(" ")
        if p:
            out.append(p)
    return out


def expected(db):
    """The export form of a database, from its data."""
    core, au, cs, cr = db["core"], db["au"], db["cs"], db["cr"]

    def key(table, row):
        return encode(row[table.column("NR")], table.codec).rstrip(b" ")

    def run(table, k):
        rows = table.rows
        for start, row in enumerate(rows):
            if key(table, row) == k:
                out = []
                for later in rows[start:]:
                    if key(table, later) != k:
                        break
                    out.append(later)
                return out
        return []

    lines = ["FN Clarivate Analytics Web of Science", "VR 1.0"]
    uts = set()
    last_number = {}
    for n, row in enumerate(core.rows):
        if n:
            lines.append("")
        k = key(core, row)
        value = dict(zip(CORE_TAGS, row))

        def field(tag, values):
            first = True
            for v in values:
                for p in v:
                    lines.append((tag + " " if first else "   ") + p)
                    first = False

        lines.append("PT J")
        authors = [pieces(text_of(r[au.column("AU")])) for r in run(au, k)]
        field("AU", authors)
        field("AF", authors)
        for tag in ("TI", "SO", "LA", "DT"):
            field(tag, [pieces(text_of(value[tag]))])
        c1, rp = [], []
        for r in run(cs, k):
            number = r[cs.column("CSNR")] or 0
            p = pieces(text_of(r[cs.column("CS")]))
            if not p:
                continue
            if number >= 999:
                p[0] = ",, " + p[0]
            if not p[-1].endswith("."):
                p[-1] += "."
            (rp if number >= 999 else c1).append(p)
        field("C1", c1)
        field("RP", rp)
        field("CR", [pieces(text_of(r[cr.column("CR")])) for r in run(cr, k)])
        # The count alone; a blank TC (None) gives no line.
        tc = value["TC"]
        width = [f for f in core.fields if f[0] == "TC"][0]
        if tc is not None and width[3]:
            lines.append("TC " + "%.*f" % (width[3], tc))
        elif tc is not None:
            lines.append("TC %d" % tc)
        for tag in ("PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP", "EP", "PG"):
            field(tag, [pieces(text_of(value[tag]))])
        ut = text_of(value["NR"]).translate(CONTROLS).replace("\r", " ").replace("\n", " ")
        ut = ut.rstrip(" ") or "#%d" % (n + 1)
        if ut in uts:
            m = last_number.get(ut, 1) + 1
            while "%s-%d" % (ut, m) in uts:
                m += 1
            last_number[ut] = m
            ut = "%s-%d" % (ut, m)
        uts.add(ut)
        lines.append("UT " + ut)
        lines.append("ER")
    lines.append("EF")
    return "\r\n".join(lines).encode("utf-8")


# ---------------------------------------------------------------- databases

AU_FIELDS = [("NR", "C", 8, 0), ("AU", "C", 40, 0)]
CS_FIELDS = [("NR", "C", 8, 0), ("CSNR", "N", 4, 0), ("CS", "C", 160, 0)]
CR_FIELDS = [("NR", "C", 8, 0), ("CR", "C", 120, 0)]


def tiny():
    core = Table(CORE_FIELDS, [
        article("A1", "Soil carbon stocks", tc=12),
        core_row("A2", "Root growth", so="PLANT J", la="English", dt="Review", py="2016"),
    ])
    au = Table(AU_FIELDS, [["A1", "Smith, J"], ["A1", "Doe, R"], ["A2", "Roe, K"]])
    cs = Table(CS_FIELDS, [["A1", 999, "Smith, J, Univ North"],
                           ["A1", 1, "Univ North, Dept Soil, Northtown"]])
    cr = Table(CR_FIELDS, [["A1", "Doe R, 2001, J EXAMPLES, V166, P1"],
                           ["A1", "Roe K, 2010, PLANT J, V61, P2"]])
    literal = (
        "FN Clarivate Analytics Web of Science\r\nVR 1.0\r\n"
        "PT J\r\nAU Smith, J\r\n   Doe, R\r\nAF Smith, J\r\n   Doe, R\r\n"
        "TI Soil carbon stocks\r\nSO JOURNAL OF EXAMPLES\r\nLA English\r\nDT Article\r\n"
        "C1 Univ North, Dept Soil, Northtown.\r\nRP ,, Smith, J, Univ North.\r\n"
        "CR Doe R, 2001, J EXAMPLES, V166, P1\r\n   Roe K, 2010, PLANT J, V61, P2\r\n"
        "TC 12\r\nPU NORTH PRESS\r\nSN 1234-5678\r\nJ9 J EXAMPLES\r\nPD JAN\r\nPY 2015\r\n"
        "VL 180\r\nIS 1\r\nBP 1\r\nEP 10\r\nPG 10\r\nUT A1\r\nER\r\n"
        "\r\n"
        "PT J\r\nAU Roe, K\r\nAF Roe, K\r\nTI Root growth\r\nSO PLANT J\r\nLA English\r\n"
        "DT Review\r\nPY 2016\r\nUT A2\r\nER\r\n"
        "EF").encode("ascii")
    return dict(core=core, au=au, cs=cs, cr=cr), literal


def cp437():
    core = Table(CORE_FIELDS, [
        article("G1", "Bodenatmung in M\u00fcnchen: \u00c5ngstr\u00f6m-scale pores", tc=7,
                pu="Verlag f\u00fcr B\u00f6den"),
        article("G2", "Nitrogen \u00e9tude \u00e0 la fran\u00e7aise", tc=0),
        article("G3", "Caf\u00e9 soils \u00bd way \u00b1 2\u00b0C", tc=130),
    ], mark=0x01)
    au = Table([("NR", "C", 8, 0), ("AU", "M", 10, 0)], [
        ["G1", "M\u00fcller, J"], ["G1", "G\u00e4rtner, K\r\nIb\u00e1\u00f1ez, L"],
        ["G1", "Fran\u00e7ois, A"],
        ["G2", "J\u00f6rgensen, P"], ["G2", ""], ["G2", "\u00c5ngstr\u00f6m, B  "],
        ["G3", "\r\n"], ["G3", "Smith, J"],
    ], version=0x83, mark=0x01, memo=Dbt)
    cs = Table(CS_FIELDS, [
        ["G1", 1, "Tech Univ M\u00fcnchen, Lehrstuhl Bodenkunde, Freising, Germany"],
        ["G1", 999, "M\u00fcller, J, Tech Univ M\u00fcnchen, Freising, Germany"],
        ["G2", 1, "Univ Gen\u00e8ve, Gen\u00e8ve, Switzerland"],
    ])
    cr = Table([("NR", "C", 8, 0), ("CR", "M", 10, 0)], [
        ["G1", "M\u00fcller J, 2001, SOIL BIOL BIOCHEM, V33, P1\r\n"
               "G\u00e4rtner K, 2003, GEODERMA, V1, P2"],
        ["G1", "\nLF alone, 1999, J ECOL, V1, P1\nsecond line"],
        ["G1", "CR alone, 1998, ECOLOGY, V2, P3\rnext"],
        ["G1", "Blank lines, 1997  \r\n   \r\n\r\n  indented, 1996"],
        ["G2", "Fran\u00e7ois A, 1990, NATURE, V1, P1"],
        ["G3", ""],
    ], version=0xF5, mark=0x01, memo=Fpt)
    return dict(core=core, au=au, cs=cs, cr=cr)


def cp850():
    core = Table(CORE_FIELDS, [
        article("S1", "Solos da regi\u00e3o de S\u00e3o Paulo", tc=25),
        article("S2", "\u00d8stfold clay and Stra\u00dfe verges", tc=3),
        article("S3", "Addresses only", tc=1),
    ], mark=0x02, codec="cp850")
    au = Table(AU_FIELDS, [["S1", "Gon\u00e7alves, M"], ["S1", "Jo\u00e3o, S"],
                           ["S2", "J\u00f8rgensen, \u00d8"], ["S2", "Stra\u00dfer, H"],
                           ["S3", "Nobody, N"]], mark=0x02, codec="cp850")
    cs = Table([("NR", "C", 8, 0), ("CSNR", "N", 4, 0), ("CS", "M", 10, 0)], [
        # out of order: the reprint addresses first and between
        ["S1", 999, "Gon\u00e7alves, M, Univ S\u00e3o Paulo, Brazil"],
        ["S1", 1, "Univ S\u00e3o Paulo, Ctr Energia Nucl Agr, Piracicaba, Brazil"],
        ["S1", 2, "Embrapa Solos, Rio de Janeiro, Brazil."],  # already ends in "."
        ["S1", 1000, "Jo\u00e3o, S, Embrapa Solos\r\nRio de Janeiro, Brazil"],
        ["S1", 998, "Univ Bras\u00edlia\r\nDept Ecol\r\n"],
        ["S1", None, "Museu Nacional, Rio de Janeiro"],  # blank CSNR: 0
        ["S2", 1, "\u00d8stfold Univ Coll, Halden, Norway"],
        ["S2", 2, "   "],  # blank: no line
        ["S2", 3, "Tech Univ, Stra\u00dfe 1, Berlin, Germany"],
        ["S3", 999, "Only a reprint address..."],
        ["S3", 999, ""],
        ["S3", 999, "A second reprint address"],
    ], version=0xE5, mark=0x02, codec="cp850", memo=Smt)
    cr = Table(CR_FIELDS, [["S1", "Gon\u00e7alves M, 2010, GEODERMA, V155, P1"],
                           ["S2", "\u00d8degaard K, 2001, OECOLOGIA, V1, P2"]],
               mark=0x02, codec="cp850")
    return dict(core=core, au=au, cs=cs, cr=cr)


def cp1252():
    # TC with decimals, and two fields the conversion does not read after
    # the others.
    tc_fields = [f if f[0] != "TC" else ("TC", "N", 6, 2) for f in CORE_FIELDS]
    tc_fields += [("OK", "L", 1, 0), ("DA", "D", 8, 0)]
    vfp = dict(version=0x30, mark=0x03, codec="cp1252")
    rows = [
        article("W1", "\u201cNo-till\u201d soils \u2013 a \u20ac-cost \u0152uvre", tc=12.5,
                pu="\u0160koda \u017dilina"),
        article("W2", "Soil\x00carbon\tstocks\x1b\x7f\x01  ", tc=-3.0, so="J\tSOIL\x0bSCI"),
        article(Raw(b"W3", "W3"), Raw(b"M\x81ller \x8d\x0aflow", "M\ufffdller \ufffd\nflow"),
                tc=None, pd="\x00\x00\x00"),
    ]
    core = Table(tc_fields, [r + [True, "20240115"] for r in rows], **vfp)
    au = Table(AU_FIELDS, [["W1", "\u0160imek, \u017d"], ["W1", "Br\u00fcckner, \u00c9"],
                           ["W2", "Tab\tbed, A\x00"], ["W3", Raw(b"M\x81ller, X", "M\ufffdller, X")]],
               **vfp)
    # CSNR a 4-byte integer field
    cs = Table([("NR", "C", 8, 0), ("CSNR", "I", 4, 0), ("CS", "C", 160, 0)],
               [["W1", 1, "Univ \u00d6rebro, \u00d6rebro, Sweden"],
                ["W2", 999, "Tab\tbed, A, Univ Nowhere\x00\x00"],
                ["W2", 0, "Zero, Univ"]], **vfp)
    cr = Table([("NR", "C", 8, 0), ("CR", "M", 4, 0)], [
        ["W1", "\u0160imek \u017d, 2001, SOIL BIOL BIOCHEM, V1, P1\x00\x00\x00"],
        ["W1", "Trailing CR LF, 2002, NATURE, V2, P2\r\n"],
        ["W2", "\x7f\x7f"],
        ["W2", "Control\x1ain memo, 2003, SCIENCE, V3, P3"],
    ], memo=Fpt, **vfp)
    return dict(core=core, au=au, cs=cs, cr=cr)


def rules():
    core = Table(CORE_FIELDS, [
        article("P1", "First P1", tc=1),
        article("P2", "P2 has no authors", tc=2),
        article("P1", "Second P1", tc=3),
        core_row(""),  # blank key, every field blank
        article("P1", "Third P1", tc=4),
        article("P1-2", "Literally P1-2", tc=5),
        article("#4", "Literally #4", tc=6),
        core_row("", "Blank key again"),
        article("\x01", "Key of a control character", tc=7),
        article(" P3", "Leading blank: not the key P3", tc=8),
        article("P3", "P3", tc=-3),
        core_row("P4", "Only a title"),
    ], mark=0x99)
    au = Table(AU_FIELDS, [
        ["P1", "Alpha, A"], ["*", "P1", "Beta, B"], ["P1", "      "], ["P1", "Gamma, C"],
        ["P3", "Three, T"],
        ["P1", "Second run, S"],  # not in the first run of P1: not written
        ["", "Blank key author"],  # a blank key matches detail records with a blank NR
    ], mark=0x7B)
    cs = Table(CS_FIELDS, [["P2", 999, "P2 Reprint Only"], ["P1", 5, "Univ One"],
                           ["*", "P1", 999, "Reprint One"], ["P3", 1000, "Three Reprint"]])
    cr = Table(CR_FIELDS, [["P1", "Ref One"], ["P1", ""], ["P1", "Ref Two"], ["P3  ", "Ref Three"],
                           [" P3", "Ref of the key with a leading blank"]])
    return dict(core=core, au=au, cs=cs, cr=cr)


def override():
    def t(fields, rows, **kw):
        return Table(fields, rows, mark=0x03, codec="cp852", **kw)
    core = t(CORE_FIELDS, [article("L1", "Gleby \u0141odzi i Krakowa", tc=9,
                                   pu="Wydawnictwo \u0141\u00f3d\u017a")])
    au = t(AU_FIELDS, [["L1", "Dvo\u0159\u00e1k, A"], ["L1", "\u017b\u00f3\u0142\u0107, B"]])
    cs = t(CS_FIELDS, [["L1", 1, "Uniw \u0141\u00f3dzki, \u0141\u00f3d\u017a, Poland"]])
    cr = t(CR_FIELDS, [["L1", "\u0160t\u011bp\u00e1n C, 2001, GEODERMA, V1, P1"]])
    return dict(core=core, au=au, cs=cs, cr=cr), "--codepage=852"


def empty():
    core = Table(CORE_FIELDS, [])
    au = Table(AU_FIELDS, [["A1", "Smith, J"]])
    cs = Table(CS_FIELDS, [["A1", 1, "Univ North"]])
    cr = Table(CR_FIELDS, [["A1", "Doe R, 2001, J EXAMPLES, V166, P1"]])
    return dict(core=core, au=au, cs=cs, cr=cr)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_export_fixtures.py OUTDIR")
    root = sys.argv[1]
    makers = [("tiny", tiny), ("cp437", cp437), ("cp850", cp850), ("cp1252", cp1252),
              ("rules", rules), ("override", override), ("empty", empty)]
    for name, make in makers:
        made = make()
        options = literal = None
        if name == "tiny":
            db, literal = made
        elif name == "override":
            db, options = made
        else:
            db = made
        directory = os.path.join(root, name)
        os.makedirs(directory, exist_ok=True)
        for f in os.listdir(directory):
            os.remove(os.path.join(directory, f))
        for table in ("core", "au", "cs", "cr"):
            db[table].write(os.path.join(directory, table + ".dbf"))
        want = expected(db)
        if literal is not None and literal != want:
            sys.exit("%s: the expected file computed from the data is not the literal one" % name)
        with open(os.path.join(directory, "expected_wos.txt"), "wb") as f:
            f.write(want)
        if options:
            with open(os.path.join(directory, "options"), "w") as f:
                f.write(options + "\n")


if __name__ == "__main__":
    main()
