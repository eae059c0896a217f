#!/usr/bin/env python3
"""Whole-run benchmark of ypk-check against a generated site on loopback.

Generates a seeded site (pages with about 20 links each, images, fragments,
mail and script links, about 2% broken links and links to a second host name
on loopback) with a ground-truth file, serves it with nginx on 127.0.0.1
(started and stopped here), runs ypk-check on it and prints wall time, CPU
time, peak memory, URLs checked and broken URLs found against the ground
truth. In the same run it times the floor (every unique URL fetched once by
curl --parallel --parallel-max 10) and peers (wget --spider -r -l inf,
linkinator when it is on PATH, LinkChecker when asked), each several times, the
tools taking turns, and prints a table of medians: wall time, CPU time, peak
memory and the TCP connections nginx saw (its access log holds the connection
number of every request).

With --https the site is served over TLS with a certificate of a test
authority made here by openssl (--http2 adds nginx's http2), every tool is
pointed at that authority, and the table adds the TLS handshakes: the
connections whose session was not resumed. With --busy N, N CPU-bound
processes run beside every tool.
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


def generate(folder, pages, seed, port, scheme="http"):
    random.seed(seed)
    base = "%s://127.0.0.1:%d" % (scheme, port)
    other = "%s://localhost:%d" % (scheme, port)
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


def make_authority(work):
    """A test authority and a certificate it signed for 127.0.0.1 and
    localhost, in work; returns the paths (authority, certificate, key)."""
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=work, check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
            "ca.pem", "-days", "2", "-subj", "/CN=ypk bench authority")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
            "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(work, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "san.ext")
    return tuple(os.path.join(work, f) for f in ("ca.pem", "server.pem", "server.key"))


def start_nginx(site, work, port, chunked=False, server_extra="", tls=None, http2=False,
                http_extra=""):
    """nginx serving site on 127.0.0.1:port from work; server_extra goes into
    its server block, http_extra into its http block. tls: (certificate, key)
    to serve https. Its access log has a line per request: the connection,
    "r" when its TLS session was resumed, and the status."""
    listen = "127.0.0.1:%d" % port
    if tls:
        listen += " ssl" + (" http2" if http2 else "")
        # A session cache, as the configurations servers are set up from
        # have: without one nginx resumes no session of curl's.
        server_extra = ("ssl_certificate %s;\nssl_certificate_key %s;\n"
                        "ssl_session_cache shared:SSL:10m;\n" % tls) + server_extra
    conf = os.path.join(work, "nginx.conf")
    user = "user root;\n" if os.geteuid() == 0 else ""
    with open(conf, "w") as f:
        f.write(
            user
            + "daemon off;\nworker_processes 1;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
            "events { worker_connections 1024; }\n"
            "http {\n include /etc/nginx/mime.types;\n"
            " log_format conn '$connection $ssl_session_reused $status';\n"
            " access_log %s/access.log conn;\n"
            " client_body_temp_path %s/tmp;\n proxy_temp_path %s/tmp;\n"
            " fastcgi_temp_path %s/tmp;\n uwsgi_temp_path %s/tmp;\n scgi_temp_path %s/tmp;\n"
            " keepalive_requests 100000;\n" % ((work,) * 8)
            + http_extra
            # Server-side includes stream HTML chunked, the 404 page too.
            + (" ssi on;\n error_page 404 /404.html;\n" if chunked else "")
            + " server { listen %s; root %s;\n%s }\n}\n" % (listen, site, server_extra)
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
    """TCP connections, requests and TLS handshakes (connections whose session
    was not resumed) nginx logged after byte offset of its access log."""
    with open(log) as f:
        f.seek(offset)
        fields = [line.split() for line in f if line.strip()]
    resumed = {}
    for row in fields:
        resumed.setdefault(row[0], len(row) > 1 and row[1] == "r")
    return len(resumed), len(fields), sum(1 for r in resumed.values() if not r)


def measure(cmd, log, **kwargs):
    """Runs cmd once; returns (wall s, cpu s, peak KiB, connections, process,
    requests, TLS handshakes)."""
    offset = os.path.getsize(log) if os.path.exists(log) else 0
    wall, cpu, peak, proc = timed(cmd, **kwargs)
    time.sleep(0.3)  # nginx writes its log lines as the connections close
    conns, requests, handshakes = connections_since(log, offset)
    return wall, cpu, peak, conns, proc, requests, handshakes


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
    parser.add_argument("--baseline", help="another ypk-check (an older build) run in turn too")
    parser.add_argument("--confirm-delay", type=int, default=0,
                        help="ypk-check's pause before its second look at what failed; "
                        "0, the default, leaves the second look out, as the other tools have none")
    parser.add_argument("--no-peers", action="store_true",
                        help="skip the runs of curl and the peers")
    parser.add_argument("--https", action="store_true",
                        help="serve the site over TLS, with a test authority made here")
    parser.add_argument("--http2", action="store_true", help="with --https: nginx offers http2")
    parser.add_argument("--linkchecker", action="store_true",
                        help="LinkChecker too: it takes about 3 seconds a broken link, "
                        "minutes for the whole site")
    parser.add_argument("--busy", type=int, default=0,
                        help="CPU-bound processes running beside every tool")
    args = parser.parse_args()
    args.https = args.https or args.http2

    work = tempfile.mkdtemp(prefix="ypk-bench-")
    # LinkChecker, run as root, reads its files as nobody.
    os.chmod(work, 0o755)
    site = os.path.join(work, "site")
    os.makedirs(site)
    port = free_port()
    scheme = "https" if args.https else "http"
    truth = generate(site, args.pages, args.seed, port, scheme)
    with open(os.path.join(site, "404.html"), "w") as f:
        f.write("<html><body><h1>Not found</h1>%s</body></html>\n" % ("<p>gone</p>" * 400))
    authority, tls = None, None
    if args.https:
        authority, certificate, key = make_authority(work)
        tls = (certificate, key)
    nginx = start_nginx(site, work, port, args.chunked, tls=tls, http2=args.http2)
    log = os.path.join(work, "access.log")
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
            for _ in range(args.busy)]
    try:
        home = "%s://127.0.0.1:%d/index.html" % (scheme, port)
        out_path = os.path.join(work, "ypk.tsv")
        truth_checked, truth_broken = set(truth["checked"]), set(truth["broken"])
        ypk_name = "ypk-check --walk-delay %d --threads %d" % (args.walk_delay, args.threads)
        ypk_options = ["--quiet", "--direct", "--threads", str(args.threads), "--walk-delay",
                       str(args.walk_delay), "--confirm-delay", str(args.confirm_delay)]
        if args.https:
            ypk_options += ["--ca-file", authority]
        ypk_cmd = [args.binary] + ypk_options + [home]
        tools = [(ypk_name, None)]
        if args.baseline:
            tools.append(("ypk-check baseline %s" % args.baseline,
                          [args.baseline] + ypk_options + [home]))
        env = dict(os.environ)
        if authority:
            env["NODE_EXTRA_CA_CERTS"] = authority  # linkinator
        if not args.no_peers:
            urls = sorted(set(u.split("#")[0] for u in truth_checked))
            config = os.path.join(work, "curl.cfg")
            with open(config, "w") as f:
                for u in urls:
                    f.write('url = "%s"\noutput = "/dev/null"\n' % u)
            curl = ["curl", "-s", "--parallel", "--parallel-max", str(args.threads), "-K", config]
            if authority:
                curl += ["--cacert", authority, "--http2" if args.http2 else "--http1.1"]
            tools.append(("curl --parallel-max %d over the %d known URLs (a floor)"
                          % (args.threads, len(urls)), curl))
            wget_dir = os.path.join(work, "wget")
            wget = ["wget", "--spider", "-r", "-l", "inf", "-q", "-e", "robots=off",
                    "-P", wget_dir, home]
            if authority:
                wget.insert(1, "--ca-certificate=" + authority)
            tools.append(("wget --spider -r (one connection at a time)", wget))
            if shutil.which("linkinator"):
                tools.append(("linkinator --recurse --concurrency %d" % args.threads,
                              ["linkinator", home, "--recurse", "--concurrency",
                               str(args.threads), "--format", "json"]))
            if args.linkchecker:
                rc = os.path.join(work, "linkcheckerrc")
                with open(rc, "w") as f:
                    f.write("[checking]\nthreads=%d\n" % args.threads
                            + ("sslverify=%s\n" % authority if authority else ""))
                tools.append(("LinkChecker --threads %d" % args.threads,
                              # Mail addresses would be looked up in the DNS.
                              ["linkchecker", "-f", rc, "--no-status", "-o", "none",
                               "--ignore-url", "^mailto:", home]))
        # The tools take turns, so that the machine's drift in speed falls
        # on all of them alike.
        rows = {name: [] for name, _ in tools}
        for _ in range(args.runs):
            for name, cmd in tools:
                if cmd is None:
                    with open(out_path, "w") as out:
                        rows[name].append(measure(ypk_cmd, log, stdout=out,
                                                  stderr=subprocess.PIPE))
                    proc = rows[name][-1][4]
                    summary = proc.stderr.read().decode().strip()
                    continue
                if cmd[0] == "wget":
                    shutil.rmtree(wget_dir, ignore_errors=True)
                rows[name].append(measure(cmd, log, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, env=env))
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
        handshakes = median([r[6] for r in ypk_runs])
        served = ["served chunked"] if args.chunked else []
        if args.https:
            served.append("over %s, %d TLS handshakes (bound: the readers)"
                          % ("HTTP/2 (bound 2 connections)" if args.http2 else "HTTPS",
                             handshakes))
        if args.busy:
            served.append("%d CPU-bound processes beside" % args.busy)
        print("requests to the site: %d for %d unique URLs (%.2fx, bound 1.1x); "
              "TCP connections %d for %d readers (%.1fx, bound 3x)%s"
              % (requests, unique, requests / unique, conns, args.threads,
                 conns / args.threads, "".join("; " + s for s in served)))
        if requests > 1.1 * unique or conns > 3 * args.threads:
            print("requests or connections above the bound")
            ok = False
        if args.https and (handshakes > args.threads or (args.http2 and conns > 2)):
            print("TLS handshakes or HTTP/2 connections above the bound")
            ok = False
        print()
        print("| tool (median of %d) | wall s | CPU s | peak RSS MiB | TCP connections |%s"
              % (args.runs, " TLS handshakes |" if args.https else ""))
        print("|---|---:|---:|---:|---:|%s" % ("---:|" if args.https else ""))
        medians = {}
        for name, runs in rows.items():
            wall = median([r[0] for r in runs])
            medians[name] = wall
            print("| %s | %.2f | %.2f | %.0f | %d |%s"
                  % (name, wall, median([r[1] for r in runs]),
                     median([r[2] for r in runs]) / 1024.0, median([r[3] for r in runs]),
                     " %d |" % median([r[6] for r in runs]) if args.https else ""))
        ypk_wall = median([r[0] for r in ypk_runs])
        ypk_cpu = median([r[1] for r in ypk_runs])
        ypk_peak = median([r[2] for r in ypk_runs])
        print()
        print("per tree node: %.1f us CPU, %.0f bytes peak memory (%d nodes)"
              % (ypk_cpu / tree_rows * 1e6, ypk_peak * 1024.0 / tree_rows, tree_rows))
        for name, wall in medians.items():
            if name != ypk_name:
                turns = " ".join("%.2f" % (a[0] / b[0]) for a, b in zip(ypk_runs, rows[name]))
                print("ratio ypk-check / %s: %.2f (turn by turn: %s)"
                      % ("baseline" if "baseline" in name else name.split(" ")[0],
                         ypk_wall / wall, turns))
        if ypk_peak > 200 * 1024 * max(1, args.pages // 2000):
            print("peak memory above the bound")
            ok = False
        return 0 if ok else 1
    finally:
        for p in busy:
            p.kill()
            p.wait()
        nginx.send_signal(signal.SIGTERM)
        nginx.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
