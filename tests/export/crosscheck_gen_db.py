#!/usr/bin/python3
"""Cross-check of the benchmark generator's export form.

    crosscheck_gen_db.py GEN_DB [PUBLICATIONS]

Generates a database of PUBLICATIONS (default 1,000) plain and with memo
references, and compares gen_db's expected_wos.txt, which gen_db makes from
its own data, with what tests/export/expected_export.py reads from the
tables it wrote; and gen_db's expected_isi.txt with bench/check_db.py's
rebuild. Exits non-zero on a difference.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "bench"))
import check_db  # noqa: E402
import expected_export  # noqa: E402


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: crosscheck_gen_db.py GEN_DB [PUBLICATIONS]")
    n = sys.argv[2] if len(sys.argv) == 3 else "1000"
    ok = True
    for memo in (False, True):
        with tempfile.TemporaryDirectory() as tmp:
            argv = [sys.argv[1], "--publications", n, "--out", tmp] + (["--memo"] if memo else [])
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
            label = "%s publications%s" % (n, " with memo references" if memo else "")
            got = expected_export.expected_export(tmp)
            with open(os.path.join(tmp, "expected_wos.txt"), "rb") as f:
                want = f.read()
            if got != want:
                at = next((k for k in range(min(len(got), len(want))) if got[k] != want[k]),
                          min(len(got), len(want)))
                print("FAILED %s: expected_wos.txt differs from the tables at byte %d: "
                      "tables give %r, file has %r" % (label, at, got[at:at + 60], want[at:at + 60]))
                ok = False
            else:
                print("ok %s: expected_wos.txt (%d bytes) agrees with the tables" % (label, len(got)))
            problem = check_db.check(tmp)
            if problem:
                print("FAILED %s: %s" % (label, problem))
                ok = False
            else:
                print("ok %s: expected_isi.txt agrees with the tables" % label)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
