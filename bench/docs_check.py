#!/usr/bin/env python3
"""Checks a folder of real documentation with ypk-check and compares the
result with a ground truth taken from the files on disk.

Serves FOLDER with nginx on 127.0.0.1 (plain, or chunked with --chunked),
runs ypk-check on its start page and reads the files themselves with
Python's HTML parser: every <a href>, <area href> and <img src> of every
page reachable on the site, and what the pages load (stylesheets and the
url()s in them, scripts, frames, srcset, media; not with --no-resources),
resolved like a browser resolves it (after <base href>), and whether a file
answers it. Prints the broken links of both
side by side, the requests nginx saw against the distinct addresses and the
TCP connections. Every address outside the site goes to a proxy on a closed
loopback port, so that nothing leaves the machine.

    python3 bench/docs_check.py /usr/share/doc/python3.11/html [--chunked]
"""

import argparse
import html.parser
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from site_bench import ROOT, connections_since, free_port, start_nginx  # noqa: E402


CSS_URL = re.compile(r"""@import\s*["']([^"']*)["']|url\(\s*["']?([^"')]*?)["']?\s*\)""", re.I)
LOADED_RELS = ("stylesheet", "preload", "modulepreload", "alternate", "manifest")


def css_links(css):
    """(address, is a stylesheet) of every url() and @import of a CSS text."""
    css = re.sub(r"/\*.*?\*/", "", css, flags=re.S)
    found = []
    for match in CSS_URL.finditer(css):
        url = (match.group(1) or match.group(2) or "").strip()
        is_import = match.group(1) is not None or css[:match.start()].rstrip().lower().endswith(
            "@import")
        if url and not url.startswith("#") and not url.lower().startswith("data:"):
            found.append((url, is_import))
    return found


def srcset_urls(text):
    urls = []
    for part in re.split(r",\s+|,(?=\S+\s)|^\s*|\s*,\s*$", text or ""):
        part = part.strip()
        if part:
            urls.append(part.split()[0].rstrip(","))
    return urls


class Links(html.parser.HTMLParser):
    """Links of a page as (address, kind): page, resource or stylesheet."""

    def __init__(self, resources):
        super().__init__(convert_charrefs=True)
        self.base = None
        self.links = []
        self.resources = resources
        self.in_style = False

    def handle_starttag(self, tag, attrs):
        attrs = dict((k, v if v is not None else "") for k, v in attrs)
        if tag == "base" and self.base is None and attrs.get("href"):
            self.base = attrs["href"].strip()
        elif tag in ("a", "area") and "href" in attrs:
            self.links.append((attrs["href"].strip(), "page"))
        elif tag == "img" and "src" in attrs:
            self.links.append((attrs["src"].strip(), "page"))
        if not self.resources:
            return
        if tag == "link":
            rels = attrs.get("rel", "").lower().split()
            if "stylesheet" in rels:
                self.links.append((attrs.get("href", "").strip(), "stylesheet"))
            elif any(r in LOADED_RELS or r.endswith("icon") for r in rels):
                self.links.append((attrs.get("href", "").strip(), "resource"))
        elif tag in ("script", "audio", "embed"):
            self.links.append((attrs.get("src", "").strip(), "resource"))
        elif tag in ("iframe", "frame"):
            self.links.append((attrs.get("src", "").strip(), "page"))
        elif tag == "video":
            self.links.append((attrs.get("src", "").strip(), "resource"))
            self.links.append((attrs.get("poster", "").strip(), "resource"))
        elif tag == "source":
            self.links.append((attrs.get("src", "").strip(), "resource"))
        elif tag == "object":
            self.links.append((attrs.get("data", "").strip(), "resource"))
        elif tag == "input" and attrs.get("type", "").lower() == "image":
            self.links.append((attrs.get("src", "").strip(), "resource"))
        elif tag == "meta" and attrs.get("http-equiv", "").lower() == "refresh":
            m = re.search(r"[;,]\s*(?:url\s*=\s*)?['\"]?([^'\"]*)", attrs.get("content", ""), re.I)
            if m:
                self.links.append((m.group(1).strip(), "page"))
        elif tag == "style":
            self.in_style = True
        if tag in ("img", "source"):
            for url in srcset_urls(attrs.get("srcset")):
                self.links.append((url, "resource"))
        for url, is_import in css_links(attrs.get("style", "")):
            self.links.append((url, "stylesheet" if is_import else "resource"))

    def handle_endtag(self, tag):
        if tag == "style":
            self.in_style = False

    def handle_data(self, data):
        if self.resources and self.in_style:
            for url, is_import in css_links(data):
                self.links.append((url, "stylesheet" if is_import else "resource"))


def file_for(folder, path):
    """The file nginx serves for an unescaped path, following a folder to its index."""
    local = os.path.join(folder, path.lstrip("/"))
    if os.path.isdir(local):
        local = os.path.join(local, "index.html")
    return local if os.path.isfile(local) else None


def ground_truth(folder, home, resources):
    """Distinct addresses on the site and the broken ones, from the files."""
    site = urllib.parse.urlsplit(home).netloc
    seen, broken, todo = {home}, set(), [(home, "page")]
    while todo:
        page, kind = todo.pop()
        local = file_for(folder, urllib.parse.urlsplit(page).path)
        if not local:
            continue
        if kind == "stylesheet" and local.endswith(".css"):
            with open(local, encoding="utf-8", errors="replace") as f:
                links = [(u, "stylesheet" if imp else "resource") for u, imp in css_links(f.read())]
            base = page
        elif kind == "page" and local.endswith((".html", ".htm")):
            # A folder's page is read from the folder's address (after
            # nginx's redirect to the slash).
            if os.path.isdir(os.path.join(folder, urllib.parse.urlsplit(page).path.lstrip("/"))) \
                    and not page.endswith("/"):
                page += "/"
            parser = Links(resources)
            with open(local, encoding="utf-8", errors="replace") as f:
                parser.feed(f.read())
            links = parser.links
            base = urllib.parse.urljoin(page, parser.base) if parser.base else page
        else:
            continue
        for link, link_kind in links:
            if not link or link.lower().startswith(("mailto:", "javascript:", "data:", "tel:")):
                continue
            target = urllib.parse.unquote(
                urllib.parse.urldefrag(urllib.parse.urljoin(base, link))[0])
            parts = urllib.parse.urlsplit(target)
            if parts.scheme not in ("http", "https") or parts.netloc != site:
                continue
            if target in seen:
                continue
            seen.add(target)
            if file_for(folder, parts.path) is None:
                broken.add(target)
            elif link_kind != "resource":
                todo.append((target, link_kind))
    return seen, broken


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--start", default="index.html")
    parser.add_argument("--chunked", action="store_true")
    parser.add_argument("--threads", type=int, default=10)
    parser.add_argument("--no-resources", action="store_true",
                        help="anchors and images only, on both sides")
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
                              str(args.threads)]
                             + (["--no-resources"] if args.no_resources else []) + [home],
                             env=env, capture_output=True)
        time.sleep(0.3)  # nginx writes its log lines as the connections close
        connections, requests, _ = connections_since(log, 0)
        result = json.loads(run.stdout)
        prefix = "http://127.0.0.1:%d/" % port
        found, addresses = set(), set()
        for row in result["urls"]:
            # Compared unescaped: the files' side keeps spaces as written.
            address = urllib.parse.unquote(row["urlText"].split("#")[0])
            if not address.startswith(prefix) or row["status"] == "SKIP":
                continue
            addresses.add(address)
            if row["status"] in ("LOST", "Timesout"):
                found.add(address)
        truth, truth_broken = ground_truth(os.path.abspath(args.folder), home,
                                           not args.no_resources)
        print("%s%s" % (args.folder, " (chunked)" if args.chunked else ""))
        print("ypk-check exit %d: %s" % (run.returncode, run.stderr.decode().strip()))
        print("site addresses: ypk-check %d, files %d%s" % (
            len(addresses), len(truth), "" if addresses == truth else
            " (only ypk-check: %s; only files: %s)" % (sorted(addresses - truth)[:5],
                                                      sorted(truth - addresses)[:5])))
        print("broken on the site: ypk-check %d, files %d" % (len(found), len(truth_broken)))
        print("  found: %s" % sorted(found)[:5])
        missed, false = sorted(truth_broken - found), sorted(found - truth_broken)
        print("  missed: %d %s" % (len(missed), missed[:5]))
        print("  false alarms: %d %s" % (len(false), false[:5]))
        print("requests %d for %d addresses (%.2fx); TCP connections %d for %d readers"
              % (requests, len(addresses), requests / max(1, len(addresses)), connections,
                 args.threads))
        return 0 if not missed and not false and addresses == truth else 1
    finally:
        nginx.send_signal(signal.SIGTERM)
        nginx.wait()


if __name__ == "__main__":
    sys.exit(main())
