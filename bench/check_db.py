#!/usr/bin/env python3
"""Checks a generated benchmark database against its expected_isi.txt.

    python3 bench/check_db.py DIR

Reads DIR/core.dbf, au.dbf, cs.dbf and cr.dbf (and a cr.fpt memo file) back
from disk, rebuilds the output file from the record layout alone and compares
it with DIR/expected_isi.txt, which gen_db computed from its own data. Both
come from one generator, so this is what catches a generator that writes
tables and expectations that disagree.

The rebuild follows the conversion literally: for each core record in record
order, each detail table gives its first record whose trimmed NR equals the
key and the records directly after it while the key still matches. It reads
only what gen_db writes: dBase III tables with C and N fields, and Visual
FoxPro tables with 4-byte M fields in an FPT file. It is slow in Python, so
the driver runs it on the small sizes only.
"""
import os
import struct
import sys


def read_table(path):
    """Returns (field names, rows); a row maps field name to its raw bytes,
    or, for a memo field, to the memo text."""
    with open(path, "rb") as f:
        data = f.read()
    version = data[0]
    header_len, = struct.unpack_from("<H", data, 8)
    fields = []
    offset = 1
    for at in range(32, header_len - 31, 32):
        if data[at] == 0x0D:
            break
        name = data[at:at + 11].split(b"\0")[0].decode().strip().upper()
        ftype = chr(data[at + 11])
        length = data[at + 16]
        decimals = data[at + 17]
        if ftype == "C":
            length += 256 * decimals
            decimals = 0
        fields.append((name, ftype, offset, length, decimals))
        offset += length
    record_len = offset
    count = (len(data) - header_len) // record_len
    memo = None
    if any(f[1] == "M" for f in fields):
        if version != 0x30 or not data[28] & 0x02:
            raise ValueError("%s: memo fields in a table without an FPT memo file" % path)
        with open(os.path.splitext(path)[0] + ".fpt", "rb") as f:
            memo = f.read()
        block_size, = struct.unpack_from(">I", memo, 4)
    rows = []
    for n in range(count):
        rec = data[header_len + n * record_len:header_len + (n + 1) * record_len]
        row = {}
        for name, ftype, off, length, decimals in fields:
            raw = rec[off:off + length]
            if ftype == "M":
                if length != 4:
                    raise ValueError("%s: memo field %s of length %d" % (path, name, length))
                block, = struct.unpack("<I", raw)
                if block == 0:
                    raw = b""
                else:
                    btype, blen = struct.unpack_from(">II", memo, block * block_size)
                    if btype != 1:
                        raise ValueError("%s: memo block %d of type %d" % (path, block, btype))
                    start = block * block_size + 8
                    raw = memo[start:start + blen]
            elif ftype == "N" and decimals:
                raise ValueError("%s: numeric field %s with decimals" % (path, name))
            elif ftype not in "CN":
                raise ValueError("%s: field %s of type %s" % (path, name, ftype))
            row.setdefault(name, (ftype, raw))
        rows.append(row)
    return rows


def trim(b):
    return b.rstrip(b" ")


def number(field):
    """An N field without decimals as vorlix's STR shows it, and its value."""
    ftype, raw = field
    if ftype != "N":
        raise ValueError("not a number field")
    text = raw.strip(b" ")
    value = int(text) if text else 0
    shown = b"%*d" % (len(raw), value)
    if len(shown) > len(raw):
        raise ValueError("number wider than its field")
    return value, shown


def text(field):
    return trim(field[1])


def first_runs(rows):
    """Maps each key to the records of its first run."""
    first = {}
    for k, row in enumerate(rows):
        first.setdefault(text(row["NR"]), k)
    runs = {}
    for key, k in first.items():
        run = []
        while k < len(rows) and text(rows[k]["NR"]) == key:
            run.append(rows[k])
            k += 1
        runs[key] = run
    return runs


def rebuild(directory):
    core = read_table(os.path.join(directory, "core.dbf"))
    au, cs, cr = (first_runs(read_table(os.path.join(directory, t + ".dbf")))
                  for t in ("au", "cs", "cr"))
    out = []

    def line(*parts):
        out.append(b"\r\n" + b"".join(parts))

    for row in core:
        key = text(row["NR"])
        line()
        line(b"PT J")
        for k, r in enumerate(au.get(key, [])):
            line(b"AU " if k == 0 else b"   ", text(r["AU"]))
        for tag in ("TI", "SO", "LA", "DT"):
            line(tag.encode() + b" ", text(row[tag]))
        for k, r in enumerate(cs.get(key, [])):
            if number(r["CSNR"])[0] < 999:
                line(b"C1 " if k == 0 else b"   ", text(r["CS"]), b".")
            else:
                line(b"RP ,, ", text(r["CS"]), b".")
        for k, r in enumerate(cr.get(key, [])):
            line(b"CR " if k == 0 else b"   ", text(r["CR"]))
        line(b"TC ", number(row["TC"])[1])
        for tag in ("PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP", "EP", "PG"):
            line(tag.encode() + b" ", text(row[tag]))
        line(b"ER ")
        line()
    out.append(b"\x1a")
    return b"".join(out)


def check(directory):
    """Returns None when the expected file is right, else a description."""
    got = rebuild(directory)
    with open(os.path.join(directory, "expected_isi.txt"), "rb") as f:
        want = f.read()
    if got == want:
        return None
    at = next((k for k in range(min(len(got), len(want))) if got[k] != want[k]),
              min(len(got), len(want)))
    return ("expected_isi.txt differs from the tables at byte %d (tables give %r, file has %r)"
            % (at, got[at:at + 40], want[at:at + 40]))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_db.py DIR")
    problem = check(sys.argv[1])
    if problem:
        sys.exit(problem)
    print("expected_isi.txt agrees with the tables")


if __name__ == "__main__":
    main()
