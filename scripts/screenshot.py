#!/usr/bin/env python3
"""Looks at ypk as a person would: starts the window under Xvfb with a
config.ini that checks a generated demo site (nginx on 127.0.0.1) at start,
waits for the check's end line in ypk.log, and saves PNGs of the window,
of the window showing only broken rows and the broken links by address, of
the report window (opened with
F8) and of Preferences with a field in error; each in the light and the dark
palette (Fusion), at scale 1 and at scale 2 on a 1280x720 screen. An earlier check of the site
is recorded first with ypk-check (one picture missing then, another one now),
so that the report shows its changes since that check.

Usage: screenshot.py OUTPUT_FOLDER [YPK_BINARY]
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "bench"))
import site_bench  # noqa: E402


def shot(display, path, window=None):
    target = ["-id", window] if window else ["-root"]
    xwd = subprocess.run(["xwd"] + target + ["-silent", "-display", display],
                         check=True, capture_output=True).stdout
    pnm = subprocess.run(["xwdtopnm"], input=xwd, check=True, capture_output=True).stdout
    with open(path, "wb") as f:
        f.write(subprocess.run(["pnmtopng"], input=pnm, check=True, capture_output=True).stdout)


# (name, QT_SCALE_FACTOR, palette, screen): each look at the light and the
# dark palette, at scale 1 and at scale 2 on a 1280x720 screen.
VARIANTS = [("light", "1", "", "1280x800"), ("dark", "1", "dark", "1280x800"),
            ("light-x2", "2", "", "1280x720"), ("dark-x2", "2", "dark", "1280x720")]


def shoot_variant(out, binary, work, home, variant, number):
    name, scale, palette, screen = variant
    app = os.path.join(work, "app-" + name)
    os.makedirs(app)
    shutil.copy(binary, app)
    shutil.copytree(os.path.join(os.path.dirname(binary), "help"), os.path.join(app, "help"))
    with open(os.path.join(app, "config.ini"), "w") as f:
        f.write("[check]\ncheckAtStart=true\nautoCheck=false\nlasturl=%s\nallURLs=%s\n"
                "[Proxy]\nautoCheck=false\nuseproxy=false\n" % (home, home))
    display = ":%d" % (90 + (os.getpid() + number) % 100)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", screen + "x24", "-nolisten", "tcp"],
                            stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=work,
               QT_SCALE_FACTOR=scale, YPK_PALETTE=palette,
               XDG_CONFIG_HOME=os.path.join(work, "xdg"),
               XDG_DATA_HOME=os.path.join(work, ".local", "share"))
    saved = []

    def save(picture, window=None):
        path = os.path.join(out, "%s-%s.png" % (picture, name))
        shot(display, path, window)
        saved.append(path)

    def keys(title, *names):
        subprocess.run(["xdotool", "search", "--name", title, "windowfocus", "--sync",
                        "key", "--delay", "300"] + list(names), env=env, check=False)
        time.sleep(1.5)

    def window_id(title):
        found = subprocess.run(["xdotool", "search", "--name", title], env=env,
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    ypk = None
    try:
        time.sleep(1)
        ypk = subprocess.Popen([os.path.join(app, "ypk")], cwd=app, env=env)
        log = os.path.join(app, "ypk.log")
        deadline = time.time() + 120
        while time.time() < deadline:
            if os.path.exists(log) and "Checked in" in open(log, errors="replace").read():
                break
            time.sleep(0.5)
        else:
            sys.exit("the check did not end; ypk.log: %s"
                     % (open(log).read() if os.path.exists(log) else "missing"))
        time.sleep(1)
        save("main-window")
        # The filter bar: Alt+W goes to its list, B picks "Broken".
        keys("^Zelmo Website Monitor", "alt+w", "b", "Tab")
        save("main-broken")
        # Its last entry: the broken links by address, one row each.
        keys("^Zelmo Website Monitor", "alt+w", "End", "Tab")
        save("main-by-address")
        keys("^Zelmo Website Monitor", "alt+w", "Home", "Tab")
        keys("^Zelmo Website Monitor", "F8")
        save("report-window", window_id("^Report"))
        keys("^Report", "Escape")
        # Preferences (Ctrl+,) on its Notify tab with mail on and no
        # recipient, OK pressed: the field in error is named beside it and
        # the dialog stays open. Shot by itself: without a window manager a
        # grab of the whole screen shows a dialog's area black.
        keys("^Zelmo Website Monitor", "ctrl+comma")
        keys("^Preferences", "ctrl+Tab", "ctrl+Tab", "alt+e", "Tab", "ctrl+a", "BackSpace",
             "Return")
        save("preferences", window_id("^Preferences"))
        keys("^Preferences", "Escape")
        keys("^Zelmo Website Monitor", "F1", "Escape")
        print(name + ": " + open(log).read().strip().splitlines()[-1])
    finally:
        if ypk:
            ypk.kill()
            ypk.wait()
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait()
    return saved


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "docs")
    binary = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build/release/app/ypk")
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="ypk-shot-")
    site = os.path.join(work, "site")
    os.makedirs(site)
    port = site_bench.free_port()
    site_bench.generate(site, 40, 1, port)
    nginx = site_bench.start_nginx(site, work, port)
    home = "http://127.0.0.1:%d/index.html" % port
    # The earlier check, in the history the windows will read.
    check = os.path.join(os.path.dirname(os.path.dirname(binary)), "cli", "ypk-check")
    history = os.path.join(work, ".local", "share", "ypk", "history.sqlite")
    if os.path.exists(check):
        first, second = (os.path.join(site, "img", "i%d.png" % k) for k in (0, 1))
        os.rename(first, first + ".away")
        subprocess.run([check, "--direct", "--quiet", "--walk-delay", "0", "--history", history,
                        home], stdout=subprocess.DEVNULL, check=False)
        os.rename(first + ".away", first)
        os.remove(second)
    saved = []
    try:
        for number, variant in enumerate(VARIANTS):
            saved += shoot_variant(out, binary, work, home, variant, number)
        print("saved " + ", ".join(saved))
    finally:
        nginx.send_signal(signal.SIGTERM)
        nginx.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
