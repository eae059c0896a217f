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
    for line in bad:
        print(line)
    if bad:
        sys.exit(1)
    print("layers: %d folders, no upward include" % len(ALLOWED))


if __name__ == "__main__":
    main()
