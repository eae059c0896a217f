#!/usr/bin/env python3
"""Times recording checks in a large history, as ypk-check --history does.

Builds a history file of CHECKS earlier checks of one address (about 1 GB at
the default 6 million, with the change rows an older version left behind),
then runs ypk-check --history five times at once against a small site on
nginx (127.0.0.1) and prints, for each run, its wall time and whether the JSON
says it was recorded; then one run alone, against the large history and
against a fresh one. Pass a second ypk-check to time both in turns.

Usage: history_bench.py [--checks N] [--keep FILE] YPK_CHECK [OTHER_YPK_CHECK]
"""

import argparse
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import site_bench  # noqa: E402


def build_history(path, home, checks, check):
    # The schema as the program makes it: one recorded check.
    subprocess.run([check, "--direct", "--quiet", "--history", path, home],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    db = sqlite3.connect(path)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("BEGIN")
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO checks(home, started, ended, total, good, broken, skipped) "
        "SELECT ?, '2026-01-01 00:00:00', '2026-01-01 00:01:00', 200, 190, 10, 0 FROM n",
        (checks, home))
    # Change rows of old checks, as a version that pruned less left them.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO changes(check_id, url, parent, change) "
        "SELECT 2 + i, 'http://old.example/' || i, 'p', 'new broken' FROM n", (checks // 10,))
    db.commit()
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


def run(check, history, home):
    start = time.monotonic()
    out = subprocess.run([check, "--direct", "--quiet", "--format", "json", "--history", history,
                          home], capture_output=True, text=True)
    wall = time.monotonic() - start
    try:
        recorded = json.loads(out.stdout).get("history", {}).get("recorded")
    except ValueError:
        recorded = None
    if recorded is None:
        # An older binary writes no "history"; its stderr says what failed.
        recorded = "cannot be used" not in out.stderr
    return wall, recorded, out.stderr.strip().splitlines()[-1:] if out.stderr else []


def five_at_once(check, history, home):
    start = time.monotonic()
    procs = [subprocess.Popen([check, "--direct", "--quiet", "--format", "json", "--history",
                               history, home], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) for _ in range(5)]
    results = []
    for proc in procs:
        out, err = proc.communicate()
        try:
            recorded = json.loads(out).get("history", {}).get("recorded")
        except ValueError:
            recorded = None
        if recorded is None:
            recorded = "cannot be used" not in err
        results.append((time.monotonic() - start, recorded))
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("checks_binaries", nargs="+", help="ypk-check binaries to time")
    parser.add_argument("--checks", type=int, default=6_000_000)
    parser.add_argument("--keep", help="build the history here once and keep it")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="ypk-history-")
    site = os.path.join(work, "site")
    os.makedirs(site)
    port = site_bench.free_port()
    site_bench.generate(site, 20, 1, port)
    nginx = site_bench.start_nginx(site, work, port)
    home = "http://127.0.0.1:%d/index.html" % port
    try:
        large = args.keep or os.path.join(work, "large.sqlite")
        if not os.path.exists(large):
            start = time.monotonic()
            build_history(large, home, args.checks, args.checks_binaries[0])
            print("built %s: %d checks, %.0f MB in %.0f s" % (
                large, args.checks, os.path.getsize(large) / 1e6, time.monotonic() - start))
        for check in args.checks_binaries:
            print("== %s" % check)
            copy = os.path.join(work, "copy.sqlite")
            shutil.copy(large, copy)
            for n, (wall, recorded) in enumerate(five_at_once(check, copy, home)):
                print("  five at once, run %d: done after %.2f s, recorded %s" % (n, wall, recorded))
            wall, recorded, _ = run(check, copy, home)
            print("  alone, large history: %.2f s, recorded %s" % (wall, recorded))
            fresh = os.path.join(work, "fresh.sqlite")
            run(check, fresh, home)
            wall, recorded, _ = run(check, fresh, home)
            print("  alone, fresh history: %.2f s, recorded %s" % (wall, recorded))
            os.remove(copy)
            os.remove(fresh)
    finally:
        nginx.send_signal(signal.SIGTERM)
        nginx.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
