#!/usr/bin/env python3
"""Runs the example host through the native road on a jackd (dummy back-end) that the test
starts under a name of its own: the programme played out through the JACK driver's ports,
looped back and recorded bit-exact. Then, with a server standing in for a user's own (other
connections on it), the host uses that server and leaves its connections as they were. Every
run must leave nothing behind: no process or named object of its scope, no JACK client, and,
once the test's server has stopped, none of its shared objects.

Usage: native_road_test.py <example_road_host> <own-server|users-server>
"""

import os
import re
import subprocess
import sys
import tempfile

from jackd import with_jackd
from recording import recorded_verdict
from scope import left_in_scope


def run_host(host, folder, jack, prefix):
    """Returns (exit code, output, faults about what the run left)."""
    env = dict(jack.env, TARN_IPC_PREFIX=prefix)
    env.pop("TARN_REGISTRY_DIR", None)
    faults = []
    try:
        run = subprocess.run([host, "--platform", "native", "--out", folder, "--length", "1"],
                             env=env, capture_output=True, text=True, timeout=240)
        code, text = run.returncode, run.stdout + run.stderr
    except subprocess.TimeoutExpired as e:
        code, text = -1, f"timed out: {e.stdout}"
    faults += left_in_scope(prefix)
    if "tarn-demo-" in jack.connections():
        faults.append("the host's JACK client is left on the server")
    return code, text, faults


def check_summary(folder, code, text):
    faults = []
    path = os.path.join(folder, "summary.txt")
    summary = open(path).read() if os.path.exists(path) else ""
    if not summary or summary not in text.replace("\r", ""):
        faults.append("summary.txt is not the summary the host printed")
    lost = re.search(r"lost periods\s+reported", summary) is not None
    fault, expected = recorded_verdict(summary)
    if fault:
        faults.append(fault)
    if code != expected:
        faults.append(f"exit code {code}, expected {expected}")
    # The loop back through JACK is at least one of its periods late.
    latency = re.search(r"latency play -> record\s+(\d+) samples", summary)
    if not latency or int(latency[1]) < 256:
        faults.append("no measured latency of at least one JACK period")
    ours = re.search(r"Pellix meters\s+integrated (-?[\d.]+) LUFS, true peak (-?[\d.]+) dBTP", summary)
    theirs = re.search(r"libebur128, recorded\s+integrated (-?[\d.]+) LUFS, true peak (-?[\d.]+) dBTP",
                       summary)
    if not ours or not theirs:
        faults.append("no Pellix or libebur128 reading of recorded.wav")
    elif not lost and (abs(float(ours[1]) - float(theirs[1])) > 0.5 or
                       abs(float(ours[2]) - float(theirs[2])) > 0.5):
        faults.append(f"the studio's meters read {ours[1]} LUFS / {ours[2]} dBTP, "
                      f"libebur128 {theirs[1]} / {theirs[2]}")
    for name in ("played.wav", "recorded.wav", "engine.log"):
        if not os.path.exists(os.path.join(folder, name)):
            faults.append(f"no {name}")
    return faults


def check_own_server(host, work):
    def run(jack):
        folder = os.path.join(work, "native")
        code, text, faults = run_host(host, folder, jack, f"nativeroad.{os.getpid()}")
        faults += check_summary(folder, code, text)
        return faults + (["host said:\n" + text] if faults else [])
    return with_jackd(work, "own", run)


def check_users_server(host, work):
    def run(jack):
        # The user's own connection, and the state of the server's graph before the run.
        jack.command(["jack_connect", "system:capture_1", "system:playback_2"])
        before = jack.connections()
        if "system:playback_2" not in before:
            return ["the user's connection was not made: " + before]
        folder = os.path.join(work, "users")
        code, text, faults = run_host(host, folder, jack, f"nativeuser.{os.getpid()}")
        faults += check_summary(folder, code, text)
        if f'JACK server "{jack.name}"' not in text:
            faults.append("the host did not say it used the user's server")
        if jack.process.poll() is not None:
            faults.append("the user's server ended with the host")
        after = jack.connections()
        if after != before:
            faults.append(f"the server's connections changed:\nbefore\n{before}\nafter\n{after}")
        return faults + (["host said:\n" + text] if faults else [])
    return with_jackd(work, "users", run)


def check_no_server(host, work):
    """Without a server the host says so and exits 2, having made nothing."""
    class Absent:
        env = dict(os.environ, JACK_DEFAULT_SERVER=f"tarn-absent-{os.getpid()}")

        def connections(self):
            return ""
    folder = os.path.join(work, "absent")
    code, text, faults = run_host(host, folder, Absent(), f"nativeabsent.{os.getpid()}")
    if code != 2 or "JACK server" not in text:
        faults.append(f"without a server: exit {code}, said {text!r}")
    return faults


def main():
    host, which = sys.argv[1], sys.argv[2]
    checks = {"own-server": (("no server", check_no_server), ("own server", check_own_server)),
              "users-server": (("user's server", check_users_server),)}[which]
    faults = []
    with tempfile.TemporaryDirectory(prefix="native-road-test-") as work:
        for name, check in checks:
            found = check(host, work)
            print(f"{name}: {'ok' if not found else 'FAILED'}")
            for fault in found:
                print("  " + fault)
            faults += found
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
