#!/usr/bin/env python3
"""Looks at ypk as a person would: starts the window under Xvfb with a
config.ini that checks a generated demo site (nginx on 127.0.0.1) at start,
waits for the check's end line in ypk.log, and saves a PNG of the window,
then one of the report window (opened with F8) and one of the options
dialog with a field in error. An earlier check of the site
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
    app = os.path.join(work, "app")
    os.makedirs(app)
    shutil.copy(binary, app)
    shutil.copytree(os.path.join(ROOT, "help"), os.path.join(app, "help"))
    home = "http://127.0.0.1:%d/index.html" % port
    with open(os.path.join(app, "config.ini"), "w") as f:
        f.write("[check]\ncheckAtStart=true\nautoCheck=false\nlasturl=%s\nallURLs=%s\n"
                "[Proxy]\nautoCheck=false\nuseproxy=false\n" % (home, home))
    # The earlier check, in the history the window will read.
    check = os.path.join(os.path.dirname(os.path.dirname(binary)), "cli", "ypk-check")
    history = os.path.join(work, ".local", "share", "ypk", "history.sqlite")
    if os.path.exists(check):
        first, second = (os.path.join(site, "img", "i%d.png" % k) for k in (0, 1))
        os.rename(first, first + ".away")
        subprocess.run([check, "--direct", "--quiet", "--walk-delay", "0", "--history", history,
                        home], stdout=subprocess.DEVNULL, check=False)
        os.rename(first + ".away", first)
        os.remove(second)
    display = ":%d" % (90 + os.getpid() % 100)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1000x700x24", "-nolisten", "tcp"],
                            stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=work,
               XDG_CONFIG_HOME=os.path.join(work, "xdg"),
               XDG_DATA_HOME=os.path.join(work, ".local", "share"))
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
        shot(display, os.path.join(out, "main-window.png"))
        subprocess.run(["xdotool", "search", "--name", "Zelmo Website Monitor", "windowfocus",
                        "--sync", "key", "F8"], env=env, check=False)
        time.sleep(2)
        shot(display, os.path.join(out, "report-window.png"))
        # Then the options dialog (Tools, Preferences), on its Notify tab
        # with mail on and no recipient, OK pressed: the field in error is
        # named beside it and the dialog stays open.
        def keys(title, *names):
            subprocess.run(["xdotool", "search", "--name", title, "windowfocus", "--sync",
                            "key", "--delay", "300"] + list(names), env=env, check=False)
            time.sleep(1.5)

        keys("^Report", "Escape")
        keys("^Zelmo Website Monitor", "alt+t", "p")
        keys("^Options", "ctrl+Tab", "ctrl+Tab", "alt+e", "Tab", "ctrl+a", "BackSpace", "Return")
        # The dialog by itself: without a window manager a grab of the
        # whole screen shows a dialog's area black.
        dialog = subprocess.run(["xdotool", "search", "--name", "^Options"], env=env,
                                capture_output=True, text=True).stdout.split()
        shot(display, os.path.join(out, "options-dialog.png"), dialog[0] if dialog else None)
        print(open(log).read().strip())
        print("saved %s, %s and %s" % tuple(
            os.path.join(out, name)
            for name in ("main-window.png", "report-window.png", "options-dialog.png")))
    finally:
        if ypk:
            ypk.kill()
            ypk.wait()
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait()
        nginx.send_signal(signal.SIGTERM)
        nginx.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
