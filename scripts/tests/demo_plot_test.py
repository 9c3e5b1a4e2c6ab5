#!/usr/bin/env python3
"""scripts/demo-plot on the WAV files a demo run leaves, whole or cut short by an interrupt."""

import importlib.machinery
import os
import shutil
import struct
import subprocess
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "demo-plot")
# The script has no .py ending, so it is loaded by hand.
loader = importlib.machinery.SourceFileLoader("demo_plot", SCRIPT)
demo_plot = types.ModuleType(loader.name)
loader.exec_module(demo_plot)

FRAMES = 4800  # 0.1 s of 24-bit stereo at 48 kHz
BLOCK = 6


def synth(path, frames=FRAMES):
    subprocess.run(["sox", "-n", "-r", "48000", "-b", "24", "-c", "2", path, "synth",
                    "%ds" % frames, "sine", "440", "gain", "-6"], check=True)


def data_field(raw):
    return raw.find(b"data") + 4


def broken(raw, riff=None, data=None, cut=0):
    raw = bytearray(raw)
    if riff is not None:
        raw[4:8] = struct.pack("<I", riff)
    if data is not None:
        raw[data_field(raw):data_field(raw) + 4] = struct.pack("<I", data)
    return bytes(raw[:len(raw) - cut])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sox_samples(path):
    out = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
    line = next(l for l in out.splitlines() if l.startswith("Samples read:"))
    return int(line.split()[-1])


class HeaderTest(unittest.TestCase):
    """What an interrupted writer leaves is read as the frames the file really holds."""

    CASES = [
        # (name, riff size, data size, bytes cut from the end, frames expected, mended)
        ("whole", None, None, 0, FRAMES, False),
        ("sizes never written", 0, 0, 0, FRAMES, True),
        ("sizes left at their maximum", 0xFFFFFFFF, 0xFFFFFFFF, 0, FRAMES, True),
        ("data size past the end", None, FRAMES * BLOCK * 2, 0, FRAMES, True),
        ("cut inside a frame", 0xFFFFFFFF, 0, BLOCK * 10 + 4, FRAMES - 11, True),
        ("riff size alone wrong", 36, None, 0, FRAMES, True),
    ]

    def test_sizes(self):
        with tempfile.TemporaryDirectory() as folder:
            whole = os.path.join(folder, "whole.wav")
            synth(whole)
            raw = read(whole)
            for name, riff, data, cut, frames, mended in self.CASES:
                with self.subTest(name):
                    path = os.path.join(folder, "played.wav")
                    with open(path, "wb") as f:
                        f.write(broken(raw, riff, data, cut))
                    wav = demo_plot.Wav(path)
                    self.assertEqual(wav.frames, frames)
                    self.assertEqual(wav.mended, mended)
                    readable = wav.readable_copy(folder)
                    self.assertEqual(readable == path, not mended)
                    self.assertEqual(sox_samples(readable), frames * 2)

    def test_not_a_wav(self):
        cases = [("empty", b""), ("text", b"hello, world\n" * 4),
                 ("no data chunk", b"RIFF\x1c\0\0\0WAVEfmt \x10\0\0\0" + b"\0" * 8)]
        with tempfile.TemporaryDirectory() as folder:
            for name, raw in cases:
                with self.subTest(name):
                    path = os.path.join(folder, "x.wav")
                    with open(path, "wb") as f:
                        f.write(raw)
                    with self.assertRaises(demo_plot.WavError):
                        demo_plot.Wav(path)


@unittest.skipIf(shutil.which("gnuplot") is None,
                 "gnuplot is installed by scripts/packages/on-demand/demo.list")
class PictureTest(unittest.TestCase):
    def run_plot(self, folder):
        return subprocess.run([SCRIPT, folder], capture_output=True, text=True)

    def test_a_run_cut_short(self):
        with tempfile.TemporaryDirectory() as folder:
            synth(os.path.join(folder, "played.wav"))
            synth(os.path.join(folder, "received-ffmpeg.wav"))
            raw = read(os.path.join(folder, "played.wav"))
            with open(os.path.join(folder, "recorded.wav"), "wb") as f:
                f.write(broken(raw, 0xFFFFFFFF, 0, 1000))
            result = self.run_plot(folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stderr, "")
            self.assertEqual(read(os.path.join(folder, "demo.png"))[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(sorted(os.listdir(folder)),
                             ["demo.png", "played.wav", "received-ffmpeg.wav", "recorded.wav"])

    def test_unreadable_files_are_named_not_drawn(self):
        with tempfile.TemporaryDirectory() as folder:
            synth(os.path.join(folder, "played.wav"))
            open(os.path.join(folder, "recorded.wav"), "wb").close()
            raw = read(os.path.join(folder, "played.wav"))
            with open(os.path.join(folder, "received-gst.wav"), "wb") as f:
                f.write(raw[:data_field(raw) + 4])  # the header alone
            result = self.run_plot(folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("recorded.wav not drawn", result.stderr)
            self.assertIn("received-gst.wav not drawn: no audio", result.stderr)
            self.assertTrue(os.path.isfile(os.path.join(folder, "demo.png")))

    def test_nothing_to_draw(self):
        with tempfile.TemporaryDirectory() as folder:
            result = self.run_plot(folder)
            self.assertEqual(result.returncode, 2)
            self.assertFalse(os.path.exists(os.path.join(folder, "demo.png")))


if __name__ == "__main__":
    unittest.main()
