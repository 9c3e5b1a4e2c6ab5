#!/usr/bin/env python3
"""Runs the example host through the real-time road, shortened: the programme played to
GStreamer and ffmpeg and recorded from a GStreamer sender, the summary's claims checked against
the files it left; then interrupted while it plays; then with bad arguments. Every run must
leave nothing behind: no process of its scope, no named object, no namespace folder.

Usage: road_host_test.py <example_road_host> [--held-back | --held-back-within | --held-back-beyond]

With --held-back it runs the road while holding the engine back (SIGSTOP and SIGCONT) many times
in a programme, within the catch-up margin and beyond it; --held-back-within only within it,
--held-back-beyond only beyond it.
"""

import os
import random
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

from recording import reported_loss
from scope import (left_in_scope, machine_folders_left, run_host as scoped_run, sanitizer_report,
                   scope_processes)



def run_host(host, args, prefix, interrupt_at=None, limit=240):
    """Runs the host in a scope of its own; with `interrupt_at`, sends SIGINT once a line
    starts so. Returns (exit code, output, faults about what it left)."""
    env = dict(os.environ, TARN_IPC_PREFIX=prefix)
    env.pop("TARN_REGISTRY_DIR", None)
    code, _, text, _ = scoped_run([host, *args], env, interrupt_at, limit)
    return code, text, left_in_scope(prefix) + machine_folders_left(text)


def frames(path):
    """Frames of a 24-bit stereo WAV (plain or extensible, as GStreamer writes); -1 otherwise."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return -1
    at, shape = 12, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind == b"fmt ":
            channels, rate = struct.unpack("<HI", data[at + 10:at + 16])
            bits = struct.unpack("<H", data[at + 22:at + 24])[0]
            shape = (channels, rate, bits)
        if kind == b"data":
            # A writer ended by a signal may leave the size it began with.
            size = min(size, len(data) - at - 8)
            return size // 6 if shape == (2, 48000, 24) else -1
        at += 8 + size + (size & 1)
    return -1


def wav_frames(path):
    """(channels, frames as tuples) of a 24-bit WAV (plain or extensible); (0, []) otherwise."""
    data = open(path, "rb").read() if os.path.exists(path) else b""
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return 0, []
    at, channels = 12, 0
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind == b"fmt ":
            channels = struct.unpack("<H", data[at + 10:at + 12])[0]
        if kind == b"data" and channels > 0:
            size = min(size, len(data) - at - 8)
            body = data[at + 8:at + 8 + size - size % (3 * channels)]
            return channels, [body[i:i + 3 * channels] for i in range(0, len(body), 3 * channels)]
        at += 8 + size + (size & 1)
    return 0, []


def sound_after_programme(path, programme_frames, played=None):
    """The frames that sound in `path` after its programme (counted from its first sounding
    frame) has ended: stale audio replayed, or anything else. With `played` (the programme's
    own frames), where the first of them came from, so that a failing run names its cause."""
    channels, frames = wav_frames(path)
    if channels == 0:
        return [f"{os.path.basename(path)} is no 24-bit WAV"]
    silence = bytes(3 * channels)
    sounding = [n for n, frame in enumerate(frames) if frame != silence]
    if not sounding:
        return [f"{os.path.basename(path)} is silent"]
    late = [n for n in sounding if n >= sounding[0] + programme_frames]
    if not late:
        return []
    fault = (f"{os.path.basename(path)}: {len(late)} frames sound after the programme, the "
             f"first {late[0] - sounding[0] - programme_frames} frames after its end")
    if played is not None:
        fault += "; " + whence(frames[late[0]:late[0] + 4], played, frames[sounding[0]:late[0]])
    return [fault]


def whence(run, played, received):
    """Where a run of frames heard after the programme was played, or heard before it (in
    `received`, what the file held from its programme's start up to the run)."""
    def find(frames):
        for n in range(len(frames) - len(run) + 1):
            if frames[n:n + len(run)] == run:
                return n
        return None
    at = find(played)
    if at is not None:
        return f"they are the programme's frames from {at} on"
    at = find(received)
    if at is not None:
        return f"they are what this file held {at} frames after its programme began"
    return "they match nothing played or held before"


def check_full_run(host, work):
    folder = os.path.join(work, "full")
    code, text, faults = run_host(host, ["--out", folder, "--length", "1"], f"roadhost.{os.getpid()}")
    summary_file = os.path.join(folder, "summary.txt")
    summary = open(summary_file).read() if os.path.exists(summary_file) else ""
    if not summary or summary not in text.replace("\r", ""):
        faults.append("summary.txt is not the summary the host printed")
    lost = re.search(r"lost-period flag\s+raised at [1-9]", summary) is not None
    reported = reported_loss(summary)
    transfers = re.findall(r"(received by GStreamer|received by ffmpeg|recorded by the host)\s+(.*)",
                           summary)
    if len(transfers) != 3:
        faults.append(f"the summary names {len(transfers)} transfers, not 3")
    for what, verdict in transfers:
        # A loaded machine may lose periods or packets; what then arrives must still be the
        # programme.
        if not (verdict.startswith("bit-exact, all") or
                (reported and verdict.startswith("bit-exact apart from the losses reported"))):
            faults.append(f"{what}: {verdict}")
    # Periods lost outside the programme leave every transfer whole and the run good.
    whole = (all(verdict.startswith("bit-exact, all") for _, verdict in transfers) and
             re.search(r"late packets\s+none", summary) is not None)
    if code != (0 if whole else 1):
        faults.append(f"exit code {code} with every transfer {'whole' if whole else 'not'}")
        report = sanitizer_report(folder)
        if report:
            faults.append("engine.log has a sanitizer's report:\n" + report)
    # The programme: 120000 ramp frames and a second of music.
    if frames(os.path.join(folder, "played.wav")) != 168000:
        faults.append("played.wav is not the ramp and a second of music")
    # A lost period may take a second of the stream with it (the engine's clock locks again).
    played = wav_frames(os.path.join(folder, "played.wav"))[1]
    for name in ("received-gst.wav", "received-ffmpeg.wav", "recorded.wav"):
        if frames(os.path.join(folder, name)) < (1 if lost else 168000):
            faults.append(f"{name} is shorter than the programme")
        elif not lost:
            faults += sound_after_programme(os.path.join(folder, name), 168000, played)
    # A lost period may take the timed frame with it.
    for line in ("latency play -> peer", "latency peer -> record"):
        if not lost and not re.search(re.escape(line) + r"\s+-?\d", summary):
            faults.append(f"no measured {line!r}")
    # The play latency's figure is the lead its sentence explains.
    play = re.search(r"latency play -> peer\s+(-?\d+) samples.*transit delay of (\d+) samples",
                     summary)
    if not lost and (not play or int(play[1]) != -int(play[2]) or "NOT the studio" in summary):
        faults.append("the play latency and the transit delay its sentence gives disagree")
    for line in ("TIC lateness", "engine load"):
        if not re.search(r"^  " + line + r"\s+\S", summary, re.M):
            faults.append(f"no {line!r} line in the summary")
    # The lines said while the programme played and the summary read the same figure.
    # A line before the programme's first frame (a negative position) is not of that span.
    each = [float(load) for position, load in
            re.findall(r"position\s+(-?\d+) .*?engine load (\d+\.\d) %", text)
            if int(position) >= 0]
    mean = re.search(r"engine load\s+mean (\d+\.\d) %", summary)
    # Each line averages the readings of its second, which vary in number by one or two (more
    # where other work delays the monitor and it catches up), and the summary has those after the
    # last line too: the figures agree within a point or so, or a fifth of the figure on a machine
    # whose other work makes the readings vary (a parallel build: 21.5 against 24.3), where a
    # figure of another kind (each processor's peak of the second) would read half as much again.
    if each and mean and abs(sum(each) / len(each) - float(mean[1])) > max(1.5,
                                                                            float(mean[1]) / 5):
        faults.append(f"the lines' engine load averages {sum(each) / len(each):.2f} %, the "
                      f"summary's {mean[1]} %")
    meters = re.search(r"Pellix meters\s+integrated (-?[\d.]+) LUFS, true peak (-?[\d.]+) dBTP", summary)
    ebu = re.search(r"libebur128, received\s+integrated (-?[\d.]+) LUFS, true peak (-?[\d.]+) dBTP", summary)
    if not meters or not ebu:
        faults.append("no loudness readings")
    elif not lost and (abs(float(meters[1]) - float(ebu[1])) > 0.5 or
                       abs(float(meters[2]) - float(ebu[2])) > 0.5):
        faults.append(f"the studio's meters read {meters[1]} LUFS / {meters[2]} dBTP, "
                      f"libebur128 {ebu[1]} / {ebu[2]}")
    return faults + (["host said:\n" + text] if faults else [])


def check_many_channels(host, work):
    """The ramp on 32 channels, four sessions each way: every session whole, nothing after it."""
    faults, text = many_channels(host, os.path.join(work, "channels"))
    return faults + (["host said:\n" + text] if faults else [])


def many_channels(host, folder):
    """The faults of one 32-channel run, and what the host said."""
    code, text, faults = run_host(host, ["--out", folder, "--length", "0", "--channels", "32"],
                                  f"roadhost-32.{os.getpid()}", limit=400)
    summary_file = os.path.join(folder, "summary.txt")
    summary = open(summary_file).read() if os.path.exists(summary_file) else ""
    lost = re.search(r"lost-period flag\s+raised at [1-9]", summary) is not None
    reported = reported_loss(summary)
    whole = True
    for what in ("received by GStreamer", "recorded by the host"):
        verdict = re.search(re.escape(what) + r"\s+(.*)", summary)
        if not verdict or not verdict[1].startswith("bit-exact, all 4 sessions (32 channels)"):
            whole = False
            if not reported:
                faults.append(f"{what}: {verdict[1] if verdict else 'not in the summary'}")
    if "studio's packets" in summary:
        faults.append("the engine's shared heap ran short")
    whole = whole and re.search(r"late packets\s+none", summary) is not None
    if code != (0 if whole else 1):
        faults.append(f"exit code {code} with every transfer {'whole' if whole else 'not'}")
        report = sanitizer_report(folder)
        if report:
            faults.append("engine.log has a sanitizer's report:\n" + report)
    if not lost:
        for n in range(1, 5):
            for name in (f"received-gst-{n}.wav", f"recorded-{n}.wav"):
                faults += sound_after_programme(os.path.join(folder, name), 120000)
    return faults, text


def check_interrupted(host, work):
    folder = os.path.join(work, "interrupted")
    code, text, faults = run_host(host, ["--out", folder, "--length", "1"],
                                  f"roadhost-int.{os.getpid()}", interrupt_at="play: transport located")
    if code != 1 or "interrupted" not in text:
        faults.append(f"an interrupted run ended with {code}")
    return faults + (["host said:\n" + text] if faults else [])


def vorak_in(prefix):
    """The engine's process of the run of `prefix`, or None."""
    for pid in scope_processes(prefix):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "vorak":
                    return pid
        except OSError:
            pass
    return None


def run_holding(host, args, prefix, holds, limit=300):
    """Runs the host, holding its engine back (SIGSTOP, then SIGCONT) while the programme plays
    and while it is recorded: for each of `holds` milliseconds in turn, over and over, with a
    random 150-400 ms between holds. (exit code, output, faults, the holds made in ms as
    measured)."""
    env = dict(os.environ, TARN_IPC_PREFIX=prefix)
    env.pop("TARN_REGISTRY_DIR", None)
    holding = threading.Event()
    done = threading.Event()
    made = []

    def hold():
        chance = random.Random(len(holds))
        n = 0
        while not done.is_set():
            if not holding.wait(0.05):
                continue
            time.sleep(chance.uniform(0.15, 0.4))
            pid = vorak_in(prefix)
            if pid is None or not holding.is_set():
                continue
            length = holds[n % len(holds)]
            n += 1
            start = time.monotonic()
            try:
                os.kill(pid, signal.SIGSTOP)
                time.sleep(length / 1000)
            except OSError:
                pass
            finally:
                try:
                    os.kill(pid, signal.SIGCONT)
                except OSError:
                    pass
            made.append((time.monotonic() - start) * 1000)

    holder = threading.Thread(target=hold)
    holder.start()
    out = []
    try:
        with subprocess.Popen([host, *args], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True) as run:
            timer = threading.Timer(limit, run.kill)
            timer.start()
            for line in run.stdout:
                out.append(line)
                if line.startswith(("play: transport located", "record: the GStreamer sender")):
                    holding.set()
                elif line.startswith(("play: transport stopped", "record: ")):
                    holding.clear()
            run.wait()
            timer.cancel()
    finally:
        done.set()
        holding.set()
        holder.join()
    text = "".join(out)
    return run.returncode, text, left_in_scope(prefix) + machine_folders_left(text), made


def deviations(path, played, closed_up=False):
    """Read sample by sample against the programme (its frames), from where the file holds the
    programme's first sounding frames: the stretches (programme frame, length) in which the file
    holds silence in place of the programme (frames silent on some channels only, the rest of
    them in place, as one last stretch of their channels' share), the gaps (programme frame,
    length) it closed up (with `closed_up`: a receiver that writes what it gets closes a gap in
    the RTP timestamps up), and the faults: anything else (frames inserted or repeated, other
    sound), a file that ends early."""
    channels, frames = wav_frames(path)
    name = os.path.basename(path)
    if channels == 0:
        return [], [], [f"{name} is no 24-bit WAV"]
    silence = bytes(3 * channels)
    first = next((n for n, f in enumerate(played) if f != silence), None)
    programme = played[first:]
    index = {}
    for n in range(len(programme) - 7):
        index.setdefault(b"".join(programme[n:n + 8]), n)
    offset = None
    for n in range(len(frames) - 7):
        at = index.get(b"".join(frames[n:n + 8]))
        if at is not None:
            offset = n - at
            break
    if offset is None:
        return [], [], [f"{name}: the programme is nowhere in it"]
    stretches, gaps, faults, partial = [], [], [], []
    at = None
    n = 0
    width = 3 * channels

    def channels_silent(got, want):
        """How many channels of a frame are silence in place of the programme's, the rest of it
        in place (a record's pair or track may lose what the others keep); None when any channel
        holds other sound."""
        silent = 0
        for c in range(0, width, 3):
            if got[c:c + 3] == want[c:c + 3]:
                continue
            if got[c:c + 3] != b"\0\0\0":
                return None
            silent += 1
        return silent

    while n < len(programme):
        f = offset + n
        if f >= len(frames):
            faults.append(f"{name} ends {len(programme) - n} programme frames early")
            break
        if f >= 0 and frames[f] == programme[n]:
            if at is not None:
                stretches.append((at, n - at))
                at = None
            n += 1
            continue
        # The programme further on, where this frame and the next seven are: a gap closed up
        # (its first frame silent where the gap ends on a frame the programme has silent).
        window = b"".join(frames[f:f + 8]) if f >= 0 else silence * 8
        later = index.get(window) if window != silence * 8 else None
        if f >= 0 and frames[f] == silence and not (closed_up and later is not None and later > n):
            at = n if at is None else at
            n += 1
            continue
        # Silence on some channels only, each channel's in place: counted by its share.
        silent = channels_silent(frames[f], programme[n]) if f >= 0 else None
        if silent:
            if at is not None:
                stretches.append((at, n - at))
                at = None
            partial.append((n, silent / channels))
            n += 1
            continue
        if closed_up and later is not None and later > n:
            if at is not None:
                stretches.append((at, n - at))
                at = None
            gaps.append((n, later - n))
            offset -= later - n
            n = later
            continue
        faults.append(f"{name}: programme frame {n} is neither the programme's nor silence")
        break
    if at is not None:
        stretches.append((at, len(programme) - at))
    # Frames silent on some channels only, as a share of a frame each.
    if partial:
        stretches.append((partial[0][0], sum(share for _, share in partial)))
    return stretches, gaps, faults


def counted(summary, direction):
    """The frames a direction's counts in the summary account for: each lost period 64, each
    late or missing packet of the sender 48, each playback drop and each half written again after
    one a half of 1024, and the silence
    the tracks' stalls left in place (track samples, two tracks a frame)."""
    line = re.search(rf"counted, {direction}\s+(.*)", summary)
    said = line[1] if line else ""
    number = lambda what: int(m[1]) if (m := re.search(rf"(\d+) {what}", said)) else 0
    return (number("lost periods") * 64 + (number("late packets") + number("missing packets")) * 48
            + (number("playback drop frames") + number("halves written again after a drop")) * 1024
            + number("track samples of silence in place") // 2)


def check_held_back(host, work, holds, lost_expected):
    """The engine held back for `holds` ms, many times in a programme. Within the catch-up margin
    (31 periods, 41 ms) every file is whole and the run good; beyond it every file's deviations are
    the silence of what was lost in place, each counted for its direction, and the run exits 1.
    A hold the loaded machine stretched past the margin, or a lateness of the engine's own past it,
    makes a run of short holds one of long ones."""
    tag = "long" if lost_expected else "short"
    folder = os.path.join(work, "held-" + tag)
    code, text, faults, made = run_holding(host, ["--out", folder, "--length", "6"],
                                           f"roadhost-held-{tag}.{os.getpid()}", holds)
    summary_file = os.path.join(folder, "summary.txt")
    summary = open(summary_file).read() if os.path.exists(summary_file) else ""
    if len(made) < 10:
        faults.append(f"only {len(made)} holds were made")
    beyond = [ms for ms in made if ms > 38]
    # The engine's own lateness: the machine's load may hold it back past the margin too.
    worst = re.search(r"TIC lateness\s.*worst (\d+) us", summary)
    late_ms = int(worst[1]) / 1000 if worst else 0
    if late_ms > 38:
        beyond.append(late_ms)
    transfers = re.findall(r"(received by GStreamer|received by ffmpeg|recorded by the host)\s+(.*)",
                           summary)
    if len(transfers) != 3:
        faults.append(f"the summary names {len(transfers)} transfers, not 3")
    whole = len(transfers) == 3 and all(v.startswith("bit-exact, all") for _, v in transfers)
    for what, verdict in transfers:
        if not (verdict.startswith("bit-exact, all") or
                verdict.startswith("bit-exact apart from the losses reported")):
            faults.append(f"{what}: {verdict}")
    if not lost_expected and not beyond and not whole:
        faults.append("every hold within the margin, and a file is not whole")
    if not lost_expected and not beyond and code != 0:
        faults.append(f"every hold within the margin, and exit code {code}")
    if lost_expected and not re.search(r"counted, play\s+\d+ lost periods", summary):
        faults.append("holds beyond the margin and no period of the play counted lost")
    if lost_expected and code != 1:
        faults.append(f"exit code {code} after periods were lost")
    # Read sample by sample: every deviation is silence in place, and no more of it than the
    # direction's counts account for.
    played = wav_frames(os.path.join(folder, "played.wav"))[1]
    for name, direction in (("received-gst.wav", "play"), ("received-ffmpeg.wav", "play"),
                            ("recorded.wav", "record")):
        stretches, gaps, found = deviations(os.path.join(folder, name), played,
                                            closed_up=direction == "play")
        faults += found
        # A gap closed up is a loss's when it is a whole number of periods.
        faults += [f"{name}: {length} programme frames from {n} closed up, not whole periods"
                   for n, length in gaps if length % 64 != 0]
        lost = sum(length for _, length in stretches) + sum(length for _, length in gaps)
        if lost > counted(summary, direction):
            faults.append(f"{name}: {len(stretches)} stretches of silence in place and "
                          f"{len(gaps)} gaps closed up, {lost:g} frames, more than the "
                          f"{direction}'s counts account for ({counted(summary, direction)})")
    said = f"{len(made)} holds, {min(made, default=0):.0f}-{max(made, default=0):.0f} ms"
    print(f"held back ({tag}): {said}; {len(beyond)} beyond 38 ms, the engine's worst lateness "
          f"{late_ms:.0f} ms")
    return faults + ([said, "host said:\n" + text] if faults else [])


def check_bad_arguments(host, work):
    faults = []
    not_a_wav = os.path.join(work, "mono.wav")
    with wave.open(not_a_wav, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(b"\0\0" * 100)
    cases = [
        (["--platform", "dsp"], "--platform is rtx or native"),
        (["--length", "-1"], "--length wants seconds"),
        (["--length"], "--length needs a value"),
        (["--colour", "blue"], "unknown option --colour"),
        (["--channels", "12"], "--channels is 2 or a multiple of 8 up to 64"),
        (["--channels", "72"], "--channels is 2 or a multiple of 8 up to 64"),
        (["--channels", "0"], "--channels is 2 or a multiple of 8 up to 64"),
        (["--channels", "eight"], "--channels is 2 or a multiple of 8 up to 64"),
        (["--platform", "native", "--channels", "8"], "--channels beyond 2 is for the rtx"),
        (["--play", not_a_wav, "--out", work], "not 24-bit stereo PCM at 48 kHz"),
        (["--play", os.path.join(work, "none.wav"), "--out", work], "is no WAV file"),
    ]
    for args, message in cases:
        code, text, left = run_host(host, args, f"roadhost-bad.{os.getpid()}", limit=30)
        if code != 2 or message not in text:
            faults.append(f"{args}: exit {code}, said {text!r}")
        faults += left
    return faults


def main():
    host = sys.argv[1]
    faults = []
    checks = (("bad arguments", check_bad_arguments), ("full run", check_full_run),
              ("32 channels", check_many_channels), ("interrupted", check_interrupted))
    within = ("held back within the margin",
              lambda h, w: check_held_back(h, w, [5, 10, 20, 30], False))
    beyond = ("held back beyond the margin",
              lambda h, w: check_held_back(h, w, [45, 100, 200], True))
    if sys.argv[2:] == ["--held-back"]:
        checks = (within, beyond)
    elif sys.argv[2:] == ["--held-back-within"]:
        checks = (within,)
    elif sys.argv[2:] == ["--held-back-beyond"]:
        checks = (beyond,)
    with tempfile.TemporaryDirectory(prefix="road-host-test-") as work:
        for name, check in checks:
            found = check(host, work)
            print(f"{name}: {'ok' if not found else 'FAILED'}")
            for fault in found:
                print("  " + fault)
            faults += found
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
