#!/usr/bin/env python3
"""Reads a TDI trace text and tells what each section holds.

usage: tdi_reader.py <trace file> <output file>

A section is its name, a "TIME <ticks per second>" and a "SPEED <ticks per second>" line, name
lines ("NAM <kind> <id> <name>"), then event lines: "STA 8 <id> <time>" (followed by an optional
"DSC 3 <id> <n>" and a "DSC 0 <id> 0x<hex>"), "STO 8 <id> <time>", "OCC 7 <id> <time>" (followed
by "DNM 0 <id> Value" and "DSC 0 <id> 0x<hex>"), "STA 3 <id> <time> <value>" and
"STO 3 <id> <time> <value>". Times carry six decimals. Any other line fails the read (exit 1).

The output has one line per section, in order: "section=<name>", then per line kind and id
"<KEY> <kind> <id>=<count>" sorted, then "names=<count>" and "events=<count>".
"""
import re
import sys

TIME = r"-?\d+\.\d{6}"
NUMBER = r"-?\d+"
EVENT = re.compile(rf"^(STA|STO|OCC) ([378]) ({NUMBER}) ({TIME})(?: ({NUMBER}))?$")
DSC = re.compile(rf"^DSC ([03]) ({NUMBER}) (0x[0-9a-f]+|{NUMBER})$")
DNM = re.compile(rf"^DNM 0 ({NUMBER}) Value$")
NAM = re.compile(rf"^NAM ([378]) ({NUMBER}) .*$")


def fail(number, line, why):
    print(f"line {number}: {why}: {line!r}", file=sys.stderr)
    sys.exit(1)


def main():
    path, out = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    sections = []
    i = 0
    while i < len(lines):
        name = lines[i]
        if i + 2 >= len(lines) or lines[i + 1] != "TIME 1000000" or lines[i + 2] != "SPEED 1000000":
            fail(i + 1, name, "a section does not start here")
        section = {"name": name, "counts": {}, "names": 0, "events": 0}
        sections.append(section)
        i += 3
        while i < len(lines):
            line = lines[i]
            if NAM.match(line):
                if section["events"]:
                    fail(i + 1, line, "a name after the events")
                section["names"] += 1
            elif (m := EVENT.match(line)):
                key, kind, ident, _, value = m.groups()
                if (kind == "3") != (value is not None) or (key == "OCC") != (kind == "7"):
                    fail(i + 1, line, "a malformed event line")
                counts = section["counts"]
                counts[f"{key} {kind} {ident}"] = counts.get(f"{key} {kind} {ident}", 0) + 1
                section["events"] += 1
            elif DSC.match(line) or DNM.match(line):
                pass
            elif i + 1 < len(lines) and lines[i + 1] == "TIME 1000000":
                break
            else:
                fail(i + 1, line, "not a trace line")
            i += 1
    with open(out, "w", encoding="utf-8") as f:
        for section in sections:
            f.write(f"section={section['name']}\n")
            for key in sorted(section["counts"]):
                f.write(f"{key}={section['counts'][key]}\n")
            f.write(f"names={section['names']}\n")
            f.write(f"events={section['events']}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
