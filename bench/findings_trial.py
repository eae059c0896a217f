#!/usr/bin/env python3
"""Checks a folder of real documentation served three ways and compares
what ypk-check tells of sitemaps and soft 404s with the files themselves.

    plain    nginx answers 404 for what is missing; a sitemap lists every
             page of the folder: the orphans told must be exactly the pages
             no page reachable from the start links to, and no soft 404.
    soft404  missing addresses answer 200 with a "not found" page of the
             site's own: the soft 404s told must be among the broken links
             the files show, and none of the site's real pages.
    app      every missing address answers with the start page (an app's
             shell): nothing may be told a soft 404.

Every server listens on 127.0.0.1; outside addresses go to a proxy on a
closed loopback port, so that nothing leaves the machine.

    python3 bench/findings_trial.py /usr/share/doc/valgrind/html
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from docs_check import ground_truth  # noqa: E402
from site_bench import ROOT, free_port, start_nginx  # noqa: E402

NOT_FOUND_PAGE = """<!DOCTYPE html><html><head><title>Page not found</title></head>
<body><h1>Sorry, this page does not exist.</h1><p><a href="/index.html">Back to the start</a>
</p></body></html>"""


def pages_of(folder, site):
    pages = []
    for top, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith((".html", ".htm")):
                path = os.path.relpath(os.path.join(top, name), folder)
                pages.append(site + "/" + urllib.parse.quote(path))
    return sorted(pages)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--start", default="index.html")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build/release/cli/ypk-check"))
    args = parser.parse_args()
    folder = os.path.abspath(args.folder)
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)
        with open(os.path.join(work, "not-found.html"), "w") as f:
            f.write(NOT_FOUND_PAGE)
        closed = free_port()
        for mode, extra in (("plain", ""),
                            ("soft404", "  error_page 404 =200 /ypk-not-found.html;\n"),
                            ("app", "  location / { try_files $uri $uri/ /%s; }\n" % args.start)):
            port = free_port()
            site = "http://127.0.0.1:%d" % port
            home = site + "/" + args.start
            listed = pages_of(folder, site)
            with open(os.path.join(work, "sitemap.xml"), "w") as f:
                f.write('<?xml version="1.0"?>\n<urlset>\n' + "".join(
                    "<url><loc>%s</loc></url>\n" % p for p in listed) + "</urlset>\n")
            nginx = start_nginx(folder, work, port, server_extra=(
                "  location = /sitemap.xml { alias %s/sitemap.xml; }\n"
                "  location = /ypk-not-found.html { alias %s/not-found.html; }\n%s"
                % (work, work, extra)))
            try:
                dead = "http://127.0.0.1:%d" % closed
                env = dict(os.environ, http_proxy=dead, https_proxy=dead, HTTP_PROXY=dead,
                           HTTPS_PROXY=dead, no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
                run = subprocess.run(
                    [args.binary, "--quiet", "--format", "json", "--sitemap", "--give-up", "30",
                     "--confirm-delay", "0", home], env=env, capture_output=True, timeout=600)
            finally:
                nginx.terminate()
                nginx.wait()
            result = json.loads(run.stdout)
            seen, broken = ground_truth(folder, home, True)
            unquote = urllib.parse.unquote
            told_soft = sorted({unquote(u["urlText"].split("#")[0]) for u in result["urls"]
                                if (u.get("error") or "").startswith("soft 404")})
            sitemap = result["summary"]["sitemap"] or {}
            told_orphans = sorted(unquote(o) for o in sitemap.get("orphans", []))
            folded = {unquote(s).rstrip("/") for s in seen} | {unquote(home)}
            true_orphans = sorted(unquote(p) for p in listed
                                  if unquote(p) not in folded
                                  and unquote(p).rstrip("/") not in folded
                                  and unquote(p) != unquote(site + "/" + args.start))
            print("%s: %d pages listed; %d URLs, %d broken; orphans told %d, from the files %d;"
                  " soft 404s told %d (broken by the files: %d); orphans note: %s" % (
                      mode, len(listed), result["summary"]["urls"],
                      result["summary"]["brokenUrls"], len(told_orphans), len(true_orphans),
                      len(told_soft), len(broken), sitemap.get("orphansNote")))
            if args.verbose:
                print("  broken by the files: %s\n  soft 404s told: %s" % (sorted(broken),
                                                                          told_soft))
            false_soft = [u for u in told_soft if u not in {unquote(b) for b in broken}]
            if mode == "plain" and (told_soft or told_orphans != true_orphans):
                failures += 1
                print("  differ: only told %s; only files %s; soft %s" % (
                    sorted(set(told_orphans) - set(true_orphans))[:5],
                    sorted(set(true_orphans) - set(told_orphans))[:5], told_soft[:5]))
            if mode == "soft404" and false_soft:
                failures += 1
                print("  soft 404s that are real pages: %s" % false_soft[:5])
            if mode == "app" and told_soft:
                failures += 1
                print("  soft 404s on an app's shell: %s" % told_soft[:5])
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
