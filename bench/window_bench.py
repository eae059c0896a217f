#!/usr/bin/env python3
"""The window against the command line on the same site, side by side.

Generates the site of site_bench.py, serves it with nginx on 127.0.0.1, and
for each pace (walkDelay 0 and the default 20 ms) runs ypk-check and then
the window (ypk, offscreen, checking at start) on it. Prints wall time, peak
memory and, for the window, the longest gap between two turns of its event
loop during the check (input is never held longer than that). With --runs N
each figure is the median of N runs, the two programs taking turns.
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
    # Its own history, so that the user's is neither read nor grown.
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", YPK_LOOP_PROBE=probe,
               XDG_CONFIG_HOME=os.path.join(app, "xdg"), XDG_DATA_HOME=os.path.join(app, "data"))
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
    main_cpu = main_thread_cpu(proc.pid)
    proc.send_signal(signal.SIGKILL)
    _, _, usage = os.wait4(proc.pid, 0)
    gap = open(probe).read().split()[0] if os.path.exists(probe) else "?"
    shutil.rmtree(app, ignore_errors=True)
    return wall, usage.ru_maxrss, int(gap) if gap.isdigit() else -1, summary, started, main_cpu


def main_thread_cpu(pid):
    """CPU seconds the main (GUI) thread of pid has used so far."""
    try:
        fields = open("/proc/%d/task/%d/stat" % (pid, pid)).read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pages", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    parser.add_argument("--paces", default="0,20", help="walkDelay values to run, in ms")
    parser.add_argument("--runs", type=int, default=1, help="runs of each program; medians are shown")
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
            cli, win = [], []
            for _ in range(args.runs):
                wall, _, peak, proc = site_bench.timed(
                    [os.path.join(args.build, "cli/ypk-check"), "--quiet", "--direct",
                     "--walk-delay", str(walk_delay), home],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                cli.append((wall, peak, proc.stderr.read().decode().strip()))
                win.append(run_window(os.path.join(args.build, "app/ypk"), work, home, walk_delay))
            wall = site_bench.median([c[0] for c in cli])
            peak = site_bench.median([c[1] for c in cli])
            w_wall = site_bench.median([w[0] for w in win])
            w_peak = site_bench.median([w[1] for w in win])
            print("walkDelay %d (%s):" % (walk_delay, "median of %d runs" % args.runs
                                           if args.runs > 1 else "one run"))
            print("  ypk-check: wall %.2f s, peak %.1f MiB; %s" % (wall, peak / 1024.0, cli[-1][2]))
            print("  ypk:       wall %.2f s, peak %.1f MiB, main thread CPU %.2f s; %s"
                  % (w_wall, w_peak / 1024.0, site_bench.median([w[5] for w in win]), win[-1][3]))
            print("  ypk: longest event-loop gap %d ms (the worst of the runs: %d ms); "
                  "its check started %.2f s after the program"
                  % (site_bench.median([w[2] for w in win]), max(w[2] for w in win),
                     site_bench.median([w[4] for w in win])))
            print("  ratio wall %.2f, memory %.2f" % (w_wall / wall, w_peak / peak))
    finally:
        nginx.send_signal(signal.SIGTERM)
        nginx.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
