#!/usr/bin/env python3
"""Runs the example UI host on the road, offscreen: a --screens run that grabs every window at
its size and records the programme; runs interrupted at each stage of the machine's and the
platform's start and of the window; and one whose machine cannot be set up half-way (its mDNS
daemon never comes up). Every run must leave nothing behind: no process or named object of its
scope, no namespace folder, no registry folder.

The full run's relay starts 2 s late, as on a busy machine.

Usage: ui_host_road_test.py <example_ui_host>
"""

import os
import re
import shutil
import sys
import tempfile

from recording import last_summary, recorded_verdict
from scope import left_in_scope, machine_folders_left, run_host as scoped_run, sanitizer_report
from ui_host_native_test import check_screens

# The lines after which an interrupt arrives: in the machine's set-up, before the node ticks,
# before its streams, with the relay running, and with the window open.
STAGES = [
    "machine: network namespaces in",
    "machine: Vorak's card at",
    "platform: Tessel with network I/O",
    "timecode: the node ticks",
    "streams:",
    "window: open",
]


def run_host(host, work, name, interrupt_at=None, path=None, screens=True, limit=300):
    """(exit code, output, faults about what the run left) of a run in a scope of its own."""
    prefix = f"uihostroad.{name}.{os.getpid()}"
    env = dict(os.environ, TARN_IPC_PREFIX=prefix, QT_QPA_PLATFORM="offscreen",
               TMPDIR=work, TARN_UI_HOST_START_MS="1000", TARN_UI_HOST_SETTLE_MS="1500",
               TARN_UI_HOST_LATER_MS="2500", TARN_UI_HOST_PAGE_MS="200",
               DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-session-bus"))
    for variable in ("TARN_REGISTRY_DIR", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(variable, None)
    if path:
        env["PATH"] = path + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    args = [host, "--platform", "road", "--out", os.path.join(work, name)]
    if screens:
        args += ["--screens", os.path.join(work, name + "-screens")]
    code, pid, text, came = scoped_run(args, env, interrupt_at, limit)
    faults = left_in_scope(prefix) + machine_folders_left(text)
    registry = os.path.join(work, f"example_ui_host-{pid}-registry")
    if os.path.exists(registry):
        faults.append(f"registry folder left: {registry}")
    if interrupt_at and not came:
        faults.append(f"no line starts with {interrupt_at!r}")
    return code, text, faults


def slow_relay_folder(work):
    """A folder whose gst-launch-1.0 waits 2 s before it runs the real one: a relay that a busy
    machine starts late. What the studio records before the relay sends would be silence no
    count carries."""
    real = shutil.which("gst-launch-1.0")
    folder = os.path.join(work, "slow-bin")
    os.makedirs(folder, exist_ok=True)
    wrapper = os.path.join(folder, "gst-launch-1.0")
    with open(wrapper, "w") as f:
        f.write(f"#!/bin/sh\nsleep 2\nexec {real} \"$@\"\n")
    os.chmod(wrapper, 0o755)
    return folder


def check_full_run(host, work):
    code, text, faults = run_host(host, work, "full", path=slow_relay_folder(work))
    fault, expected = recorded_verdict(last_summary(text))
    if fault:
        faults.append(fault)
    if code != expected:
        faults.append(f"exit code {code}, expected {expected}")
        report = sanitizer_report(os.path.join(work, "full"))
        if report:
            faults.append("engine.log has a sanitizer's report:\n" + report)
    faults += check_screens(os.path.join(work, "full-screens"), "road")
    return faults + (["host said:\n" + text] if faults else [])


def check_interrupts(host, work):
    faults = []
    for i, stage in enumerate(STAGES):
        code, text, left = run_host(host, work, f"int{i}", interrupt_at=stage)
        said = left
        if code != 1 or not re.search(r"^interrupted$", text, re.M):
            said.append(f"exit code {code}, not 1 with \"interrupted\"")
        if not os.path.exists(os.path.join(work, f"int{i}", "played.wav")):
            said.append("played.wav is not kept")
        faults += [f"interrupted after {stage!r}: {f}" for f in said]
        if said:
            faults.append("host said:\n" + text)
    return faults


def check_half_made_machine(host, work):
    """An mDNS daemon that never comes up: the machine half set up goes with the refusal."""
    bin_folder = os.path.join(work, "bin")
    os.makedirs(bin_folder, exist_ok=True)
    fake = os.path.join(bin_folder, "avahi-daemon")
    with open(fake, "w") as f:
        f.write("#!/bin/sh\nexit 1\n")
    os.chmod(fake, 0o755)
    code, text, faults = run_host(host, work, "half", path=bin_folder, screens=False)
    if code != 2 or "cannot carry the road platform: no mDNS daemon" not in text:
        faults.append(f"exit code {code}, not 2 with the mDNS daemon as the reason")
    return faults + (["host said:\n" + text] if faults else [])


def main():
    host = sys.argv[1]
    failed = False
    with tempfile.TemporaryDirectory(prefix="ui-host-road-test-") as work:
        for name, check in (("half-made machine", check_half_made_machine),
                            ("interrupted at each stage", check_interrupts),
                            ("screens", check_full_run)):
            faults = check(host, work)
            print(f"{name}: " + ("ok" if not faults else "FAILED"))
            for fault in faults:
                print("  " + fault)
            failed = failed or bool(faults)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
