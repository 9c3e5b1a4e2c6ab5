#!/usr/bin/env python3
"""Runs the example UI host on the native platform under an X server of the test's own (Xvfb)
and a jackd (dummy back-end) of its own, with --screens: every entry of its "Windows" menu opened,
grabbed and closed while the studio plays, exit 0, the recording bit-exact. The run must leave
nothing behind: no process or named object of its scope, no JACK client; the server and the X
server go on every path.

Usage: ui_host_native_test.py <example_ui_host>
"""

import os
import re
import subprocess
import sys
import tempfile

from jackd import with_jackd
from recording import last_summary, recorded_verdict
from scope import end, left_in_scope, sanitizer_report

PNG = b"\x89PNG\r\n\x1a\n"


class Xvfb:
    """An X server on a display it chose free itself; ended with the test, or with its parent."""

    def __init__(self, log):
        read, write = os.pipe()
        with open(log, "w") as out:
            self.process = subprocess.Popen(
                ["setpriv", "--pdeathsig", "KILL", "Xvfb", "-displayfd", str(write), "-nolisten",
                 "tcp", "-screen", "0", "1600x1200x24"],
                stdout=out, stderr=subprocess.STDOUT, pass_fds=(write,))
        os.close(write)
        with os.fdopen(read) as chosen:
            number = chosen.readline().strip()
        self.display = f":{number}" if number.isdigit() else None

    def stop(self):
        end(self.process)


def png_size(path):
    """(width, height) of a PNG file, or None."""
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != PNG or head[12:16] != b"IHDR":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def check_screens(shots, platform="native"):
    """Every picture index.html names is a PNG at the size it gives. Which windows may answer
    instead of opening is the host's to judge: its exit code says whether all that should have
    opened did."""
    index = os.path.join(shots, platform, "index.html")
    if not os.path.exists(index):
        return [f"no {platform}/index.html"]
    html = open(index).read()
    pictures = re.findall(r'<img src="([^"]+)" width="(\d+)" height="(\d+)"', html)
    faults = [] if pictures else ["index.html names no picture"]
    for name, width, height in pictures:
        path = os.path.join(shots, platform, name)
        size = png_size(path) if os.path.exists(path) else None
        if size != (int(width), int(height)):
            faults.append(f"{name}: {size or 'no PNG'}, index.html says {width}x{height}")
    return faults


def run(host, work, jack):
    folder, shots = os.path.join(work, "out"), os.path.join(work, "screens")
    prefix = f"uihostnative.{os.getpid()}"
    x = Xvfb(os.path.join(work, "xvfb.log"))
    try:
        if x.display is None:
            return ["Xvfb did not start:\n" + open(os.path.join(work, "xvfb.log")).read()]
        # The X server has no session bus: without an address libdbus would try to start one
        # for the display, and its failed attempt leaks.
        env = dict(jack.env, TARN_IPC_PREFIX=prefix, DISPLAY=x.display, QT_QPA_PLATFORM="xcb",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-session-bus"))
        env.pop("TARN_REGISTRY_DIR", None)
        env.pop("WAYLAND_DISPLAY", None)
        # X's keyboard library hands strndup names bounded by their length, not terminated
        # within it, which strndup allows; the sanitizer's strict string checks take that read
        # for an overflow.
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":strict_string_checks=0"
        try:
            done = subprocess.run([host, "--platform", "native", "--out", folder,
                                   "--screens", shots], env=env, capture_output=True, text=True,
                                  timeout=400)
            code, text = done.returncode, done.stdout + done.stderr
        except subprocess.TimeoutExpired as e:
            code, text = -1, f"timed out: {e.stdout}"
    finally:
        x.stop()
    faults = left_in_scope(prefix)
    if "tarn-ui-" in jack.connections():
        faults.append("the host's JACK client is left on the server")
    summary = last_summary(text)
    fault, expected = recorded_verdict(summary)
    if fault:
        faults.append(fault)
    if code != expected:
        faults.append(f"exit code {code}, expected {expected}")
        report = sanitizer_report(folder)
        if report:
            faults.append("engine.log has a sanitizer's report:\n" + report)
    if not re.search(r"^  platform\s+native", summary, re.M):
        faults.append("the summary does not name the native platform")
    if not re.search(r"^done$", text, re.M) and expected == 0:
        faults.append("the host did not say done")
    faults += check_screens(shots)
    for name in ("played.wav", "recorded.wav", "engine.log"):
        if not os.path.exists(os.path.join(folder, name)):
            faults.append(f"no {name}")
    # What the library and its processes (and a sanitizer) said is in engine.log.
    log = os.path.join(folder, "engine.log")
    said = open(log, errors="replace").read()[-6000:] if faults and os.path.exists(log) else ""
    return faults + (["host said:\n" + text + "\nengine.log ends:\n" + said] if faults else [])


def main():
    host = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="ui-host-native-test-") as work:
        faults = with_jackd(work, "ui", lambda jack: run(host, work, jack))
    print("native under Xvfb: " + ("ok" if not faults else "FAILED"))
    for fault in faults:
        print("  " + fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
