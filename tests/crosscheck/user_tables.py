#!/usr/bin/python3
"""Tables as users have them, written by two independent DBF writers from
Debian, converted by vorlix in every form.

Usage: user_tables.py PATH-TO-VORLIX PATH-TO-READERS-CHECK

Writes small databases with accented authors (Müller, Øster, Łukasz,
Đorđević, Çelik, Ñúñez) and typographic quotes in titles, each name and
quote where the table's code page has it:

  python3-dbf   dBase III with a DBT memo file (437), FoxPro with an FPT
                memo file (850), Visual FoxPro (852), dBase III (1252 and
                utf8, the mark 0xF0)
  Perl XBase    no code-page mark: texts in 1252, and texts in UTF-8 (as
                LibreOffice writes them, the mark 0x00)

and checks, from the data the tables were made of:
  - the exact form writes isi.txt byte for byte as the tables store the texts;
  - the export form (--format=wos) writes every author and title as the
    characters they are, in UTF-8 (the 1252 tables without a mark with
    --codepage=1252), and bibutils' isi2xml reads them (READERS-CHECK);
  - the check names the code page each table was read in and shows the
    accented keys of its lists as the characters they are: an au key
    "mü-1" that no publication has, a near match of core's "MÜ-1"; the
    1252 tables without a mark, checked without --codepage, are read as
    437 and the check says which --codepage to give.
Exits non-zero on any difference.
"""

import os
import subprocess
import sys
import tempfile

import dbf

CRLF = "\r\n"

NAMES = ["Müller, J", "Øster, K", "Łukasz, P", "Đorđević, M", "Çelik, A", "Ñúñez, R"]
# Each title in the first form the code page has.
TITLES = [("\u201cHidden half\u201d of soil carbon", '"Hidden half" of soil carbon'),
          ("Ñúñez\u2019s roots \u2018in situ\u2019", "Ñúñez's roots 'in situ'",
           "Đorđević's roots 'in situ'")]

# (name, text fields and widths); TC is N(4,0) in core, CSNR N(4,0) in cs.
CORE_TEXT = [("NR", 10), ("TI", 80), ("SO", 40), ("LA", 20), ("DT", 20), ("PU", 40),
             ("SN", 9), ("J9", 20), ("PD", 10), ("PY", 4), ("VL", 6), ("IS", 6), ("BP", 6),
             ("EP", 6), ("PG", 6)]
AFTER_TC = ["PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP", "EP", "PG"]


def encodable(text, codec):
    try:
        text.encode(codec)
        return True
    except UnicodeEncodeError:
        return False


def data_for(codec):
    """The database in texts that `codec` can store: two publications, the
    second with a blank TC, and an au record whose key no publication has."""
    names = [n for n in NAMES if encodable(n, codec)]
    titles = [next(t for t in forms if encodable(t, codec)) for forms in TITLES]
    base = dict(SO="JOURNAL OF SOIL", LA="English", DT="Article", PU="NORTH PRESS",
                SN="1234-5678", J9="J SOIL", PD="JAN", PY="2015", VL="12", IS="3", BP="1",
                EP="9", PG="9")
    core = [dict(base, NR="P1", TI=titles[0], TC=12),
            dict(base, NR="MÜ-1", TI=titles[1], PY="2016", TC=None)]
    half = (len(names) + 1) // 2
    au = ([dict(NR="P1", AU=n) for n in names[:half]] +
          [dict(NR="MÜ-1", AU=n) for n in names[half:]] + [dict(NR="mü-1", AU="Nobody, N")])
    cs = [dict(NR="P1", CSNR=1, CS="Univ Zürich, Dept Soil, Zürich"),
          dict(NR="P1", CSNR=999, CS=names[0] + ", Univ Zürich")]
    cr = [dict(NR="P1", CR="Çelik A, 2001, J SOIL, V1, P1"),
          dict(NR="MÜ-1", CR=names[-1].split(",")[0] + " R, 2010, J SOIL, V2, P3")]
    return dict(core=core, au=au, cs=cs, cr=cr)


def run_of(table, key):
    """The records the conversion writes for `key`: the first with that key
    and the ones directly after it that have it too."""
    for start, rec in enumerate(table):
        if rec["NR"] == key:
            run = []
            for later in table[start:]:
                if later["NR"] != key:
                    break
                run.append(later)
            return run
    return []


def expected_isi(data, codec):
    """isi.txt: the texts in the bytes the tables store."""
    out = []

    def line(text=""):
        out.append(CRLF.encode() + text.encode(codec))

    for core in data["core"]:
        key = core["NR"]
        line()
        line("PT J")
        for i, r in enumerate(run_of(data["au"], key)):
            line(("AU " if i == 0 else "   ") + r["AU"])
        for tag in ("TI", "SO", "LA", "DT"):
            line(tag + " " + core[tag])
        for i, r in enumerate(run_of(data["cs"], key)):
            line(("C1 " if i == 0 else "   ") + r["CS"] + "." if r["CSNR"] < 999
                 else "RP ,, " + r["CS"] + ".")
        for i, r in enumerate(run_of(data["cr"], key)):
            line(("CR " if i == 0 else "   ") + r["CR"])
        line("TC " + "%4d" % (core["TC"] or 0))
        for tag in AFTER_TC:
            line(tag + " " + core[tag])
        line("ER ")
        line()
    return b"".join(out) + b"\x1a"


def expected_wos(data):
    """The export form: the texts as characters, in UTF-8."""
    lines = ["FN Clarivate Analytics Web of Science", "VR 1.0"]
    for n, core in enumerate(data["core"]):
        key = core["NR"]
        if n > 0:
            lines.append("")
        lines.append("PT J")
        authors = [r["AU"] for r in run_of(data["au"], key)]
        for tag in ("AU", "AF"):
            lines += [(tag + " " if i == 0 else "   ") + a for i, a in enumerate(authors)]
        for tag in ("TI", "SO", "LA", "DT"):
            lines.append(tag + " " + core[tag])
        run = run_of(data["cs"], key)
        c1 = [r["CS"] + "." for r in run if r["CSNR"] < 999]
        rp = [",, " + r["CS"] + "." for r in run if r["CSNR"] >= 999]
        for tag, values in (("C1", c1), ("RP", rp),
                            ("CR", [r["CR"] for r in run_of(data["cr"], key)])):
            lines += [(tag + " " if i == 0 else "   ") + v for i, v in enumerate(values)]
        if core["TC"] is not None:
            lines.append("TC %d" % core["TC"])
        for tag in AFTER_TC:
            lines.append(tag + " " + core[tag])
        lines += ["UT " + key, "ER"]
    lines.append("EF")
    return CRLF.join(lines).encode("utf-8")


# ---------------------------------------------------------------- writers

def fields_of(name, memo):
    """python3-dbf field specifications; `memo` names the field kept in a
    memo file."""
    if name == "core":
        specs = ["%s C(%d)" % f for f in CORE_TEXT] + ["TC N(4,0)"]
    elif name == "cs":
        specs = ["NR C(10)", "CSNR N(4,0)", "CS C(60)"]
    else:
        specs = ["NR C(10)", "%s C(60)" % name.upper()]
    return "; ".join(s if s.split()[0] != memo else memo + " M" for s in specs)


def write_python_dbf(directory, data, dbf_type, codepage, memo):
    for name, rows in data.items():
        fields = fields_of(name, memo.get(name))
        # This python3-dbf writes a FoxPro table without a memo field with the
        # version byte 0, which no reader takes: a memo field not read helps.
        if dbf_type == "fp" and " M" not in fields:
            fields += "; NOTE M"
        table = dbf.Table(os.path.join(directory, name), fields, dbf_type=dbf_type,
                          codepage=codepage)
        table.open(dbf.READ_WRITE)
        for row in rows:
            table.append({k.lower(): v for k, v in row.items() if v is not None})
        table.close()


def perl_bytes(text, codec):
    return '"' + "".join("\\x{%02x}" % b for b in text.encode(codec)) + '"'


def write_perl_xbase(directory, data, codec, memo):
    """Tables written by Perl's XBase, which writes no code-page mark; the
    texts are stored in `codec`."""
    script = ["use strict;", "use XBase;"]
    for name, rows in data.items():
        specs = [s.split() for s in fields_of(name, memo.get(name)).split("; ")]
        names, types, lengths, decimals = [], [], [], []
        for field, kind in specs:
            names.append(field)
            types.append(kind[0])
            size = kind[2:-1].split(",") if "(" in kind else ["10"]
            lengths.append(size[0])
            decimals.append(size[1] if len(size) > 1 else "0")
        script.append(
            'my $%s = XBase->create(name => "%s", field_names => [%s], field_types => [%s], '
            "field_lengths => [%s], field_decimals => [%s]) or die XBase->errstr;"
            % (name, os.path.join(directory, name + ".dbf"),
               ", ".join('"%s"' % n for n in names), ", ".join('"%s"' % t for t in types),
               ", ".join(lengths), ", ".join(decimals)))
        for i, row in enumerate(rows):
            values = []
            for field in names:
                v = row.get(field)
                values.append("undef" if v is None else str(v) if isinstance(v, int)
                              else perl_bytes(v, codec))
            script.append("$%s->set_record(%d, %s) or die $%s->errstr;"
                          % (name, i, ", ".join(values), name))
        script.append("$%s->close;" % name)
    subprocess.run(["perl", "-e", "\n".join(script)], check=True)


# (label, the texts' codec, how the tables are written, options of the
# export form, what the check names as the code page of every table)
DATABASES = [
    ("python3-dbf dBase III 437, au in a DBT", "cp437",
     lambda d, data: write_python_dbf(d, data, "db3", "cp437", {"au": "AU"}), [], "437"),
    ("python3-dbf FoxPro 850, cr in an FPT", "cp850",
     lambda d, data: write_python_dbf(d, data, "fp", "cp850", {"cr": "CR"}), [], "850"),
    ("python3-dbf Visual FoxPro 852", "cp852",
     lambda d, data: write_python_dbf(d, data, "vfp", "cp852", {}), [], "852"),
    ("python3-dbf dBase III 1252", "cp1252",
     lambda d, data: write_python_dbf(d, data, "db3", "cp1252", {}), [], "1252"),
    ("python3-dbf dBase III utf8, au in a DBT", "utf-8",
     lambda d, data: write_python_dbf(d, data, "db3", "utf8", {"au": "AU"}), [], "UTF-8"),
    ("Perl XBase, UTF-8 texts without a mark, au in a DBT", "utf-8",
     lambda d, data: write_perl_xbase(d, data, "utf-8", {"au": "AU"}), [], "per value"),
    ("Perl XBase, 1252 texts without a mark", "cp1252",
     lambda d, data: write_perl_xbase(d, data, "cp1252", {}), ["--codepage=1252"], "1252"),
]


def run(program, directory, args):
    with open(os.devnull, "rb") as devnull:
        return subprocess.run([program] + args + [directory], stdin=devnull,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


def differs(what, got, want):
    at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]),
              min(len(got), len(want)))
    return "%s differs at byte %d: got %r, want %r" % (
        what, at, got[max(0, at - 30):at + 30], want[max(0, at - 30):at + 30])


def check_database(program, readers_check, label, codec, write, options, read_as):
    problems = []
    data = data_for(codec)
    with tempfile.TemporaryDirectory(prefix="vorlix_user_tables_") as directory:
        write(directory, data)
        isi = os.path.join(directory, "isi.txt")
        for form, args, want in (("exact form", [], expected_isi(data, codec)),
                                 ("export form", ["--format=wos"] + options, expected_wos(data))):
            result = run(program, directory, args)
            got = open(isi, "rb").read() if os.path.exists(isi) else b""
            if result.returncode != 0:
                problems.append("%s: exit code %d: %r" % (form, result.returncode,
                                                          result.stderr[-300:]))
            elif got != want:
                problems.append(differs(form, got, want))
        # The export of the last run, read by a real reader.
        reader = subprocess.run([sys.executable, readers_check, isi], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        if reader.returncode != 0:
            problems.append("isi2xml: %s" % reader.stdout.decode(errors="replace")[-300:])

        result = run(program, directory, ["--check"] + options)
        report = result.stdout.decode("utf-8", errors="replace")
        if result.returncode != 3:
            problems.append("check: exit code %d" % result.returncode)
        if '"mü-1"  "MÜ-1"' not in report:
            problems.append("check: no near match of \"mü-1\" and \"MÜ-1\":\n" + report)
        # The rows of the Code pages section: table, mark, read as, ...
        section = report.split("Code pages", 1)[-1].split("\n\n")[0].splitlines()[2:]
        rows = {}
        for row in section:
            words = row.split()
            if len(words) > 3 and words[0] in ("core", "au", "cs", "cr"):
                rows[words[0]] = "per value" if words[2] == "per" else words[2]
        if rows != {t: read_as for t in ("core", "au", "cs", "cr")}:
            problems.append("check: tables read as %r, not %s:\n%s" % (rows, read_as, report))
        if "Values that fill" in report:
            problems.append("check: a field listed as filling its width:\n" + report)
        if options:
            # Without --codepage the 1252 bytes are read as 437, and the
            # check says which --codepage to give.
            plain = run(program, directory, ["--check"]).stdout.decode("utf-8", errors="replace")
            if "read as\ncode page 437" not in plain or "--codepage=1252" not in plain:
                problems.append("check without --codepage: no hint in\n" + plain)
    for p in problems:
        print("%s: %s" % (label, p))
    if not problems:
        print("%s: every form and the check give the right characters" % label)
    return not problems


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[4])
        return 2
    program = os.path.abspath(sys.argv[1])
    ok = True
    for database in DATABASES:
        ok = check_database(program, sys.argv[2], *database) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
