#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The game as a player installs it: `cmake --install` of the build tree into a scratch prefix
(whose path holds a space and a quote), the installed launcher run with HOME and XDG_DATA_HOME in
a scratch directory, and the Debian package that scripts/package.sh makes.

Cases (--case):
  layout     the installed files and links; the icons are the ship's cell; the desktop entry
             and the AppStream tree validate; the manual pages render without a warning; one
             version, the changelog's, in every program's --version, the AppStream release and
             every manual page
  refusals   a table of what the launcher refuses (arguments; a data home it cannot make, use
             or write): the exit code, one line on standard error, and no game started
  libraries  the data home made, the installed libraries linked into it, the player's own
             library kept and stale links replaced; the game's exit code comes through
  play       under Xvfb, the name from a pipe: the table and a screenshot land in the data home,
             and the game leaves nothing anywhere else (home, start directory, TMPDIR, prefix)
  desktop    under Xvfb with no terminal, as a desktop starts it: the window's text screen takes
             the name, the window's class is the desktop entry's, its own icon is the installed
             icon, closing it gives exit code 2
  menu-failure  under Xvfb with no terminal, a data home that cannot be made: the launcher's
             line is on standard error and in a message box, which Return closes
  package    scripts/package.sh: the .deb's name and fields, dependencies that cover every
             library its programs load, its file list, no lintian error, and its desktop entry
             and AppStream data validate

Exits 0 when every check holds, 1 when one fails, 77 when a tool it needs is missing.
"""

import argparse
import email.utils
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import window_e2e as e2e  # noqa: E402  (the Xvfb display, the window, its keys)

SKIP = 77
LIBRARIES = ["SPSHIP.WAD", "ALIENS.WAD", "SPBULL.WAD", "SPEXPL.WAD", "SPBONUS.WAD",
             "SPSCENAR.WAD", "SCORE.WAD", "BACK.WAD", "SPPOWER.WAD"]
ICON_SIZES = [32, 48, 64, 128, 256]
# The game's line when it cannot open a display: seen, it means the game was started.
NO_DISPLAY = "cannot open a display"

Failed = e2e.Failed
check = e2e.check


class Skipped(Exception):
    pass


def need(*tools):
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        raise Skipped("missing: " + " ".join(missing))


def run(args, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 120)
    return subprocess.run(args, **kw)


# ---------------------------------------------------------------- what is installed

def expected_tree(appstream_id):
    """Every file and link below the prefix: path -> "exe", "file" or ("link", target)."""
    tree = {
        "games/downfire": "exe",
        "games/downfire-replay": ("link", "../libexec/downfire/downfire-replay"),
        "bin/wadtool": "exe",
        "libexec/downfire/downfire": "exe",
        "libexec/downfire/downfire-replay": "exe",
        "share/applications/downfire.desktop": "file",
        "share/metainfo/%s.metainfo.xml" % appstream_id: "file",
        "share/man/man6/downfire.6.gz": "file",
        "share/man/man6/downfire-replay.6.gz": "file",
        "share/man/man1/wadtool.1.gz": "file",
        "share/doc/downfire/copyright": "file",
        "share/doc/downfire/changelog.gz": "file",
    }
    for lib in LIBRARIES:
        tree["share/games/downfire/" + lib] = "file"
        tree["libexec/downfire/" + lib] = ("link", "../../share/games/downfire/" + lib)
    for n in ICON_SIZES:
        tree["share/icons/hicolor/%dx%d/apps/downfire.png" % (n, n)] = "file"
    return tree


def actual_tree(root):
    tree = {}
    for dirpath, _, files in os.walk(root):
        for name in files:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                tree[rel] = ("link", os.readlink(path))
            elif os.access(path, os.X_OK):
                tree[rel] = "exe"
            else:
                tree[rel] = "file"
    return tree


def snapshot(root):
    """Every entry below root with what identifies its content, for a before-and-after look."""
    entries = {}
    for dirpath, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            entries[os.path.relpath(path, root)] = (stat.S_IFMT(st.st_mode), st.st_size,
                                                    st.st_mtime_ns)
    return entries


def source_version(source_dir):
    with open(os.path.join(source_dir, "debian", "changelog")) as f:
        m = re.match(r"downfire \(([^)]+)\)", f.readline())
    if not m:
        raise Failed("no version at the top of debian/changelog")
    return m.group(1)


def source_date(source_dir):
    """The date of the newest changelog entry, YYYY-MM-DD."""
    with open(os.path.join(source_dir, "debian", "changelog")) as f:
        m = re.search(r"^ -- .+  (.+)$", f.read(), re.M)
    if not m:
        raise Failed("no trailer line in debian/changelog")
    return email.utils.parsedate_to_datetime(m.group(1)).strftime("%Y-%m-%d")


def appstream_id(share):
    """The id of the one AppStream file in share/metainfo/, checked against the file's name."""
    names = os.listdir(os.path.join(share, "metainfo"))
    check(len(names) == 1, "one AppStream file: %s" % names)
    with open(os.path.join(share, "metainfo", names[0])) as f:
        m = re.search(r"<id>([^<]+)</id>", f.read())
    check(m and names[0] == m.group(1) + ".metainfo.xml",
          "the AppStream file is named after its id: %s" % names[0])
    return m.group(1)


def install(build_dir, tmp):
    prefix = os.path.join(tmp, "the prefix's $root")  # what a sh word or Exec must quote
    p = run(["cmake", "--install", build_dir, "--prefix", prefix])
    if p.returncode != 0:
        raise Failed("cmake --install failed:\n" + p.stdout + p.stderr)
    return prefix


def player_env(home, extra=None):
    """The environment of a player: only what a desktop session would have, HOME in the scratch
    directory, no display unless one is added."""
    env = {k: v for k, v in os.environ.items()
           if k in ("PATH", "LANG", "LC_ALL", "TERM", "USER", "LOGNAME")}
    env["HOME"] = home
    env["SDL_VIDEODRIVER"] = "x11"  # without DISPLAY: no display, at once
    env["SDL_AUDIODRIVER"] = "dummy"
    env["ASAN_OPTIONS"] = "detect_leaks=0"  # the X and GL libraries' leaks are not the game's
    env.update(extra or {})
    return env


# ---------------------------------------------------------------- layout

def png_rgba(path):
    """(width, height, RGBA bytes) of a PNG, through ImageMagick."""
    size = run(["identify", "-format", "%w %h", path], check=True).stdout.split()
    data = run(["convert", path, "-depth", "8", "rgba:-"], text=False, check=True).stdout
    return int(size[0]), int(size[1]), data


def ship_cell(wadtool, library, tmp):
    """The ship's first cell as the sprite library has it: {(x, y): (r, g, b)} of its drawn
    pixels, in the colours wadtool exports."""
    out = os.path.join(tmp, "cells")
    p = run([wadtool, "export", library, out])
    if p.returncode != 0:
        raise Failed("wadtool export: " + p.stderr)
    w, h, data = png_rgba(os.path.join(out, "set1_cell01.png"))
    cell = {}
    for y in range(h):
        for x in range(w):
            r, g, b, _ = data[4 * (y * w + x): 4 * (y * w + x) + 3 + 1]
            if (r, g, b) != (0, 0, 0):  # palette entry 0: transparent
                cell[(x, y)] = (r, g, b)
    return cell


def check_icon(path, size, cell):
    w, h, data = png_rgba(path)
    check((w, h) == (size, size), "%s is %dx%d" % (os.path.relpath(path), size, size))
    px = lambda x, y: tuple(data[4 * (y * w + x): 4 * (y * w + x) + 4])
    check(all(px(x, y)[3] == 0 for x, y in [(0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1)]),
          "%dx%d: the corners are transparent" % (size, size))
    # Where the ship's colours are, the ship's cell is: each of its pixels a square block.
    colours = set(cell.values())
    found = [(x, y) for y in range(h) for x in range(w)
             if px(x, y)[3] == 255 and px(x, y)[:3] in colours]
    check(found, "%dx%d: the ship's colours are in the icon" % (size, size))
    xs = [x for x, _ in cell]
    ys = [y for _, y in cell]
    cw, ch = max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
    left, top = min(x for x, _ in found), min(y for _, y in found)
    unit = (max(x for x, _ in found) - left + 1) // cw
    check(unit >= 1 and (max(y for _, y in found) - top + 1) == ch * unit,
          "%dx%d: the ship is %d x %d pixels at a scale of %d" % (size, size, cw, ch, unit))
    wrong = 0
    for y in range(ch):
        for x in range(cw):
            want = cell.get((min(xs) + x, min(ys) + y))
            for dy in range(unit):
                for dx in range(unit):
                    got = px(left + x * unit + dx, top + y * unit + dy)
                    if want is not None and got != want + (255,):
                        wrong += 1
    check(wrong == 0, "%dx%d: every pixel of the ship's cell is in place (%d wrong)" %
          (size, size, wrong))
    check(left * 2 + cw * unit in (w, w - 1) and top * 2 + ch * unit in (h, h - 1),
          "%dx%d: the ship is centred" % (size, size))


def desktop_entry(path):
    entry = {}
    with open(path) as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                k, v = line.rstrip("\n").split("=", 1)
                entry[k] = v
    return entry


def exec_argv(value):
    """The command line of an Exec key: the file's escapes undone, then the arguments split at
    spaces outside double quotes (inside them a backslash escapes " ` $ and itself)."""
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    value = re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), "\\" + m.group(1)), value)
    args, word, quoted, started, i = [], "", False, False, 0
    while i < len(value):
        c = value[i]
        if quoted and c == "\\" and i + 1 < len(value) and value[i + 1] in '"`$\\':
            word += value[i + 1]
            i += 1
        elif c == '"':
            quoted, started = not quoted, True
        elif c == " " and not quoted:
            if word or started:
                args.append(word)
            word, started = "", False
        else:
            word += c
        i += 1
    if word or started:
        args.append(word)
    return args


def check_desktop_and_appstream(share, launcher):
    desktop = os.path.join(share, "applications", "downfire.desktop")
    p = run(["desktop-file-validate", desktop])
    check(p.returncode == 0 and not p.stdout.strip(),
          "desktop-file-validate: no complaint %s" % (p.stdout + p.stderr).strip())
    entry = desktop_entry(desktop)
    check(exec_argv(entry.get("Exec", "")) == [launcher] and entry.get("TryExec") == launcher,
          "the entry starts the launcher %s: Exec=%s" % (launcher, entry.get("Exec")))
    check(entry.get("Icon") == "downfire" and entry.get("Terminal") == "false",
          "the entry shows the icon and opens no terminal")
    check({"Game", "ArcadeGame"} <= set(entry.get("Categories", "").split(";")),
          "Categories has Game and ArcadeGame: %s" % entry.get("Categories"))
    metainfo = os.path.join(share, "metainfo", appstream_id(share) + ".metainfo.xml")
    p = run(["appstreamcli", "validate-tree", "--no-net", "--pedantic", os.path.dirname(share)])
    check(p.returncode == 0 and not re.search(r"^\s*[EW]:", p.stdout, re.M),
          "appstreamcli validate-tree accepts the tree:\n" + p.stdout)
    with open(metainfo) as f:
        text = f.read()
    check('<launchable type="desktop-id">downfire.desktop</launchable>' in text,
          "the AppStream file launches the desktop entry")
    for want in ["<metadata_license>MIT</metadata_license>", "<project_license>MIT</project_license>",
                 '<content_rating type="oars-1.1">', '<screenshot type="default">']:
        check(want in text, "the AppStream file has %s" % want)
    check("<url" not in text, "no home page until the project has one")
    return text


def case_layout(args, tmp):
    need("desktop-file-validate", "appstreamcli", "man", "lexgrog", "identify", "convert")
    prefix = install(args.build_dir, tmp)
    want = expected_tree(appstream_id(os.path.join(prefix, "share")))
    got = actual_tree(prefix)
    check(sorted(set(want) - set(got)) == [], "nothing missing: %s" % sorted(set(want) - set(got)))
    check(sorted(set(got) - set(want)) == [], "nothing more: %s" % sorted(set(got) - set(want)))
    differ = [p for p in want if got[p] != want[p]]
    check(not differ, "files, programs and links as they should be: %s" %
          [(p, got[p], want[p]) for p in differ])
    dangling = [p for p in got if not os.path.exists(os.path.join(prefix, p))]
    check(not dangling, "every link leads to a file: %s" % dangling)

    cell = ship_cell(os.path.join(prefix, "bin", "wadtool"),
                     os.path.join(prefix, "share", "games", "downfire", "SPSHIP.WAD"), tmp)
    for n in ICON_SIZES:
        check_icon(os.path.join(prefix, "share/icons/hicolor/%dx%d/apps/downfire.png" % (n, n)),
                   n, cell)

    # The replay tool, started through its link in games/, reads the libraries beside itself.
    goldens = sorted(os.path.join(args.source_dir, "replays", n)
                     for n in os.listdir(os.path.join(args.source_dir, "replays"))
                     if n.endswith(".dfr"))
    p = run([os.path.join(prefix, "games", "downfire-replay"), "check"] + goldens, cwd=tmp,
            env=dict(os.environ, TMPDIR=tmp))
    check(p.returncode == 0 and p.stdout.count("identical") == len(goldens) > 0,
          "the installed downfire-replay checks the goldens: %s" % (p.stdout + p.stderr).strip())
    # The libraries' digest decides whether pictures are compared: the same notes as the
    # staged tool beside build/game/'s libraries means the same libraries were found.
    staged = run([os.path.join(args.build_dir, "game", "downfire-replay"), "check"] + goldens,
                 cwd=tmp, env=dict(os.environ, TMPDIR=tmp))
    check(p.stderr == staged.stderr, "it found the libraries the staged tool finds: %r" %
          p.stderr)

    metainfo = check_desktop_and_appstream(os.path.join(prefix, "share"),
                                           os.path.join(prefix, "games", "downfire"))

    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    for page in ["man6/downfire.6.gz", "man6/downfire-replay.6.gz", "man1/wadtool.1.gz"]:
        path = os.path.join(prefix, "share", "man", page)
        p = run(["man", "--warnings", "-E", "UTF-8", "-l", path], env=env)
        check(p.returncode == 0 and not p.stderr.strip() and len(p.stdout) > 500,
              "man renders %s without a warning %s" % (page, p.stderr.strip()))
        if page.endswith("downfire.6.gz"):
            heads = [l for l in p.stdout.split("\n") if re.match(r"^[A-Z][A-Z ]+$", l)]
            for section in ["NAME", "SYNOPSIS", "OPTIONS", "KEYS", "FILES", "ENVIRONMENT",
                            "EXIT STATUS"]:
                check(section in heads, "downfire(6) has %s" % section)
        p = run(["lexgrog", path])
        check(p.returncode == 0, "its NAME line makes a whatis entry: " + p.stdout.strip())

    check_one_version(prefix, source_version(args.source_dir), source_date(args.source_dir),
                      metainfo, args.build_dir)
    # The maintainer's address, a placeholder until the project has a home: the changelog's, and
    # the one debian/control must repeat.
    with open(os.path.join(args.source_dir, "debian", "changelog")) as f:
        newest = re.search(r"^ -- (.+?)  ", f.read(), re.M).group(1)
    with open(os.path.join(args.source_dir, "debian", "control")) as f:
        control = re.search(r"^Maintainer: (.+)$", f.read(), re.M).group(1)
    check(newest == control, "debian/control's Maintainer is the changelog's: %s, %s" %
          (control, newest))


def check_one_version(prefix, version, date, metainfo, build_dir):
    """The changelog's version in every program's --version, the AppStream release, every
    manual page's header and the web page's bar; its date in the release and the pages."""
    with open(os.path.join(build_dir, "web", "index.html")) as f:
        bar = re.search(r'<span id="version">([^<]*)</span>', f.read())
    check(bar and bar.group(1) == "Downfire " + version, "the page's bar: %r" %
          (bar and bar.group(1)))
    for program, name in [("games/downfire", "downfire"), ("libexec/downfire/downfire", "downfire"),
                          ("games/downfire-replay", "downfire-replay"), ("bin/wadtool", "wadtool")]:
        p = run([os.path.join(prefix, program), "--version"])
        check(p.returncode == 0 and p.stdout == "%s %s\n" % (name, version),
              "%s --version: %r" % (program, p.stdout))
    m = re.search(r'<release version="([^"]+)" date="([^"]+)"', metainfo)
    check(m and m.group(1) == version and m.group(2) == date,
          "the newest AppStream release is %s of %s: %s" % (version, date, m and m.group(0)))
    for page in ["man6/downfire.6.gz", "man6/downfire-replay.6.gz", "man1/wadtool.1.gz"]:
        p = run(["zcat", os.path.join(prefix, "share/man", page)])
        head = p.stdout.split("\n")[0]
        check(' %s "Downfire %s"' % (date, version) in head,
              "%s is of %s, %s: %s" % (page, version, date, head))


# ---------------------------------------------------------------- refusals

def read_only_runner(directory):
    """A command prefix that runs a program with `directory` read-only to it, even as root."""
    if os.geteuid() != 0:
        os.chmod(directory, 0o555)
        return []
    script = ('mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" || exit 125; '
              'shift; exec "$@"')
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
            directory]


def refusal_table(tmp, version):
    """(what, arguments, environment, prepare, exit code, stdout pattern, stderr pattern).
    `prepare(case_dir)` returns the environment's changes (and may make files); None for
    nothing. The patterns are matched against the whole output."""
    usage = r"usage: downfire \[--help \| --version \| --fullscreen \| --window\]\n"

    def data_home(name):
        return lambda d: {"XDG_DATA_HOME": os.path.join(d, name)}

    def a_file(name):
        def prepare(d):
            open(os.path.join(d, name), "w").close()
            return {"XDG_DATA_HOME": os.path.join(d, name)}
        return prepare

    def downfire_is(kind, home_name="data home"):
        def prepare(d):
            base = os.path.join(d, home_name)
            os.makedirs(base)
            place = os.path.join(base, "downfire")
            if kind == "file":
                open(place, "w").close()
            else:
                os.symlink(os.path.join(d, "gone"), place)
            return {"XDG_DATA_HOME": base}
        return prepare

    def read_only(d):
        base = os.path.join(d, "data home")
        os.makedirs(os.path.join(base, "downfire"))
        return {"XDG_DATA_HOME": base, "__runner": os.path.join(base, "downfire")}

    def unset(*names):
        return lambda d: {n: None for n in names}

    one_line = lambda what: r"downfire: %s\n" % what
    return [
        ("an unknown option", ["--bogus"], None, 2, "",
         r"downfire: unknown argument '--bogus'\n" + usage),
        ("-h is not --help", ["-h"], None, 2, "", r".*\n" + usage),
        ("a file name", ["my game.dfr"], None, 2, "", r".*'my game\.dfr'.*\n" + usage),
        ("an empty argument", [""], None, 2, "", r".*''\n" + usage),
        ("two arguments", ["--help", "--version"], None, 2, "", r".*\n" + usage),
        ("--help", ["--help"], None, 0, usage + r"(.*\n)+", ""),
        ("--version", ["--version"], None, 0, r"downfire %s\n" % re.escape(version), ""),
        ("a data home that cannot be made", [], lambda d: {"XDG_DATA_HOME": "/proc/downfire"},
         1, "", one_line(r"cannot create /proc/downfire/downfire: .+")),
        # The game's own options go on to the game: the launcher gets as far as its directory.
        ("--fullscreen is the game's", ["--fullscreen"],
         lambda d: {"XDG_DATA_HOME": "/proc/downfire"}, 1, "",
         one_line(r"cannot create /proc/downfire/downfire: .+")),
        ("XDG_DATA_HOME names a file", [], a_file("a file"), 1, "",
         one_line(r"cannot create .*/a file/downfire: Not a directory")),
        ("downfire is a file", [], downfire_is("file"), 1, "",
         one_line(r"cannot use .*/data home/downfire for the game's files: it is not a "
                  r"directory")),
        ("a line end in the path", [], downfire_is("file", "data\nhome"), 1, "",
         one_line(r"cannot use .*/data\\nhome/downfire for the game's files: it is not a "
                  r"directory")),
        ("downfire is a dangling link", [], downfire_is("link"), 1, "",
         one_line(r"cannot use .*/data home/downfire .*not a directory")),
        ("a data home that cannot be written", [], read_only, 1, "",
         one_line(r"cannot write in .*/data home/downfire: (Read-only file system|"
                  r"Permission denied)")),
        ("neither HOME nor XDG_DATA_HOME", [], unset("HOME", "XDG_DATA_HOME"), 1, "",
         one_line(r"no directory for the game's files: .*")),
        ("a relative HOME", [], lambda d: {"HOME": "home", "XDG_DATA_HOME": None}, 1, "",
         one_line(r"no directory .*")),
        ("a relative XDG_DATA_HOME and no HOME",
         [], lambda d: {"HOME": None, "XDG_DATA_HOME": "data"}, 1, "",
         one_line(r"no directory .*")),
    ]


def case_refusals(args, tmp):
    prefix = install(args.build_dir, tmp)
    launcher = os.path.join(prefix, "games", "downfire")
    version = source_version(args.source_dir)
    for i, (what, argv, prepare, code, out_re, err_re) in enumerate(refusal_table(tmp, version)):
        d = os.path.join(tmp, "case %d" % i)
        home = os.path.join(d, "home")
        os.makedirs(home)
        env = player_env(home)
        changes = prepare(d) if prepare else {}
        runner = []
        if "__runner" in changes:
            runner = read_only_runner(changes.pop("__runner"))
        for k, v in changes.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        p = run(runner + [launcher] + argv, env=env, cwd=d, stdin=subprocess.DEVNULL,
                timeout=30)
        if runner and p.returncode == 125:
            print("skip: %s: no read-only mount here (%s)" % (what, p.stderr.strip()))
            continue
        check(p.returncode == code, "%s: exit code %d (was %d)" % (what, code, p.returncode))
        check(re.fullmatch(out_re, p.stdout) is not None,
              "%s: standard output %r" % (what, p.stdout[:200]))
        check(re.fullmatch(err_re, p.stderr) is not None,
              "%s: standard error %r" % (what, p.stderr))
        check(NO_DISPLAY not in p.stderr, "%s: the game was not started" % what)
        if code != 1:
            check(not os.path.exists(os.path.join(home, ".local")),
                  "%s: no data home was made" % what)


# ---------------------------------------------------------------- libraries

def case_libraries(args, tmp):
    prefix = install(args.build_dir, tmp)
    launcher = os.path.join(prefix, "games", "downfire")
    installed = os.path.join(prefix, "share", "games", "downfire")
    home = os.path.join(tmp, "home")
    os.makedirs(home)

    # A data home that does not exist yet, two levels deep: made, with a link to every library.
    fresh = os.path.join(tmp, "new base", "two levels")
    p = run([launcher], env=player_env(home, {"XDG_DATA_HOME": fresh}), cwd=tmp,
            stdin=subprocess.DEVNULL, timeout=30)
    check(p.returncode == 1 and NO_DISPLAY in p.stderr,
          "with no display the game's exit code 1 and its line come through: %r" % p.stderr)
    made = os.path.join(fresh, "downfire")
    check(sorted(os.listdir(made)) == sorted(LIBRARIES),
          "the data home was made with the nine libraries: %s" % sorted(os.listdir(made)))
    check(all(os.readlink(os.path.join(made, n)) == os.path.join(installed, n)
              for n in LIBRARIES), "each a link to the installed library")

    # The default place, with what a player and older installs left there.
    data = os.path.join(home, ".local", "share", "downfire")
    os.makedirs(data)
    mine = os.path.join(tmp, "my art")
    os.makedirs(mine)
    other = os.path.join(tmp, "old prefix", "share", "games", "downfire")
    os.makedirs(other)
    with open(os.path.join(data, "SPSHIP.WAD"), "wb") as f:
        f.write(b"the player's own ship")
    with open(os.path.join(mine, "ALIENS.WAD"), "wb") as f:
        f.write(b"the player's own aliens")
    os.symlink(os.path.join(mine, "ALIENS.WAD"), os.path.join(data, "ALIENS.WAD"))
    os.symlink("/no/such/prefix/share/games/downfire/BACK.WAD", os.path.join(data, "BACK.WAD"))
    with open(os.path.join(other, "SCORE.WAD"), "wb") as f:
        f.write(b"an older install")
    os.symlink(os.path.join(other, "SCORE.WAD"), os.path.join(data, "SCORE.WAD"))
    os.symlink(os.path.join(mine, "gone.WAD"), os.path.join(data, "SPBULL.WAD"))
    table = bytes(range(256)) + bytes(164)
    with open(os.path.join(data, "HIGHSCOR.E"), "wb") as f:
        f.write(table)

    env = player_env(home)
    for run_number in (1, 2):
        p = run([launcher], env=env, cwd=tmp, stdin=subprocess.DEVNULL, timeout=30)
        check(p.returncode == 1 and NO_DISPLAY in p.stderr,
              "run %d: the game ran and its exit code came through" % run_number)
        with open(os.path.join(data, "SPSHIP.WAD"), "rb") as f:
            check(not os.path.islink(os.path.join(data, "SPSHIP.WAD")) and
                  f.read() == b"the player's own ship", "the player's own library is kept")
        check(os.readlink(os.path.join(data, "ALIENS.WAD")) == os.path.join(mine, "ALIENS.WAD"),
              "the player's own link to a library is kept")
        for n in ["BACK.WAD", "SCORE.WAD", "SPBULL.WAD"]:
            check(os.readlink(os.path.join(data, n)) == os.path.join(installed, n),
                  "%s (a stale link) now leads to the installed library" % n)
        for n in ["SPEXPL.WAD", "SPBONUS.WAD", "SPSCENAR.WAD", "SPPOWER.WAD"]:
            check(os.readlink(os.path.join(data, n)) == os.path.join(installed, n),
                  "%s was linked" % n)
        with open(os.path.join(data, "HIGHSCOR.E"), "rb") as f:
            check(f.read() == table, "the high-score table is untouched")
        check(sorted(os.listdir(data)) == sorted(LIBRARIES + ["HIGHSCOR.E"]),
              "nothing else in the data home: %s" % sorted(os.listdir(data)))
        if run_number == 1:
            before = snapshot(data)
        else:
            check(snapshot(data) == before, "a second start changes nothing")


# ---------------------------------------------------------------- under Xvfb

def start_display():
    need("Xvfb", "xdotool", "import", "identify", "convert", "xprop")
    return e2e.Display()


def wait_exit(proc, what, timeout=15):
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        raise Failed(what + ": the program did not end")


def case_play(args, tmp):
    prefix = install(args.build_dir, tmp)
    display = start_display()
    home = os.path.join(tmp, "home dir")
    start = os.path.join(tmp, "start here")
    tmpdir = os.path.join(tmp, "tmpdir")
    for d in (home, start, tmpdir):
        os.makedirs(d)
    before_prefix = snapshot(prefix)
    env = player_env(home, {"DISPLAY": display.name, "TMPDIR": tmpdir})
    out = open(os.path.join(tmp, "output.txt"), "w")
    proc = subprocess.Popen([os.path.join(prefix, "games", "downfire")], cwd=start, env=env,
                            stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
    try:
        proc.stdin.write(b"Tester\n")
        proc.stdin.close()
        wid = e2e.window_up(display)
        time.sleep(2.0)  # the opening
        data = os.path.join(home, ".local", "share", "downfire")
        display.key("F12")
        e2e.wait_for("the screenshot", lambda: os.path.exists(
            os.path.join(data, "downfire-0001.png")), 10)
        e2e.esc_until_closed(display, wid)
        code = wait_exit(proc, "Esc")
        out.close()
        with open(os.path.join(tmp, "output.txt")) as f:
            output = f.read()
        check(code == 0, "the game ended with exit code 0 (was %d): %r" % (code, output))
        check(sorted(os.listdir(data)) ==
              sorted(LIBRARIES + ["HIGHSCOR.E", "downfire-0001.png"]),
              "the data home holds the libraries, the table and the screenshot: %s" %
              sorted(os.listdir(data)))
        size = os.path.getsize(os.path.join(data, "HIGHSCOR.E"))
        check(size in (420, 455), "the table is whole (%d bytes)" % size)
        everything = sorted(snapshot(home))
        outside = [p for p in everything if not (p.startswith(".local/share/downfire/") or
                                                 p in (".local", ".local/share",
                                                       ".local/share/downfire"))]
        check(not outside, "nothing else in the home: %s" % outside)
        check(os.listdir(start) == [], "nothing in the start directory: %s" % os.listdir(start))
        check(os.listdir(tmpdir) == [], "nothing in TMPDIR: %s" % os.listdir(tmpdir))
        check(snapshot(prefix) == before_prefix, "the installed files are as installed")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        display.stop()


def check_window_icon(display, wid, installed):
    """The window's own icon (_NET_WM_ICON: width, height, then ARGB pixels) is the installed
    icon of its size, pixel for pixel."""
    values = display.run("xprop", "-notype", "-id", wid, "32c", "_NET_WM_ICON").split("=", 1)
    numbers = [int(v) for v in values[1].split(",")] if len(values) == 2 else []
    check(len(numbers) > 2, "the window has an icon of its own: %r" % values[-1][:80])
    w, h, rgba = png_rgba(installed)
    check(numbers[:2] == [w, h] and len(numbers) == 2 + w * h,
          "the window's icon is %dx%d: %s" % (w, h, numbers[:2]))
    want = [rgba[i + 3] << 24 | rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]
            for i in range(0, len(rgba), 4)]
    differ = sum(1 for a, b in zip(numbers[2:], want) if a != b)
    check(differ == 0, "the window's icon is the installed one (%d pixels differ)" % differ)


def case_desktop(args, tmp):
    prefix = install(args.build_dir, tmp)
    display = start_display()
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    base = os.path.join(tmp, "data home")
    env = player_env(home, {"DISPLAY": display.name, "XDG_DATA_HOME": base})
    entry = desktop_entry(os.path.join(prefix, "share", "applications", "downfire.desktop"))
    # As a desktop starts an entry with Terminal=false: no terminal, standard input /dev/null.
    err_path = os.path.join(tmp, "stderr.txt")
    with open(err_path, "w") as err:
        proc = subprocess.Popen(exec_argv(entry["Exec"]), cwd="/", env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=err, start_new_session=True)
    try:
        wid = e2e.window_up(display)
        time.sleep(0.5)
        w, h, data = display.screenshot(wid, os.path.join(tmp, "text.png"))
        top = e2e.colour_counts((w, 8, data[: w * 8 * 3]))
        check(top.get(e2e.TITLE_RED, 0) > w * 8 // 2, "the window shows the text screen")
        wm_class = display.run("xprop", "-id", wid, "WM_CLASS")
        check('"%s"' % entry["StartupWMClass"] in wm_class,
              "the window's class is the entry's StartupWMClass: %s" % wm_class.strip())
        check_window_icon(display, wid, os.path.join(
            prefix, "share/icons/hicolor/64x64/apps/downfire.png"))
        display.run("xdotool", "type", "--delay", "60", "Ann")
        display.key("Return")
        time.sleep(1.5)
        e2e.check_play_picture(display.screenshot(wid, os.path.join(tmp, "play.png")), "play")
        display.close_window(wid)
        code = wait_exit(proc, "closing the window")
        with open(err_path) as f:
            errors = f.read()
        check(code == e2e.WINDOW_CLOSED_EXIT, "closing the window: exit code %d comes through "
              "(was %d) %s" % (e2e.WINDOW_CLOSED_EXIT, code, errors.strip()))
        check(sorted(n for n in os.listdir(os.path.join(base, "downfire"))
                     if n.endswith(".WAD")) == sorted(LIBRARIES),
              "the game ran in XDG_DATA_HOME/downfire")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        display.stop()


# ---------------------------------------------------------------- the package

def message_boxes(display):
    """The ids of the top-level windows titled "Downfire" (SDL's message box is one)."""
    tree = display.run("xwininfo", "-root", "-children")
    return re.findall(r"^\s+(0x[0-9a-f]+) \"Downfire\"", tree, re.M)


def case_menu_failure(args, tmp):
    prefix = install(args.build_dir, tmp)
    display = start_display()
    need("xwininfo")
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    env = player_env(home, {"DISPLAY": display.name, "XDG_DATA_HOME": "/proc/downfire"})
    err_path = os.path.join(tmp, "stderr.txt")
    with open(err_path, "w") as err:
        proc = subprocess.Popen([os.path.join(prefix, "games", "downfire")], cwd="/", env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=err, start_new_session=True)
    try:
        box = e2e.wait_for("the message box", lambda: message_boxes(display), 15)[0]
        w, h, data = display.screenshot(box, os.path.join(tmp, "box.png"))
        # The box's text: light pixels on its dark ground, enough for the line it holds.
        light = sum(1 for i in range(0, len(data), 3) if data[i] > 160)
        check(w >= 300 and light > 200, "the box shows the line (%dx%d, %d light pixels)" %
              (w, h, light))
        check(proc.poll() is None, "the launcher waits while the box is shown")
        display.focus(box)
        display.key("Return")
        code = wait_exit(proc, "Return in the message box")
        with open(err_path) as f:
            errors = f.read()
        check(code == 1, "exit code 1 (was %d)" % code)
        check(re.fullmatch(r"downfire: cannot create /proc/downfire/downfire: .+\n", errors),
              "the one line is on standard error too: %r" % errors)
        check(not message_boxes(display), "the box is gone")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        display.stop()


def deb_fields(deb):
    info = run(["dpkg-deb", "--field", deb], check=True).stdout
    fields, key = {}, None
    for line in info.split("\n"):
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def deb_tree(deb):
    """The package's files and links as expected_tree() names them, below usr/, with owners
    and modes."""
    tree, owners, modes = {}, set(), {}
    for line in run(["dpkg-deb", "--contents", deb], check=True).stdout.splitlines():
        parts = line.split(None, 5)
        mode, owner, name = parts[0], parts[1], parts[5]
        owners.add(owner)
        target = None
        if " -> " in name:
            name, target = name.split(" -> ", 1)
        name = name[2:] if name.startswith("./") else name
        modes[name] = mode
        if mode.startswith("d"):
            continue
        rel = name[len("usr/"):] if name.startswith("usr/") else "../" + name
        tree[rel] = ("link", target) if mode.startswith("l") else (
            "exe" if mode[3] == "x" else "file")
    return tree, owners, modes


def needed_packages(extracted):
    """The sonames each ELF file in the tree loads, and the packages that provide them."""
    needed = {}
    for dirpath, _, files in os.walk(extracted):
        for name in files:
            path = os.path.join(dirpath, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                if f.read(4) != b"\x7fELF":
                    continue
            dyn = run(["readelf", "-d", path], check=True).stdout
            for soname in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dyn):
                needed.setdefault(soname, set()).add(os.path.relpath(path, extracted))
    providers = {}
    for soname in needed:
        p = run(["dpkg-query", "-S", "*/" + soname])
        providers[soname] = {line.split(":")[0] for line in p.stdout.splitlines()
                             if not line.startswith("diversion")}
    return needed, providers


def case_package(args, tmp):
    need("dpkg-deb", "dpkg-shlibdeps", "lintian", "readelf", "desktop-file-validate",
         "appstreamcli", "file")
    tree_dir = os.path.join(args.build_dir, "package-tree")
    env = dict(os.environ, DOWNFIRE_SKIP_SETUP="1", DOWNFIRE_JOBS=str(args.jobs))
    env.pop("ASAN_OPTIONS", None)
    start = time.monotonic()
    p = run([os.path.join(args.source_dir, "scripts", "package.sh"), tree_dir], env=env,
            timeout=900)
    check(p.returncode == 0, "scripts/package.sh made a package (%.0f s)%s" %
          (time.monotonic() - start, "" if p.returncode == 0 else ":\n" + p.stdout + p.stderr))
    deb = p.stdout.strip().split("\n")[-1]
    version = source_version(args.source_dir)
    arch = run(["dpkg", "--print-architecture"], check=True).stdout.strip()
    check(os.path.basename(deb) == "downfire_%s_%s.deb" % (version, arch),
          "the package is %s" % os.path.basename(deb))
    check(os.path.dirname(os.path.abspath(deb)) == os.path.abspath(tree_dir),
          "in the build directory given")

    info = run(["dpkg-deb", "--info", deb])
    check(info.returncode == 0, "dpkg-deb --info reads it")
    fields = deb_fields(deb)
    for key, value in [("Package", "downfire"), ("Version", version), ("Architecture", arch),
                       ("Section", "games"), ("Priority", "optional")]:
        check(fields.get(key) == value, "%s: %s" % (key, fields.get(key)))
    check("\n" in fields.get("Description", ""), "a description with a synopsis and more")
    check(re.match(r".+ <[^@>]+@[^>]+>$", fields.get("Maintainer", "")),
          "a maintainer with an address")

    # Depends as dpkg-shlibdeps computed it: every library a program loads is in a package
    # that the package depends on.
    depends = {re.split(r"[ (:]", d.strip())[0] for d in fields.get("Depends", "").split(",")
               if d.strip()}
    extracted = os.path.join(tmp, "extracted")
    run(["dpkg-deb", "-x", deb, extracted], check=True)
    needed, providers = needed_packages(extracted)
    check("libSDL2-2.0.so.0" in needed and "libpng16.so.16" in needed,
          "the programs load SDL2 and libpng: %s" % sorted(needed))
    for soname, who in sorted(providers.items()):
        check(who & depends, "%s (loaded by %s) comes with %s, in Depends" %
              (soname, ", ".join(sorted(needed[soname])), ", ".join(sorted(who)) or "nothing"))

    # What apt would do on a machine with nothing installed: every dependency comes from the
    # archive (needs the archive's lists, which `apt-get update` fetches).
    lists = "/var/lib/apt/lists"
    if os.path.isdir(lists) and any("_Packages" in n for n in os.listdir(lists)):
        empty = os.path.join(tmp, "status")
        open(empty, "w").close()
        p = run(["apt-get", "install", "--simulate", "--no-install-recommends",
                 "-o", "Dir::State::status=" + empty, os.path.abspath(deb)])
        installs = re.findall(r"^Inst (\S+)", p.stdout, re.M)
        check(p.returncode == 0 and "downfire" in installs and "libsdl2-2.0-0" in installs,
              "apt installs it on an empty system with %d packages%s" %
              (len(installs), "" if p.returncode == 0 else ":\n" + p.stdout[-2000:] + p.stderr))
    else:
        print("skip: no apt lists to resolve the dependencies against")

    tree, owners, modes = deb_tree(deb)
    want = expected_tree(appstream_id(os.path.join(extracted, "usr", "share")))
    check(sorted(set(want) - set(tree)) == [] and sorted(set(tree) - set(want)) == [],
          "the file list is the installed one: missing %s, more %s" %
          (sorted(set(want) - set(tree)), sorted(set(tree) - set(want))))
    check(all(tree[p] == want[p] for p in want), "programs, files and links as installed: %s" %
          [(p, tree[p], want[p]) for p in want if tree.get(p) != want[p]])
    check(owners == {"root/root"}, "everything belongs to root: %s" % owners)
    odd = {n: m for n, m in modes.items()
           if m not in ("drwxr-xr-x", "-rw-r--r--", "-rwxr-xr-x", "lrwxrwxrwx")}
    check(not odd, "modes 755 and 644: %s" % odd)
    p = run(["zcat", os.path.join(extracted, "usr/share/doc/downfire/changelog.gz")])
    check(p.stdout.startswith("downfire (%s)" % version), "the changelog is of %s" % version)
    launcher = os.path.join(extracted, "usr", "games", "downfire")
    with open(launcher) as f:
        text = f.read()
    check("game='/usr/libexec/downfire/downfire'" in text and
          "libraries='/usr/share/games/downfire'" in text,
          "the launcher knows the game and the libraries under /usr")
    check_desktop_and_appstream(os.path.join(extracted, "usr", "share"), "/usr/games/downfire")

    p = run(["lintian", "--no-tag-display-limit", "--display-info", deb], timeout=300)
    tags = [l for l in p.stdout.splitlines() if re.match(r"^[EWIXPCON]: ", l)]
    for t in tags:
        print("lintian:", t)
    errors = [t for t in tags if t.startswith("E: ")]
    check(not errors and p.returncode == 0, "lintian finds no error (%d tags, exit code %d)" %
          (len(tags), p.returncode))


CASES = {
    "layout": case_layout,
    "refusals": case_refusals,
    "libraries": case_libraries,
    "play": case_play,
    "desktop": case_desktop,
    "menu-failure": case_menu_failure,
    "package": case_package,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--case", required=True, choices=sorted(CASES))
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    args = ap.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    args.source_dir = os.path.abspath(args.source_dir)
    tmp = tempfile.mkdtemp(prefix="downfire-install-")
    try:
        need("cmake")
        CASES[args.case](args, tmp)
    except Skipped as e:
        print("skip:", e)
        return SKIP
    except Failed as e:
        print("FAILED:", e)
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
