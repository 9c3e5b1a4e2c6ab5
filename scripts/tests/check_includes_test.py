#!/usr/bin/env python3
"""Cases for scripts/check-includes, each a small tree in a temporary folder."""

import importlib.machinery
import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.machinery.SourceFileLoader("check_includes", os.path.join(HERE, "..", "check-includes"))
spec = importlib.util.spec_from_loader("check_includes", loader)
check_includes = importlib.util.module_from_spec(spec)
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
        # (name, files: path -> includes, faults expected without --units, with --units)
        ("down the layers", {
            "vncommon/channel/a.h": ["platform/core/t.h"],
            "platform/core/t.h": [],
            "kivo/k.h": ["vncommon/channel/a.h", "dsp/d.h"],
            "dsp/d.h": [],
            "tarn/kernel/x.cpp": ["kivo/k.h"],
            "vorak/y.cpp": ["vncommon/channel/a.h"],
            "bench/b.cpp": ["tarn/kernel/x.cpp", "vorak/y.cpp"],
        }, 0, 0),
        ("up a layer", {"vncommon/a.h": ["kivo/k.h"], "kivo/k.h": []}, 1, 1),
        ("platform reaching up", {"platform/p.h": ["vncommon/a.h"], "vncommon/a.h": []}, 1, 1),
        ("a test of tarn reaching vorak", {
            "tarn/kernel/tests/t.cpp": ["vorak/v.h"], "vorak/v.h": []}, 1, 1),
        ("vorak reaching tarn", {"vorak/v.cpp": ["tarn/t.h"], "tarn/t.h": []}, 1, 1),
        ("an include of no file is not judged", {"vncommon/a.h": ["gtest/gtest.h"]}, 0, 0),
        ("two files including each other", {
            "vorak/a.h": ["vorak/b.h"], "vorak/b.h": ["vorak/a.h"]}, 1, 2),
        ("a file including itself", {"dsp/a.h": ["dsp/a.h"]}, 1, 1),
        ("a header and source pair reaching each other", {
            "vorak/a.h": [], "vorak/a.cpp": ["vorak/a.h", "vorak/b.h"],
            "vorak/b.h": [], "vorak/b.cpp": ["vorak/b.h", "vorak/a.h"]}, 0, 1),
    ]

    def test_cases(self):
        for name, files, plain, units in self.CASES:
            with self.subTest(name), tree(files) as root:
                self.assertEqual(len(check_includes.check(root)), plain, check_includes.check(root))
                self.assertEqual(len(check_includes.check(root, units=True)), units)

    def test_exit_code_and_message(self):
        with tree({"vncommon/a.h": ["vorak/v.h"], "vorak/v.h": []}) as root:
            self.assertEqual(check_includes.main(["check-includes", root]), 1)
        with tree({"vorak/v.h": ["vncommon/a.h"], "vncommon/a.h": []}) as root:
            self.assertEqual(check_includes.main(["check-includes", root]), 0)


if __name__ == "__main__":
    unittest.main()
