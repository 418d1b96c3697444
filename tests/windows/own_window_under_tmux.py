#!/usr/bin/env python3
"""vorlix.exe in a console window of its own, as Explorer starts it (a double
click, a folder dropped on it), and in one it shares: wine's console in a
terminal of 80 x 25 (tmux). Started by the terminal's shell itself, wine
gives the program a console that no other process is attached to, as
Explorer does; started by Command Prompt (a batch file), the console is
cmd.exe's too.

  own_window_under_tmux.py VORLIX.exe SOURCE_DIR

In a console of its own the program ends by saying what it did (the summary
line, or the error's message) and waits for a key before it ends; started by
Command Prompt, or with its output redirected, it never waits. (Ctrl+C ends
it without the wait: vorlix_under_tmux.py's cancel runs start it the same way
and wait for its end.) Prints what failed; exit status 1 when anything did.
"""

import os
import shutil
import sys
import time

from vorlix_under_tmux import TABLES, WINE, Tmux

PROMPT = "Press any key to close this window."
failures = []


def fail(what):
    failures.append(what)
    print("own_window_under_tmux: " + what, file=sys.stderr)


def folder(scratch, name, vorlix, source, tables=None):
    """A folder of its own with the program beside the sample's tables
    (`tables` of them, all by default)."""
    d = os.path.join(scratch, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    shutil.copy(vorlix, d)
    for t in tables if tables is not None else ["core.dbf"] + TABLES:
        shutil.copy(os.path.join(source, "examples", "sample", t), d)
    return d, os.path.join(d, os.path.basename(vorlix))


def own_window(name, d, program, args=""):
    """The program started by the terminal's shell: its own console."""
    return Tmux(name, d, "'%s' '%s' %s; echo EXIT=$?; sleep 600" % (WINE, program, args))


def screen_text(t):
    return "\n".join(r.rstrip() for r in t.screen())


def waits_then_ends(t, name, said, code):
    """The prompt comes after `said` (every text of it on the screen, in
    order), the program goes on waiting, and a key ends it with `code`."""
    if not t.wait_for(PROMPT):
        fail("%s: no %r on the screen: %r" % (name, PROMPT, t.screen()))
        return False
    time.sleep(1.5)
    screen = screen_text(t)
    if "EXIT=" in screen:
        fail("%s: the program ended without waiting for a key: %r" % (name, t.screen()))
        return False
    at = 0
    for text in said + [PROMPT]:
        found = screen.find(text, at)
        if found < 0:
            fail("%s: %r is not on the screen before the prompt: %r" % (name, text, t.screen()))
            return False
        at = found + len(text)
    t.keys("x")
    if not t.wait_for("EXIT="):
        fail("%s: a key did not end the program" % name)
        return False
    if not any(r.strip() == "EXIT=%d" % code for r in t.screen()):
        fail("%s: the exit code is not %d: %r" % (name, code, t.screen()))
        return False
    return True


def expected(source, name):
    with open(os.path.join(source, "examples", "sample", name), "rb") as f:
        return f.read()


def isi(d):
    path = os.path.join(d, "isi.txt")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def run_conversion(scratch, vorlix, source):
    d, program = folder(scratch, "own-convert", vorlix, source)
    t = own_window("own-convert", d, program)
    try:
        # The last line of the sample's last record, then the summary.
        if waits_then_ends(t, "own window", ["ER", "36 publications written to isi.txt in"], 0):
            if isi(d) != expected(source, "expected_isi.txt"):
                fail("own window: isi.txt is not the expected one")
    finally:
        t.close()


def run_export(scratch, vorlix, source):
    d, program = folder(scratch, "own-export", vorlix, source)
    t = own_window("own-export", d, program, "--format=wos")
    try:
        # The progress line's summary stands there already: not a second time.
        if waits_then_ends(t, "own window, export form", ["36 publications written to"], 0):
            if screen_text(t).count("publications written to") != 1:
                fail("own window, export form: the summary is shown more than once: %r" %
                     t.screen())
            if isi(d) != expected(source, "expected_wos.txt"):
                fail("own window, export form: isi.txt is not the expected one")
    finally:
        t.close()


def run_error(scratch, vorlix, source):
    d, program = folder(scratch, "own-error", vorlix, source, TABLES)
    t = own_window("own-error", d, program)
    try:
        if not t.wait_for("Open error: core.dbf"):
            fail("own window, error: the dialog never showed")
            return
        t.keys("q")
        waits_then_ends(t, "own window, error",
                        ["Error DBFNTX/1001  Open error: core.dbf (DOS Error 2)",
                         "Called from VORLIX(2)"], 1)
    finally:
        t.close()


def run_check(scratch, vorlix, source):
    d, program = folder(scratch, "own-check", vorlix, source)
    t = own_window("own-check", d, program, "--check")
    try:
        waits_then_ends(t, "own window, check", ["A conversion would"], 0)
    finally:
        t.close()


def run_never_waits(scratch, vorlix, source):
    """Started by Command Prompt, and with its output redirected: the run
    ends by itself, and no prompt is shown."""
    d, program = folder(scratch, "shared", vorlix, source)
    with open(os.path.join(d, "run.bat"), "w", newline="") as f:
        f.write("@echo off\r\n%s\r\necho EXIT=%%ERRORLEVEL%%\r\nset /p done=\r\n"
                % os.path.basename(program))
    runs = [("shared with cmd", "'%s' cmd /c run.bat; sleep 600" % WINE, "isi.txt"),
            ("output redirected",
             "'%s' '%s' > console.txt; echo EXIT=$?; sleep 600" % (WINE, program), "console.txt")]
    for name, command, _ in runs:
        if os.path.exists(os.path.join(d, "isi.txt")):
            os.remove(os.path.join(d, "isi.txt"))
        t = Tmux(name.replace(" ", "-"), d, command)
        try:
            if not t.wait_for("EXIT=", seconds=120):
                fail("%s: the program did not end by itself: %r" % (name, t.screen()))
                continue
            if not any(r.strip() == "EXIT=0" for r in t.screen()):
                fail("%s: the exit code is not 0: %r" % (name, t.screen()))
            if PROMPT in screen_text(t):
                fail("%s: the program asked for a key: %r" % (name, t.screen()))
            if isi(d) != expected(source, "expected_isi.txt"):
                fail("%s: isi.txt is not the expected one" % name)
        finally:
            t.close()
    console = os.path.join(d, "console.txt")
    if os.path.exists(console) and PROMPT.encode() in open(console, "rb").read():
        fail("output redirected: the prompt went into the output")


def main():
    vorlix, source = (os.path.abspath(a) for a in sys.argv[1:3])
    scratch = os.path.join(os.path.dirname(vorlix), "tmux-own-window")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    run_conversion(scratch, vorlix, source)
    run_export(scratch, vorlix, source)
    run_error(scratch, vorlix, source)
    run_check(scratch, vorlix, source)
    run_never_waits(scratch, vorlix, source)
    print("own_window_under_tmux: %s" % ("%d failure(s)" % len(failures) if failures
                                         else "all passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
