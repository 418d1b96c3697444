#!/usr/bin/env python3
"""Checks the include graph of src/ against the layers of the program.

The folders of src/ are layers, read from the bottom:

    base/ -> platform/ -> dbf/ -> runtime/ -> conversion/ -> main.cc

A file may include headers of its own folder and of the folders below it,
always by their path from src/ ("dbf/dbf_table.h"); an include of a higher
folder, of a name outside the layers or through "../" is an error. System
headers (any header that is not part of the C++ standard library, such as
<unistd.h> or <sys/mman.h>) belong in platform/ alone.

The build enforces the same order (each layer is a library that sees only
the folders below it); this check also names the offending line and covers
system headers, which the compiler cannot tell apart.

Usage: tools/check-layers.py [SRC_DIR]   (default: src/ beside tools/)
Prints every violation and the include graph between folders; exits 1 when
there is a violation.
"""

import os
import re
import sys

LAYERS = ["base", "platform", "dbf", "runtime", "conversion"]
TOP = "main.cc"  # wires every layer together

# Files that still make system calls themselves, until their platform code
# moves behind the interfaces of platform/ (none at the moment).
SYSTEM_HEADERS_ALLOWED = {
}

# Files allowed an include of a higher layer (none at the moment).
UPWARD_ALLOWED = {
}

# The headers of the C++ standard library (C++20), including the C library
# in its <cxxx> form.
STANDARD = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
chrono cinttypes climits clocale cmath codecvt compare complex concepts condition_variable
coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar
cwctype deque exception execution filesystem format forward_list fstream functional future
initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map
memory memory_resource mutex new numbers numeric optional ostream queue random ranges ratio
regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
version
""".split())

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(rel):
    """The layer index of a path relative to src/, or None."""
    if rel == TOP:
        return len(LAYERS)
    head = rel.split("/", 1)[0]
    return LAYERS.index(head) if head in LAYERS and "/" in rel else None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    src = os.path.normpath(src)
    errors = []
    edges = {}
    for root, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".cc")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            own = layer_of(rel)
            if own is None:
                errors.append(f"src/{rel}: not in a layer folder")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    where = f"src/{rel}:{number}"
                    kind, target = m.groups()
                    if kind == "<":
                        if target not in STANDARD and rel not in SYSTEM_HEADERS_ALLOWED and \
                                not rel.startswith("platform/"):
                            errors.append(f"{where}: system header <{target}> outside platform/")
                        continue
                    theirs = layer_of(target) if target != TOP else None
                    if ".." in target.split("/") or theirs is None:
                        errors.append(f"{where}: \"{target}\" is not a path into a layer folder")
                        continue
                    edge = (LAYERS[own] if own < len(LAYERS) else TOP, LAYERS[theirs])
                    edges[edge] = edges.get(edge, 0) + 1
                    if theirs > own and rel not in UPWARD_ALLOWED:
                        errors.append(f"{where}: \"{target}\" includes a higher layer "
                                      f"({edge[0]} -> {edge[1]})")
    print("Includes between folders (from -> to: count):")
    order = LAYERS + [TOP]
    for (a, b), n in sorted(edges.items(), key=lambda e: (order.index(e[0][0]),
                                                         order.index(e[0][1]))):
        if a != b:
            print(f"  {a} -> {b}: {n}")
    print("Files allowed system headers outside platform/ for now: " +
          ", ".join(sorted(SYSTEM_HEADERS_ALLOWED)))
    for e in errors:
        print(e)
    print(f"{len(errors)} violation(s)")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
