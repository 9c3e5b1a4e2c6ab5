#!/usr/bin/env python3
"""scripts/demo --ui and scripts/screens refuse what they cannot do before they install or
build anything."""

import importlib.machinery
import os
import subprocess
import sys
import tempfile
import types
import unittest

try:
    from PIL import Image
except ImportError:
    # Debian's Pillow lives beside the system's interpreter.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    Image = None

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.dirname(HERE)

# Every program the scripts install, build or run with; each stand-in notes its call and fails.
STAND_INS = ["cmake", "ninja", "sudo", "apt-get", "dpkg-query", "npm", "node", "unshare",
             "xvfb-run", "jackd", "jack_wait"]


class Refusals(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.calls = os.path.join(self.folder.name, "calls")
        bin_folder = os.path.join(self.folder.name, "bin")
        os.mkdir(bin_folder)
        for name in STAND_INS:
            path = os.path.join(bin_folder, name)
            with open(path, "w") as f:
                f.write('#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' % (name, self.calls))
            os.chmod(path, 0o755)
        self.path = bin_folder + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")

    def run_script(self, script, args, display=None):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["PATH"] = self.path
        env.update(display or {})
        return subprocess.run([os.path.join(SCRIPTS, script)] + args, env=env,
                              capture_output=True, text=True, timeout=60)

    def assert_refused(self, run, *words):
        self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
        for word in words:
            self.assertIn(word, run.stderr)
        called = open(self.calls).read() if os.path.exists(self.calls) else ""
        self.assertEqual(called, "", "ran before refusing")

    def test_demo_ui_without_a_display_names_screens(self):
        cases = [
            ("no display", ["--ui"], {}),
            ("empty display", ["--ui"], {"DISPLAY": "", "WAYLAND_DISPLAY": ""}),
            ("road, checked for namespaces only later", ["--ui", "--platform", "road"], {}),
            ("dspcards", ["--ui", "--platform=dspcards"], {}),
        ]
        for name, args, display in cases:
            with self.subTest(name):
                self.assert_refused(self.run_script("demo", args, display), "scripts/screens",
                                    "display")

    def test_bad_platforms(self):
        # With a display, so that only the arguments can be what is refused.
        display = {"DISPLAY": ":99"}
        cases = [
            ("demo", ["--ui", "--platform", "jack"]),
            ("demo", ["--ui", "--platform"]),
            ("demo", ["--ui", "--platform=../native"]),
            ("demo", ["--ui", "--platform", "Native"]),
            ("demo", ["--ui", "--platform="]),
            ("demo", ["--ui", "--platform", ""]),
            ("demo", ["--platform", "native"]),
            ("demo", ["--ui", "--native"]),
            ("demo", ["--ui", "--length", "3"]),
            ("screens", ["--platform", "jack"]),
            ("screens", ["--platform"]),
            ("screens", ["--platform", "--docs"]),
            ("screens", ["--platform", "native", "native"]),
            ("screens", ["--platform", "tessel", "../build"]),
            ("screens", ["--platform=dspcards", "--platform=Road"]),
            ("screens", ["--platform="]),
            ("screens", ["--platform", "tessel", "dspcards", "--docs"]),
            ("screens", ["--pictures"]),
        ]
        for script, args in cases:
            with self.subTest(script=script, args=args):
                run = self.run_script(script, args, display)
                self.assert_refused(run)
                self.assertNotIn("scripts/screens runs", run.stderr)

    def test_help_says_both_commands(self):
        for script, words in [("demo", ["--ui", "--platform", "scripts/screens"]),
                              ("screens", ["--platform", "--docs", "docs/screens"])]:
            with self.subTest(script):
                run = self.run_script(script, ["--help"])
                self.assertEqual(run.returncode, 0, run.stderr)
                for word in words:
                    self.assertIn(word, run.stdout)


def load_screens_docs():
    # The program has no .py ending, so it is loaded by hand.
    loader = importlib.machinery.SourceFileLoader("screens_docs",
                                                  os.path.join(SCRIPTS, "screens-docs"))
    module = types.ModuleType(loader.name)
    loader.exec_module(module)
    return module


@unittest.skipIf(Image is None, "Pillow (python3-pil) is not installed")
class DocsPictures(unittest.TestCase):
    """The README's pictures keep every pixel of the host's, and are replaced all or none."""

    def setUp(self):
        self.docs = load_screens_docs()
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.run_folder = os.path.join(self.folder.name, "run")
        self.docs_folder = os.path.join(self.folder.name, "docs")
        os.mkdir(self.run_folder)

    def picture(self, name, colours):
        # A window's flat faces and text (few colours) or a graph's shades (many).
        image = Image.new("RGB", (160, 90), (0xD4, 0xD0, 0xC8))
        for x in range(160):
            for y in range(0, 90, 3):
                image.putpixel((x, y), ((x * 7 + y) % colours, (y * 5) % colours, x % colours))
        image.save(os.path.join(self.run_folder, name.replace("*", "-board1") + ".png"))
        return image

    def test_every_pixel_kept(self):
        made = {}
        for index, (target, names) in enumerate(self.docs.PICTURES):
            # Few colours and many in turn, and not always the first name of a picture's list.
            made[target] = self.picture(names[index % len(names)], 4 if index % 2 else 250)
        self.assertEqual(self.docs.refresh(self.run_folder, self.docs_folder), [])
        for target, image in made.items():
            with self.subTest(target):
                with Image.open(os.path.join(self.docs_folder, target)) as written:
                    self.assertEqual(list(written.convert("RGB").getdata()),
                                     list(image.getdata()))
        self.assertEqual(sorted(os.listdir(self.docs_folder)), sorted(made))

    def test_nothing_replaced_when_one_is_missing(self):
        for target, names in self.docs.PICTURES[1:]:
            self.picture(names[0], 4)
        os.mkdir(self.docs_folder)
        kept = os.path.join(self.docs_folder, self.docs.PICTURES[1][0])
        with open(kept, "wb") as f:
            f.write(b"the README's earlier picture")
        missing = self.docs.refresh(self.run_folder, self.docs_folder)
        self.assertEqual(len(missing), 1)
        self.assertIn(self.docs.PICTURES[0][0], missing[0])
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"the README's earlier picture")
        self.assertEqual(os.listdir(self.docs_folder), [self.docs.PICTURES[1][0]])


if __name__ == "__main__":
    unittest.main()
