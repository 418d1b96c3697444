#!/usr/bin/python3
"""Checks tests/export/expected_export.py against expectations made without
it.

    check_oracle.py

Writes the fixtures of make_export_fixtures.py into a temporary directory
and runs expected_export.py on each (with the options the fixture names):
its output must be byte for byte the fixture's expected_wos.txt, which the
generator computed from its data before encoding it into the tables. Then
the same for examples/sample and its committed expected_wos.txt. Exits
non-zero on the first difference.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ORACLE = os.path.join(HERE, "expected_export.py")


def first_difference(a, b):
    n = min(len(a), len(b))
    return next((k for k in range(n) if a[k] != b[k]), n)


def check(directory, want_path, options):
    got = subprocess.run([sys.executable, ORACLE, directory] + options, check=True,
                         stdout=subprocess.PIPE).stdout
    with open(want_path, "rb") as f:
        want = f.read()
    if got != want:
        at = first_difference(got, want)
        print("FAILED %s: byte %d: oracle gives %r, expected %r"
              % (directory, at, got[max(0, at - 30):at + 30], want[max(0, at - 30):at + 30]))
        return False
    print("ok %s (%d bytes)" % (os.path.basename(directory), len(got)))
    return True


def main():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, os.path.join(HERE, "make_export_fixtures.py"), tmp],
                       check=True)
        for name in sorted(os.listdir(tmp)):
            d = os.path.join(tmp, name)
            options = []
            if os.path.exists(os.path.join(d, "options")):
                with open(os.path.join(d, "options")) as f:
                    options = f.read().split()
            ok = check(d, os.path.join(d, "expected_wos.txt"), options) and ok
    sample = os.path.join(ROOT, "examples", "sample")
    if not check(sample, os.path.join(sample, "expected_wos.txt"), []):
        print("(examples/make_sample.py writes examples/sample/expected_wos.txt again)")
        ok = False
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
