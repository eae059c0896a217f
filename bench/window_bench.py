#!/usr/bin/env python3
"""The window against the command line on the same site, side by side.

Generates the site of site_bench.py, serves it with nginx on 127.0.0.1, and
for each pace (walkDelay 0 and the default 20 ms) runs ypk-check and then
the window (ypk, offscreen, checking at start) on it. Prints wall time, peak
memory and, for the window, the longest gap between two turns of its event
loop during the check (input is never held longer than that).
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import site_bench  # noqa: E402


def run_window(binary, work, home, walk_delay):
    app = tempfile.mkdtemp(dir=work)
    shutil.copy(binary, app)
    with open(os.path.join(app, "config.ini"), "w") as f:
        f.write("[check]\ncheckAtStart=true\nautoCheck=false\nwalkDelay=%d\nlasturl=%s\n"
                "[Proxy]\nautoCheck=false\nuseproxy=false\n" % (walk_delay, home))
    probe = os.path.join(app, "gaps.txt")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", YPK_LOOP_PROBE=probe,
               XDG_CONFIG_HOME=os.path.join(app, "xdg"))
    start = time.monotonic()
    proc = subprocess.Popen([os.path.join(app, "ypk")], cwd=app, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log = os.path.join(app, "ypk.log")
    summary = ""
    started = None
    while time.monotonic() - start < 600:
        if started is None and os.path.exists(log):
            started = time.monotonic() - start
        if os.path.exists(log):
            text = open(log, errors="replace").read()
            if "Checked in" in text:
                summary = text.strip().splitlines()[-1]
                break
        time.sleep(0.02)
    wall = time.monotonic() - start
    # The probe writes its figure right after the end line.
    for _ in range(100):
        if os.path.exists(probe) and open(probe).read().strip():
            break
        time.sleep(0.02)
    proc.send_signal(signal.SIGKILL)
    _, _, usage = os.wait4(proc.pid, 0)
    gap = open(probe).read().split()[0] if os.path.exists(probe) else "?"
    return wall, usage.ru_maxrss, gap, summary, started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pages", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    parser.add_argument("--paces", default="0,20", help="walkDelay values to run, in ms")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="ypk-window-bench-")
    site = os.path.join(work, "site")
    os.makedirs(site)
    port = site_bench.free_port()
    site_bench.generate(site, args.pages, args.seed, port)
    nginx = site_bench.start_nginx(site, work, port)
    try:
        home = "http://127.0.0.1:%d/index.html" % port
        print("site: %d pages on 127.0.0.1:%d" % (args.pages, port))
        for walk_delay in (int(p) for p in args.paces.split(",")):
            wall, _, peak, proc = site_bench.timed(
                [os.path.join(args.build, "cli/ypk-check"), "--quiet", "--direct",
                 "--walk-delay", str(walk_delay), home],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            check_summary = proc.stderr.read().decode().strip()
            w_wall, w_peak, gap, summary, started = run_window(
                os.path.join(args.build, "app/ypk"), work, home, walk_delay)
            print("walkDelay %d:" % walk_delay)
            print("  ypk-check: wall %.2f s, peak %.1f MiB; %s"
                  % (wall, peak / 1024.0, check_summary))
            print("  ypk:       wall %.2f s, peak %.1f MiB, longest event-loop gap %s ms; %s"
                  % (w_wall, w_peak / 1024.0, gap, summary))
            print("  ypk started its check %.2f s after the program started" % started)
            print("  ratio wall %.2f, memory %.2f" % (w_wall / wall, w_peak / peak))
    finally:
        nginx.send_signal(signal.SIGTERM)
        nginx.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
