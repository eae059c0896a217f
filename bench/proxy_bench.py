#!/usr/bin/env python3
"""Whole-run benchmark of ypk-check behind a proxy that refuses CONNECT.

A page on 127.0.0.1 (served directly, as no_proxy says) links LINKS https
addresses on 5 outside hosts; https goes through a proxy of this script's
on 127.0.0.1 that answers every CONNECT 403, as a corporate proxy does for
hosts it blocks. Nothing leaves the machine. Prints the wall time, the
CONNECTs the proxy saw and what the check told, for this build and, with
--baseline, another one, taking turns.

    python3 bench/proxy_bench.py [--baseline OLD/ypk-check] [--runs 3]
"""

import argparse
import collections
import http.server
import json
import os
import socketserver
import statistics
import subprocess
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
connects = [0]


class RefusingProxy(http.server.BaseHTTPRequestHandler):
    def do_CONNECT(self):
        connects[0] += 1
        self.send_response(403, "Forbidden")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(handler, directory=None):
    factory = (lambda *a, **k: handler(*a, directory=directory, **k)) if directory else handler
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), factory)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--links", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build/release/cli/ypk-check"))
    parser.add_argument("--baseline")
    args = parser.parse_args()
    site = tempfile.mkdtemp(prefix="ypk-proxy-")
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("".join("<a href=https://blocked%d.example/p%d.html>x</a>" % (i % 5, i)
                        for i in range(args.links)))
    pages = serve(Quiet, site)
    proxy = serve(RefusingProxy)
    url = "http://127.0.0.1:%d/index.html" % pages.server_address[1]
    env = dict(os.environ, https_proxy="http://127.0.0.1:%d" % proxy.server_address[1],
               no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
    tools = [("this build", args.binary)] + ([("baseline", args.baseline)] if args.baseline else [])
    walls = collections.defaultdict(list)
    for _ in range(args.runs):
        for name, binary in tools:
            connects[0] = 0
            started = time.monotonic()
            done = subprocess.run([binary, "--quiet", "--format", "json", url], env=env,
                                  capture_output=True, timeout=3600)
            wall = time.monotonic() - started
            walls[name].append(wall)
            told = collections.Counter(u["status"] for u in json.loads(done.stdout)["urls"])
            print("%s: %.2f s, %d CONNECTs, told %s" % (name, wall, connects[0], dict(told)))
    for name, _ in tools:
        print("%s: median %.2f s" % (name, statistics.median(walls[name])))


if __name__ == "__main__":
    main()
