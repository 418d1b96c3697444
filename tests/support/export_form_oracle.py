#!/usr/bin/python3
"""Runs the export form's expected-file script (tests/export/expected_export.py)
on tables given as JSON, for the formatter's differential test
(ExportFormOracle in export_form_test.cc).

    export_form_oracle.py EXPECTED_EXPORT_PY < cases.json > exports.txt

The input is {"files": [FILE, ...]}, each FILE
    {"marks": [core, au, cs, cr], "codepage": N or null,
     "core": [{"NR": hex, "TI": hex, ..., "PG": hex, "TC": text}, ...],
     "au": [[NR hex, AU hex], ...], "cs": [[NR hex, CS hex, CSNR], ...],
     "cr": [[NR hex, CR hex], ...]}
with byte strings in hexadecimal and the TC line's text as STR gives it.
The script's own record logic (runs of detail records, decoding, cleaning,
addresses, UT) is used unchanged; only the reading of the tables and STR are
replaced, by the values given. Writes one line per file: the export in
hexadecimal.
"""
import importlib
import json
import os
import sys


class FakeTable:
    def __init__(self, mark, rows, text_fields, number_fields):
        self.mark = mark
        self.count = len(rows)
        self.rows = rows
        self.text_fields = text_fields
        self.number_fields = number_fields

    def text(self, n, name):
        return bytes.fromhex(self.rows[n][self.text_fields[name]])

    def number(self, n, name):
        return (self.rows[n][self.number_fields[name]], 10, 0)

    def blank_number(self, n, name):
        # A blank TC is given as the empty STR text, which gives no line too.
        return False


def main():
    sys.dont_write_bytecode = True  # leaves the tree it reads as it was
    folder, name = os.path.split(os.path.abspath(sys.argv[1]))
    sys.path.insert(0, folder)
    oracle = importlib.import_module(os.path.splitext(name)[0])
    cases = json.load(sys.stdin)
    out = []
    for f in cases["files"]:
        core_fields = ["NR", "TI", "SO", "LA", "DT", "PU", "SN", "J9", "PD", "PY", "VL", "IS",
                       "BP", "EP", "PG"]
        core_rows = []
        tc_texts = []
        for k, rec in enumerate(f["core"]):
            core_rows.append([rec[name] for name in core_fields] + [k])
            tc_texts.append(rec["TC"])
        core = FakeTable(f["marks"][0], core_rows, {n: i for i, n in enumerate(core_fields)},
                         {"TC": len(core_fields)})
        au = FakeTable(f["marks"][1], f["au"], {"NR": 0, "AU": 1}, {})
        cs = FakeTable(f["marks"][2], f["cs"], {"NR": 0, "CS": 1}, {"CSNR": 2})
        cr = FakeTable(f["marks"][3], f["cr"], {"NR": 0, "CR": 1}, {})
        oracle.open_tables = lambda directory: [core, au, cs, cr]
        oracle.str_number = lambda value, width, decimals: tc_texts[value]
        out.append(oracle.expected_export("unused", f["codepage"]).hex())
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
