#!/usr/bin/env python3
"""Runs the example host through the real-time road, shortened: the programme played to
GStreamer and ffmpeg and recorded from a GStreamer sender, the summary's claims checked against
the files it left; then interrupted while it plays; then with bad arguments. Every run must
leave nothing behind: no process of its scope, no named object, no namespace folder.

Usage: road_host_test.py <example_road_host>
"""

import os
import re
import struct
import sys
import tempfile
import wave

from recording import reported_loss
from scope import left_in_scope, machine_folders_left, run_host as scoped_run, sanitizer_report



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
    lost = re.search(r"lost periods\s+reported", summary) is not None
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
    each = [float(x) for x in re.findall(r"engine load (\d+\.\d) %", text)]
    mean = re.search(r"engine load\s+mean (\d+\.\d) %", summary)
    # Each line averages the readings of its second, which vary in number by one or two.
    if each and mean and abs(sum(each) / len(each) - float(mean[1])) > 0.5:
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
    lost = re.search(r"lost periods\s+reported", summary) is not None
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
    with tempfile.TemporaryDirectory(prefix="road-host-test-") as work:
        for name, check in (("bad arguments", check_bad_arguments), ("full run", check_full_run),
                            ("32 channels", check_many_channels),
                            ("interrupted", check_interrupted)):
            found = check(host, work)
            print(f"{name}: {'ok' if not found else 'FAILED'}")
            for fault in found:
                print("  " + fault)
            faults += found
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
