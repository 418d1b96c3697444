#!/usr/bin/env python3
"""Checks the include graph of src/ against the libraries of the program.

The libraries, the folders that hold them and the libraries each one uses are
listed in src/layers.txt, read from the bottom. A file belongs to the library
whose folder is the longest that holds it; main.cc, which wires everything
together, uses them all. A file may include headers of its own library and of
the libraries it uses, directly or through others, always by their path from
src/ ("dbf/dbf_table.h"); an include of any other library (one above it, or
one beside it such as runtime/data from runtime/console), of a name outside the
libraries or through "../" is an error. System headers (any header that is not
part of the C++ standard library, such as <unistd.h> or <sys/mman.h>) belong in
platform/ alone.

The build enforces the same order (each library sees only the headers of the
libraries it uses); this check also names the offending line and covers
system headers, which the compiler cannot tell apart.

Usage: tools/check-layers.py [SRC_DIR]   (default: src/ beside tools/)
Prints every violation and the include graph between libraries; exits 1 when
there is a violation.
"""

import os
import re
import sys

TOP = "main.cc"  # wires every library together


def read_layers(src):
    """[(library, folder, uses)] from src/layers.txt, bottom first."""
    layers = []
    with open(os.path.join(src, "layers.txt"), encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if words:
                layers.append((words[0], words[1], words[2:]))
    return layers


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


def library_of(rel, layers):
    """The library of a path relative to src/, or None."""
    if rel == TOP:
        return TOP
    best = None
    for name, folder, _ in layers:
        if rel.startswith(folder + "/") and (best is None or len(folder) > len(best[1])):
            best = (name, folder)
    return best[0] if best else None


def reachable(layers):
    """For each library, the libraries it may include: itself and all it uses."""
    uses = {name: set(u) for name, _, u in layers}
    uses[TOP] = {name for name, _, _ in layers}
    result = {}
    for name in uses:
        seen, todo = {name}, list(uses[name])
        while todo:
            n = todo.pop()
            if n not in seen:
                seen.add(n)
                todo.extend(uses.get(n, ()))
        result[name] = seen
    return result


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    src = os.path.normpath(src)
    layers = read_layers(src)
    allowed = reachable(layers)
    order = [name for name, _, _ in layers] + [TOP]
    errors = []
    edges = {}
    for root, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".cc")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            own = library_of(rel, layers)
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
                    theirs = library_of(target, layers) if target != TOP else None
                    if ".." in target.split("/") or theirs is None:
                        errors.append(f"{where}: \"{target}\" is not a path into a library folder")
                        continue
                    edge = (own, theirs)
                    edges[edge] = edges.get(edge, 0) + 1
                    if theirs not in allowed[own] and rel not in UPWARD_ALLOWED:
                        errors.append(f"{where}: \"{target}\" includes a library that "
                                      f"{own} does not use ({own} -> {theirs})")
    print("Includes between libraries (from -> to: count):")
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
