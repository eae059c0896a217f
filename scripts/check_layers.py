#!/usr/bin/env python3
"""Fails when a source file includes a header from a layer above its own.

Each folder may include its own headers and those of the folders listed for
it; anything else is an upward (or sideways) edge and is printed. The
program's entry point, app/, sits on top of everything. Tests, fuzz
targets and benchmarks may include any layer.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# engine <- settings <- desktop <- report <- history <- monitor (no
# widgets) <- ui <- app (the entry point); localserver on engine; cli
# beside ui.
ALLOWED = {
    "engine": set(),
    "settings": {"engine"},
    "desktop": {"engine", "settings"},
    "report": {"engine", "settings", "desktop"},
    "history": {"engine", "settings", "report"},
    "localserver": {"engine"},
    "monitor": {"engine", "settings", "desktop", "report", "history", "localserver"},
    "ui": {"engine", "settings", "desktop", "report", "history", "localserver", "monitor"},
    "app": {"engine", "settings", "desktop", "report", "history", "localserver", "monitor", "ui"},
    "cli": {"engine", "settings", "desktop", "report", "history"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.MULTILINE)

# Inside engine/, the reader's stages, each with the stages it may use: the
# gate paces servers and knows no request; the client sends requests through
# it; a fetch is one address's tries; the probe is a server's first look;
# the tokenizer, the stylesheet reader and the link walk read what a page
# names; the reader runs them all for one node, the check runs readers.
# Every other engine file is a foundation (texts, addresses, nodes, tree)
# and includes no stage.
STAGES = {
    "server_gate": set(),
    "http_client": {"server_gate"},
    "check_options": {"server_gate", "http_client"},
    "fetch": {"server_gate", "http_client"},
    "site_probe": {"server_gate", "http_client", "fetch"},
    "html_parser": set(),
    "css_links": set(),
    "link_walk": {"html_parser", "css_links"},
}
STAGES["url_reader"] = set(STAGES) | {"url_reader"}
STAGES["site_check"] = set(STAGES) | {"site_check"}
ENGINE_INCLUDE = re.compile(r'^\s*#\s*include\s+"engine/([a-z_]+)\.h"', re.MULTILINE)


def stage_edges():
    bad = []
    folder = os.path.join(ROOT, "engine")
    for name in sorted(os.listdir(folder)):
        if not name.endswith((".cpp", ".h")):
            continue
        own = name.rsplit(".", 1)[0]
        allowed = STAGES.get(own, set()) | {own}
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            for used in ENGINE_INCLUDE.findall(f.read()):
                if used in STAGES and used not in allowed:
                    bad.append("engine/%s includes engine/%s.h: not a stage below %s" %
                               (name, used, own))
    return bad


def main():
    bad = []
    for layer, allowed in ALLOWED.items():
        folder = os.path.join(ROOT, layer)
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".cpp", ".h")):
                continue
            path = layer + "/" + name
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                for used in INCLUDE.findall(f.read()):
                    if used != layer and used not in allowed:
                        bad.append("%s includes %s/: not below %s/" % (path, used, layer))
    bad += stage_edges()
    for line in bad:
        print(line)
    if bad:
        sys.exit(1)
    print("layers: %d folders and %d engine stages, no upward include" %
          (len(ALLOWED), len(STAGES)))


if __name__ == "__main__":
    main()
