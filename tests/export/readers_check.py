#!/usr/bin/python3
"""Reads an export file (vorlix --format=wos) with a real reader of Web of
Science tagged files, bibutils' isi2xml, and checks that every record comes
through with its key, title and authors, accented names intact.

    readers_check.py EXPORT [--db DIR [--codepage=N]]
    readers_check.py --gen-db GEN_DB [PUBLICATIONS] [--program VORLIX]

EXPORT is read by `isi2xml EXPORT`, as a user would run it. Its MODS output
(UTF-8) must hold one record per record of the export, in order, each with
the record's UT as its "isi" identifier, its title (TI, continuation lines
joined by a blank; isi2xml splits a title at its first ": " into title and
subtitle) and its authors (AU, in order, each with the words of its family
name and its initials, however isi2xml files them under given name, family
name and suffix; isi2xml keeps only the first of two authors of the same
name in one record).

What the records must hold comes from the export file itself, or, with
--db, from the tables of DIR through tests/export/expected_export.py, so
that a file that lost or garbled a name is caught even where the reader
would agree with the file.

--gen-db generates a database of PUBLICATIONS (default 1,000) with the
benchmark generator, writes its export with expected_export.py, or with
--program by running `VORLIX --format=wos` in the database's directory, and
checks that against the tables.

Exits non-zero on the first record that differs, or when isi2xml is
missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import expected_export  # noqa: E402

MODS = "{http://www.loc.gov/mods/v3}"


def records_of_file(path):
    """(UT, title, authors) of every record of an export file, from its
    tag lines."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        sys.exit("FAILED: %s is not UTF-8 (byte %d)" % (path, e.start))
    out = []
    rec, tag = None, None
    for line in text.split("\r\n"):
        if line[:3] == "   " and rec is not None:
            rec.setdefault(tag, []).append(line[3:])
            continue
        tag = line[:2]
        if tag == "PT":
            rec = {}
        elif tag == "ER":
            out.append(summary(rec))
            rec = None
        elif rec is not None and tag:
            rec.setdefault(tag, []).append(line[3:])
    return out


def records_of_db(directory, codepage):
    out = []
    for rec in expected_export.export_records(directory, codepage):
        fields = {}
        for tag, values in rec:
            for value in values:
                fields.setdefault(tag, []).extend(value)
        out.append(summary(fields))
    return out


def summary(fields):
    return (fields.get("UT", [""])[0], " ".join(fields.get("TI", [])), fields.get("AU", []))


def name_tokens(parts):
    """The words of a name in a form that does not depend on how a reader
    splits it into given name, family name and suffix: initials ("IV",
    "J") one letter each, other words whole, sorted."""
    tokens = []
    for part in parts:
        for word in part.split():
            tokens.extend(word if word.isupper() and word.isalpha() else [word])
    return sorted(tokens)


def author_parts(au):
    """The name tokens of an AU value: the family name before the first
    ", ", the initials after it."""
    family, _, given = au.partition(", ")
    return name_tokens([family, given])


def read_with_isi2xml(path):
    result = subprocess.run(["isi2xml", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit("isi2xml failed (exit code %d): %s" % (
            result.returncode, result.stderr.decode("utf-8", "replace")[-2000:]))
    xml = result.stdout
    if xml.startswith(b"\xef\xbb\xbf"):
        xml = xml[3:]
    root = ET.fromstring(xml.decode("utf-8"))
    out = []
    for mods in root.findall(MODS + "mods"):
        isi = [i.text for i in mods.findall(MODS + "identifier") if i.get("type") == "isi"]
        info = mods.find(MODS + "titleInfo")
        title = ""
        if info is not None:
            title = info.findtext(MODS + "title") or ""
            sub = info.findtext(MODS + "subTitle")
            if sub:
                title += ": " + sub
        authors = []
        for name in mods.findall(MODS + "name"):
            roles = [r.text for r in name.iter(MODS + "roleTerm")]
            if name.get("type") != "personal" or "author" not in roles:
                continue
            authors.append(name_tokens(p.text or "" for p in name.findall(MODS + "namePart")))
        out.append((isi[0] if isi else "", title, authors))
    return out


def compare(export_path, want):
    got = read_with_isi2xml(export_path)
    if len(got) != len(want):
        print("FAILED: isi2xml read %d records, the export holds %d" % (len(got), len(want)))
        return False
    accented = 0
    for k, ((g_ut, g_title, g_authors), (w_ut, w_title, w_authors)) in enumerate(zip(got, want)):
        where = "record %d (UT %s)" % (k + 1, w_ut)
        if g_ut != w_ut:
            print("FAILED %s: isi2xml gives the key %r" % (where, g_ut))
            return False
        if " ".join(g_title.split()) != " ".join(w_title.split()):
            print("FAILED %s: isi2xml gives the title %r, the record has %r"
                  % (where, g_title, w_title))
            return False
        # isi2xml keeps one of two authors of the same name in a record.
        unique = [a for k, a in enumerate(w_authors) if a not in w_authors[:k]]
        want_parts = [author_parts(a) for a in unique]
        if g_authors != want_parts:
            print("FAILED %s: isi2xml gives the authors %r, the record has %r"
                  % (where, g_authors, want_parts))
            return False
        accented += sum(1 for a in w_authors if any(ord(c) > 127 for c in a))
        if any(ord(c) > 127 for c in g_title):
            accented += 1
    print("ok: isi2xml read all %d records of %s with their keys, titles and authors "
          "(%d accented names and titles among them)" % (len(got), export_path, accented))
    return True


def main(argv):
    if not shutil.which("isi2xml"):
        sys.exit("isi2xml not found (Debian package bibutils; tools/install-deps.sh installs it)")
    if argv and argv[0] == "--gen-db":
        rest = argv[1:]
        program = None
        if "--program" in rest:
            k = rest.index("--program")
            if k + 1 >= len(rest):
                sys.exit(__doc__.split("\n\n")[1])
            program = os.path.abspath(rest[k + 1])
            del rest[k:k + 2]
        if len(rest) not in (1, 2):
            sys.exit(__doc__.split("\n\n")[1])
        with tempfile.TemporaryDirectory() as tmp:
            db = os.path.join(tmp, "db")
            os.mkdir(db)
            subprocess.run([rest[0], "--publications", rest[1] if len(rest) == 2 else "1000",
                            "--out", db], check=True, stdout=subprocess.DEVNULL)
            if program:
                with open(os.devnull, "rb") as null:
                    result = subprocess.run([program, "--format=wos"], cwd=db, stdin=null,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                if result.returncode != 0:
                    sys.exit("FAILED: %s --format=wos ended with %d: %r"
                             % (program, result.returncode, result.stderr[-500:]))
                export = os.path.join(db, "isi.txt")
                want = records_of_db(db, None)
                if records_of_file(export) != want:
                    print("FAILED: the program's export holds other records than the tables")
                    return 1
            else:
                export = os.path.join(tmp, "export.txt")
                with open(export, "wb") as f:
                    f.write(expected_export.expected_export(db))
                want = records_of_db(db, None)
            return 0 if compare(export, want) else 1
    if not argv or argv[0].startswith("--"):
        sys.exit(__doc__.split("\n\n")[1])
    export, rest = argv[0], argv[1:]
    db, codepage = None, None
    while rest:
        a = rest.pop(0)
        if a == "--db" and rest:
            db = rest.pop(0)
        elif a.startswith("--codepage="):
            codepage = int(a.split("=", 1)[1])
        else:
            sys.exit("unknown argument %s" % a)
    want = records_of_db(db, codepage) if db else records_of_file(export)
    if db:
        mine = records_of_file(export)
        if mine != want:
            k = next((k for k in range(min(len(mine), len(want))) if mine[k] != want[k]),
                     min(len(mine), len(want)))
            print("FAILED: record %d of the export differs from the tables: %r against %r"
                  % (k + 1, mine[k] if k < len(mine) else None, want[k] if k < len(want) else None))
            return 1
    return 0 if compare(export, want) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
