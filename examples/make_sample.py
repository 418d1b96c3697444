#!/usr/bin/env python3
"""Writes the sample database of examples/sample and expected_isi.txt, the
file vorlix must make of it, computed here from the record layout
independently of the program; and expected_wos.txt, the export form
(--format=wos) of the same tables, which tests/export/expected_export.py
computes from the tables written.

core and cs are dBase III tables; au is a dBase III table whose author names
are memo texts in au.dbt; cr is a Visual FoxPro table whose cited references
are memo texts in cr.fpt.

Run it from anywhere: python3 examples/make_sample.py
"""
import os
import random
import struct
import sys

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample")


class DbtMemo:
    """dBase III memo file: 512-byte blocks, each text ended by 0x1A 0x1A."""

    def __init__(self):
        self.blocks = bytearray(512)

    def add(self, text):
        block = len(self.blocks) // 512
        data = text.encode("cp437") + b"\x1a\x1a"
        data += b"\0" * (-len(data) % 512)
        self.blocks += data
        return ("%10d" % block).encode()

    def bytes(self):
        out = bytearray(self.blocks)
        struct.pack_into("<I", out, 0, len(out) // 512)
        return bytes(out)


class FptMemo:
    """FoxPro memo file: a 512-byte header with the block size, then blocks
    holding a big-endian type (1, text) and length before the text."""

    BLOCK = 64

    def __init__(self):
        self.blocks = bytearray(512)

    def add(self, text):
        block = len(self.blocks) // self.BLOCK
        data = struct.pack(">II", 1, len(text)) + text.encode("cp437")
        data += b"\0" * (-len(data) % self.BLOCK)
        self.blocks += data
        return struct.pack("<I", block)

    def bytes(self):
        out = bytearray(self.blocks)
        struct.pack_into(">II", out, 0, len(out) // self.BLOCK, self.BLOCK)
        return bytes(out)


def write_dbf(path, fields, rows, version=0x03, flags=0, memo=None):
    """fields: (name, type, length, decimals); rows: lists of str (C, M) or numbers (N)."""
    record_len = 1 + sum(f[2] for f in fields)
    extended = version == 0x30
    header_len = 32 + 32 * len(fields) + 1 + (263 if extended else 0)
    out = bytearray()
    out += struct.pack("<BBBBIHH16xBB2x", version, 126, 11, 20, len(rows), header_len, record_len,
                       flags, 0x03 if extended else 0)
    offset = 1
    for name, ftype, length, dec in fields:
        out += struct.pack("<11scIBB14x", name.encode(), ftype.encode(), offset, length, dec)
        offset += length
    out += b"\x0d"
    if extended:
        out += b"\0" * 263
    for row in rows:
        rec = bytearray(b" ")
        for (name, ftype, length, dec), value in zip(fields, row):
            if ftype == "M":
                data = memo.add(value) if value else (b" " * length if length == 10 else b"\0" * length)
            elif ftype == "C":
                data = value.encode("cp437")[:length].ljust(length, b" ")
            elif value is None:
                data = b" " * length
            elif dec:
                data = ("%*.*f" % (length, dec, value)).encode()
            else:
                data = ("%*d" % (length, value)).encode()
            assert len(data) == length, (name, value)
            rec += data
        out += rec
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


CORE_FIELDS = [("NR", "C", 8, 0), ("TI", "C", 120, 0), ("SO", "C", 60, 0), ("LA", "C", 12, 0),
               ("DT", "C", 20, 0), ("TC", "N", 5, 0), ("PU", "C", 40, 0), ("SN", "C", 9, 0),
               ("J9", "C", 29, 0), ("PD", "C", 8, 0), ("PY", "C", 4, 0), ("VL", "C", 6, 0),
               ("IS", "C", 6, 0), ("BP", "C", 6, 0), ("EP", "C", 6, 0), ("PG", "C", 4, 0)]
AU_FIELDS = [("NR", "C", 8, 0), ("AU", "M", 10, 0)]
CS_FIELDS = [("NR", "C", 8, 0), ("CSNR", "N", 4, 0), ("CS", "C", 160, 0)]
CR_FIELDS = [("NR", "C", 8, 0), ("CR", "M", 4, 0)]

JOURNALS = [
    ("SOIL BIOLOGY & BIOCHEMISTRY", "SOIL BIOL BIOCHEM", "0038-0717", "PERGAMON-ELSEVIER SCIENCE LTD"),
    ("GLOBAL CHANGE BIOLOGY", "GLOBAL CHANGE BIOL", "1354-1013", "WILEY"),
    ("PLANT AND SOIL", "PLANT SOIL", "0032-079X", "SPRINGER"),
    ("GEODERMA", "GEODERMA", "0016-7061", "ELSEVIER"),
    ("BIOGEOSCIENCES", "BIOGEOSCIENCES", "1726-4170", "COPERNICUS GESELLSCHAFT MBH"),
    ("JOURNAL OF ECOLOGY", "J ECOL", "0022-0477", "WILEY"),
]
TOPICS = ["Soil organic carbon", "Nitrogen mineralisation", "Root exudation", "Microbial biomass",
          "Fine root turnover", "Mycorrhizal networks", "Litter decomposition", "Soil respiration",
          "Phosphorus limitation", "Earthworm activity"]
SETTINGS = ["in temperate beech forests", "under long-term tillage", "along an elevation gradient",
            "after drought and rewetting", "in boreal peatlands", "across a grassland chronosequence"]
SURNAMES = ["Smith", "Muller", "Garcia", "Nowak", "Rossi", "Jensen", "Kowalski", "Dubois",
            "Tanaka", "Okafor", "Lindqvist", "Moreau", "Schmidt", "Fischer", "Novak", "Silva"]
INSTITUTES = ["Univ Gottingen, Dept Soil Sci, D-37077 Gottingen, Germany",
              "Swedish Univ Agr Sci, Dept Ecol, S-75007 Uppsala, Sweden",
              "Univ Calif Davis, Dept Land Air & Water Resources, Davis, CA 95616 USA",
              "CSIC, Inst Recursos Nat & Agrobiol, Seville 41012, Spain",
              "Wageningen Univ, Soil Biol Grp, NL-6700 AA Wageningen, Netherlands",
              "Univ Tokyo, Grad Sch Agr & Life Sci, Tokyo 1138657, Japan"]
MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"]


def make_data(seed=1977):
    rnd = random.Random(seed)
    core, au, cs, cr = [], [], [], []
    n = 36
    for i in range(1, n + 1):
        nr = "P%04d" % i
        j = rnd.choice(JOURNALS)
        title = "%s %s" % (rnd.choice(TOPICS), rnd.choice(SETTINGS))
        year = rnd.randint(1995, 2019)
        bp = rnd.randint(1, 900)
        pages = rnd.randint(4, 18)
        tc = rnd.choice([0, 1, 3, 7, 12, 25, 48, 130, 999]) if i % 7 else None
        dt = rnd.choice(["Article", "Article", "Review", "Proceedings Paper"])
        la = "English" if i % 11 else "German"
        pd = rnd.choice(MONTHS) if i % 5 else ""
        row = [nr, title, j[0], la, dt, tc, j[3] if i % 9 else "", j[2], j[1], pd, str(year),
               str(rnd.randint(10, 150)), str(rnd.randint(1, 12)) if i % 4 else "", str(bp),
               str(bp + pages - 1), str(pages)]
        core.append(row)
        authors = rnd.sample(SURNAMES, rnd.randint(0, 5) if i % 13 else 0)
        for a in authors:
            au.append([nr, "%s, %s" % (a, rnd.choice("ABCDEFGHJKLMNPRS") + rnd.choice(["", "J", "M"]))])
        if authors:
            inst = rnd.sample(INSTITUTES, rnd.randint(1, 3))
            for k, place in enumerate(inst, start=1):
                cs.append([nr, k, place])
            # the reprint address, and a record without a number
            cs.append([nr, 999, "%s, %s" % (authors[0], inst[0].rstrip("."))])
            if i % 6 == 0:
                cs.append([nr, None, "Museum Nat Hist, Berlin, Germany."])
        for _ in range(rnd.randint(0, 8)):
            ref_j = rnd.choice(JOURNALS)
            cr.append([nr, "%s %s, %d, %s, V%d, P%d" % (rnd.choice(SURNAMES), rnd.choice("ABCDEFGH"),
                       rnd.randint(1960, year), ref_j[1], rnd.randint(1, 200), rnd.randint(1, 999))])
    # Detail tables keep the records of one key together, in an order of
    # their own; core comes in its own order too.
    def shuffled_groups(rows):
        groups = {}
        for r in rows:
            groups.setdefault(r[0], []).append(r)
        keys = list(groups)
        rnd.shuffle(keys)
        return [r for k in keys for r in groups[k]]
    rnd.shuffle(core)
    return core, shuffled_groups(au), shuffled_groups(cs), shuffled_groups(cr)


def expected_output(core, au, cs, cr):
    """The bytes of isi.txt, from the record layout: every line is CR LF then text."""
    def trim(s):
        return s.rstrip(" ")

    def run(rows, key):
        # The first record with the key and the ones directly after it.
        for start, r in enumerate(rows):
            if trim(r[0]) == key:
                out = []
                for r2 in rows[start:]:
                    if trim(r2[0]) != key:
                        break
                    out.append(r2)
                return out
        return []

    out = bytearray()

    def line(text):
        out.extend(b"\r\n" + text.encode("cp437"))

    for row in core:
        key = trim(row[0])
        line("")
        line("PT J")
        for k, r in enumerate(run(au, key)):
            line(("AU " if k == 0 else "   ") + trim(r[1]))
        for tag, idx in (("TI", 1), ("SO", 2), ("LA", 3), ("DT", 4)):
            line(tag + " " + trim(row[idx]))
        for k, r in enumerate(run(cs, key)):
            csnr = r[1] or 0
            if csnr < 999:
                line(("C1 " if k == 0 else "   ") + trim(r[2]) + ".")
            else:
                line("RP ,, " + trim(r[2]) + ".")
        for k, r in enumerate(run(cr, key)):
            line(("CR " if k == 0 else "   ") + trim(r[1]))
        tc = row[5] or 0
        line("TC " + ("%5d" % tc))
        for tag, idx in (("PU", 6), ("SN", 7), ("J9", 8), ("PD", 9), ("PY", 10), ("VL", 11),
                         ("IS", 12), ("BP", 13), ("EP", 14), ("PG", 15)):
            line(tag + " " + trim(row[idx]))
        line("ER ")
        line("")
    out += b"\x1a"
    return bytes(out)


def main():
    os.makedirs(HERE, exist_ok=True)
    core, au, cs, cr = make_data()
    write_dbf(os.path.join(HERE, "core.dbf"), CORE_FIELDS, core)
    dbt = DbtMemo()
    write_dbf(os.path.join(HERE, "au.dbf"), AU_FIELDS, au, version=0x83, memo=dbt)
    with open(os.path.join(HERE, "au.dbt"), "wb") as f:
        f.write(dbt.bytes())
    write_dbf(os.path.join(HERE, "cs.dbf"), CS_FIELDS, cs)
    fpt = FptMemo()
    write_dbf(os.path.join(HERE, "cr.dbf"), CR_FIELDS, cr, version=0x30, flags=0x02, memo=fpt)
    with open(os.path.join(HERE, "cr.fpt"), "wb") as f:
        f.write(fpt.bytes())
    with open(os.path.join(HERE, "expected_isi.txt"), "wb") as f:
        f.write(expected_output(core, au, cs, cr))
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "..", "tests", "export"))
    import expected_export
    with open(os.path.join(HERE, "expected_wos.txt"), "wb") as f:
        f.write(expected_export.expected_export(HERE))


if __name__ == "__main__":
    main()
