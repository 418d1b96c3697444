#!/usr/bin/env python3
"""Benchmark at the terminal: the exact form with its console on a terminal
against the same run with standard output on /dev/null.

    python3 bench/terminal.py [--sizes 10000,100000] [--repeat 3] [--windows]

For every size it converts the database of bench/gen_db (the same databases
as bench/run.py) by turns: once with standard input and output on /dev/null,
once in a tmux pane of 80 x 25, whose terminal receives the console; then
again, --repeat times. The wall time comes from bench/measure, started the
same way in both (in the pane it runs with the pane's terminal as its
standard files); the bytes the terminal received come from tmux's pipe-pane.
Every isi.txt must be byte for byte the expected file.

With --windows it does the same for the Windows build under wine
(build-windows/vorlix.exe, from tools/build-windows.sh): in the pane the
program has wine's console, drawn in the terminal; the other run has its
standard output on /dev/null, which the program sees as a file. Wine's own
start-up is in both times.

It prints a markdown table: the best times, their ratio, the median ratio of
the runs made in turn, and the terminal's bytes as a share of isi.txt.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import run  # noqa: E402  (the database generator and the launcher, shared)

WINE_DIR = "/usr/lib/wine"


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


class Wine:
    """A wine prefix of the benchmark's own, with its server kept running."""

    def __init__(self, scratch):
        self.wine = os.path.join(WINE_DIR, "wine64")
        server = os.path.join(WINE_DIR, "wineserver")
        self.server = server if os.path.exists(server) else server + "64"
        self.env = dict(os.environ, WINEPREFIX=os.path.join(scratch, "wineprefix"),
                        WINEDEBUG="-all", WINEARCH="win64", WINEDLLOVERRIDES="mscoree,mshtml=")
        os.makedirs(self.env["WINEPREFIX"], exist_ok=True)
        subprocess.run([self.server, "-p"], env=self.env, check=True)
        subprocess.run([self.wine, "wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)

    def stop(self):
        subprocess.run([self.server, "-k"], env=self.env, check=False)


def null_run(launcher, argv, directory, env, timeout):
    report = os.path.join(directory, "bench-report.txt")
    with open(os.path.join(directory, "bench-stderr.txt"), "wb") as err:
        subprocess.run([launcher, report, str(timeout)] + argv, cwd=directory, env=env,
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=err)
    return read_report(report)


def read_report(report):
    with open(report) as f:
        words = f.read().split()
    os.remove(report)
    fields = dict(zip(words[0::2], words[1::2]))
    return float(fields["seconds"]), words[-2] == "exit" and words[-1] == "0"


def terminal_run(launcher, argv, directory, env, timeout):
    """The program in a tmux pane of 80 x 25; returns (seconds, ended well,
    bytes the terminal received)."""
    work = tempfile.mkdtemp(prefix="bench-tmux-")
    sock = os.path.join(work, "tmux.sock")
    go, done = os.path.join(work, "go"), os.path.join(work, "done")
    report, raw = os.path.join(work, "report.txt"), os.path.join(work, "terminal.raw")
    exports = "".join("export %s=%s; " % (k, quote(env[k])) for k in sorted(env)
                      if k.startswith("WINE"))
    command = ("cd %s && %sclear; while [ ! -e %s ]; do sleep 0.02; done; %s %s %d %s; "
               "touch %s; exec sleep 3600" % (
                   quote(directory), exports, quote(go), quote(launcher), quote(report), timeout,
                   " ".join(quote(a) for a in argv), quote(done)))
    tmux = ["tmux", "-S", sock, "-f", "/dev/null"]
    clean = dict(os.environ)
    clean.pop("TMUX", None)
    subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "25", "-s", "bench", command],
                   check=True, env=clean)
    try:
        time.sleep(0.3)
        subprocess.run(tmux + ["pipe-pane", "-t", "bench", "cat > " + quote(raw)], check=True)
        time.sleep(0.2)
        open(go, "w").close()
        end = time.time() + timeout + 60
        while not os.path.exists(done) and time.time() < end:
            time.sleep(0.05)
        time.sleep(0.3)  # the last bytes through pipe-pane
        seconds, ok = read_report(report)
        return seconds, ok, os.path.getsize(raw) if os.path.exists(raw) else 0
    finally:
        subprocess.run(tmux + ["kill-server"], check=False, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=lambda s: [int(x) for x in s.split(",")],
                        default=[10000, 100000])
    parser.add_argument("--repeat", type=int, default=3, help="runs of each, by turns (default 3)")
    parser.add_argument("--timeout", type=int, default=1800)
    parser.add_argument("--seed", type=int, default=1977)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--no-build", action="store_true", help="use the build directory as it is")
    parser.add_argument("--vorlix", help="program to measure (default: BUILD_DIR/vorlix)")
    parser.add_argument("--windows", nargs="?", const=os.path.join(ROOT, "build-windows",
                                                                   "vorlix.exe"),
                        help="also vorlix.exe under wine (default build-windows/vorlix.exe)")
    parser.add_argument("--scratch", help="where databases are kept (default: BUILD_DIR/bench-data)")
    args = parser.parse_args()

    build_dir = os.path.abspath(args.build_dir)
    if not args.no_build:
        run.build(build_dir)
    vorlix = os.path.abspath(args.vorlix or os.path.join(build_dir, "vorlix"))
    gen_db = os.path.join(build_dir, "bench", "gen_db")
    launcher = os.path.join(build_dir, "bench", "measure")
    scratch = os.path.abspath(args.scratch or os.path.join(build_dir, "bench-data"))
    os.makedirs(scratch, exist_ok=True)

    programs = [("vorlix", [vorlix], dict(os.environ))]
    wine = None
    if args.windows:
        wine = Wine(scratch)
        programs.append(("vorlix.exe under wine", [wine.wine, os.path.abspath(args.windows)],
                         wine.env))
    rows, failures = [], []
    try:
        for n in args.sizes:
            directory, _, _ = run.database(gen_db, scratch, n, args.seed, False, 10000)
            expected = os.path.join(directory, "expected_isi.txt")
            size = os.path.getsize(expected)
            for name, argv, env in programs:
                nulls, terms, sent = [], [], []
                for turn in range(args.repeat):
                    run.warm(directory)
                    for where in ("null", "terminal"):
                        subprocess.run(["sync"], check=False)
                        if where == "null":
                            seconds, ok = null_run(launcher, argv, directory, env, args.timeout)
                            nulls.append(seconds)
                        else:
                            seconds, ok, count = terminal_run(launcher, argv, directory, env,
                                                              args.timeout)
                            terms.append(seconds)
                            sent.append(count)
                        same = ok and filecmp.cmp(os.path.join(directory, "isi.txt"), expected,
                                                  shallow=False)
                        log("N=%d %s %s turn %d: %.3f s%s" % (n, name, where, turn + 1, seconds,
                                                              "" if same else " WRONG"))
                        if not same:
                            failures.append("%s N=%d %s: isi.txt or exit code wrong" %
                                            (name, n, where))
                ratios = [t / z for z, t in zip(nulls, terms)]
                rows.append("| %s | %s | %.1f | %.3f | %.3f | %.2f | %.2f | %s | %.2f %% |" % (
                    name, format(n, ","), size / 2**20, min(nulls), min(terms),
                    min(terms) / min(nulls), statistics.median(ratios),
                    format(int(statistics.median(sent)), ","),
                    100.0 * statistics.median(sent) / size))
    finally:
        if wine:
            wine.stop()
    print("| program | N | isi.txt MiB | /dev/null s | terminal s | terminal/null | by turns "
          "| bytes to the terminal | of isi.txt |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print(r)
    for f in failures:
        log(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
