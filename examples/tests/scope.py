"""What a host's run left behind in its scope (its TARN_IPC_PREFIX): processes and named
objects, reported and then removed. Shared by the example hosts' tests."""

import os
import re
import signal
import subprocess
import threading

SHM = "/dev/shm"


def scope_processes(prefix):
    """Processes whose environment carries the run's TARN_IPC_PREFIX."""
    marker = ("TARN_IPC_PREFIX=" + prefix).encode()
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass
    return found


def left_in_scope(prefix):
    """The faults of what the run of `prefix` left (processes, named objects), which go."""
    faults = []
    left = scope_processes(prefix)
    if left:
        faults.append(f"processes left: {left}")
    for pid in left:
        os.kill(pid, signal.SIGKILL)
    shm_prefix = f"tarn.{os.geteuid()}.{prefix}."
    objects = [n for n in os.listdir(SHM) if n.startswith(shm_prefix)]
    if objects:
        faults.append(f"named objects left: {objects}")
    for name in objects:
        os.unlink(os.path.join(SHM, name))
    return faults


def end(process, grace=5):
    """Ends a process the test started: a termination, then a kill after `grace` seconds."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run_host(args, env, interrupt_at=None, limit=240):
    """Runs a host to its end, killed after `limit` seconds; with `interrupt_at`, sends SIGINT
    once a line of its output starts so. (exit code, pid, output, whether the line came)."""
    out = []
    with subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True) as run:
        timer = threading.Timer(limit, run.kill)
        timer.start()
        for line in run.stdout:
            out.append(line)
            if interrupt_at and line.startswith(interrupt_at):
                run.send_signal(signal.SIGINT)
                interrupt_at = None
        run.wait()
        timer.cancel()
    return run.returncode, run.pid, "".join(out), interrupt_at is None


def machine_folders_left(text):
    """The faults of the road machines' folders, named in a host's output, still there."""
    return [f"machine folder left: {folder}"
            for folder in re.findall(r"network namespaces in (\S+)", text)
            if os.path.exists(folder)]


def sanitizer_report(folder):
    """What a sanitizer reported into the host's engine.log, where its errors go: empty when
    nothing was."""
    path = os.path.join(folder, "engine.log")
    log = open(path, errors="replace").read() if os.path.exists(path) else ""
    start = re.search(r"^==\d+==ERROR: .*$", log, re.M)
    if not start:
        return ""
    stop = log.find("\nSUMMARY: ", start.start())
    stop = log.find("\n", stop + 1) if stop >= 0 else -1
    return log[start.start():stop if stop >= 0 else len(log)]
