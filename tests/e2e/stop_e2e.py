#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every stop obeyed whatever the display does, with the real binary under a private Xvfb and
tmux (the helpers of window_e2e.py).

Cases:
  frozen-start  the X server stopped (SIGSTOP) before the game starts: SIGTERM ends it
  frozen-play   the X server stopped in play: SIGTERM, SIGINT and SIGHUP each end it, the
                terminal restored
  frozen-table  the X server stopped at the high-score table: SIGTERM ends it
  xauthority    XAUTHORITY naming /dev/zero or a FIFO: the start neither hangs nor spins, and
                the game plays

Each stop must end the game with 128 + the signal; the time it took is printed (the aim is
within a second, the check allows for a loaded machine). Exits 0, 1 or 77 (a tool missing).
"""

import argparse
import os
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import SKIP, Display, Failed, check, stage, wait_for, window_up  # noqa: E402
from host_keys_e2e import Term  # noqa: E402

# Generous beside the second aimed at: what fails is a wait without end (20 s and more).
LIMIT = 3.0


def game_pid(term):
    """The pid of the game, the child of the pane's shell."""
    shell = int(term.tmux("display-message", "-p", "-t", "game", "#{pane_pid}").strip())
    def child():
        try:
            with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
                kids = f.read().split()
        except OSError:
            return None
        return int(kids[0]) if kids else None
    return wait_for("the game's process", child)


def read_code(term):
    try:
        with open(term.code_file) as f:
            text = f.read().strip()
        return int(text) if text else None
    except FileNotFoundError:
        return None


def stop_and_time(term, pid, sig):
    t0 = time.monotonic()
    os.kill(pid, sig)
    code = wait_for("the end after the signal", lambda: read_code(term), timeout=30, step=0.02)
    took = time.monotonic() - t0
    print("%s ended the game in %.3f s" % (signal.Signals(sig).name, took))
    check(code == 128 + sig, "exit code %d (was %d)" % (128 + sig, code))
    check(took < LIMIT, "ended in %.3f s" % took)


def restored(term):
    screen = term.screen()
    check(any("v0.5 Beta" in l for l in screen[:2]), "the terminal is restored: %r" % screen[:3])


def into_play(display, tmp):
    term = Term(display.env, tmp, "./downfire")
    wait_for("the name prompt", lambda: any("Enter your name" in l for l in term.screen()))
    term.send("Tester", "Enter")
    window_up(display)
    time.sleep(1.5)
    return term


def frozen(display):
    os.kill(display.proc.pid, signal.SIGSTOP)


def thawed(display):
    os.kill(display.proc.pid, signal.SIGCONT)


def case_frozen_start(display, tmp):
    frozen(display)
    term = Term(display.env, tmp, "./downfire")
    try:
        pid = game_pid(term)
        time.sleep(1.0)  # at its first request to the server
        check(read_code(term) is None, "the game waits for the display")
        stop_and_time(term, pid, signal.SIGTERM)
    finally:
        thawed(display)
        term.stop()


def case_frozen_play(display, tmp):
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        term = into_play(display, tmp)
        try:
            pid = game_pid(term)
            frozen(display)
            time.sleep(0.5)
            stop_and_time(term, pid, sig)
            restored(term)
        finally:
            thawed(display)
            term.stop()
        wait_for("the window gone", lambda: display.find_window() is None)


def case_frozen_table(display, tmp):
    term = into_play(display, tmp)
    try:
        pid = game_pid(term)
        display.key("Escape")  # the ship destroyed; the fade, then the table
        time.sleep(5.0)
        frozen(display)
        time.sleep(0.5)
        stop_and_time(term, pid, signal.SIGTERM)
        restored(term)
    finally:
        thawed(display)
        term.stop()


def case_xauthority(display, tmp):
    fifo = os.path.join(tmp, "auth-fifo")
    os.mkfifo(fifo)
    for auth in ("/dev/zero", fifo):
        term = Term(dict(display.env, XAUTHORITY=auth), tmp, "./downfire")
        try:
            wait_for("the name prompt with XAUTHORITY=%s" % auth,
                     lambda: any("Enter your name" in l for l in term.screen()), timeout=10)
            pid = game_pid(term)
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks = int(fields[11]) + int(fields[12])
            check(ticks < os.sysconf("SC_CLK_TCK"), "no core spun at the start (%d ticks)" % ticks)
            term.send("Tester", "Enter")
            window_up(display)
            check(True, "the window opened with XAUTHORITY=%s" % auth)
            stop_and_time(term, pid, signal.SIGTERM)
        finally:
            term.stop()
        wait_for("the window gone", lambda: display.find_window() is None)


CASES = {
    "frozen-start": case_frozen_start,
    "frozen-play": case_frozen_play,
    "frozen-table": case_frozen_table,
    "xauthority": case_xauthority,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--game-dir", required=True)
    ap.add_argument("--case", required=True, choices=sorted(CASES))
    args = ap.parse_args()
    missing = [t for t in ("Xvfb", "tmux", "xdotool") if shutil.which(t) is None]
    if missing:
        print("SKIP: missing %s" % " ".join(missing))
        return SKIP
    tmp = display = None
    keep = False
    try:
        tmp = stage(args.game_dir)
        display = Display()
        CASES[args.case](display, tmp)
        print("PASS:", args.case)
        return 0
    except Failed as e:
        print("FAIL:", e)
        print("(scratch directory kept: %s)" % tmp)
        keep = True
        return 1
    finally:
        if display:
            os.kill(display.proc.pid, signal.SIGCONT)
            display.stop()
        if tmp and not keep:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
