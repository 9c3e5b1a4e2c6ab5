"""A jackd (dummy back-end) of a test's own, shared by the example hosts' tests."""

import fcntl
import os
import subprocess
import time

from scope import SHM, end


def run_ahead():
    """The tests' clock is not held back by the machine's other work: real-time priority 1
    (below every engine thread), else nice -10, else what this user may have."""
    try:
        os.sched_setscheduler(0, os.SCHED_RR, os.sched_param(1))
    except OSError:
        try:
            os.setpriority(os.PRIO_PROCESS, 0, -10)
        except OSError:
            pass


class Jackd:
    """A jackd of the test's own. Names come from the pool the tests' C++ fixture uses (JACK's
    registry holds few servers and frees an entry only for its name), each held by a lock."""

    def __init__(self, log):
        self.name, self.lock = None, None
        deadline = time.monotonic() + 60
        while self.lock is None and time.monotonic() < deadline:
            for i in range(4):
                fd = os.open(f"/tmp/tarn-asio-jack-{i}.lock", os.O_CREAT | os.O_RDONLY, 0o666)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except OSError:
                    os.close(fd)
                    continue
                self.name, self.lock = f"tarn-asio-{i}", fd
                break
            else:
                time.sleep(0.05)
        if self.lock is None:
            raise RuntimeError("no JACK server name is free")
        env = dict(os.environ, JACK_NO_AUDIO_RESERVATION="1")
        with open(log, "w") as out:
            self.process = subprocess.Popen(
                ["setpriv", "--pdeathsig", "KILL", "jackd", "--no-realtime", "-S", "-n",
                 self.name, "-d", "dummy", "-r", "48000", "-p", "256"],
                env=env, stdout=out, stderr=subprocess.STDOUT, preexec_fn=run_ahead)
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name)

    def ready(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.process.poll() is None:
            if self.command(["jack_wait", "-c"]).strip() == "running":
                return True
            time.sleep(0.05)
        return False

    def command(self, argv):
        return subprocess.run(argv + ["-s", self.name], env=self.env, capture_output=True,
                              text=True, timeout=10).stdout

    def connections(self):
        return self.command(["jack_lsp", "-c"])

    def stop(self):
        """Stops it by its process id; returns the shared objects it left (then removed)."""
        end(self.process)
        left = [n for n in os.listdir(SHM)
                if n.startswith(f"jack_{self.name}_") or
                (n.startswith("jack_sem.") and f"_{self.name}_" in n)]
        for name in left:
            os.unlink(os.path.join(SHM, name))
        os.close(self.lock)
        return left


def with_jackd(work, name, check):
    """Runs check(jack) on a jackd of its own; the faults, with any objects the server left."""
    jack = Jackd(os.path.join(work, f"{name}-jackd.log"))
    faults = []
    try:
        if not jack.ready():
            return ["jackd did not start:\n" + open(os.path.join(work, f"{name}-jackd.log")).read()]
        faults = check(jack)
    finally:
        left = jack.stop()
    # What the server's clients made goes with the server: the host's client closed first.
    if left:
        faults.append(f"JACK objects left after the server stopped: {left}")
    return faults
