#!/usr/bin/python3
"""Cross-check: tables written by python3-dbf, converted by vorlix.

Usage: run.py PATH-TO-VORLIX

Writes the four tables core, au, cs and cr with a second, independent DBF
writer (Debian's python3-dbf) in each of its table flavours, runs vorlix in
that directory with standard input from /dev/null, and compares isi.txt byte
for byte with the bytes the record layout prescribes, computed here from the
same data. Exits non-zero on any mismatch.
"""

import os
import subprocess
import sys
import tempfile

import dbf

CRLF = b"\r\n"

# The fields the conversion reads, with widths roomy enough for the data.
CORE_FIELDS = ("NR C(10); TI C(80); SO C(60); LA C(20); DT C(20); PU C(40); SN C(12); "
             "J9 C(30); PD C(10); PY C(4); VL C(6); IS C(6); BP C(6); EP C(6); PG C(6); "
             "TC N(4,0)")
AU_FIELDS = "NR C(10); AU C(40)"
CS_FIELDS = "NR C(10); CSNR N(4,0); CS C(80)"
CR_FIELDS = "NR C(10); CR C(80)"

CORE_TEXT_FIELDS = ["NR", "TI", "SO", "LA", "DT", "PU", "SN", "J9", "PD", "PY", "VL", "IS",
                    "BP", "EP", "PG"]

# The small two-publication database; None is a blank field.
CORE = [
    dict(NR="A1", TI="Soil carbon stocks", SO="JOURNAL OF EXAMPLES", LA="English",
         DT="Article", TC=12, PU="NORTH PRESS", SN="1234-5678", J9="J EXAMPLES", PD="JAN",
         PY="2015", VL="180", IS="1", BP="1", EP="10", PG="10"),
    dict(NR="A2", TI="Root growth", SO="PLANT J", LA="English", DT="Review", TC=None,
         PY="2016"),
]
AU = [dict(NR="A1", AU="Smith, J"), dict(NR="A1", AU="Doe, R"), dict(NR="A2", AU="Roe, K")]
CS = [dict(NR="A1", CSNR=1, CS="Univ North, Dept Soil, Northtown"),
      dict(NR="A1", CSNR=999, CS="Smith, J, Univ North")]
CR = [dict(NR="A1", CR="Doe R, 2001, J EXAMPLES, V166, P1"),
      dict(NR="A1", CR="Roe K, 2010, PLANT J, V61, P2")]

# (label, python3-dbf table type, extra field definitions). This
# python3-dbf writes FoxPro tables without memo fields with the version byte
# 0, which no reader accepts; an unread memo field makes it write a proper
# FoxPro table with its memo file.
FLAVOURS = [
    ("dBase III", "db3", ""),
    ("dBase III compatible (clp)", "clp", ""),
    ("FoxPro", "fp", "; NOTE M"),
    ("Visual FoxPro", "vfp", ""),
]


def text(record, name):
    value = record.get(name)
    return (value or "").rstrip(" ").encode("ascii")


def expected_isi():
    """The output file as the conversion's record layout defines it."""
    out = bytearray()

    def line(value=b""):
        out.extend(CRLF + value)

    def detail_run(table, key):
        # The first record with the key and the records directly after it
        # while the key still matches.
        for start, rec in enumerate(table):
            if text(rec, "NR") == key:
                run = []
                for later in table[start:]:
                    if text(later, "NR") != key:
                        break
                    run.append(later)
                return run
        return []

    for core in CORE:
        key = text(core, "NR")
        line()
        line(b"PT J")
        for i, rec in enumerate(detail_run(AU, key)):
            line((b"AU " if i == 0 else b"   ") + text(rec, "AU"))
        for tag in ["TI", "SO", "LA", "DT"]:
            line(tag.encode() + b" " + text(core, tag))
        for i, rec in enumerate(detail_run(CS, key)):
            if (rec.get("CSNR") or 0) < 999:
                lead = b"C1 " if i == 0 else b"   "
            else:
                lead = b"RP ,, "
            line(lead + text(rec, "CS") + b".")
        for i, rec in enumerate(detail_run(CR, key)):
            line((b"CR " if i == 0 else b"   ") + text(rec, "CR"))
        # STR of an integer of width 4, right-aligned; TRIM keeps the leading blanks.
        line(b"TC " + ("%4d" % (core.get("TC") or 0)).encode().rstrip(b" "))
        for tag in ["PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP", "EP", "PG"]:
            line(tag.encode() + b" " + text(core, tag))
        line(b"ER ")
        line()
    out.extend(b"\x1a")
    return bytes(out)


def write_table(directory, name, fields, rows, dbf_type, extra):
    table = dbf.Table(os.path.join(directory, name), fields + extra, dbf_type=dbf_type)
    table.open(dbf.READ_WRITE)
    for row in rows:
        # Lower-case keys are the library's field names; absent fields stay blank.
        table.append({k.lower(): v for k, v in row.items() if v is not None})
    table.close()


def run_flavour(program, label, dbf_type, extra, want):
    with tempfile.TemporaryDirectory(prefix="vorlix_crosscheck_") as directory:
        write_table(directory, "core", CORE_FIELDS, CORE, dbf_type, extra)
        write_table(directory, "au", AU_FIELDS, AU, dbf_type, extra)
        write_table(directory, "cs", CS_FIELDS, CS, dbf_type, extra)
        write_table(directory, "cr", CR_FIELDS, CR, dbf_type, extra)
        with open(os.devnull, "rb") as devnull:
            result = subprocess.run([program], cwd=directory, stdin=devnull,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        isi = os.path.join(directory, "isi.txt")
        got = open(isi, "rb").read() if os.path.exists(isi) else None
    problems = []
    if result.returncode != 0:
        problems.append("exit code %d; stderr: %r" % (result.returncode, result.stderr[-500:]))
    if got is None:
        problems.append("no isi.txt")
    elif got != want:
        at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]),
                  min(len(got), len(want)))
        problems.append("isi.txt differs at byte %d (%d bytes, %d expected): got %r, want %r"
                        % (at, len(got), len(want), got[max(0, at - 20):at + 20],
                           want[max(0, at - 20):at + 20]))
    for p in problems:
        print("%s: %s" % (label, p))
    if not problems:
        print("%s: isi.txt matches (%d bytes)" % (label, len(want)))
    return not problems


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2])
        return 2
    program = os.path.abspath(sys.argv[1])
    want = expected_isi()
    # The two-publication database makes a file of exactly 495 bytes.
    assert len(want) == 495, len(want)
    ok = True
    for label, dbf_type, extra in FLAVOURS:
        ok = run_flavour(program, label, dbf_type, extra, want) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
