#!/usr/bin/env python3
"""The order of the libraries is enforced both ways: by the compiler and by
tools/check-layers.py.

For each case an include from one library into another: with the include
roots of the including library (as the build gives them) a file holding only
that include must not compile when the other library is one it does not use,
and must compile when it is; and tools/check-layers.py, run on a copy of src/
with the same include added to a file of the including library, must name
that line and exit 1 (or stay clean, for an allowed include).

Usage: layer_order_test.py CXX SRC_DIR CHECK_LAYERS WORK_DIR LIBRARY=ROOTS...
where ROOTS are the include directories of LIBRARY joined by ':'.
"""

import os
import shutil
import subprocess
import sys

# (including library, included library, allowed?): each library's first
# header (by name) is the one included, so that the cases outlive renames.
CASES = [
    ("runtime_data", "runtime_console", False),  # sideways
    ("runtime_console", "runtime_data", False),  # sideways
    ("runtime_data", "runtime", False),  # upward
    ("runtime_core", "runtime_data", False),  # upward
    ("platform", "dbf", False),  # upward
    ("runtime_data", "runtime_core", True),  # downward
    ("runtime_console", "platform", True),  # downward
]


def read_folders(src):
    """{library: folder} from src/layers.txt."""
    folders = {}
    with open(os.path.join(src, "layers.txt"), encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if words:
                folders[words[0]] = words[1]
    return folders


def first_header(src, folder):
    return folder + "/" + sorted(n for n in os.listdir(os.path.join(src, folder))
                                 if n.endswith(".h"))[0]


def compiles(cxx, roots, header, work):
    probe = os.path.join(work, "probe.cc")
    with open(probe, "w", encoding="utf-8") as f:
        f.write(f'#include "{header}"\n')
    args = [cxx, "-std=c++20", "-fsyntax-only"] + ["-I" + r for r in roots] + [probe]
    r = subprocess.run(args, capture_output=True, text=True)
    return r.returncode == 0, r.stderr


def check_layers(script, src, folder, header, work):
    """Runs the layer check on a copy of src/ with `header` included at the
    top of the first source file of `folder`; gives its exit code, its output
    and the line it should name."""
    copy = os.path.join(work, "src")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(src, copy)
    name = sorted(n for n in os.listdir(os.path.join(copy, folder)) if n.endswith(".cc"))[0]
    path = os.path.join(copy, folder, name)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'#include "{header}"\n' + text)
    r = subprocess.run([sys.executable, script, copy], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr, f"src/{folder}/{name}:1:"


def main():
    cxx, src, script, work = sys.argv[1:5]
    roots = {}
    for arg in sys.argv[5:]:
        library, _, dirs = arg.partition("=")
        roots[library] = [d for d in dirs.split(":") if d]
    os.makedirs(work, exist_ok=True)
    folders = read_folders(src)
    failures = []
    for library, used, allowed in CASES:
        folder = folders[library]
        header = first_header(src, folders[used])
        what = f"{library} including \"{header}\" of {used}"
        before = len(failures)
        ok, err = compiles(cxx, roots[library], header, work)
        if allowed and not ok:
            failures.append(f"{what}: does not compile, but {library} may use it:\n{err}")
        if not allowed:
            if ok:
                failures.append(f"{what}: compiles with the library's include roots")
            elif header not in err:
                failures.append(f"{what}: fails to compile, but not for the include:\n{err}")
        code, out, line = check_layers(script, src, folder, header, work)
        if allowed and code != 0:
            failures.append(f"{what}: the layer check objects:\n{out}")
        if not allowed and (code != 1 or line not in out or f"({library} -> {used})" not in out):
            failures.append(f"{what}: the layer check exits {code} without naming {line}:\n{out}")
        if len(failures) == before:
            print(f"{what}: {'allowed' if allowed else 'refused'} by the compiler and the layer check")
    shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
