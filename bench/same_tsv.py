#!/usr/bin/env python3
"""Runs two ypk-check binaries with --threads 1 on the same two loopback
sites (a generated one and a folder of real documentation, both served by
nginx on 127.0.0.1) and tells whether their TSVs are byte-identical. For
changes that must not change what a check finds.

    python3 bench/same_tsv.py BEFORE AFTER [--docs FOLDER] [--pages N]
"""

import argparse
import filecmp
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from site_bench import free_port, generate, start_nginx  # noqa: E402


def run(binary, url, out):
    with open(out, "wb") as f:
        subprocess.run([binary, "--threads", "1", "--direct", "--confirm-delay", "0",
                        "--give-up", "30", "-q", url],
                       stdout=f, stderr=subprocess.DEVNULL, check=False, timeout=1800)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--docs", default="/usr/share/doc/python3-public/html")
    parser.add_argument("--pages", type=int, default=500)
    args = parser.parse_args()
    same = True
    with tempfile.TemporaryDirectory() as work:
        sites = []
        bench = os.path.join(work, "bench")
        os.makedirs(bench)
        port = free_port()
        generate(bench, args.pages, 1, port)
        sites.append(("bench", bench, port, "/index.html"))
        if os.path.isdir(args.docs):
            sites.append(("docs", args.docs, free_port(), "/index.html"))
        for name, folder, port, page in sites:
            logs = os.path.join(work, "nginx-" + name)
            os.makedirs(logs)
            nginx = start_nginx(folder, logs, port)
            try:
                url = "http://127.0.0.1:%d%s" % (port, page)
                outs = []
                for label, binary in (("before", args.before), ("after", args.after)):
                    out = os.path.join(work, "%s-%s.tsv" % (name, label))
                    run(binary, url, out)
                    outs.append(out)
                identical = filecmp.cmp(outs[0], outs[1], shallow=False)
                rows = sum(1 for _ in open(outs[0], "rb")) - 1
                print("%s: %d rows, %s" % (name, rows, "identical" if identical else "DIFFERENT"))
                if not identical:
                    subprocess.run(["diff", outs[0], outs[1]], check=False)
                same = same and identical
            finally:
                nginx.terminate()
                nginx.wait()
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
