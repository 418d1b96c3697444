#!/usr/bin/env python3
"""Benchmark driver: how vorlix's running time grows with the database.

    python3 bench/run.py [--max N] [--memo] [--timeout S] ...

For N = 10^3, 10^4, 10^5, 10^6 publications (up to --max) it generates a
database with bench/gen_db (kept in the scratch directory for the next run),
runs bench/floor, which only writes the expected isi.txt one write(2) per
line, and vorlix in the database with standard input and output on
/dev/null, by turns (floor, vorlix, floor, ...; --repeat runs each, or
--repeat-long once a run took over 10 s). Both outputs must be byte for
byte the expected file. Wall time and peak resident memory come from
bench/measure. It prints a markdown table: the best times, their ratio, and
the median ratio of the runs made in turn; the ratios come from this one
run on this one machine.

A vorlix run that passes --timeout is killed and shown as "> S"; the larger
sizes are then not run (a slower program gives no new answer there). By
default the driver first configures and builds the build directory (Release,
with -DVORLIX_BENCH=ON).
"""
import argparse
import hashlib
import os
import platform
import statistics
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import check_db  # noqa: E402

TABLES = ("core.dbf", "au.dbf", "cs.dbf", "cr.dbf", "cr.fpt")


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def build(build_dir):
    log("building in", os.path.relpath(build_dir, ROOT))
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DVORLIX_BENCH=ON", "-DVORLIX_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2), "--target",
                    "vorlix", "bench_gen_db", "bench_floor", "bench_measure"], check=True, stdout=subprocess.DEVNULL)


def generator_digest():
    """Changes whenever the generator's source does, so old databases are
    made again."""
    with open(os.path.join(HERE, "gen_db.cc"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def database(gen_db, scratch, n, seed, memo, check_max):
    """Returns (directory, record count, generation seconds or None when
    cached)."""
    name = "db-n%d-s%d%s" % (n, seed, "-memo" if memo else "")
    directory = os.path.join(scratch, name)
    stamp_path = os.path.join(directory, "stamp")
    stamp = "%s n=%d seed=%d memo=%d\n" % (generator_digest(), n, seed, memo)
    if os.path.exists(stamp_path):
        with open(stamp_path) as f:
            lines = f.read().split("\n", 1)
        if lines[0] + "\n" == stamp:
            return directory, records_of(lines[1]), None
    log("generating", name)
    tmp = directory + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(tmp)
    argv = [gen_db, "--publications", str(n), "--seed", str(seed), "--out", tmp]
    if memo:
        argv.append("--memo")
    start = time.perf_counter()
    summary = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    seconds = time.perf_counter() - start
    if n <= check_max:
        problem = check_db.check(tmp)
        if problem:
            sys.exit("gen_db wrote a wrong expected file: " + problem)
    with open(os.path.join(tmp, "stamp"), "w") as f:
        f.write(stamp + summary)
    os.rename(tmp, directory)
    return directory, records_of(summary), seconds


def records_of(summary):
    words = summary.split()
    counts = dict(zip(words[0::2], words[1::2]))
    return sum(int(counts[t]) for t in ("core", "au", "cs", "cr"))


def warm(directory):
    """Reads the input files once, so that every run starts with them in the
    page cache."""
    for name in TABLES + ("expected_isi.txt",):
        path = os.path.join(directory, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                while f.read(1 << 24):
                    pass


def measure(launcher, argv, cwd, timeout):
    """Runs argv once under bench/measure; returns (seconds, peak RSS in KiB,
    exit code or None, timed out)."""
    report = os.path.join(cwd, "bench-report.txt")
    with open(os.path.join(cwd, "bench-stderr.txt"), "wb") as err:
        subprocess.run([launcher, report, str(timeout)] + argv, cwd=cwd, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    with open(report) as f:
        words = f.read().split()
    os.remove(report)
    fields = dict(zip(words[0::2], words[1::2]))
    how, code = words[-2], int(words[-1])
    return (float(fields["seconds"]), int(fields["maxrss_kib"]),
            code if how == "exit" else None, how == "timeout")


def first_difference(path_a, path_b):
    """None when the files are equal, else the offset of the first byte that
    differs (or the length of the shorter file)."""
    offset = 0
    with open(path_a, "rb") as a, open(path_b, "rb") as b:
        while True:
            x, y = a.read(1 << 20), b.read(1 << 20)
            if x != y:
                n = min(len(x), len(y))
                return offset + next((k for k in range(n) if x[k] != y[k]), n)
            if not x:
                return None
            offset += len(x)


class Runs:
    """The runs of one program on one size: best wall time, largest peak RSS,
    and a problem text once a run went wrong."""

    def __init__(self, name, argv, cwd):
        self.name, self.argv, self.cwd = name, argv, cwd
        self.best, self.peak, self.problem, self.count, self.longest = None, 0, None, 0, 0.0
        self.times = []  # every good run, in order

    def wanted(self, repeat, repeat_long):
        if self.problem:
            return False
        limit = repeat_long if self.longest > 10 else repeat
        return self.count < limit

    def run(self, launcher, expected, timeout):
        output = os.path.join(self.cwd, "isi.txt")
        if os.path.exists(output):
            os.remove(output)
        # Nothing left for the system to write out from earlier work.
        os.sync()
        seconds, rss, code, timed_out = measure(launcher, self.argv, self.cwd, timeout)
        log("  %s: %.3f s, %d KiB%s" % (self.name, seconds, rss, ", timed out" if timed_out else ""))
        self.count += 1
        self.longest = max(self.longest, seconds)
        self.peak = max(self.peak, rss)
        if timed_out:
            self.problem = "timeout"
            return
        if code != 0:
            self.problem = "%s (see %s)" % (
                "killed by a signal" if code is None else "exit code %d" % code,
                os.path.relpath(os.path.join(self.cwd, "bench-stderr.txt"), ROOT))
            return
        if not os.path.exists(output):
            self.problem = "no isi.txt"
            return
        at = first_difference(output, expected)
        if at is not None:
            self.problem = "isi.txt differs from the expected file at byte %d" % at
            return
        os.remove(output)
        self.times.append(seconds)
        self.best = seconds if self.best is None else min(self.best, seconds)


def run_both(launcher, runs, expected, timeout, repeat, repeat_long):
    """Runs the programs by turns, floor then vorlix, so that both meet the
    machine in the same state: up to `repeat` runs each, or `repeat_long`
    once a run took over 10 s."""
    while True:
        due = [r for r in runs if r.wanted(repeat, repeat_long)]
        if not due:
            return
        for r in due:
            r.run(launcher, expected, timeout)


def git_version():
    try:
        return subprocess.run(["git", "-C", ROOT, "describe", "--always", "--dirty"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--max", type=int, default=1000000,
                        help="largest number of publications (default 10^6)")
    parser.add_argument("--sizes", type=lambda s: [int(x) for x in s.split(",")],
                        help="comma-separated sizes instead of the powers of ten")
    parser.add_argument("--memo", action="store_true",
                        help="cited references as memo texts (Visual FoxPro table, FPT file)")
    parser.add_argument("--timeout", type=float, default=1800,
                        help="seconds before a vorlix run is killed (default 1800)")
    parser.add_argument("--repeat", type=int, default=3,
                        help="runs per program and size, taken by turns; the best time "
                             "counts (default 3)")
    parser.add_argument("--repeat-long", type=int, default=1,
                        help="runs per program once one took over 10 s (default 1)")
    parser.add_argument("--seed", type=int, default=1977)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--no-build", action="store_true", help="use the build directory as it is")
    parser.add_argument("--vorlix", help="program to measure (default: BUILD_DIR/vorlix)")
    parser.add_argument("--label", help="what the table calls the program measured "
                                        "(default: git describe of this tree)")
    parser.add_argument("--scratch", help="where databases are kept (default: BUILD_DIR/bench-data)")
    parser.add_argument("--check-max", type=int, default=10000,
                        help="re-derive the expected file from the tables up to this size")
    args = parser.parse_args()

    build_dir = os.path.abspath(args.build_dir)
    label = args.label or git_version() + (" (build directory as it was)" if args.no_build else "")
    if not args.no_build:
        build(build_dir)
    vorlix = os.path.abspath(args.vorlix or os.path.join(build_dir, "vorlix"))
    gen_db = os.path.join(build_dir, "bench", "gen_db")
    floor = os.path.join(build_dir, "bench", "floor")
    launcher = os.path.join(build_dir, "bench", "measure")
    scratch = os.path.abspath(args.scratch or os.path.join(build_dir, "bench-data"))
    sizes = args.sizes or [n for n in (1000, 10000, 100000, 1000000) if n <= args.max]

    rows = []
    failures = []
    previous = None  # (n, vorlix seconds) of the size before
    vorlix_gave_up = None
    for n in sizes:
        directory, records, gen_seconds = database(gen_db, scratch, n, args.seed, args.memo,
                                                   args.check_max)
        expected = os.path.join(directory, "expected_isi.txt")
        out_mib = os.path.getsize(expected) / 2**20
        log("N=%d: %d records, isi.txt %.1f MiB%s" % (
            n, records, out_mib, "" if gen_seconds is None else ", generated in %.1f s" % gen_seconds))
        warm(directory)

        floor_dir = os.path.join(directory, "floor")
        os.makedirs(floor_dir, exist_ok=True)
        floor_runs = Runs("floor", [floor, expected], floor_dir)
        vorlix_runs = Runs("vorlix", [vorlix], directory)
        if vorlix_gave_up is not None:
            vorlix_runs.problem = "skipped"
        run_both(launcher, [floor_runs, vorlix_runs], expected, args.timeout, args.repeat,
                 args.repeat_long)
        floor_s, problem = floor_runs.best, floor_runs.problem
        if problem:
            failures.append("N=%d floor: %s" % (n, problem))
        v_s, v_rss, v_problem = vorlix_runs.best, vorlix_runs.peak, vorlix_runs.problem
        if v_problem == "timeout":
            v_s = None
            vorlix_gave_up = n
        elif v_problem and v_problem != "skipped":
            v_s = None
            failures.append("N=%d vorlix: %s" % (n, v_problem))

        if v_s is not None:
            v_text = "%.3f" % v_s
            rss_text = "%.1f" % (v_rss / 1024)
            ratio = "%.2f" % (v_s / floor_s) if floor_s else "-"
            # The runs made in turn, floor then vorlix, as pairs: the median
            # of their ratios is less at the mercy of one lucky run.
            pairs = sorted(v / f for f, v in zip(floor_runs.times, vorlix_runs.times) if f)
            paired = "%.2f" % statistics.median(pairs) if pairs else "-"
            growth = ("%.1f" % (v_s / previous[1]) if previous and previous[1] else "-")
            previous = (n, v_s)
        elif v_problem in ("timeout", "skipped"):
            v_text = "> %d" % args.timeout
            if v_problem == "skipped":
                v_text += " (not run)"
            rss_text = "%.1f" % (v_rss / 1024) if v_rss else "-"
            ratio = "> %.0f" % (args.timeout / floor_s) if floor_s else "-"
            growth = ("> %.0f" % (args.timeout / previous[1])
                      if previous and v_problem == "timeout" else "-")
            previous = None
        else:
            v_text, rss_text, ratio, growth = "wrong: " + v_problem, "-", "-", "-"
            previous = None
        if v_s is None:
            paired = "-"
        rows.append("| %s | %s | %.1f | %s | %s | %s | %s | %s | %s |" % (
            format(n, ","), format(records, ","), out_mib, v_text, rss_text,
            "%.3f" % floor_s if floor_s is not None else "-", ratio, paired, growth))

    print("vorlix %s, %s database, seed %d, %s, %s, timeout %d s, best of up to %d runs "
          "(%d over 10 s), floor and vorlix by turns" % (
              label, "memo" if args.memo else "plain", args.seed, cpu_name(),
              platform.system() + " " + platform.release(), args.timeout, args.repeat,
              args.repeat_long))
    print()
    print("| N | records in all | isi.txt MiB | vorlix s | peak RSS MiB | floor s | vorlix/floor "
          "| by turns | growth vs previous N |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in rows:
        print(row)
    for f in failures:
        print("FAILED:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
