#!/usr/bin/env python3
"""Cases for scripts/check-includes, each a small tree in a temporary folder."""

import contextlib
import importlib.machinery
import io
import os
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# The script has no .py ending, so it is loaded by hand.
loader = importlib.machinery.SourceFileLoader("check_includes",
                                              os.path.join(HERE, "..", "check-includes"))
check_includes = types.ModuleType(loader.name)
loader.exec_module(check_includes)


def tree(files):
    root = tempfile.TemporaryDirectory()
    for path, includes in files.items():
        full = os.path.join(root.name, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write("".join(f'#include "{i}"\n' for i in includes))
    return root


class CheckIncludesTest(unittest.TestCase):
    CASES = [
        # (name, files: path -> includes, faults expected)
        ("down the layers", {
            "vncommon/channel/a.h": ["platform/core/t.h"],
            "platform/core/t.h": [],
            "kivo/k.h": ["vncommon/channel/a.h", "dsp/d.h"],
            "dsp/d.h": [],
            "tarn/kernel/x.cpp": ["kivo/k.h"],
            "vorak/y.cpp": ["vncommon/channel/a.h"],
            "bench/b.cpp": ["tarn/kernel/x.cpp", "vorak/y.cpp"],
        }, 0),
        ("up a layer", {"vncommon/a.h": ["kivo/k.h"], "kivo/k.h": []}, 1),
        ("platform reaching up", {"platform/p.h": ["vncommon/a.h"], "vncommon/a.h": []}, 1),
        ("a test of tarn reaching vorak", {
            "tarn/kernel/tests/t.cpp": ["vorak/v.h"], "vorak/v.h": []}, 1),
        ("vorak reaching tarn", {"vorak/v.cpp": ["tarn/t.h"], "tarn/t.h": []}, 1),
        ("an include of no file is not judged", {"vncommon/a.h": ["gtest/gtest.h"]}, 0),
        # A file loop inside a folder is a unit loop too.
        ("two files including each other", {
            "vorak/a.h": ["vorak/b.h"], "vorak/b.h": ["vorak/a.h"]}, 2),
        ("a file including itself", {"dsp/a.h": ["dsp/a.h"]}, 1),
        ("a header and source pair reaching each other", {
            "vorak/a.h": [], "vorak/a.cpp": ["vorak/a.h", "vorak/b.h"],
            "vorak/b.h": [], "vorak/b.cpp": ["vorak/b.h", "vorak/a.h"]}, 1),
        ("a header without a source whose functions the including source defines", {
            "dsp/e.h": [], "dsp/e.cpp": ["dsp/e.h", "dsp/i.h"], "dsp/i.h": ["dsp/e.h"]}, 1),
        ("the same header only declaring what it needs", {
            "dsp/e.h": [], "dsp/e.cpp": ["dsp/e.h", "dsp/i.h"], "dsp/i.h": []}, 0),
        ("units of two folders reaching each other", {
            "vorak/a.h": [], "vorak/a.cpp": ["vorak/a.h", "vorak/x/b.h"],
            "vorak/x/b.h": [], "vorak/x/b.cpp": ["vorak/x/b.h", "vorak/a.h"]}, 0),
    ]

    def test_cases(self):
        for name, files, expected in self.CASES:
            with self.subTest(name), tree(files) as root:
                faults = check_includes.check(root)
                self.assertEqual(len(faults), expected, faults)

    def test_unit_loop_of_a_pending_folder_is_a_note(self):
        pair = {"tarn/com/a.h": [], "tarn/com/a.cpp": ["tarn/com/a.h", "tarn/com/b.h"],
                "tarn/com/b.h": [], "tarn/com/b.cpp": ["tarn/com/b.h", "tarn/com/a.h"],
                "vorak/a.h": ["vorak/b.h"], "vorak/b.h": ["vorak/a.h"]}
        with tree(pair) as root:
            notes = []
            faults = check_includes.check(root, {"tarn/com"}, notes)
            self.assertEqual(len(notes), 1, notes)
            self.assertIn("tarn/com/a <-> tarn/com/b", notes[0])
            # Only unit loops wait: the file loop of vorak fails twice, as elsewhere.
            self.assertEqual(len(faults), 2, faults)
            self.assertTrue(all("vorak" in f for f in faults), faults)

    def test_exit_code_and_message(self):
        with tree({"vncommon/a.h": ["vorak/v.h"], "vorak/v.h": []}) as root:
            self.assertEqual(check_includes.main(["check-includes", root]), 1)
        with tree({"vorak/v.h": ["vncommon/a.h"], "vncommon/a.h": []}) as root:
            self.assertEqual(check_includes.main(["check-includes", root]), 0)
            # An unknown option is no root to check, and never a clean answer.
            with contextlib.redirect_stderr(io.StringIO()):
                self.assertEqual(check_includes.main(["check-includes", "--units", root]), 2)


if __name__ == "__main__":
    unittest.main()
