#!/usr/bin/env python3
"""Whole-run benchmark of ypk-check against a generated site on loopback.

Generates a seeded site (pages with about 20 links each, images, fragments,
mail and script links, about 2% broken links and links to a second host name
on loopback) with a ground-truth file, serves it with nginx on 127.0.0.1
(started and stopped here), runs ypk-check on it and prints wall time, CPU
time, peak memory, URLs checked and broken URLs found against the ground
truth. In the same run it times the floor (every unique URL fetched once by
curl --parallel --parallel-max 10) and a peer (wget --spider -r -l inf), each
several times, the tools taking turns, and prints a table of medians: wall
time, CPU time, peak memory and the TCP connections nginx saw (its access
log holds the connection number of every request).
"""

import argparse
import json
import os
import random
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SECTIONS = 20
IMAGES = 50


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def page_path(i):
    return "/index.html" if i == 0 else "/sec%d/p%d.html" % (i % SECTIONS, i)


def relative_link(frm, to):
    """A link from page frm to page to, in one of the forms sites use."""
    source_dir = os.path.dirname(page_path(frm))
    target = page_path(to)
    if os.path.dirname(target) == source_dir and random.random() < 0.5:
        return os.path.basename(target)
    if random.random() < 0.3 and source_dir != "/":
        return "../" + target.lstrip("/")
    return target


def resolve(frm, link):
    """The address the checker makes of a link on page frm (these forms only)."""
    if link.startswith("/"):
        return link
    base_dir = os.path.dirname(page_path(frm))
    if link.startswith("../"):
        return "/" + link[3:]
    return base_dir.rstrip("/") + "/" + link


def generate(folder, pages, seed, port):
    random.seed(seed)
    base = "http://127.0.0.1:%d" % port
    other = "http://localhost:%d" % port
    checked = set()  # every address the checker fetches (UrlText as it resolves)
    broken = set()
    links = 0
    for i in range(1, SECTIONS):
        os.makedirs(os.path.join(folder, "sec%d" % i), exist_ok=True)
    os.makedirs(os.path.join(folder, "sec0"), exist_ok=True)
    os.makedirs(os.path.join(folder, "img"), exist_ok=True)
    for k in range(IMAGES):
        with open(os.path.join(folder, "img", "i%d.png" % k), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + bytes(random.getrandbits(8) for _ in range(500)))
    checked.add(base + page_path(0))
    for i in range(pages):
        parts = ["<!DOCTYPE html>\n<html><head><title>Page %d</title></head><body>\n" % i]
        targets = []
        if i + 1 < pages:
            targets.append(i + 1)  # a chain keeps every page reachable
        targets += [random.randrange(pages) for _ in range(15)]
        for t in targets:
            link = relative_link(i, t)
            parts.append('<p><a href="%s">Page %d</a></p>\n' % (link, t))
            checked.add(base + resolve(i, link))
            links += 1
        img = "/img/i%d.png" % random.randrange(IMAGES)
        parts.append('<img src="%s" alt="x">\n' % img)
        checked.add(base + img)  # resolved against its page like an anchor
        links += 1
        frag = "%s#s%d" % (page_path(random.randrange(pages)), random.randrange(3))
        parts.append('<a href="%s">Section</a>\n' % frag)
        checked.add(base + frag)
        links += 1
        parts.append('<a href="mailto:web%d@example.invalid">Mail</a>\n' % i)
        parts.append('<a href="javascript:void(0)">Menu</a>\n')
        links += 2
        far = other + page_path(random.randrange(pages))
        parts.append('<a href="%s">Elsewhere</a>\n' % far)
        checked.add(far)
        links += 1
        if random.random() < 0.4:
            missing = "/missing/m%d.html" % random.randrange(pages)
            parts.append('<a href="%s">Old page</a>\n' % missing)
            checked.add(base + missing)
            broken.add(base + missing)
            links += 1
        parts.append("</body></html>\n")
        with open(os.path.join(folder, page_path(i).lstrip("/")), "w") as f:
            f.write("".join(parts))
    truth = {
        "pages": pages,
        "links": links,
        "checked": sorted(checked),
        "broken": sorted(broken),
    }
    with open(os.path.join(folder, "ground-truth.json"), "w") as f:
        json.dump(truth, f, indent=1)
    return truth


def start_nginx(site, work, port, chunked=False, server_extra=""):
    """nginx serving site on 127.0.0.1:port from work; server_extra goes into
    its server block."""
    conf = os.path.join(work, "nginx.conf")
    user = "user root;\n" if os.geteuid() == 0 else ""
    with open(conf, "w") as f:
        f.write(
            user
            + "daemon off;\nworker_processes 1;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
            "events { worker_connections 1024; }\n"
            "http {\n include /etc/nginx/mime.types;\n"
            " log_format conn '$connection';\n access_log %s/access.log conn;\n"
            " client_body_temp_path %s/tmp;\n proxy_temp_path %s/tmp;\n"
            " fastcgi_temp_path %s/tmp;\n uwsgi_temp_path %s/tmp;\n scgi_temp_path %s/tmp;\n"
            " keepalive_requests 100000;\n" % ((work,) * 8)
            # Server-side includes stream HTML chunked, the 404 page too.
            + (" ssi on;\n error_page 404 /404.html;\n" if chunked else "")
            + " server { listen 127.0.0.1:%d; root %s;\n%s }\n}\n" % (port, site, server_extra)
        )
    os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", work], stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            return proc
        except OSError:
            time.sleep(0.05)
    proc.kill()
    sys.exit("nginx did not start")


def timed(cmd, **kwargs):
    """Runs cmd; returns (wall seconds, cpu seconds, peak KiB, completed process)."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, **kwargs)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, proc


def connections_since(log, offset):
    """TCP connections and requests nginx logged after byte offset of its access log."""
    with open(log) as f:
        f.seek(offset)
        ids = [line.strip() for line in f if line.strip()]
    return len(set(ids)), len(ids)


def measure(cmd, log, **kwargs):
    """Runs cmd once; returns (wall s, cpu s, peak KiB, connections, process, requests)."""
    offset = os.path.getsize(log) if os.path.exists(log) else 0
    wall, cpu, peak, proc = timed(cmd, **kwargs)
    time.sleep(0.3)  # nginx writes its log lines as the connections close
    conns, requests = connections_since(log, offset)
    return wall, cpu, peak, conns, proc, requests


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pages", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--walk-delay", type=int, default=0)
    parser.add_argument("--chunked", action="store_true",
                        help="serve pages and the 404 page chunked (nginx SSI)")
    parser.add_argument("--threads", type=int, default=10)
    parser.add_argument("--runs", type=int, default=3, help="runs of each tool; medians are shown")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build/release/cli/ypk-check"))
    parser.add_argument("--no-peers", action="store_true", help="skip the curl and wget runs")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="ypk-bench-")
    site = os.path.join(work, "site")
    os.makedirs(site)
    port = free_port()
    truth = generate(site, args.pages, args.seed, port)
    with open(os.path.join(site, "404.html"), "w") as f:
        f.write("<html><body><h1>Not found</h1>%s</body></html>\n" % ("<p>gone</p>" * 400))
    nginx = start_nginx(site, work, port, args.chunked)
    log = os.path.join(work, "access.log")
    try:
        home = "http://127.0.0.1:%d/index.html" % port
        out_path = os.path.join(work, "ypk.tsv")
        truth_checked, truth_broken = set(truth["checked"]), set(truth["broken"])
        ypk_name = "ypk-check --walk-delay %d --threads %d" % (args.walk_delay, args.threads)
        tools = [(ypk_name, None)]
        if not args.no_peers:
            urls = sorted(u if u.startswith("http") else "http://127.0.0.1:%d%s" % (port, u)
                          for u in truth_checked)
            config = os.path.join(work, "curl.cfg")
            with open(config, "w") as f:
                for u in urls:
                    f.write('url = "%s"\noutput = "/dev/null"\n' % u.split("#")[0])
            tools.append(("curl --parallel-max %d over the %d known URLs (a floor)"
                          % (args.threads, len(urls)),
                          ["curl", "-s", "--parallel", "--parallel-max", str(args.threads),
                           "-K", config]))
            wget_dir = os.path.join(work, "wget")
            tools.append(("wget --spider -r (one connection at a time)",
                          ["wget", "--spider", "-r", "-l", "inf", "-q", "-e", "robots=off",
                           "-P", wget_dir, home]))
        # The tools take turns, so that the machine's drift in speed falls
        # on all of them alike.
        rows = {name: [] for name, _ in tools}
        for _ in range(args.runs):
            for name, cmd in tools:
                if cmd is None:
                    with open(out_path, "w") as out:
                        rows[name].append(measure(
                            [args.binary, "--quiet", "--direct", "--threads", str(args.threads),
                             "--walk-delay", str(args.walk_delay), home],
                            log, stdout=out, stderr=subprocess.PIPE))
                    proc = rows[name][-1][4]
                    summary = proc.stderr.read().decode().strip()
                    continue
                if cmd[0] == "wget":
                    shutil.rmtree(wget_dir, ignore_errors=True)
                rows[name].append(measure(cmd, log, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
        ypk_runs = rows[ypk_name]
        checked, broken, tree_rows = set(), set(), 0
        with open(out_path) as f:
            next(f)
            for line in f:
                tree_rows += 1
                cols = line.rstrip("\n").split("\t")
                status, url = cols[3], cols[7]
                if status == "SKIP":
                    continue
                checked.add(url)
                if status == "LOST":
                    broken.add(url)
        print("site: %d pages, %d links, %d unique URLs, %d broken (seed %d)"
              % (args.pages, truth["links"], len(truth_checked), len(truth_broken), args.seed))
        print("ypk-check: exit %d; %s; %d tree rows" % (proc.returncode, summary, tree_rows))
        print("  URLs checked %d (ground truth %d, %s); broken found %d (ground truth %d, %s)"
              % (len(checked), len(truth_checked),
                 "match" if checked == truth_checked else "MISMATCH",
                 len(broken), len(truth_broken),
                 "match" if broken == truth_broken else "MISMATCH"))
        ok = checked == truth_checked and broken == truth_broken
        if not ok:
            for name, got, want in (("checked", checked, truth_checked),
                                    ("broken", broken, truth_broken)):
                extra, missing = sorted(got - want)[:5], sorted(want - got)[:5]
                if extra or missing:
                    print("  %s: unexpected %s, missing %s" % (name, extra, missing))

        print()
        unique = len(set(u.split("#")[0] for u in truth_checked))
        requests = median([r[5] for r in ypk_runs])
        conns = median([r[3] for r in ypk_runs])
        print("requests to the site: %d for %d unique URLs (%.2fx, bound 1.1x); "
              "TCP connections %d for %d readers (%.1fx, bound 3x)%s"
              % (requests, unique, requests / unique, conns, args.threads,
                 conns / args.threads, "; served chunked" if args.chunked else ""))
        if requests > 1.1 * unique or conns > 3 * args.threads:
            print("requests or connections above the bound")
            ok = False
        print()
        print("| tool (median of %d) | wall s | CPU s | peak RSS MiB | TCP connections |"
              % args.runs)
        print("|---|---:|---:|---:|---:|")
        medians = {}
        for name, runs in rows.items():
            wall = median([r[0] for r in runs])
            medians[name] = wall
            print("| %s | %.2f | %.2f | %.0f | %d |"
                  % (name, wall, median([r[1] for r in runs]),
                     median([r[2] for r in runs]) / 1024.0, median([r[3] for r in runs])))
        ypk_wall = median([r[0] for r in ypk_runs])
        ypk_cpu = median([r[1] for r in ypk_runs])
        ypk_peak = median([r[2] for r in ypk_runs])
        print()
        print("per tree node: %.1f us CPU, %.0f bytes peak memory (%d nodes)"
              % (ypk_cpu / tree_rows * 1e6, ypk_peak * 1024.0 / tree_rows, tree_rows))
        for name, wall in medians.items():
            if not name.startswith("ypk-check"):
                turns = " ".join("%.2f" % (a[0] / b[0]) for a, b in zip(ypk_runs, rows[name]))
                print("ratio ypk-check / %s: %.2f (turn by turn: %s)"
                      % (name.split(" ")[0], ypk_wall / wall, turns))
        if ypk_peak > 200 * 1024 * max(1, args.pages // 2000):
            print("peak memory above the bound")
            ok = False
        return 0 if ok else 1
    finally:
        nginx.send_signal(signal.SIGTERM)
        nginx.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
