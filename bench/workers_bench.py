#!/usr/bin/env python3
"""Workers sharing one PostgreSQL database.

Generates N small sites (a home page, nine pages and a broken link each)
served by nginx on 127.0.0.1, starts a PostgreSQL cluster of its own
(initdb in a temporary folder, 127.0.0.1 only), and for each count of
workers adds the sites to a fresh database and runs that many
`ypk-check --worker --once` at once until no site is due. Prints the wall
time, the sites checked per minute, whether any site was checked twice,
and the database rows written per check (from the server's statistics).

    python3 bench/workers_bench.py [--sites 200] [--workers 1,2,4]
"""

import argparse
import glob
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import site_bench  # noqa: E402


def generate(folder, sites):
    for k in range(sites):
        site = os.path.join(folder, "s%d" % k)
        os.makedirs(site)
        links = "".join('<a href="p%d.html">Page %d</a>\n' % (i, i) for i in range(1, 10))
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("<html><body>\n%s<a href=\"gone.html\">Gone</a>\n</body></html>\n" % links)
        for i in range(1, 10):
            with open(os.path.join(site, "p%d.html" % i), "w") as f:
                f.write('<html><body><a href="index.html">Home</a>'
                        '<a href="p%d.html">Next</a></body></html>\n' % (i % 9 + 1))


class Cluster:
    """A PostgreSQL cluster in a temporary folder, on 127.0.0.1 and a free port."""

    def __init__(self):
        found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not found:
            sys.exit("no PostgreSQL server installed (apt-get install postgresql)")
        self.bin = os.path.dirname(found[-1])
        self.folder = tempfile.mkdtemp(prefix="ypk-bench-pg-")
        self.owner = []
        if os.geteuid() == 0:
            user = pwd.getpwnam("postgres")
            os.chown(self.folder, user.pw_uid, user.pw_gid)
            self.owner = ["runuser", "-u", "postgres", "--"]
        self.port = site_bench.free_port()
        data = os.path.join(self.folder, "data")
        self.run([self.bin + "/initdb", "--no-sync", "-A", "trust", "-U", "ypk", "-D", data])
        options = "-c listen_addresses=127.0.0.1 -p %d -k %s -c fsync=off" % (self.port, self.folder)
        self.run([self.bin + "/pg_ctl", "-w", "-D", data, "-l", self.folder + "/server.log",
                  "-o", options, "start"])

    def run(self, command):
        subprocess.run(self.owner + command, check=True, stdout=subprocess.DEVNULL)

    def address(self, name):
        return "postgresql://ypk@127.0.0.1:%d/%s" % (self.port, name)

    def sql(self, name, text):
        out = subprocess.run(["psql", "-qtA", self.address(name), "-c", text], check=True,
                             capture_output=True, text=True)
        return out.stdout.strip()

    def stop(self):
        self.run([self.bin + "/pg_ctl", "-w", "-D", self.folder + "/data", "-m", "fast", "stop"])
        shutil.rmtree(self.folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sites", type=int, default=200)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build/release/cli/ypk-check"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "sites")
        os.makedirs(root)
        generate(root, args.sites)
        port = site_bench.free_port()
        nginx = site_bench.start_nginx(root, work, port)
        cluster = Cluster()
        try:
            for count in [int(w) for w in args.workers.split(",")]:
                name = "bench%d" % count
                cluster.sql("postgres", "CREATE DATABASE %s" % name)
                db = cluster.address(name)
                first = "http://127.0.0.1:%d/s0/index.html" % port
                subprocess.run([args.binary, "--db", db, "--add-site", first, "--every", "60"],
                               check=True, capture_output=True)
                cluster.sql(name, "INSERT INTO sites(url, every_minutes, due, server) "
                            "SELECT 'http://127.0.0.1:%d/s' || k || '/index.html', 60, "
                            "extract(epoch from now())::bigint, 'http://127.0.0.1:%d' "
                            "FROM generate_series(1, %d) AS k" % (port, port, args.sites - 1))
                before = cluster.sql(name, "SELECT tup_inserted + tup_updated + tup_deleted "
                                     "FROM pg_stat_database WHERE datname = current_database()")
                command = [args.binary, "--direct", "--confirm-delay", "0", "--db", db,
                           "--worker", "--once"]
                start = time.monotonic()
                before_cpu = os.times()
                workers = [subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE, text=True)
                           for _ in range(count)]
                said = [w.communicate()[1] for w in workers]
                wall = time.monotonic() - start
                usage = os.times()
                time.sleep(1.5)  # the statistics reach the view within a second
                after = cluster.sql(name, "SELECT tup_inserted + tup_updated + tup_deleted "
                                    "FROM pg_stat_database WHERE datname = current_database()")
                checks = int(cluster.sql(name, "SELECT count(*) FROM checks"))
                twice = int(cluster.sql(name, "SELECT count(*) FROM (SELECT home FROM checks "
                                        "GROUP BY home HAVING count(*) > 1) AS t"))
                totals = cluster.sql(name, "SELECT min(total) || '-' || max(total) || ' URLs, ' "
                                     "|| min(broken) || '-' || max(broken) || ' broken' "
                                     "FROM checks")
                shares = [s.strip().splitlines()[-1].split(" checked ")[-1] for s in said]
                cpu = (usage.children_user + usage.children_system
                       - before_cpu.children_user - before_cpu.children_system)
                print("%d worker(s): %d sites checked in %.1f s (workers' CPU %.1f s), "
                      "%.0f sites/minute, checked twice: %d, rows written per check: %.1f, "
                      "shares: %s; each check: %s"
                      % (count, checks, wall, cpu, checks * 60 / wall, twice,
                         (int(after) - int(before)) / max(checks, 1), ", ".join(shares), totals),
                      flush=True)
        finally:
            cluster.stop()
            nginx.terminate()
            nginx.wait()


if __name__ == "__main__":
    main()
