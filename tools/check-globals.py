#!/usr/bin/env python3
"""Checks that the program's libraries hold no writable global beyond the
ones src/runtime/runtime.h names (what a signal or fault handler must reach,
and the few kept for the process for another reason).

It reads the symbol tables of the built libraries (objdump -t) and takes
every object of the program in a writable data section (.data,
.bss, .data.rel.local; not the read-only .rodata and .data.rel.ro): globals
and function-local statics alike. A constant that is built at start-up
(kName, or a table made on first use) is written once and is allowed.

Usage: tools/check-globals.py [--objdump=PATH] LIBRARY.a...
Prints each global that is not in the list below and exits 1 when there is
one: say in runtime.h why it must be global, and add it here.
"""

import re
import subprocess
import sys

# The last part of each name, as runtime.h lists them.
KNOWN = {
    # the break event, and whether one came in the run
    "gBreakPending", "gBreakRaised",
    # the terminal as found and as held, and the handlers it replaced
    "gSavedTerminal", "gPrevious", "gInstalled",
    # the fault hook and its stack; what the fault handler reports from
    "gHook", "altStack", "gState", "gStack", "gCleanup", "gConsoleBuffer", "gConsolePending",
    "gConsoleFd",
    # the mappings a SIGBUS may fall in
    "gMaps", "gPageSize", "gBreaks",
    # the exit cleanups, and the ending signals' cleanup (gCleanup above)
    "gCleanups",
    # the files held locked, whose locks the exit cleanup takes off
    "gHeld", "gHeldCleanup",
    # the export form's temporary names, their counter, the atexit flags
    "gSlots", "gNameCounter", "gAtExitRegistered", "atExitRegistered",
    # the count mixed into a temporary's random part where the system has no random source
    "gRandomFallbackCount",
    # the platform's stateless file systems and clock
    "fs", "clock",
}

# The compiler's and the standard library's own.
SKIPPED = (".", "_", "std::", "guard variable", "typeinfo", "vtable", "DW.ref", "completed.")

WRITABLE = re.compile(r"^\.(data|bss)(\.rel\.local)?(\..*)?$")


def last_name(symbol):
    """vorlix::(anonymous namespace)::f(int)::name -> name"""
    depth, parts, current = 0, [], ""
    for c in symbol:
        if c in "(<":
            depth += 1
        elif c in ")>":
            depth -= 1
        if depth == 0 and c == ":":
            if current:
                parts.append(current)
            current = ""
        else:
            current += c
    parts.append(current)
    return parts[-1]


def main():
    objdump, libraries = "objdump", sys.argv[1:]
    if libraries and libraries[0].startswith("--objdump="):
        objdump, libraries = libraries[0].split("=", 1)[1], libraries[1:]
    unknown = set()
    for library in libraries:
        out = subprocess.run([objdump, "-t", "-C", library], capture_output=True, text=True,
                             check=True).stdout
        for line in out.splitlines():
            # address, flags, section, size, name
            m = re.match(r"^[0-9a-f]+ .{7} (\S+)\s+[0-9a-f]+\s+(.*)$", line)
            if not m:
                continue
            section, symbol = m.groups()
            symbol = re.sub(r"^\.hidden ", "", symbol)
            symbol = re.sub(r"\[abi:[^]]*\]", "", symbol)
            symbol = re.sub(r" \(\.[0-9]+\)$", "", symbol)  # a part of one, split by the optimiser
            if ".rel.ro" in section or not WRITABLE.match(section):
                continue
            if not symbol or symbol.startswith(SKIPPED):
                continue
            name = last_name(symbol)
            if name in KNOWN or re.match(r"^k[A-Z]", name) or symbol.endswith("table()::t"):
                continue
            unknown.add(f"{library.rsplit('/', 1)[-1]}: {symbol}")
    for u in sorted(unknown):
        print(f"a global that runtime.h does not name: {u}")
    return 1 if unknown else 0


if __name__ == "__main__":
    sys.exit(main())
