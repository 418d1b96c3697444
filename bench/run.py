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

With --export it measures the export form as well, by turns with the
others: bench/copy_floor, which reads every table and memo file once and
writes the expected export (gen_db's expected_wos.txt) in 1 MiB writes, and
`vorlix --format=wos`, whose isi.txt must be byte for byte that file. When
the program does not write the export form (it refuses --format=wos or
ignores it, as a first run on examples/sample shows), its column says so
and the copy floor is measured alone. The table then compares the export
form with the copy floor and with the exact form.
"""
import argparse
import hashlib
import os
import platform
import statistics
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "export"))
import check_db  # noqa: E402
import expected_export  # noqa: E402

TABLES = ("core.dbf", "au.dbf", "cs.dbf", "cr.dbf", "cr.fpt")


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def build(build_dir):
    log("building in", os.path.relpath(build_dir, ROOT))
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DVORLIX_BENCH=ON", "-DVORLIX_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2), "--target",
                    "vorlix", "bench_gen_db", "bench_floor", "bench_measure", "bench_copy_floor"],
                   check=True, stdout=subprocess.DEVNULL)


def generator_digest():
    """Changes whenever the generator's source does, so old databases are
    made again."""
    with open(os.path.join(HERE, "gen_db.cc"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def database(gen_db, scratch, n, seed, memo, check_max, in_order=False):
    """Returns (directory, record count, generation seconds or None when
    cached)."""
    name = "db-n%d-s%d%s%s" % (n, seed, "-memo" if memo else "", "-inorder" if in_order else "")
    directory = os.path.join(scratch, name)
    stamp_path = os.path.join(directory, "stamp")
    stamp = "%s n=%d seed=%d memo=%d in_order=%d\n" % (generator_digest(), n, seed, memo,
                                                        in_order)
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
    if in_order:
        argv.append("--details-in-order")
    start = time.perf_counter()
    summary = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    seconds = time.perf_counter() - start
    if n <= check_max:
        problem = check_db.check(tmp)
        if problem:
            sys.exit("gen_db wrote a wrong expected file: " + problem)
        with open(os.path.join(tmp, "expected_wos.txt"), "rb") as f:
            if f.read() != expected_export.expected_export(tmp):
                sys.exit("gen_db wrote a wrong expected_wos.txt: the tables give another export")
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
    for name in TABLES + ("expected_isi.txt", "expected_wos.txt"):
        path = os.path.join(directory, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                while f.read(1 << 24):
                    pass


PRIME_BYTES = 0  # --prime


def available_memory():
    """MemAvailable in bytes (0 where /proc/meminfo does not say)."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def prime_memory(size):
    """Writes a byte into every page of `size` bytes of fresh memory and gives
    it back. On a virtual machine whose host takes back the memory a guest
    leaves free (free page reporting, a balloon), the first write into such a
    page waits for the host: a run that met it could take ten times as long
    in the kernel (dd of a 1 GB export 3.7 s instead of 0.27 s, the same run
    after this 0.27 s). Touched just before a run, the free pages are the
    guest's own again, for the floors and for vorlix alike."""
    if size <= 0:
        return
    block = bytearray(size)
    block[::4096] = b"\x01" * len(range(0, size, 4096))
    del block


def measure(launcher, argv, cwd, timeout):
    """Runs argv once under bench/measure; returns (seconds, peak RSS in KiB,
    peak private memory in KiB, exit code or None, timed out)."""
    report = os.path.join(cwd, "bench-report.txt")
    with open(os.path.join(cwd, "bench-stderr.txt"), "wb") as err:
        subprocess.run([launcher, report, str(timeout)] + argv, cwd=cwd, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    with open(report) as f:
        words = f.read().split()
    os.remove(report)
    fields = dict(zip(words[0::2], words[1::2]))
    how, code = words[-2], int(words[-1])
    return (float(fields["seconds"]), int(fields["maxrss_kib"]), int(fields["maxanon_kib"]),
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

    def __init__(self, name, argv, cwd, expected, replace=False):
        # expected None: the program writes no file (a read floor); replace:
        # every run finds the output of the run before it (the first a copy
        # of the expected file) and replaces it
        self.name, self.argv, self.cwd, self.expected = name, argv, cwd, expected
        self.replace = replace
        self.best, self.peak, self.problem, self.count, self.longest = None, 0, None, 0, 0.0
        self.private = 0
        self.times = []  # every good run, in order

    def wanted(self, repeat, repeat_long):
        if self.problem:
            return False
        limit = repeat_long if self.longest > 10 else repeat
        return self.count < limit

    def run(self, launcher, timeout):
        expected = self.expected
        output = os.path.join(self.cwd, "isi.txt")
        if self.replace:
            if not os.path.exists(output):
                shutil.copyfile(expected, output)
        elif os.path.exists(output):
            os.remove(output)
        # Nothing left for the system to write out from earlier work.
        os.sync()
        prime_memory(PRIME_BYTES)
        seconds, rss, private, code, timed_out = measure(launcher, self.argv, self.cwd, timeout)
        log("  %s: %.3f s, %d KiB, %d KiB private%s" % (
            self.name, seconds, rss, private, ", timed out" if timed_out else ""))
        self.count += 1
        self.longest = max(self.longest, seconds)
        self.peak = max(self.peak, rss)
        self.private = max(self.private, private)
        if timed_out:
            self.problem = "timeout"
            return
        if code != 0:
            self.problem = "%s (see %s)" % (
                "killed by a signal" if code is None else "exit code %d" % code,
                os.path.relpath(os.path.join(self.cwd, "bench-stderr.txt"), ROOT))
            return
        if expected is None:
            self.times.append(seconds)
            self.best = seconds if self.best is None else min(self.best, seconds)
            return
        if not os.path.exists(output):
            self.problem = "no isi.txt"
            return
        at = first_difference(output, expected)
        if at is not None:
            self.problem = "isi.txt differs from the expected file at byte %d" % at
            return
        if not self.replace:
            os.remove(output)
        self.times.append(seconds)
        self.best = seconds if self.best is None else min(self.best, seconds)


def run_both(launcher, runs, timeout, repeat, repeat_long):
    """Runs the programs by turns, floor then vorlix (then the export form's
    copy floor and vorlix --format=wos), so that all meet the machine in the
    same state: up to `repeat` runs each, or `repeat_long` once a run took
    over 10 s."""
    while True:
        due = [r for r in runs if r.wanted(repeat, repeat_long)]
        if not due:
            return
        for r in due:
            r.run(launcher, timeout)


def writes_export_form(vorlix):
    """Whether the program writes the export form: converts a copy of
    examples/sample with --format=wos and compares isi.txt with the sample's
    expected_wos.txt. None when it does; otherwise what it did."""
    sample = os.path.join(ROOT, "examples", "sample")
    with tempfile.TemporaryDirectory() as tmp:
        for name in os.listdir(sample):
            if not name.startswith("expected"):
                shutil.copy(os.path.join(sample, name), tmp)
        with open(os.devnull, "rb") as null:
            code = subprocess.run([vorlix, "--format=wos"], cwd=tmp, stdin=null,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        output = os.path.join(tmp, "isi.txt")
        got = open(output, "rb").read() if os.path.exists(output) else None
    with open(os.path.join(sample, "expected_wos.txt"), "rb") as f:
        if got == f.read():
            return None
    with open(os.path.join(sample, "expected_isi.txt"), "rb") as f:
        if got == f.read():
            return "ignores --format=wos"
    if got is None:
        return "refuses --format=wos (exit code %d)" % code
    return "writes a wrong export of examples/sample"


def median(values):
    return statistics.median(values) if values else None


def seconds_text(value):
    return "%.3f" % value if value is not None else "-"


def cpu_settings(words, allowed):
    """[(label, [cpu, ...])] for --cpus: a number k is the first k of the
    processors the driver may use, "all" all of them."""
    settings = []
    for word in words.split(","):
        word = word.strip()
        if word == "all":
            settings.append(("all (%d)" % len(allowed), allowed))
        else:
            k = int(word)
            if not 1 <= k <= len(allowed):
                sys.exit("--cpus %s: the driver may use %d processors" % (word, len(allowed)))
            settings.append((str(k), allowed[:k]))
    return settings


def tool(name):
    """The full path of a system program (bench/measure runs a path)."""
    path = shutil.which(name)
    if not path:
        sys.exit("bench/run.py --cpus needs %s" % name)
    return path


def pinned(cpus, argv):
    return [tool("taskset"), "-c", ",".join(str(c) for c in cpus)] + argv


def run_cpus(args, vorlix, gen_db, floor, launcher, scratch, sizes, label):
    """--cpus: the export form at each number of processors, every program
    pinned with taskset, beside its floors measured by turns with it: a read
    of every table (cat of the tables and memo file to /dev/null) and dd of
    the expected export to a new file; the exact form and its floor once per
    size, with the last setting's processors. Prints medians and the median
    of the ratios of runs made in one turn."""
    allowed = sorted(os.sched_getaffinity(0))
    if args.cpu_list:
        allowed = [int(c) for c in args.cpu_list.split(",")]
    settings = cpu_settings(args.cpus, allowed)
    export_rows, exact_rows, failures = [], [], []
    for n in sizes:
        directory, records, gen_seconds = database(gen_db, scratch, n, args.seed, args.memo,
                                                   args.check_max, args.details_in_order)
        expected = os.path.join(directory, "expected_isi.txt")
        expected_wos = os.path.join(directory, "expected_wos.txt")
        log("N=%d: %d records%s" % (
            n, records, "" if gen_seconds is None else ", generated in %.1f s" % gen_seconds))
        warm(directory)
        tables = [os.path.join(directory, t) for t in TABLES
                  if os.path.exists(os.path.join(directory, t))]
        floors_dir = os.path.join(directory, "floors")
        os.makedirs(floors_dir, exist_ok=True)
        for index, (cpu_label, cpus) in enumerate(settings):
            log("N=%d, %s processors: %s" % (n, cpu_label, ",".join(str(c) for c in cpus)))
            read = Runs("read", pinned(cpus, [tool("cat")] + tables), floors_dir, None)
            # 512 KiB blocks: the fastest and steadiest here (README.md).
            dd = Runs("dd", pinned(cpus, [tool("dd"), "if=" + expected_wos, "of=isi.txt",
                                          "bs=512K"]), floors_dir, expected_wos)
            wos = Runs("vorlix --format=wos", pinned(cpus, [vorlix, "--format=wos"]), directory,
                       expected_wos, replace=args.replace)
            runs = [read, dd, wos]
            exact = index == len(settings) - 1 and not args.no_exact
            if exact:
                floor_dir = os.path.join(directory, "floor")
                os.makedirs(floor_dir, exist_ok=True)
                floor_runs = Runs("floor", pinned(cpus, [floor, expected]), floor_dir, expected)
                exact_runs = Runs("vorlix", pinned(cpus, [vorlix]), directory, expected)
                runs += [floor_runs, exact_runs]
            run_both(launcher, runs, args.timeout, args.repeat, args.repeat_long)
            for r in runs:
                if r.problem:
                    failures.append("N=%d, %s processors, %s: %s" % (n, cpu_label, r.name,
                                                                     r.problem))
            turns = list(zip(read.times, dd.times, wos.times))
            floor_s = median([a + b for a, b, _ in turns])
            by_turns = median([c / (a + b) for a, b, c in turns if a + b > 0])
            # The floors at their best in the run: dd now and then takes several
            # times its usual system time (README.md), which is no floor.
            best_floor = (min(read.times) + min(dd.times)) if read.times and dd.times else None
            export_rows.append(
                "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %.1f | %.1f |" % (
                    format(n, ","), cpu_label, seconds_text(median(wos.times)),
                    seconds_text(min(wos.times) if wos.times else None),
                    seconds_text(median(read.times)), seconds_text(median(dd.times)),
                    seconds_text(floor_s), "%.2f" % by_turns if by_turns else "-",
                    ratio(median(wos.times), best_floor),
                    wos.peak / 1024, wos.private / 1024))
            if exact:
                pairs = [v / f for f, v in zip(floor_runs.times, exact_runs.times) if f]
                exact_rows.append("| %s | %s | %s | %s | %s | %.1f | %.1f |" % (
                    format(n, ","), cpu_label, seconds_text(median(exact_runs.times)),
                    seconds_text(median(floor_runs.times)),
                    "%.2f" % median(pairs) if pairs else "-",
                    exact_runs.peak / 1024, exact_runs.private / 1024))

    print("vorlix %s, %s database%s, seed %d, %s, %s, medians of %d runs (%d over 10 s), "
          "pinned with taskset, by turns" % (
              label, "memo" if args.memo else "plain",
              " (detail tables in core's order)" if args.details_in_order else "", args.seed,
              cpu_name(),
              platform.system() + " " + platform.release(), args.repeat, args.repeat_long))
    print()
    print("Export form (`--format=wos`)%s; floor = read + dd of the same turn; best floor = "
          "the fastest read + the fastest dd of the run:" % (
              ", replacing an existing export" if args.replace else ""))
    print()
    print("| N | CPUs | export s | best s | read s | dd s | floor s | export/floor "
          "by turns | export/best floor | peak RSS MiB | peak private MiB |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in export_rows:
        print(row)
    if exact_rows:
        print()
        print("Exact form, beside its floor (one write per line):")
        print()
        print("| N | CPUs | exact s | floor s | exact/floor by turns | peak RSS MiB "
              "| peak private MiB |")
        print("|---:|---|---:|---:|---:|---:|---:|")
        for row in exact_rows:
            print(row)
    for f in failures:
        print("FAILED:", f)
    sys.exit(1 if failures else 0)


def ratio(a, b):
    return "%.2f" % (a / b) if a is not None and b else "-"


def paired_median(first, second):
    """The median of second/first over the runs made in turn."""
    pairs = sorted(v / f for f, v in zip(first.times, second.times) if f)
    return "%.2f" % statistics.median(pairs) if pairs else "-"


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
                        help="re-derive the expected files from the tables up to this size")
    parser.add_argument("--export", action="store_true",
                        help="also measure the export form (--format=wos) and its copy floor")
    parser.add_argument("--cpus",
                        help="comma-separated numbers of processors (and \"all\"), e.g. "
                             "1,2,all: the export form pinned to each with taskset, beside its "
                             "floors of the same run (a read of every table, dd of the export)")
    parser.add_argument("--cpu-list",
                        help="the processors --cpus takes from, in order (default: those the "
                             "driver may run on)")
    parser.add_argument("--no-exact", action="store_true",
                        help="with --cpus: leave out the exact form and its floor")
    parser.add_argument("--details-in-order", action="store_true",
                        help="with --cpus: detail tables in the order of core (gen_db "
                             "--details-in-order), as tables exported together usually are")
    parser.add_argument("--replace", action="store_true",
                        help="with --cpus: every export form run replaces an export of the "
                             "same size left by the run before it (the floors still write new "
                             "files)")
    parser.add_argument("--prime", type=int, default=3072, metavar="MIB",
                        help="MiB of memory written and given back before every run, so that "
                             "no run meets free memory the host of a virtual machine took back "
                             "(default 3072, at most a third of the memory available; 0: none)")
    args = parser.parse_args()
    global PRIME_BYTES
    PRIME_BYTES = min(args.prime << 20, available_memory() // 3)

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

    if args.cpus:
        run_cpus(args, vorlix, gen_db, floor, launcher, scratch, sizes, label)
        return

    copy_floor = os.path.join(build_dir, "bench", "copy_floor")
    export_missing = writes_export_form(vorlix) if args.export else None
    if export_missing:
        log("the program %s: the export form's column is not run" % export_missing)

    rows, export_rows = [], []
    failures = []
    previous = None  # (n, vorlix seconds) of the size before
    export_previous = None
    vorlix_gave_up = None
    export_gave_up = None
    for n in sizes:
        directory, records, gen_seconds = database(gen_db, scratch, n, args.seed, args.memo,
                                                   args.check_max)
        expected = os.path.join(directory, "expected_isi.txt")
        expected_wos = os.path.join(directory, "expected_wos.txt")
        out_mib = os.path.getsize(expected) / 2**20
        log("N=%d: %d records, isi.txt %.1f MiB%s" % (
            n, records, out_mib, "" if gen_seconds is None else ", generated in %.1f s" % gen_seconds))
        warm(directory)

        floor_dir = os.path.join(directory, "floor")
        os.makedirs(floor_dir, exist_ok=True)
        floor_runs = Runs("floor", [floor, expected], floor_dir, expected)
        vorlix_runs = Runs("vorlix", [vorlix], directory, expected)
        if vorlix_gave_up is not None:
            vorlix_runs.problem = "skipped"
        runs = [floor_runs, vorlix_runs]
        if args.export:
            copy_dir = os.path.join(directory, "copy-floor")
            os.makedirs(copy_dir, exist_ok=True)
            copy_runs = Runs("copy floor", [copy_floor, directory, expected_wos], copy_dir,
                             expected_wos)
            wos_runs = Runs("vorlix --format=wos", [vorlix, "--format=wos"], directory,
                            expected_wos)
            if export_missing or export_gave_up is not None:
                wos_runs.problem = "skipped"
            runs += [copy_runs, wos_runs]
        run_both(launcher, runs, args.timeout, args.repeat, args.repeat_long)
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
            private_text = "%.1f" % (vorlix_runs.private / 1024)
            ratio_text = ratio(v_s, floor_s)
            # The runs made in turn, floor then vorlix, as pairs: the median
            # of their ratios is less at the mercy of one lucky run.
            paired = paired_median(floor_runs, vorlix_runs)
            growth = ("%.1f" % (v_s / previous[1]) if previous and previous[1] else "-")
            previous = (n, v_s)
        elif v_problem in ("timeout", "skipped"):
            v_text = "> %d" % args.timeout
            if v_problem == "skipped":
                v_text += " (not run)"
            rss_text = "%.1f" % (v_rss / 1024) if v_rss else "-"
            private_text = "-"
            ratio_text = "> %.0f" % (args.timeout / floor_s) if floor_s else "-"
            growth = ("> %.0f" % (args.timeout / previous[1])
                      if previous and v_problem == "timeout" else "-")
            previous = None
        else:
            v_text, rss_text, private_text, ratio_text, growth = (
                "wrong: " + v_problem, "-", "-", "-", "-")
            previous = None
        if v_s is None:
            paired = "-"
        rows.append("| %s | %s | %.1f | %s | %s | %s | %s | %s | %s | %s |" % (
            format(n, ","), format(records, ","), out_mib, v_text, rss_text, private_text,
            "%.3f" % floor_s if floor_s is not None else "-", ratio_text, paired, growth))

        if not args.export:
            continue
        wos_mib = os.path.getsize(expected_wos) / 2**20
        c_s = copy_runs.best
        if copy_runs.problem:
            failures.append("N=%d copy floor: %s" % (n, copy_runs.problem))
        e_s, e_problem = wos_runs.best, wos_runs.problem
        if e_problem == "timeout":
            export_gave_up = n
            e_text = "> %d" % args.timeout
        elif e_problem == "skipped":
            e_text = "not run (%s)" % (export_missing or "a smaller size timed out")
        elif e_problem:
            e_text = "wrong: " + e_problem
            failures.append("N=%d vorlix --format=wos: %s" % (n, e_problem))
        else:
            e_text = "%.3f" % e_s
        if e_s is not None:
            e_rss = "%.1f" % (wos_runs.peak / 1024)
            e_private = "%.1f" % (wos_runs.private / 1024)
            e_growth = ("%.1f" % (e_s / export_previous) if export_previous else "-")
            export_previous = e_s
        else:
            e_rss = e_private = e_growth = "-"
            export_previous = None
        export_rows.append("| %s | %.1f | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            format(n, ","), wos_mib, e_text, e_rss, e_private,
            "%.3f" % c_s if c_s is not None else "-", ratio(e_s, c_s),
            paired_median(copy_runs, wos_runs) if e_s is not None else "-",
            v_text if v_s is not None else "-", ratio(v_s, e_s),
            "%.3f" % floor_s if floor_s is not None else "-", e_growth))

    print("vorlix %s, %s database, seed %d, %s, %s, timeout %d s, best of up to %d runs "
          "(%d over 10 s), %s by turns" % (
              label, "memo" if args.memo else "plain", args.seed, cpu_name(),
              platform.system() + " " + platform.release(), args.timeout, args.repeat,
              args.repeat_long,
              "floor, vorlix, copy floor and vorlix --format=wos" if args.export
              else "floor and vorlix"))
    print()
    print("| N | records in all | isi.txt MiB | vorlix s | peak RSS MiB | peak private MiB | floor s "
          "| vorlix/floor | by turns | growth vs previous N |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in rows:
        print(row)
    if args.export:
        print()
        print("Export form (--format=wos):")
        print()
        print("| N | export MiB | export s | peak RSS MiB | peak private MiB | copy floor s "
              "| export/copy floor | by turns | exact form s | exact/export | exact floor s "
              "| growth vs previous N |")
        print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for row in export_rows:
            print(row)
    for f in failures:
        print("FAILED:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
