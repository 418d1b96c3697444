#!/usr/bin/python3
"""Copies a database with a tenth of the records of one detail table moved to
its end, as years of editing leave a table: what the check must find.

    /usr/bin/python3 bench/move_records.py SOURCE TARGET [--table au] [--part 10]

TARGET receives the table with the records moved and links to the other
tables of SOURCE. The records moved are spread evenly over the table and are
chosen so that each is left out by a conversion: its key is a publication's,
another record of its key stays in place (so the key's first run stays where
it was), and the first record moved does not continue the run of the last
record that stays. They keep their order and their deletion flags.

Prints how many records were moved and the first ten of them as the check's
report lists the records left out (record, written run, key), worked out here
from the bytes alone, so that the check's report can be compared with it.
"""

import argparse
import os
import struct
import sys


def read_table(path):
    """(header bytes, record length, records as bytes, fields by name)."""
    with open(path, "rb") as f:
        data = f.read()
    count, header_length, record_length = struct.unpack_from("<IHH", data, 4)
    fields, offset, at = {}, 1, 32
    while at + 32 <= header_length and data[at] != 0x0D:
        name = data[at:at + 11].split(b"\0")[0].strip().upper().decode("ascii")
        length = data[at + 16]
        if data[at + 11:at + 12] == b"C":
            length += 256 * data[at + 17]
        fields[name] = (offset, length)
        offset += length
        at += 32
    records = [data[header_length + i * record_length:header_length + (i + 1) * record_length]
               for i in range(count)]
    return data[:header_length], record_length, records, fields


def keys_of(records, fields):
    offset, length = fields["NR"]
    return [r[offset:offset + length].rstrip(b" ") for r in records]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source")
    parser.add_argument("target")
    parser.add_argument("--table", default="au", choices=["au", "cs", "cr"])
    parser.add_argument("--part", type=int, default=10, help="move one record in PART")
    args = parser.parse_args()

    _, _, core, core_fields = read_table(os.path.join(args.source, "core.dbf"))
    publications = set(keys_of(core, core_fields))
    header, _, records, fields = read_table(os.path.join(args.source, args.table + ".dbf"))
    keys = keys_of(records, fields)

    in_place = {}
    for k in keys:
        in_place[k] = in_place.get(k, 0) + 1
    eligible = [i for i, k in enumerate(keys) if k in publications and in_place[k] > 1]
    wanted = len(records) // args.part
    if len(eligible) < wanted:
        sys.exit("only %d records can be moved, %d wanted" % (len(eligible), wanted))
    moved = set()
    # Evenly spread over the eligible records, keeping a record of each key.
    step = len(eligible) / wanted
    position = 0.0
    while len(moved) < wanted and int(position) < len(eligible):
        i = eligible[int(position)]
        if in_place[keys[i]] > 1:
            moved.add(i)
            in_place[keys[i]] -= 1
        position += step
    for i in eligible:
        if len(moved) >= wanted:
            break
        if i not in moved and in_place[keys[i]] > 1:
            moved.add(i)
            in_place[keys[i]] -= 1
    order = [i for i in range(len(records)) if i not in moved] + sorted(moved)
    stay = len(records) - len(moved)
    if moved and keys[order[stay - 1]] == keys[order[stay]]:
        sys.exit("the first record moved would continue the run before it")

    os.makedirs(args.target, exist_ok=True)
    with open(os.path.join(args.target, args.table + ".dbf"), "wb") as f:
        f.write(header)
        for i in order:
            f.write(records[i])
        f.write(b"\x1a")
    for name in os.listdir(args.source):
        if name.startswith(args.table + ".") or not name.lower().endswith((".dbf", ".dbt", ".fpt")):
            continue
        link = os.path.join(args.target, name)
        if not os.path.lexists(link):
            os.symlink(os.path.abspath(os.path.join(args.source, name)), link)

    # Where each key's records that stay now stand: its written run.
    runs = {}
    for new, i in enumerate(order[:stay], start=1):
        first, _ = runs.get(keys[i], (new, new))
        runs[keys[i]] = (first, new)
    print("%s: %d of %d records moved to the end (records %d-%d)"
          % (args.table, len(moved), len(records), stay + 1, len(records)))
    rows = []
    for new in range(stay + 1, min(stay + 10, len(records)) + 1):
        k = keys[order[new - 1]]
        first, last = runs[k]
        rows.append((str(new), str(first) if first == last else "%d-%d" % (first, last),
                     '"' + k.decode("latin-1") + '"'))
    widths = [max(len(r[c]) for r in rows + [("Record", "Written run", "Key")])
              for c in range(3)]
    print("  " + "Record".rjust(widths[0]) + "  " + "Written run".ljust(widths[1]) + "  Key")
    for r in rows:
        print("  " + r[0].rjust(widths[0]) + "  " + r[1].ljust(widths[1]) + "  " + r[2])


if __name__ == "__main__":
    main()
