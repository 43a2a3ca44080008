#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end runs of the real downfire binary in a real window: Xvfb for the display, tmux for
the terminal, xdotool for the keys and ImageMagick's import for screenshots of the window.

Each case starts its own Xvfb display and its own tmux server, runs the game in a scratch copy of
the staged game directory (so that the high-score file and screenshots land there), and exits 0
when all its checks hold, 1 when one fails, 77 when a tool it needs is missing.

Cases:
  terminal     the name typed in the terminal, the game in the window, a screenshot of the
               window showing the emulated display, F12, Esc to the end; exit code 0 and the
               restored text screen in the terminal
  no-terminal  standard input /dev/null: the window shows the text screen, the name is typed
               into the window (an e acute among its letters shows its accent), no OpenGL is
               loaded; closing the window ends the program with exit code 2
  no-display   no display to open: one line on the terminal, exit code 1
  interrupt    Ctrl-C in the terminal while the game plays: exit code 130, terminal restored
  renderer     the same game through SDL's renderer (SDL_RENDER_DRIVER=software)
  gamepad      a virtual game controller through the window host (pad_probe): plugged in, its
               buttons and stick as keys, unplugged while a button is held
  fullscreen   F11 twice and Alt+Enter twice with no window manager: each time the window covers
               the display or is back at 960x720, and the whole 4:3 picture (the lives and the
               score's digits in particular) is inside it where the layout puts it
  fullscreen-renderer  the same through SDL's renderer (SDL_RENDER_DRIVER=software)
  name-bytes   a name with accented letters typed in a UTF-8 terminal (the C.UTF-8 locale) is
               stored in code page 437, as the window stores it, and shown back as typed
  one-wake     in play, the program's thread draws each picture into the window itself: it
               wakes once a frame and the window thread sleeps (a handful of wake-ups in two
               seconds), while the picture in the window keeps moving
  cpu          not a test: prints the CPU time used per second of play at 60 Hz
"""

import argparse
import ctypes
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77

# The stars' greys: palette indices 20, 24 and 28 of the default palette (6-bit 14, 28 and 45),
# each (v * 255 + 31) / 63.
STAR_GREYS = [(57, 57, 57), (113, 113, 113), (182, 182, 182)]
TITLE_RED = (170, 0, 0)  # attribute 4Fh: the background of the title line
WINDOW_CLOSED_EXIT = 2


class Failed(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failed(what)
    print("ok:", what, flush=True)


def wait_for(what, fn, timeout=15.0, step=0.1):
    end = time.monotonic() + timeout
    while True:
        v = fn()
        if v:
            return v
        if time.monotonic() > end:
            raise Failed("timed out waiting for " + what)
        time.sleep(step)


class Display:
    """A private Xvfb server."""

    def __init__(self, extra=()):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp",
             "-noreset"] + list(extra),
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise Failed("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)

    def run(self, *args, check_rc=True):
        try:
            p = subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                               timeout=20)
        except subprocess.TimeoutExpired:
            raise Failed("%s did not finish" % " ".join(args))
        if check_rc and p.returncode != 0:
            raise Failed("%s failed: %s" % (" ".join(args), p.stderr.strip()))
        return p.stdout

    def find_window(self):
        p = subprocess.run(["xdotool", "search", "--name", "^Downfire"], env=self.env,
                           capture_output=True, text=True)
        ids = p.stdout.split()
        return ids[0] if ids else None

    def focus(self, wid):
        self.run("xdotool", "windowfocus", "--sync", wid)

    def key(self, *keys):
        self.run("xdotool", "key", "--delay", "60", *keys)

    def screenshot(self, wid, path):
        """The window's pixels: (width, height, rgb bytes)."""
        self.run("import", "-window", wid, path)
        return read_picture(path)

    def close_window(self, wid):
        """Asks the window to close, as a window manager's close button does."""
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(Event)]
        d = x.XOpenDisplay(self.name.encode())
        if not d:
            raise Failed("cannot open " + self.name)
        ev = Event()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = int(wid)
        ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        x.XSendEvent(d, int(wid), 0, 0, ctypes.byref(ev))
        x.XFlush(d)
        x.XCloseDisplay(d)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Terminal:
    """A private tmux server with one pane running `command` in `cwd`; the pane stays after the
    program ends (a shell waits in it), so its screen can be read."""

    def __init__(self, env, cwd, command):
        self.sock = "downfire-e2e-%d" % os.getpid()
        self.env = env
        self.code_file = os.path.join(cwd, ".exit-code")
        wrapped = "%s; echo $? > .exit-code; exec sleep 100000" % command
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "game", "-x", "100", "-y", "30",
                  "-c", cwd, wrapped)

    def tmux(self, *args):
        p = subprocess.run(["tmux", "-L", self.sock] + list(args), env=self.env,
                           capture_output=True, text=True)
        if p.returncode != 0:
            raise Failed("tmux %s: %s" % (args[0], p.stderr.strip()))
        return p.stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "game").split("\n")

    def send(self, *keys):
        self.tmux("send-keys", "-t", "game", *keys)

    def exit_code(self, timeout=15.0):
        def read():
            try:
                with open(self.code_file) as f:
                    text = f.read().strip()
                return text or None
            except FileNotFoundError:
                return None
        return int(wait_for("the program's end", read, timeout))

    def stop(self):
        subprocess.run(["tmux", "-L", self.sock, "kill-server"], env=self.env,
                       capture_output=True)


def read_picture(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                          text=True, check=True).stdout.split()
    w, h = int(size[0]), int(size[1])
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                          check=True).stdout
    return w, h, data


def colour_counts(picture):
    w, h, data = picture
    counts = {}
    for i in range(0, len(data), 3):
        c = (data[i], data[i + 1], data[i + 2])
        counts[c] = counts.get(c, 0) + 1
    return counts


def white_dots(picture, col, row, line0, line1):
    """White pixels of the window within scan lines line0..line1-1 of a text cell, the 720x400
    text screen filling the window's 4:3 picture."""
    w, h, data = picture
    x0, x1 = col * 9 * w // 720, (col + 1) * 9 * w // 720
    y0, y1 = (row * 16 + line0) * h // 400, (row * 16 + line1) * h // 400
    n = 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            i = (y * w + x) * 3
            n += data[i:i + 3] == b"\xff\xff\xff"
    return n


def check_play_picture(picture, what):
    """The emulated display during play: a black page with the stars' greys on it."""
    w, h, _ = picture
    counts = colour_counts(picture)
    black = counts.get((0, 0, 0), 0)
    check(w * h > 0 and black > 0.85 * w * h, what + ": mostly black (%d of %d)" % (black, w * h))
    greys = [g for g in STAR_GREYS if counts.get(g, 0) > 0]
    check(len(greys) >= 2, what + ": the stars' greys %s" % greys)


def stage(game_dir):
    tmp = tempfile.mkdtemp(prefix="downfire-e2e-")
    for name in os.listdir(game_dir):
        src = os.path.join(game_dir, name)
        if os.path.isfile(src) and not name.startswith("downfire-") and name != "HIGHSCOR.E":
            shutil.copy2(src, tmp)
    if not os.access(os.path.join(tmp, "downfire"), os.X_OK):
        raise Failed("no downfire in " + game_dir)
    return tmp


def esc_until_closed(display, wid, timeout=30.0):
    """Esc ends the game: it destroys the ship, and after the fade another press leaves the
    high-score table. Pressed every half second until the window is gone."""
    end = time.monotonic() + timeout
    while display.find_window():
        if time.monotonic() > end:
            raise Failed("the window stayed open after Esc")
        try:
            display.key("Escape")
        except Failed:
            pass  # the window went away between the search and the key
        time.sleep(0.5)


def window_up(display):
    wait_for("the window", display.find_window)
    # Looked up again on every try: a window that is made anew while it opens (as a renderer
    # may do) has a new id.
    return wait_for("the window's focus", lambda: try_focus(display), timeout=30.0)


def try_focus(display):
    wid = display.find_window()
    if not wid:
        return None
    try:
        display.focus(wid)
        return wid
    except Failed:
        return None


# ---------------------------------------------------------------- cases


def case_terminal(display, tmp, env_extra=None):
    env = dict(display.env, **(env_extra or {}))
    term = Terminal(env, tmp, "./downfire")
    try:
        wait_for("the name prompt", lambda: any("Enter your name" in l for l in term.screen()))
        check(display.find_window() is None, "no window before the graphics mode")
        term.send("Tester", "Enter")
        wid = window_up(display)
        geometry = display.run("xdotool", "getwindowgeometry", wid)
        check("960x720" in geometry, "the window starts at 960x720 on a 1280x1024 desktop")
        time.sleep(1.5)  # the opening fly-in: stars, the ship coming down
        check_play_picture(display.screenshot(wid, os.path.join(tmp, "window.png")),
                           "window screenshot")
        display.key("F12")
        shot = wait_for("the F12 screenshot",
                        lambda: os.path.exists(os.path.join(tmp, "downfire-0001.png")), 5)
        w, h, _ = read_picture(os.path.join(tmp, "downfire-0001.png"))
        check(shot and w * 3 == h * 4, "F12 wrote downfire-0001.png at 4:3 (%dx%d)" % (w, h))
        display.key("F12")
        wait_for("the second screenshot",
                 lambda: os.path.exists(os.path.join(tmp, "downfire-0002.png")), 5)
        check(True, "a second F12 took the next name")
        # Integer scaling and back; the keys of play.
        display.key("F10")
        time.sleep(0.3)
        check_play_picture(display.screenshot(wid, os.path.join(tmp, "integer.png")),
                           "integer scaling")
        display.key("F10")
        display.run("xdotool", "keydown", "Left", "space")
        time.sleep(0.5)
        display.run("xdotool", "keyup", "Left", "space")
        esc_until_closed(display, wid)
        code = term.exit_code()
        check(code == 0, "exit code 0 (was %d)" % code)
        screen = term.screen()
        check("v0.5 Beta" in screen[0], "the title line is back: %r" % screen[0].rstrip())
        check(screen[2].startswith("Enter your name") and "Tester" in screen[2],
              "the prompt and the name are back: %r" % screen[2].rstrip())
        check(os.path.exists(os.path.join(tmp, "HIGHSCOR.E")), "the high-score file was written")
        leftovers = [n for n in os.listdir(tmp) if n.endswith(".tmp") or "HIGHSCOR.E." in n]
        check(not leftovers, "no half-written files %s" % leftovers)
    finally:
        term.stop()


def utf8_locale():
    """The C.UTF-8 locale, when it is installed."""
    p = subprocess.run(["locale", "-a"], capture_output=True, text=True)
    names = p.stdout.split() if p.returncode == 0 else []
    return next((n for n in names if n.lower().replace("-", "") == "c.utf8"), None)


def case_name_bytes(display, tmp):
    locale = utf8_locale()
    if not locale:
        raise Skipped("no C.UTF-8 locale")
    env = dict(display.env, LC_ALL=locale, LANG=locale)
    # A table whose one entry scores below nothing (-1), so that any game's entry goes in first.
    with open(os.path.join(tmp, "HIGHSCOR.E"), "wb") as f:
        f.write(bytes(31) + b"\xff\xff\xff\xff")
    term = Terminal(env, tmp, "./downfire")
    try:
        wait_for("the name prompt", lambda: any("Enter your name" in l for l in term.screen()))
        term.send("-l", "Zo\u00eb M\u00fcller")
        term.send("Enter")
        wid = window_up(display)
        esc_until_closed(display, wid)
        check(term.exit_code() == 0, "exit code 0")
        with open(os.path.join(tmp, "HIGHSCOR.E"), "rb") as f:
            table = f.read()
        name = bytes.fromhex("5a 6f 89 20 4d 81 6c 6c 65 72")
        check(table.startswith(bytes([len(name)]) + name),
              "the name is stored in code page 437: %s" % table[:11].hex(" "))
        screen = term.screen()
        check("Zo\u00eb M\u00fcller" in screen[2], "the name is shown back: %r" % screen[2].rstrip())
    finally:
        term.stop()


def check_no_opengl(pid):
    """Xvfb has no graphics hardware: OpenGL there could only draw on the processor, so the
    window scales its pictures itself and never loads it (Mesa and LLVM cost more memory and
    start-up time than the whole game)."""
    with open("/proc/%d/maps" % pid) as f:
        libs = sorted({l.split()[-1] for l in f if ".so" in l})
    gl = [l for l in libs if any(n in os.path.basename(l) for n in ("libGL", "libLLVM", "dri"))]
    check(not gl, "no OpenGL loaded under Xvfb %s" % gl)


def case_no_terminal(display, tmp):
    with open(os.path.join(tmp, "stderr.txt"), "w") as err:
        proc = subprocess.Popen(["./downfire"], cwd=tmp, env=display.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    try:
        wid = window_up(display)
        time.sleep(0.5)
        w, h, data = display.screenshot(wid, os.path.join(tmp, "text.png"))
        # The title line: white on red across the top cells.
        top = colour_counts((w, 8, data[: w * 8 * 3]))
        check(top.get(TITLE_RED, 0) > w * 8 // 2, "the window shows the text screen's title line")
        display.run("xdotool", "type", "--delay", "60", "Ann\u00e9")
        time.sleep(0.4)
        typed = display.screenshot(wid, os.path.join(tmp, "typed.png"))
        w, h, data = typed
        # Rows 2 of 25 as the window shows them: the typed name is white on black.
        band = data[w * (h * 2 // 25) * 3: w * (h * 3 // 25) * 3]
        check(colour_counts((w, 1, band)).get((255, 255, 255), 0) > 0,
              "the typed name is echoed in white")
        # The name starts in column 17: the e acute (code page 437 82h) in column 20 has its
        # accent in scan lines 2-3 of its 16, above the x-height, where the n before it is dark.
        accent = white_dots(typed, 20, 2, 2, 4)
        check(accent > 0 and white_dots(typed, 19, 2, 2, 4) == 0 and
              white_dots(typed, 20, 2, 5, 12) > 0,
              "the e acute is drawn with its accent (%d white pixels above the letter)" % accent)
        display.key("Return")
        time.sleep(1.5)
        check_play_picture(display.screenshot(wid, os.path.join(tmp, "play.png")), "play")
        check_no_opengl(proc.pid)
        display.close_window(wid)
        try:
            code = proc.wait(10)
        except subprocess.TimeoutExpired:
            raise Failed("closing the window did not end the program")
        check(code == WINDOW_CLOSED_EXIT, "closing the window: exit code %d (was %d)" %
              (WINDOW_CLOSED_EXIT, code))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def case_no_display(display, tmp):
    env = dict(display.env, SDL_VIDEODRIVER="x11")
    env.pop("DISPLAY", None)
    term = Terminal(env, tmp, "./downfire")
    try:
        code = term.exit_code()
        screen = [l for l in term.screen() if l.strip()]
        check(code == 1, "no display: exit code 1 (was %d)" % code)
        check(len(screen) == 1 and "display" in screen[0],
              "one line says why: %r" % screen)
    finally:
        term.stop()


def case_interrupt(display, tmp):
    term = Terminal(display.env, tmp, "./downfire")
    try:
        wait_for("the name prompt", lambda: any("Enter your name" in l for l in term.screen()))
        term.send("Tester", "Enter")
        window_up(display)
        time.sleep(1.0)
        term.send("C-c")
        code = term.exit_code()
        check(code == 130, "Ctrl-C: exit code 130 (was %d)" % code)
        check(display.find_window() is None, "the window is closed")
        screen = term.screen()
        check("v0.5 Beta" in screen[0] and "Tester" in screen[2],
              "the terminal is restored: %r" % [l for l in screen if l.strip()])
    finally:
        term.stop()


def case_renderer(display, tmp):
    case_terminal(display, tmp, {"SDL_RENDER_DRIVER": "software"})


def case_cpu(display, tmp, seconds=20.0):
    """CPU time of the whole program per second of play: the name typed, then `seconds` of the
    game at 60 frames a second (the ship keeps still; the aliens may end it early), measured from
    the process's own counters, and the whole run's figure from getrusage (wait4)."""
    tick = os.sysconf("SC_CLK_TCK")

    def cpu(pid):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / tick

    proc = subprocess.Popen(["./downfire"], cwd=tmp, env=display.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    start = time.monotonic()
    wid = window_up(display)
    display.run("xdotool", "type", "Meter")
    display.key("Return")
    time.sleep(3.0)  # past the opening
    c0, t0 = cpu(proc.pid), time.monotonic()
    time.sleep(seconds)
    c1, t1 = cpu(proc.pid), time.monotonic()
    esc_until_closed(display, wid)
    _, status, usage = os.wait4(proc.pid, 0)
    whole = time.monotonic() - start
    print("play: %.2f s of CPU in %.1f s: %.2f%% of one core" %
          (c1 - c0, t1 - t0, 100 * (c1 - c0) / (t1 - t0)))
    print("whole run (getrusage): %.2f s user + %.2f s system in %.1f s: %.2f%% of one core" %
          (usage.ru_utime, usage.ru_stime, whole,
           100 * (usage.ru_utime + usage.ru_stime) / whole))


def case_one_wake(display, tmp):
    def wakes(pid):
        """Voluntary context switches of each thread, the program's thread first."""
        counts = {}
        for d in glob.glob("/proc/%d/task/*" % pid):
            with open(os.path.join(d, "status")) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        counts[int(os.path.basename(d))] = int(line.split()[1])
        return [counts.pop(pid, 0)] + sorted(counts.values(), reverse=True)

    proc = subprocess.Popen(["./downfire"], cwd=tmp, env=display.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = window_up(display)
        display.run("xdotool", "type", "Waker")
        display.key("Return")
        time.sleep(3.0)  # past the opening
        first = display.screenshot(wid, os.path.join(tmp, "first.png"))
        before = wakes(proc.pid)
        time.sleep(2.0)
        after = wakes(proc.pid)
        second = display.screenshot(wid, os.path.join(tmp, "second.png"))
        program, window = after[0] - before[0], after[1] - before[1]
        # 60 frames a second: about 120 sleeps of the program's thread in two seconds, and as many
        # of the window thread were it woken for every picture.
        check(program >= 60, "the program's thread sleeps at every frame (%d times)" % program)
        check(window <= 20, "the window thread sleeps through play (woken %d times)" % window)
        check(first[2] != second[2], "the picture in the window moves")
        esc_until_closed(display, wid)
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()


SCREEN = (1280, 1024)  # the Xvfb screen of every case


def aspect_area(w, h):
    """The largest 4:3 rectangle inside w x h, centred: where the picture goes (x, y, w, h)."""
    if w * 3 > h * 4:
        pw, ph = h * 4 // 3, h
    else:
        pw, ph = w, w * 3 // 4
    return ((w - pw) // 2, (h - ph) // 2, pw, ph)


def is_score(r, g, b):
    return r >= 0xF0 and g >= 0xB0 and b + 0x30 < g  # the digits' yellows


def is_life(r, g, b):
    return r >= 0xC0 and g <= 0x40 and b <= 0x40  # the lives' reds


def top_marks(picture):
    """The bounding boxes (x0, y0, x1, y1) of the score's digits and of the lives in the top
    twentieth of the picture's area (above the shots that fly up), or None for one that is not
    there."""
    w, h, data = picture
    ax, ay, aw, ah = aspect_area(w, h)
    boxes = {"score": None, "lives": None}
    for y in range(ay, ay + ah // 20):
        row = y * w * 3
        for x in range(w):
            i = row + x * 3
            r, g, b = data[i], data[i + 1], data[i + 2]
            for name, test in (("score", is_score), ("lives", is_life)):
                if test(r, g, b):
                    bx = boxes[name]
                    boxes[name] = (x, y, x, y) if bx is None else (
                        min(bx[0], x), min(bx[1], y), max(bx[2], x), max(bx[3], y))
    return boxes


def in_picture(box, area):
    """A box in window pixels as fractions of the picture's area."""
    ax, ay, aw, ah = area
    return ((box[0] - ax) / aw, (box[1] - ay) / ah, (box[2] + 1 - ax) / aw, (box[3] + 1 - ay) / ah)


def check_whole_picture(picture, reference, what):
    """The picture fills the 4:3 area of the window (black outside it) and the score and the
    lives are where they are in the reference (fractions of the picture), so none is cut off.
    The lives' right end is left out: a life lost in the meantime moves it."""
    w, h, data = picture
    area = aspect_area(w, h)
    check_play_picture(picture, what)
    marks = top_marks(picture)
    for name in ("score", "lives"):
        box = marks[name]
        check(box is not None, "%s: the %s in the window" % (what, name))
        got = in_picture(box, area)
        sides = (0, 1, 2, 3) if name == "score" else (0, 1, 3)
        check(box[0] >= 0 and box[2] < w and all(abs(got[i] - reference[name][i]) < 0.02
                                                 for i in sides),
              "%s: the %s at %s of the picture (windowed: %s)" %
              (what, name, ["%.3f" % v for v in got], ["%.3f" % v for v in reference[name]]))
    ax, ay, aw, ah = area
    outside = 0
    for y in list(range(0, ay)) + list(range(ay + ah, h)):
        row = data[y * w * 3:(y + 1) * w * 3]
        outside += sum(1 for i in range(0, len(row), 3) if row[i] or row[i + 1] or row[i + 2])
    check(outside == 0, "%s: black above and below the picture (%d lit pixels)" % (what, outside))


def case_fullscreen(display, tmp, env_extra=None):
    env = dict(display.env, **(env_extra or {}))
    with open(os.path.join(tmp, "stderr.txt"), "w") as err:
        proc = subprocess.Popen(["./downfire"], cwd=tmp, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    try:
        wid = window_up(display)
        time.sleep(0.5)
        display.run("xdotool", "type", "--delay", "60", "Ann")
        display.key("Return")
        time.sleep(2.0)  # in play: the score and the lives are up
        shot = display.screenshot(wid, os.path.join(tmp, "windowed.png"))
        check(shot[:2] == (960, 720), "the window starts at 960x720 (%dx%d)" % shot[:2])
        area = aspect_area(shot[0], shot[1])
        marks = top_marks(shot)
        check(marks["score"] and marks["lives"], "the score and the lives before fullscreen")
        reference = {k: in_picture(v, area) for k, v in marks.items()}

        def geometry():
            out = display.run("xdotool", "getwindowgeometry", wid)
            size = out.split("Geometry:")[1].split()[0]
            return tuple(int(v) for v in size.split("x"))

        for n, keys in enumerate(["F11", "F11", "alt+Return", "alt+Return"]):
            want = SCREEN if n % 2 == 0 else (960, 720)
            display.key(keys)
            wait_for("the window at %dx%d after %s" % (want + (keys,)),
                     lambda: geometry() == want, timeout=5.0)
            time.sleep(0.5)  # a picture or two at the new size
            what = "%s (%s)" % (keys, "fullscreen" if n % 2 == 0 else "back")
            # An alien or an explosion passing through the top band can hide the score or stretch
            # its box for a moment: a picture that fails is taken again, a little later. A window
            # that scales or places the picture wrongly fails every time.
            for attempt in range(1, 5):
                path = os.path.join(tmp, "fullscreen-%d-%d.png" % (n, attempt))
                picture = display.screenshot(wid, path)
                check(picture[:2] == want, "%s: the window is %dx%d" % ((what,) + want))
                try:
                    check_whole_picture(picture, reference, what)
                    break
                except Failed as e:
                    if attempt == 4:
                        raise
                    print("again (picture %d): %s" % (attempt, e), flush=True)
                    time.sleep(0.7)
        display.close_window(wid)
        code = proc.wait(10)
        check(code == WINDOW_CLOSED_EXIT, "closing the window: exit code %d" % code)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


# Xvfb without MIT-SHM: the window's pixels cannot be shared with the server, and go SDL's way.
NO_SHM = ["-extension", "MIT-SHM"]


def check_shm(display, want):
    exts = display.run("xdpyinfo", "-queryExtensions")
    check(("MIT-SHM" in exts) == want,
          "the display %s MIT-SHM" % ("offers" if want else "leaves out"))


def case_no_shm(display, tmp):
    """Fullscreen and back, on a display without MIT-SHM (SDL's window pixels)."""
    check_shm(display, False)
    case_fullscreen(display, tmp)


def text_screen(display, tmp, name):
    """The window's picture of the text screen at the name prompt, the game started with no
    terminal; the game is closed afterwards."""
    proc = subprocess.Popen(["./downfire"], cwd=tmp, env=display.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = window_up(display)
        time.sleep(0.5)
        display.run("xdotool", "type", "--delay", "60", "Ann")
        time.sleep(0.5)
        return display.screenshot(wid, os.path.join(tmp, name))
    finally:
        proc.kill()
        proc.wait()


def case_same_picture(display, tmp):
    """The window's pixels shared with the X server (MIT-SHM) show what SDL's own window pixels
    show: the same text screen on a display with MIT-SHM and on one without, all but the
    blinking cursor's cell."""
    check_shm(display, True)
    shared = text_screen(display, tmp, "shared.png")
    other = Display(NO_SHM)
    try:
        check_shm(other, False)
        sdl = text_screen(other, tmp, "sdl.png")
    finally:
        other.stop()
    check(shared[:2] == sdl[:2] == (960, 720), "both windows are 960x720 (%s, %s)" %
          (shared[:2], sdl[:2]))
    w, h = shared[:2]
    differ = []
    for i in range(0, len(shared[2]), 3):
        if shared[2][i:i + 3] != sdl[2][i:i + 3]:
            differ.append((i // 3 % w, i // 3 // w))
    # A text cell is 9x16 of 720x400: 12x29 window pixels here.
    cell = (w * 9 // 720 + 1, h * 16 // 400 + 1)
    spread = (max(x for x, _ in differ) - min(x for x, _ in differ) + 1,
              max(y for _, y in differ) - min(y for _, y in differ) + 1) if differ else (0, 0)
    check(spread[0] <= cell[0] and spread[1] <= cell[1],
          "the same picture but for one cell (%d pixels differ over %dx%d)" %
          ((len(differ),) + spread))
    top = colour_counts((w, 8, shared[2][: w * 8 * 3]))
    check(top.get(TITLE_RED, 0) > w * 8 // 2, "the shared pixels show the title line")


def case_fullscreen_renderer(display, tmp):
    case_fullscreen(display, tmp, {"SDL_RENDER_DRIVER": "software"})


def case_gamepad(display, tmp, probe):
    p = subprocess.run([os.path.abspath(probe)], cwd=tmp, env=display.env, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=60)
    print(p.stdout, end="")
    if p.returncode == SKIP:
        raise Skipped(p.stdout.strip())
    check(p.returncode == 0, "the controller's keys (exit code %d) %s" % (p.returncode,
                                                                        p.stderr.strip()))


class Skipped(Exception):
    pass


CASES = {
    "terminal": case_terminal,
    "no-terminal": case_no_terminal,
    "no-display": case_no_display,
    "interrupt": case_interrupt,
    "renderer": case_renderer,
    "gamepad": case_gamepad,
    "fullscreen": case_fullscreen,
    "fullscreen-renderer": case_fullscreen_renderer,
    "one-wake": case_one_wake,
    "cpu": case_cpu,
    "no-shm": case_no_shm,
    "same-picture": case_same_picture,
    "name-bytes": case_name_bytes,
}
DISPLAY_OPTIONS = {"no-shm": NO_SHM}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--game-dir", required=True)
    ap.add_argument("--case", required=True, choices=sorted(CASES))
    ap.add_argument("--keep", action="store_true", help="keep the scratch directory")
    ap.add_argument("--probe", help="the pad_probe program (case gamepad)")
    args = ap.parse_args()
    missing = [t for t in ("Xvfb", "tmux", "xdotool", "import", "convert", "identify", "xdpyinfo")
               if shutil.which(t) is None]
    if missing:
        print("SKIP: missing %s" % " ".join(missing))
        return SKIP
    tmp = None
    display = None
    try:
        tmp = stage(args.game_dir)
        display = Display(DISPLAY_OPTIONS.get(args.case, ()))
        if args.case == "gamepad":
            if not args.probe:
                raise Failed("--probe is needed for the gamepad case")
            case_gamepad(display, tmp, args.probe)
        else:
            CASES[args.case](display, tmp)
        print("PASS:", args.case)
        return 0
    except Skipped as e:
        print("SKIP:", e)
        return SKIP
    except Failed as e:
        print("FAIL:", e)
        if tmp:
            print("(scratch directory kept: %s)" % tmp)
        args.keep = True
        return 1
    finally:
        if display:
            display.stop()
        if tmp and not args.keep:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
