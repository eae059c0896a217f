#!/usr/bin/env python3
"""The window's Find and Show on large trees.

Generates the bench site of site_bench.py with N pages (2,000 pages make
about 43,000 rows, 5,000 about 107,000), serves it with nginx on 127.0.0.1,
and runs build/release/bench/bench_find on it: the window checks it
offscreen, then Find is typed into letter by letter and every entry of Show
chosen, each step timed with the events it causes. Prints each step and the
longest.

    python3 bench/find_bench.py [--pages 2000,5000]
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import site_bench  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pages", default="2000,5000")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build/release/bench/bench_find"))
    parser.add_argument("--text", default="p19")
    parser.add_argument("--picture", help="save the window with TEXT found there (PNG)")
    args = parser.parse_args()
    for pages in [int(p) for p in args.pages.split(",")]:
        with tempfile.TemporaryDirectory() as work:
            site = os.path.join(work, "site")
            os.makedirs(site)
            port = site_bench.free_port()
            site_bench.generate(site, pages, 1, port)
            nginx = site_bench.start_nginx(site, work, port)
            try:
                print("== %d pages" % pages, flush=True)
                command = [args.binary, "http://127.0.0.1:%d/index.html" % port, args.text]
                if args.picture:
                    command.append(args.picture)
                subprocess.run(command, check=False, timeout=1800)
            finally:
                nginx.terminate()
                nginx.wait()


if __name__ == "__main__":
    main()
