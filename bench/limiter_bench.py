#!/usr/bin/env python3
"""Whole-run benchmark of ypk-check against a site behind a rate limiter.

nginx on 127.0.0.1 serves a generated site of PAGES pages (each links the
next three and the home page) through limit_req at RATE requests a second
with a burst of 5, answering 429 without Retry-After beyond it, as a
site's limiter does. Prints ypk-check's wall time against the ideal (every
request at the limiter's rate), the 429s nginx gave and what the check told
(statuses), for this build and, with --baseline, another one, taking turns.

    python3 bench/limiter_bench.py [--baseline OLD/ypk-check] [--runs 3]
"""

import argparse
import collections
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from site_bench import ROOT, free_port, start_nginx  # noqa: E402


def make_site(folder, pages):
    for i in range(pages):
        links = ["<a href=/p%d.html>next</a>" % ((i + k) % pages) for k in (1, 2, 3)]
        links.append("<a href=/p0.html>home</a>")
        with open(os.path.join(folder, "p%d.html" % i), "w") as f:
            f.write("<html><body>%s</body></html>" % "".join(links))
    with open(os.path.join(folder, "robots.txt"), "w") as f:
        f.write("User-agent: *\nDisallow:\n")


def start_limited(site, work, port, rate):
    """nginx serving site through limit_req at rate a second, burst 5, 429."""
    return start_nginx(
        site, work, port,
        http_extra=" limit_req_zone $binary_remote_addr zone=site:1m rate=%dr/s;\n" % rate,
        server_extra="limit_req zone=site burst=5 nodelay; limit_req_status 429;\n")


def statuses_logged(log):
    with open(log) as f:
        return collections.Counter(line.split()[-1] for line in f if line.strip())


def run(binary, url, log):
    open(log, "w").close()
    started = time.monotonic()
    done = subprocess.run([binary, "--quiet", "--direct", "--format", "json", "--confirm-delay",
                           "0", url], capture_output=True)
    wall = time.monotonic() - started
    told = collections.Counter(u["status"] for u in json.loads(done.stdout)["urls"])
    return wall, statuses_logged(log), told


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pages", type=int, default=300)
    parser.add_argument("--rate", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build/release/cli/ypk-check"))
    parser.add_argument("--baseline")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="ypk-limiter-")
    site = os.path.join(work, "site")
    os.makedirs(site)
    make_site(site, args.pages)
    port = free_port()
    nginx = start_limited(site, work, port, args.rate)
    log = os.path.join(work, "access.log")
    url = "http://127.0.0.1:%d/p0.html" % port
    tools = [("this build", args.binary)] + ([("baseline", args.baseline)] if args.baseline else [])
    walls = collections.defaultdict(list)
    try:
        for _ in range(args.runs):
            for name, binary in tools:
                time.sleep(1.5)  # the limiter's bucket empties between runs
                wall, logged, told = run(binary, url, log)
                walls[name].append(wall)
                print("%s: %.2f s, nginx %s, told %s" % (name, wall, dict(logged), dict(told)))
    finally:
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)
    ideal = (args.pages + 2) / args.rate  # every page, robots.txt and the probe
    print("\nideal %.2f s (%d requests at %d/s)" % (ideal, args.pages + 2, args.rate))
    for name, _ in tools:
        median = statistics.median(walls[name])
        print("%s: median %.2f s, %.2fx the ideal" % (name, median, median / ideal))


if __name__ == "__main__":
    main()
