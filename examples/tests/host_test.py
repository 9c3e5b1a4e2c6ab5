#!/usr/bin/env python3
"""Runs the example host in a scope of its own, to its end and interrupted while its studio
runs, and checks that it succeeds, says what it did and leaves nothing behind: no process of
its scope, no named object, no folder of its run.

Usage: host_test.py <example_host> <library> <manager libraries> <driver files> <vorak> <nic>
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

from scope import left_in_scope



def run_host(host, machine, periods, interrupt, env):
    """Runs the host; with `interrupt`, sends SIGINT once its studio exists. Returns the faults."""
    faults = []
    prefix = env["TARN_IPC_PREFIX"]
    out = []
    with subprocess.Popen([host, *machine, str(periods)], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as run:
        timer = threading.Timer(90, run.kill)
        timer.start()
        err = threading.Thread(target=lambda: out.append(("err", run.stderr.read())))
        err.start()
        for line in run.stdout:
            out.append(("out", line))
            if interrupt and line.startswith("studio: 8 inputs"):
                run.send_signal(signal.SIGINT)
        err.join()
        run.wait()
        timer.cancel()
    text = "".join(t for k, t in out if k == "out")
    sys.stdout.write(text)
    sys.stderr.write("".join(t for k, t in out if k == "err"))
    if run.returncode != 0:
        faults.append(f"exit code {run.returncode}")
    ran = "(interrupted)" if interrupt else f"ran: {periods} card periods\n"
    for line in ("manager: created from", "studio: 8 inputs, 2 buses", ran,
                 "studio: stopped and released", "manager: released, Vorak stopped", "done"):
        if line not in text:
            faults.append(f"no line {line!r}")
    faults += left_in_scope(prefix)
    # The machine's files live in a folder named after the host's process.
    folder = os.path.join(tempfile.gettempdir(), f"example_host-{run.pid}")
    if os.path.exists(folder):
        faults.append(f"folder left: {folder}")
        shutil.rmtree(folder, ignore_errors=True)
    return faults


def main():
    host, *machine = sys.argv[1:]
    faults = []
    # A run to its end, and one interrupted while its studio runs: both stop and release all.
    for name, periods, interrupt in (("whole", 32, False), ("interrupted", 1 << 20, True)):
        registry = tempfile.mkdtemp(prefix="example-host-registry-")
        env = dict(os.environ, TARN_IPC_PREFIX=f"examplehost{os.getpid()}{name}",
                   TARN_REGISTRY_DIR=registry)
        try:
            faults += [f"{name}: {f}" for f in run_host(host, machine, periods, interrupt, env)]
        finally:
            shutil.rmtree(registry, ignore_errors=True)
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
