#!/usr/bin/python3
"""End-to-end check of the program's export form against the expected
files made without it.

    check_program.py VORLIX [GEN_DB]

Converts, each in a directory of its own with standard input from
/dev/null, the fixtures of make_export_fixtures.py, examples/sample and,
given GEN_DB, a generated database of 1,000 publications (plain and with
memo references), running `VORLIX --format=wos` with the fixture's options,
and compares isi.txt byte for byte with the expected export: the fixture's
expected_wos.txt, the sample's committed one, gen_db's. The exit code must
be 0 and nothing else may appear beside the tables and isi.txt (a
temporary file left behind is a failure).
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SAMPLE = os.path.join(ROOT, "examples", "sample")
INPUTS = ("core.dbf", "au.dbf", "cs.dbf", "cr.dbf", "au.dbt", "cr.dbt", "cs.dbt", "core.dbt",
          "au.fpt", "cr.fpt", "cs.fpt", "core.fpt", "au.smt", "cr.smt", "cs.smt", "core.smt")


def convert(vorlix, source, work, options):
    os.makedirs(work)
    for name in os.listdir(source):
        if name in INPUTS:
            shutil.copy(os.path.join(source, name), work)
    with open(os.devnull, "rb") as null:
        result = subprocess.run([vorlix, "--format=wos"] + options, cwd=work, stdin=null,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    output = os.path.join(work, "isi.txt")
    data = None
    if os.path.exists(output):
        with open(output, "rb") as f:
            data = f.read()
    left = sorted(set(os.listdir(work)) - set(INPUTS) - {"isi.txt"})
    return result, data, left


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: check_program.py VORLIX [GEN_DB]")
    vorlix = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        cases = [("sample", SAMPLE, os.path.join(SAMPLE, "expected_wos.txt"), [])]
        fixtures = os.path.join(tmp, "fixtures")
        subprocess.run([sys.executable, os.path.join(HERE, "make_export_fixtures.py"), fixtures],
                       check=True)
        for name in sorted(os.listdir(fixtures)):
            d = os.path.join(fixtures, name)
            options = []
            if os.path.exists(os.path.join(d, "options")):
                with open(os.path.join(d, "options")) as f:
                    options = f.read().split()
            cases.append((name, d, os.path.join(d, "expected_wos.txt"), options))
        if len(sys.argv) == 3:
            for memo in (False, True):
                d = os.path.join(tmp, "gen-memo" if memo else "gen")
                os.mkdir(d)
                subprocess.run([sys.argv[2], "--publications", "1000", "--out", d]
                               + (["--memo"] if memo else []), check=True,
                               stdout=subprocess.DEVNULL)
                cases.append((os.path.basename(d), d, os.path.join(d, "expected_wos.txt"), []))
        ok = True
        for name, source, expected, options in cases:
            result, data, left = convert(vorlix, source, os.path.join(tmp, "run-" + name), options)
            with open(expected, "rb") as f:
                want = f.read()
            problems = []
            if result.returncode != 0:
                problems.append("exit code %d, standard error %r"
                                % (result.returncode, result.stderr[-500:]))
            if data is None:
                problems.append("no isi.txt")
            elif data != want:
                at = next((k for k in range(min(len(data), len(want))) if data[k] != want[k]),
                          min(len(data), len(want)))
                problems.append("isi.txt differs at byte %d: %r, expected %r"
                                % (at, data[max(0, at - 20):at + 40], want[max(0, at - 20):at + 40]))
            if left:
                problems.append("files left beside the tables: %s" % ", ".join(left))
            if problems:
                ok = False
                print("FAILED %s: %s" % (name, "; ".join(problems)))
            else:
                print("ok %s" % name)
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
