#!/usr/bin/python3
"""Writes tables with memo files by Debian's python3-dbf, a second writer
beside the tests' own.

  memo_tables.py fixtures DIR
      Small tables for the memo tests: one per writer style, each with the
      fields NR C(4) and AB M and the records
        1  "hello memo"
        2  ""  (python3-dbf still writes a block for it)
        3  600 letters, so the DBT text crosses a 512-byte piece
        4  "café" in code page 437 (byte 0x82)
      db3.dbf + db3.dbt  dBase III style, 10-byte ASCII references
      clp.dbf + clp.dbt  python3-dbf's "clp" style, the same layout
      fp.dbf  + fp.fpt   FoxPro style, 10-byte ASCII references into an FPT
      vfp.dbf + vfp.fpt  Visual FoxPro style, 4-byte binary references; the
                         writer leaves the table's memo flag clear
      vfpm.dbf + vfpm.fpt  the same with the memo flag set, as other writers do

  memo_tables.py sample SRC DST KIND
      Copies the sample database (core, au, cs, cr in SRC) into DST with its
      long text fields (core TI, au AU, cs CS, cr CR) as memo fields, every
      table of the KIND (db3, clp, fp or vfp; vfp tables get the memo flag
      set).
      The conversion trims every text, so the memo tables convert to the same
      isi.txt as the plain ones.

Needs /usr/bin/python3 with the python3-dbf package.
"""

import os
import sys

import dbf

CODEPAGE = 'cp437'
MEMO_FIELDS = {'core': {'ti'}, 'cs': {'cs'}, 'cr': {'cr'}, 'au': {'au'}}


def set_memo_flag(path):
    """Sets bit 1 of the table flags (byte 28), which the extended layout
    needs to declare its FPT memo file."""
    with open(path, 'r+b') as f:
        f.seek(28)
        flags = f.read(1)[0]
        f.seek(28)
        f.write(bytes([flags | 2]))


def write_fixtures(directory):
    rows = [('1', 'hello memo'), ('2', ''), ('3', 'x' * 600), ('4', 'caf\u00e9')]
    for name, kind in [('db3', 'db3'), ('clp', 'clp'), ('fp', 'fp'), ('vfp', 'vfp'),
                       ('vfpm', 'vfp')]:
        path = os.path.join(directory, name + '.dbf')
        table = dbf.Table(path, 'nr C(4); ab M', dbf_type=kind, codepage=CODEPAGE)
        table.open(dbf.READ_WRITE)
        for row in rows:
            table.append(row)
        table.close()
        if name == 'vfpm':
            set_memo_flag(path)


def field_declaration(table, name, memo):
    info = table.field_info(name)
    kind = chr(info.field_type) if isinstance(info.field_type, int) else str(info.field_type)
    if memo or kind == 'M':
        return '%s M' % name
    if kind == 'N':
        return '%s N(%d,%d)' % (name, info.length, info.decimal)
    return '%s %s(%d)' % (name, kind, info.length)


def write_sample(src, dst, kind):
    os.makedirs(dst, exist_ok=True)
    for name, memos in MEMO_FIELDS.items():
        source = dbf.Table(os.path.join(src, name + '.dbf'), codepage=CODEPAGE)
        source.open(dbf.READ_ONLY)
        names = source.field_names
        declarations = '; '.join(field_declaration(source, n, n in memos) for n in names)
        path = os.path.join(dst, name + '.dbf')
        # A table without memo fields stays a plain table (python3-dbf cannot
        # write a FoxPro-style table without one).
        table_kind = kind if memos else 'db3'
        target = dbf.Table(path, declarations, dbf_type=table_kind, codepage=CODEPAGE)
        target.open(dbf.READ_WRITE)
        for record in source:
            values = []
            for n in names:
                v = record[n]
                if n in memos:
                    v = v.rstrip(' ')
                values.append(v)
            target.append(tuple(values))
        target.close()
        source.close()
        if table_kind == 'vfp':
            set_memo_flag(path)


def main(argv):
    if len(argv) == 3 and argv[1] == 'fixtures':
        write_fixtures(argv[2])
    elif len(argv) == 5 and argv[1] == 'sample' and argv[4] in ('db3', 'clp', 'fp', 'vfp'):
        write_sample(argv[2], argv[3], argv[4])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
