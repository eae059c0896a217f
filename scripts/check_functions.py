#!/usr/bin/env python3
"""Fails when a function of the engine runs over 100 lines or over a
cyclomatic complexity of 25 (1 + each if, for, while, case, catch, &&, ||
and ?:), so that each stage of the reader stays readable on its own; and
when a function of the window (ui/) or the command line (cli/) runs over
100 lines.

A rough reader of C++, not a compiler: comments and strings are blanked,
and a function is a brace block that follows a parameter list.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAX_LINES = 100
MAX_COMPLEXITY = 25
BRANCH = re.compile(r"\b(if|for|while|case|catch)\b|&&|\|\||\?")
SCOPE = re.compile(r"(namespace[\w\s:]*|\b(class|struct|enum|union)\b[^;{}()]*|extern \"C\"\s*)$")
FUNCTION = re.compile(r"\)\s*(const)?\s*(noexcept)?\s*(override)?\s*(->\s*[\w:<>&*\s]+)?$|"
                      r"\)\s*:\s*[^;{}]*$")


def blanked(source):
    """The source with comments, strings and characters blanked, lines kept."""
    out = []
    i, n = 0, len(source)
    while i < n:
        if source.startswith("//", i):
            j = source.find("\n", i)
            j = n if j < 0 else j
        elif source.startswith("/*", i):
            j = source.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif source.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', source[i:])
            j = source.find(")" + m.group(1) + '"', i) + len(m.group(1)) + 2
        elif source[i] in "\"'":
            j = i + 1
            while j < n and source[j] != source[i]:
                j += 2 if source[j] == "\\" else 1
            j += 1
        else:
            out.append(source[i])
            i += 1
            continue
        out.append(re.sub(r"[^\n]", " ", source[i:j]))
        i = j
    return "".join(out)


def functions(text):
    """(first line, lines, complexity, name) of each outermost function."""
    stack = []
    for m in re.finditer(r"[{}]", text):
        if m.group() == "{":
            head = text[max(0, m.start() - 300):m.start()].rstrip()
            kind = "block"
            if SCOPE.search(head):
                kind = "scope"
            elif "function" not in (k for k, _ in stack) and FUNCTION.search(head):
                kind = "function"
            stack.append((kind, m.start()))
        elif stack:
            kind, start = stack.pop()
            if kind != "function":
                continue
            body = text[start:m.end()]
            first = text.count("\n", 0, start) + 1
            names = re.findall(r"([\w:~]+)\s*\(", text[max(0, start - 300):start])
            yield (first, body.count("\n") + 1, 1 + len(BRANCH.findall(body)),
                   names[-1] if names else "?")


# Each folder, and whether its functions' complexity is held too.
FOLDERS = (("engine", True), ("ui", False), ("cli", False))


def main():
    bad = []
    for folder_name, complexity_held in FOLDERS:
        folder = os.path.join(ROOT, folder_name)
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text = blanked(f.read())
            for first, lines, complexity, function in functions(text):
                if lines > MAX_LINES or (complexity_held and complexity > MAX_COMPLEXITY):
                    bad.append("%s/%s:%d: %s: %d lines, complexity %d" %
                               (folder_name, name, first, function, lines, complexity))
    for line in bad:
        print(line)
    if bad:
        sys.exit(1)
    print("functions: none of engine/, ui/ or cli/ over %d lines, none of the engine over "
          "complexity %d" % (MAX_LINES, MAX_COMPLEXITY))


if __name__ == "__main__":
    main()
