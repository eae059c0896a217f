#!/usr/bin/env python3
"""Checks a folder of real documentation with ypk-check and compares the
result with a ground truth taken from the files on disk.

Serves FOLDER with nginx on 127.0.0.1 (plain, or chunked with --chunked),
runs ypk-check on its start page and reads the files themselves with
Python's HTML parser: every <a href>, <area href> and <img src> of every
page reachable on the site, resolved like a browser resolves it (after
<base href>), and whether a file answers it. Prints the broken links of both
side by side, the requests nginx saw against the distinct addresses and the
TCP connections. Every address outside the site goes to a proxy on a closed
loopback port, so that nothing leaves the machine.

    python3 bench/docs_check.py /usr/share/doc/python3.11/html [--chunked]
"""

import argparse
import html.parser
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from site_bench import ROOT, connections_since, free_port, start_nginx  # noqa: E402


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.base = None
        self.links = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "base" and self.base is None and attrs.get("href"):
            self.base = attrs["href"].strip()
        elif tag in ("a", "area") and attrs.get("href") is not None:
            self.links.append(attrs["href"].strip())
        elif tag == "img" and attrs.get("src") is not None:
            self.links.append(attrs["src"].strip())


def file_for(folder, path):
    """The file nginx serves for a path, following a folder to its index."""
    local = os.path.join(folder, urllib.parse.unquote(path).lstrip("/"))
    if os.path.isdir(local):
        local = os.path.join(local, "index.html")
    return local if os.path.isfile(local) else None


def ground_truth(folder, home):
    """Distinct addresses on the site and the broken ones, from the files."""
    site = urllib.parse.urlsplit(home).netloc
    seen, broken, pages = {home}, set(), [home]
    while pages:
        page = pages.pop()
        local = file_for(folder, urllib.parse.urlsplit(page).path)
        if not local or not local.endswith((".html", ".htm")):
            continue
        # A folder's page is read from the folder's address (after nginx's
        # redirect to the slash).
        if os.path.isdir(os.path.join(folder, urllib.parse.unquote(
                urllib.parse.urlsplit(page).path).lstrip("/"))) and not page.endswith("/"):
            page += "/"
        parser = Links()
        with open(local, encoding="utf-8", errors="replace") as f:
            parser.feed(f.read())
        base = urllib.parse.urljoin(page, parser.base) if parser.base else page
        for link in parser.links:
            if not link or link.lower().startswith(("mailto:", "javascript:", "data:", "tel:")):
                continue
            target = urllib.parse.urldefrag(urllib.parse.urljoin(base, link))[0]
            parts = urllib.parse.urlsplit(target)
            if parts.scheme not in ("http", "https") or parts.netloc != site:
                continue
            if target in seen:
                continue
            seen.add(target)
            if file_for(folder, parts.path) is None:
                broken.add(target)
            else:
                pages.append(target)
    return seen, broken


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--start", default="index.html")
    parser.add_argument("--chunked", action="store_true")
    parser.add_argument("--threads", type=int, default=10)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build/release/cli/ypk-check"))
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="ypk-docs-")
    port = free_port()
    nginx = start_nginx(os.path.abspath(args.folder), work, port, args.chunked)
    log = os.path.join(work, "access.log")
    try:
        home = "http://127.0.0.1:%d/%s" % (port, args.start)
        dead = "http://127.0.0.1:%d" % free_port()
        env = dict(os.environ, http_proxy=dead, https_proxy=dead, HTTP_PROXY=dead,
                   HTTPS_PROXY=dead, no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
        run = subprocess.run([args.binary, "--quiet", "--format", "json", "--threads",
                              str(args.threads), home], env=env, capture_output=True)
        time.sleep(0.3)  # nginx writes its log lines as the connections close
        connections, requests = connections_since(log, 0)
        result = json.loads(run.stdout)
        prefix = "http://127.0.0.1:%d/" % port
        found, addresses = set(), set()
        for row in result["urls"]:
            address = row["urlText"].split("#")[0]
            if not address.startswith(prefix) or row["status"] == "SKIP":
                continue
            addresses.add(address)
            if row["status"] in ("LOST", "Timesout"):
                found.add(address)
        truth, truth_broken = ground_truth(os.path.abspath(args.folder), home)
        print("%s%s" % (args.folder, " (chunked)" if args.chunked else ""))
        print("ypk-check exit %d: %s" % (run.returncode, run.stderr.decode().strip()))
        print("site addresses: ypk-check %d, files %d" % (len(addresses), len(truth)))
        print("broken on the site: ypk-check %d, files %d" % (len(found), len(truth_broken)))
        print("  found: %s" % sorted(found)[:5])
        missed, false = sorted(truth_broken - found), sorted(found - truth_broken)
        print("  missed: %d %s" % (len(missed), missed[:5]))
        print("  false alarms: %d %s" % (len(false), false[:5]))
        print("requests %d for %d addresses (%.2fx); TCP connections %d for %d readers"
              % (requests, len(addresses), requests / max(1, len(addresses)), connections,
                 args.threads))
        return 0 if not missed and not false else 1
    finally:
        nginx.send_signal(signal.SIGTERM)
        nginx.wait()


if __name__ == "__main__":
    sys.exit(main())
