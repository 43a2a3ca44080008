#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end runs of the window's own features with the real binaries, under a private Xvfb and
tmux (the helpers of window_e2e.py): pause, help, settings, and what is said without a display.

Cases:
  pause        Pause stops the picture (the score and the aliens with it) under "PAUSED" for
               5 s at next to no CPU; F9 goes on
  focus        losing the keyboard's focus pauses the game
  help         F1 shows the keys over the picture and holds the game; the name screen's title
               says "F1: help"
  settings     --fullscreen starts in fullscreen; F11 is remembered for the next start; a bad
               line of the settings file is one line of warning
  record       a game recorded with two pauses checks identical
  no-display   without any display: the project's one line on standard error and nothing else

Exits 0 when all checks hold, 1 when one fails, 77 when a tool is missing. --shots DIR keeps the
screenshots taken.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (SKIP, Display, Failed, Terminal, check, colour_counts,  # noqa: E402
                        esc_until_closed, stage, wait_for, window_up)

BOX = (0, 0, 0x40)            # the overlay's box
TITLE = (0xFF, 0xFF, 0x55)    # its first line
SCREEN = (1280, 1024)


class Term(Terminal):
    """A terminal whose tmux server is its own, so that one case can start several."""
    count = 0

    def __init__(self, env, cwd, command):
        Term.count += 1
        self.sock = "downfire-e2e-%d-%d" % (os.getpid(), Term.count)
        self.env = env
        self.code_file = os.path.join(cwd, ".exit-code")
        if os.path.exists(self.code_file):
            os.remove(self.code_file)
        wrapped = "%s; echo $? > .exit-code; exec sleep 100000" % command
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "game", "-x", "100", "-y", "30",
                  "-c", cwd, wrapped)


def shoot(display, wid, tmp, name, shots):
    path = os.path.join(tmp, name)
    picture = display.screenshot(wid, path)
    if shots:
        shutil.copy(path, shots)
    return picture


def overlay_shown(picture):
    counts = colour_counts(picture)
    return counts.get(BOX, 0) > 1000 and counts.get(TITLE, 0) > 50


def cpu_ns(pid):
    """CPU time of every thread of `pid` so far, in nanoseconds."""
    total = 0
    for f in glob.glob("/proc/%d/task/*/schedstat" % pid):
        try:
            with open(f) as s:
                total += int(s.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


def start_game(display, tmp, args="", env_extra=None):
    env = dict(display.env, **(env_extra or {}))
    term = Term(env, tmp, ("./downfire " + args).strip())
    wait_for("the name prompt", lambda: any("Enter your name" in l for l in term.screen()))
    term.send("Tester", "Enter")
    wid = window_up(display)
    time.sleep(1.5)  # into the opening's fly-in: the picture moves
    return term, wid


def end_game(display, term, wid, code=0):
    esc_until_closed(display, wid)
    got = term.exit_code()
    check(got == code, "exit code %d (was %d)" % (code, got))


def case_pause(display, tmp, shots):
    term, wid = start_game(display, tmp)
    try:
        before = shoot(display, wid, tmp, "playing.png", shots)
        check(not overlay_shown(before), "no overlay in play")
        display.key("Pause")
        time.sleep(0.5)
        pid = int(display.run("xdotool", "getwindowpid", wid).strip())
        paused = shoot(display, wid, tmp, "paused.png", shots)
        check(overlay_shown(paused), "PAUSED is drawn over the picture")
        used = cpu_ns(pid)
        t0 = time.monotonic()
        time.sleep(5.0)
        used = cpu_ns(pid) - used
        share = used / ((time.monotonic() - t0) * 1e9)
        later = shoot(display, wid, tmp, "paused-later.png", shots)
        check(later[2] == paused[2], "the picture stood still for 5 s")
        check(share < 0.001, "paused, the game used %.4f%% of a core" % (share * 100))
        display.key("F9")
        time.sleep(0.7)
        going = shoot(display, wid, tmp, "going-on.png", shots)
        check(not overlay_shown(going) and going[2] != later[2], "F9 goes on")
        end_game(display, term, wid)
    finally:
        term.stop()


def root_window(display):
    for line in display.run("xwininfo", "-root").splitlines():
        if "Window id:" in line:
            return line.split("Window id:")[1].split()[0]
    raise Failed("no root window")


def case_focus(display, tmp, shots):
    term, wid = start_game(display, tmp)
    try:
        display.run("xdotool", "windowfocus", root_window(display))
        time.sleep(0.7)
        first = shoot(display, wid, tmp, "focus-lost.png", shots)
        check(overlay_shown(first), "losing the focus pauses the game")
        time.sleep(1.0)
        check(shoot(display, wid, tmp, "focus-lost-later.png", None)[2] == first[2],
              "the picture stands still")
        display.focus(wid)
        display.key("Pause")
        time.sleep(0.7)
        check(not overlay_shown(shoot(display, wid, tmp, "focus-back.png", None)),
              "Pause goes on")
        end_game(display, term, wid)
    finally:
        term.stop()


def case_help(display, tmp, shots):
    # The name typed into the window: its title tells of the help.
    proc = subprocess.Popen(["./downfire"], cwd=tmp, env=display.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = window_up(display)
        title = wait_for("the title", lambda: display.run("xdotool", "getwindowname", wid).strip()
                         if "F1" in display.run("xdotool", "getwindowname", wid) else None)
        check("F1: help" in title, "the name screen's title: %r" % title)
        display.run("xdotool", "type", "--delay", "60", "Tester")
        display.key("Return")
        time.sleep(2.0)
        wid = window_up(display)
        display.key("F1")
        time.sleep(0.5)
        shown = shoot(display, wid, tmp, "help.png", shots)
        check(overlay_shown(shown), "F1 shows the help over the picture")
        time.sleep(1.0)
        check(shoot(display, wid, tmp, "help-later.png", None)[2] == shown[2],
              "the game stands still under the help")
        title = display.run("xdotool", "getwindowname", wid).strip()
        check(title == "Downfire", "the title in play: %r" % title)
        display.key("Escape")  # closes the help, and does not reach the game
        time.sleep(0.7)
        going = shoot(display, wid, tmp, "help-closed.png", None)
        check(not overlay_shown(going) and going[2] != shown[2], "Esc closes the help")
        display.close_window(wid)
        check(proc.wait(15) == 2, "closed: exit code 2")
    finally:
        if proc.poll() is None:
            proc.kill()


def window_size(display, wid):
    geometry = display.run("xdotool", "getwindowgeometry", wid)
    size = geometry.split("Geometry:")[1].split()[0]
    w, h = size.split("x")
    return int(w), int(h)


def run_and_close(display, tmp, env, args=""):
    """Starts the game and gives the window time to settle: (its size, the terminal, the
    window)."""
    term, wid = start_game(display, tmp, args, env)
    time.sleep(1.0)  # a refused fullscreen is carried out by hand after a while
    return window_size(display, wid), term, wid


def case_settings(display, tmp, shots):
    config = os.path.join(tmp, "config dir")  # a blank in the path
    env = {"XDG_CONFIG_HOME": config}
    settings = os.path.join(config, "downfire", "settings")
    os.makedirs(os.path.dirname(settings))
    with open(settings, "w") as f:
        f.write("# mine\nscaling = integer\nthis is no setting\n")

    size, term, wid = run_and_close(display, tmp, env, "--fullscreen")
    try:
        check(size == SCREEN, "--fullscreen starts in fullscreen (%dx%d)" % size)
        display.close_window(wid)
        term.exit_code()
        # Told after the restored text screen, which would cover it.
        warnings = [l for l in term.screen() if "settings" in l]
        check(len(warnings) == 1 and ":3:" in warnings[0],
              "one line of warning for the bad line: %r" % warnings)
    finally:
        term.stop()

    size, term, wid = run_and_close(display, tmp, env)
    try:
        check(size == (960, 720), "without the option the file's word: a window (%dx%d)" % size)
        display.key("F11")
        time.sleep(1.5)
        check(window_size(display, wid) == SCREEN, "F11: fullscreen")
        display.close_window(wid)
        term.exit_code()
    finally:
        term.stop()
    text = open(settings).read()
    check("fullscreen = yes" in text and "scaling = integer" in text,
          "the settings were kept: %r" % text)

    size, term, wid = run_and_close(display, tmp, env)
    try:
        check(size == SCREEN, "started again: fullscreen (%dx%d)" % size)
        display.close_window(wid)
        term.exit_code()
        check(not any("settings" in l for l in term.screen()), "no warning for a good file")
    finally:
        term.stop()

    size, term, wid = run_and_close(display, tmp, env, "--window")
    try:
        check(size == (960, 720), "--window starts in a window (%dx%d)" % size)
        display.close_window(wid)
        term.exit_code()
    finally:
        term.stop()
    check("fullscreen = yes" in open(settings).read(), "--window is for that run only")


def case_record(display, tmp, shots, game_dir):
    shutil.copy2(os.path.join(game_dir, "downfire-replay"), tmp)
    term = Term(display.env, tmp, "./downfire-replay record paused.dfr")
    try:
        wait_for("the name prompt", lambda: any("Enter your name" in l for l in term.screen()))
        term.send("Tester", "Enter")
        wid = window_up(display)
        time.sleep(2.0)
        for pause_key, go_key in (("Pause", "F9"), ("F9", "Pause")):
            display.run("xdotool", "keydown", "Left")
            time.sleep(0.3)
            display.key(pause_key)  # the held key goes up with the pause
            time.sleep(1.0)
            display.run("xdotool", "keyup", "Left")
            display.key(go_key)
            display.run("xdotool", "keydown", "space")
            time.sleep(0.4)
            display.run("xdotool", "keyup", "space")
        esc_until_closed(display, wid)
        check(term.exit_code() == 0, "the recording ended")
    finally:
        term.stop()
    p = subprocess.run(["./downfire-replay", "check", "paused.dfr"], cwd=tmp,
                       capture_output=True, text=True, timeout=120)
    check(p.returncode == 0, "the recording with two pauses checks identical: %s %s"
          % (p.stdout.strip(), p.stderr.strip()))


def case_no_display(display, tmp, shots):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SDL_VIDEODRIVER"):
        env.pop(name, None)
    p = subprocess.run(["./downfire"], cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=30)
    lines = p.stderr.splitlines()
    check(p.returncode == 1, "exit code 1 (was %d)" % p.returncode)
    check(len(lines) == 1 and lines[0].startswith("downfire: cannot open a display"),
          "only the project's own line: %r" % lines)
    # A display that refuses us (no credentials for it): its reason in the one line.
    auth = os.path.join(tmp, "server-auth")
    subprocess.run(["xauth", "-f", auth, "add", ":0", ".", "0123456789abcdef0123456789abcdef"],
                   check=True, capture_output=True)
    refusing = Display(["-auth", auth])
    try:
        env = dict(refusing.env, XAUTHORITY=os.path.join(tmp, "no-such-file"))
        env.pop("XDG_RUNTIME_DIR", None)
        p = subprocess.run(["./downfire"], cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=30)
    finally:
        refusing.stop()
    lines = p.stderr.splitlines()
    check(p.returncode == 1, "refused: exit code 1 (was %d)" % p.returncode)
    check(len(lines) == 1 and lines[0].startswith("downfire: cannot open a display") and
          "uthoriz" in lines[0], "refused: the server's reason in the one line: %r" % lines)


CASES = {
    "pause": case_pause,
    "focus": case_focus,
    "help": case_help,
    "settings": case_settings,
    "record": case_record,
    "no-display": case_no_display,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--game-dir", required=True)
    ap.add_argument("--case", required=True, choices=sorted(CASES))
    ap.add_argument("--shots", help="a directory to keep the screenshots in")
    args = ap.parse_args()
    missing = [t for t in ("Xvfb", "tmux", "xdotool", "xwininfo", "xauth", "import", "convert",
                           "identify") if shutil.which(t) is None]
    if missing:
        print("SKIP: missing %s" % " ".join(missing))
        return SKIP
    tmp = display = None
    keep = False
    try:
        tmp = stage(args.game_dir)
        display = Display()
        if args.case == "record":
            case_record(display, tmp, args.shots, args.game_dir)
        else:
            CASES[args.case](display, tmp, args.shots)
        print("PASS:", args.case)
        return 0
    except Failed as e:
        print("FAIL:", e)
        print("(scratch directory kept: %s)" % tmp)
        keep = True
        return 1
    finally:
        if display:
            display.stop()
        if tmp and not keep:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
