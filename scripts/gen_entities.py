#!/usr/bin/env python3
"""Writes engine/html_entities_table.inc: every named character reference
of HTML (the WHATWG list, as Python's html.entities.html5 holds it), with
and without its ";" where HTML allows both, and the UTF-8 it stands for."""
import html.entities
import pathlib


def c_string(text: str) -> str:
    out = []
    for byte in text.encode("utf-8"):
        if 0x20 <= byte < 0x7F and chr(byte) not in '"\\?':
            out.append(chr(byte))
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def main() -> None:
    names = sorted(html.entities.html5.items())
    lines = ["// Made by scripts/gen_entities.py; do not edit.",
             "// name (without \"&\"), UTF-8 text"]
    for name, text in names:
        lines.append("{%s, %s}," % (c_string(name), c_string(text)))
    target = pathlib.Path(__file__).resolve().parent.parent / "engine" / "html_entities_table.inc"
    target.write_text("\n".join(lines) + "\n")
    print(f"{len(names)} names written to {target}")


if __name__ == "__main__":
    main()
