#!/usr/bin/env python3
"""What each thread of the engine (Vorak) used while the demo host played its programme, read
from /proc: the processor time of every thread between the host's "play: transport located" line
and its "play: N programme frames played" line, as shares of one processor, beside the engine
load the host's summary gives for the same span.

  bench/thread_cost.py HOST [HOST'S OPTIONS...]

Prints the host's output as it comes, then a table: thread, id, user, system, total (per cent of
one processor over the span). Only the Vorak that the host started (a descendant of it) is read.
"""

import os
import re
import subprocess
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    return int(text[text.rindex(")") + 2:].split()[1])


def descendant_named(root, name):
    for pid in (int(p) for p in os.listdir("/proc") if p.isdigit()):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != name:
                    continue
        except OSError:
            continue
        at = pid
        for _ in range(64):
            at = parent(at)
            if at is None or at <= 1:
                break
            if at == root:
                return pid
    return None


def threads(pid):
    """{tid: (name, user ticks, system ticks)} of a process."""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        found[int(tid)] = (name, int(fields[11]), int(fields[12]))
    return found


def main():
    host = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    start = end = None
    vorak = None
    for line in host.stdout:
        sys.stdout.write(line)
        if line.startswith("play: transport located"):
            vorak = descendant_named(host.pid, "vorak")
            if vorak:
                start = (time.monotonic(), threads(vorak))
        elif re.match(r"play: \d+ programme frames played", line) and start:
            end = (time.monotonic(), threads(vorak))
    host.wait()
    if not (start and end):
        print("thread_cost: the programme's span was not seen")
        return 1
    span = end[0] - start[0]
    print(f"thread_cost: Vorak {vorak}, {span:.1f} s of the programme playing, per cent of one "
          f"processor")
    total_user = total_system = 0
    rows = []
    for tid, (name, user, system) in end[1].items():
        _, user0, system0 = start[1].get(tid, (name, 0, 0))
        u = (user - user0) / TICKS / span * 100
        s = (system - system0) / TICKS / span * 100
        total_user += u
        total_system += s
        if u + s > 0:
            rows.append((u + s, name, tid, u, s))
    for total, name, tid, u, s in sorted(rows, reverse=True):
        print(f"  {name:<16} {tid:>8}  user {u:5.1f}  system {s:5.1f}  total {total:5.1f}")
    print(f"  {'all threads':<16} {'':>8}  user {total_user:5.1f}  system {total_system:5.1f}  "
          f"total {total_user + total_system:5.1f}")
    return host.returncode


if __name__ == "__main__":
    sys.exit(main())
