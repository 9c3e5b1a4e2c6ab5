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


# A folder's CMakeLists.txt that makes it a library folder, and one that does not.
LIBRARY = "tarn_library(\n  SOURCES a.cpp\n)\n"
NO_LIBRARY = "# add_library( in a comment declares nothing\nadd_subdirectory(x)\n"


def tree(files):
    """Files by path: a list of the includes of a source, the text of anything else."""
    root = tempfile.TemporaryDirectory()
    for path, content in files.items():
        full = os.path.join(root.name, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            if isinstance(content, str):
                f.write(content)
            else:
                f.write("".join(f'#include "{i}"\n' for i in content))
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
        ("iodevices reaching ravenna", {"iodevices/n.cpp": ["ravenna/r.h"], "ravenna/r.h": []}, 1),
        ("dsp reaching iodevices", {"dsp/d.cpp": ["iodevices/n.h"], "iodevices/n.h": []}, 1),
        # Library folders: each with its CMakeLists.txt; a subfolder without one is its parent's.
        ("library folders down their order", {
            "ravenna/applemidi/CMakeLists.txt": LIBRARY, "ravenna/applemidi/m.h": [],
            "ravenna/preamp/CMakeLists.txt": LIBRARY,
            "ravenna/preamp/p.h": ["ravenna/applemidi/m.h", "iodevices/n.h"],
            "ravenna/device/CMakeLists.txt": LIBRARY,
            "ravenna/device/d.cpp": ["ravenna/preamp/p.h", "ravenna/applemidi/m.h"],
            "ravenna/CMakeLists.txt": NO_LIBRARY,
            "iodevices/CMakeLists.txt": LIBRARY, "iodevices/n.h": [],
            "vorak/CMakeLists.txt": LIBRARY, "vorak/v.cpp": ["ravenna/device/d.cpp"],
        }, 0),
        ("subfolders of one library folder reaching each other", {
            "tarn/com/CMakeLists.txt": LIBRARY,
            "tarn/com/a/x.h": [], "tarn/com/a/x.cpp": ["tarn/com/a/x.h", "tarn/com/b/y.h"],
            "tarn/com/b/y.h": [], "tarn/com/b/y.cpp": ["tarn/com/b/y.h", "tarn/com/a/x.h"],
        }, 1),
        # A sub-folder's own sub-folders are part of it; the loop closes through c/deep.
        ("three subfolders of one library in a ring, one through a deeper folder", {
            "tarn/com/CMakeLists.txt": LIBRARY,
            "tarn/com/a/x.h": ["tarn/com/b/y.h"], "tarn/com/b/y.h": ["tarn/com/c/deep/z.h"],
            "tarn/com/c/deep/z.h": [], "tarn/com/c/z.cpp": ["tarn/com/a/x.h"]}, 1),
        ("subfolders of one library including only downwards", {
            "tarn/com/CMakeLists.txt": LIBRARY,
            "tarn/com/a/x.h": ["tarn/com/b/y.h", "tarn/com/c/z.h"],
            "tarn/com/b/y.h": ["tarn/com/c/z.h"], "tarn/com/c/z.h": []}, 0),
        # The files at a library's root are one sub-folder more: the root that joins the
        # sub-folders cannot also be what they share.
        ("a root file and sub-folders including each other", {
            "tarn/com/CMakeLists.txt": LIBRARY,
            "tarn/com/m.h": ["tarn/com/a/x.h", "tarn/com/b/y.h"], "tarn/com/state.h": [],
            "tarn/com/a/x.h": ["tarn/com/state.h"], "tarn/com/b/y.h": ["tarn/com/state.h"],
            "tarn/com/a/x.cpp": ["tarn/com/m.h"]}, 1),
        ("the root joining sub-folders over a shared one below them", {
            "tarn/com/CMakeLists.txt": LIBRARY,
            "tarn/com/m.h": ["tarn/com/a/x.h", "tarn/com/b/y.h", "tarn/com/state/s.h"],
            "tarn/com/m.cpp": ["tarn/com/m.h"], "tarn/com/state/s.h": [],
            "tarn/com/a/x.h": ["tarn/com/state/s.h"], "tarn/com/b/y.h": ["tarn/com/state/s.h"],
            "tarn/com/tests/t.cpp": ["tarn/com/m.h", "tarn/com/a/x.h"]}, 0),
        ("a root source alone reaching back from a sub-folder's source", {
            "tarn/com/CMakeLists.txt": LIBRARY,
            "tarn/com/m.cpp": ["tarn/com/a/x.h"], "tarn/com/a/x.h": [],
            "tarn/com/a/x.cpp": ["tarn/com/a/x.h", "tarn/com/r.h"], "tarn/com/r.h": []}, 1),
        # Two libraries' roots are apart: one library's root below the other's sub-folder.
        ("a library's root under a sub-folder of a library above it", {
            "tarn/studio/CMakeLists.txt": LIBRARY, "tarn/studio/s.h": [],
            "tarn/com/CMakeLists.txt": LIBRARY, "tarn/com/m.h": ["tarn/com/a/x.h"],
            "tarn/com/a/x.h": ["tarn/studio/s.h"]}, 0),
        # Sub-folders of two libraries are two libraries' matter: one folder loop.
        ("subfolders of two libraries reaching each other", {
            "tarn/kernel/CMakeLists.txt": LIBRARY, "tarn/streaming/CMakeLists.txt": LIBRARY,
            "tarn/kernel/a/x.h": ["tarn/streaming/b/y.h"], "tarn/streaming/b/y.h": [],
            "tarn/streaming/b/y.cpp": ["tarn/kernel/a/x.h"]}, 1),
        ("a library folder reaching one above it in its layer", {
            "tarn/kernel/CMakeLists.txt": LIBRARY, "tarn/kernel/k.cpp": ["tarn/com/m.h"],
            "tarn/com/CMakeLists.txt": LIBRARY, "tarn/com/m.h": []}, 1),
        ("a library folder the order does not know", {
            "tarn/unplaced/CMakeLists.txt": LIBRARY, "tarn/unplaced/s.h": []}, 1),
        # The library's code reads the windows' sources from tarn/monitoring; tarn/ui, every
        # folder of it, stands above.
        ("the library's code and the windows' models on the contracts below them", {
            "tarn/monitoring/CMakeLists.txt": LIBRARY, "tarn/monitoring/s.h": [],
            "tarn/kernel/CMakeLists.txt": LIBRARY, "tarn/kernel/k.h": ["tarn/monitoring/s.h"],
            "tarn/ui/windows/model/CMakeLists.txt": LIBRARY,
            "tarn/ui/windows/model/w.h": ["tarn/monitoring/s.h", "tarn/kernel/k.h"]}, 0),
        ("the library's code reaching the windows' models", {
            "tarn/ui/windows/model/CMakeLists.txt": LIBRARY, "tarn/ui/windows/model/w.h": [],
            "tarn/com/CMakeLists.txt": LIBRARY,
            "tarn/com/monitoring/s.h": ["tarn/ui/windows/model/w.h"],
            "tarn/streaming/CMakeLists.txt": LIBRARY,
            "tarn/streaming/tests/t.cpp": ["tarn/ui/windows/model/w.h"]}, 2),
        ("the library's code reaching a folder of tarn/ui without a library", {
            "tarn/studio/s.cpp": ["tarn/ui/kit/model/k.h"], "tarn/ui/kit/model/k.h": [],
            "tarn/kernel/k.cpp": ["tarn/ui/u.h"], "tarn/ui/u.h": []}, 2),
        ("the contracts reaching the code that fills them", {
            "tarn/monitoring/CMakeLists.txt": LIBRARY, "tarn/monitoring/s.h": ["tarn/com/c.h"],
            "tarn/com/CMakeLists.txt": LIBRARY, "tarn/com/c.h": []}, 1),
        ("a folder whose CMakeLists.txt declares no library is its parent's", {
            "tarn/unplaced/CMakeLists.txt": NO_LIBRARY, "tarn/unplaced/s.h": []}, 0),
        # One fault for the loop, however many includes make it.
        ("two library folders of one line reaching each other", {
            "ravenna/applemidi/CMakeLists.txt": LIBRARY,
            "ravenna/applemidi/m.cpp": ["ravenna/audio_streamer/s.h", "ravenna/audio_streamer/t.h"],
            "ravenna/applemidi/m.h": [],
            "ravenna/audio_streamer/CMakeLists.txt": LIBRARY, "ravenna/audio_streamer/t.h": [],
            "ravenna/audio_streamer/s.h": ["ravenna/applemidi/m.h"]}, 1),
        # Only platform's own code asks the operating system; tests and programs may.
        ("system headers outside platform", {
            "vorak/v.cpp": "#include <unistd.h>\n#  include <sys/mman.h>\n#include <vector>\n",
            "ravenna/device/d.cpp": "#include <arpa/inet.h>\n#include <time.h>\n"}, 3),
        ("system headers where they may stand", {
            "platform/sync/s.cpp": "#include <unistd.h>\n#include <linux/futex.h>\n",
            "vorak/tests/t.cpp": "#include <sys/wait.h>\n",
            "bench/b.cpp": "#include <sched.h>\n",
            "dsp/k.cpp": "#include <immintrin.h>\n#include <gtest/gtest.h>\n"}, 0),
        ("two layers of one level reaching each other", {
            "kivo/k.cpp": ["ravenna/r.h"], "ravenna/r.cpp": ["kivo/k.h"],
            "kivo/k.h": [], "ravenna/r.h": []}, 1),
    ]

    def test_cases(self):
        for name, files, expected in self.CASES:
            with self.subTest(name), tree(files) as root:
                faults = check_includes.check(root)
                self.assertEqual(len(faults), expected, faults)

    def test_folder_loop_names_its_folders_and_an_include_on_each_edge(self):
        files = {
            "platform/core/CMakeLists.txt": LIBRARY,
            "platform/core/c.h": ["platform/testing/t.h"],
            "platform/testing/CMakeLists.txt": LIBRARY,
            "platform/testing/t.h": ["platform/core/c.h", "platform/testing/u.h"],
            "platform/testing/u.h": [],
            "platform/testing/u.cpp": ["platform/testing/u.h", "platform/x/y.h"],
            # No library of its own: a unit of the layer's top folder.
            "platform/x/y.h": ["platform/testing/t.h"],
        }
        with tree(files) as root:
            faults = [f for f in check_includes.check(root) if f.startswith("folder loop")]
        self.assertEqual(faults, [
            "folder loop: platform -> platform/testing -> platform"
            " (platform/x/y.h includes platform/testing/t.h;"
            " platform/testing/u.cpp includes platform/x/y.h); in the same loop: platform/core"])

    def test_subfolder_loop_names_its_folders_and_an_include_on_each_edge(self):
        files = {
            "tarn/com/CMakeLists.txt": LIBRARY,
            "tarn/com/platform/p.h": [], "tarn/com/platform/p.cpp": ["tarn/com/cards/c.h"],
            "tarn/com/cards/c.h": [], "tarn/com/cards/c.cpp": ["tarn/com/preamps/r.h"],
            "tarn/com/preamps/r.h": ["tarn/com/platform/p.h"],
        }
        with tree(files) as root:
            self.assertEqual(check_includes.check(root), [
                "sub-folder loop: tarn/com/cards -> tarn/com/preamps -> tarn/com/platform"
                " -> tarn/com/cards (tarn/com/cards/c.cpp includes tarn/com/preamps/r.h;"
                " tarn/com/preamps/r.h includes tarn/com/platform/p.h;"
                " tarn/com/platform/p.cpp includes tarn/com/cards/c.h)"])

    def test_loop_through_the_root_names_the_root(self):
        files = {
            "tarn/com/CMakeLists.txt": LIBRARY,
            "tarn/com/manager.h": ["tarn/com/cards/c.h"],
            "tarn/com/cards/c.h": [], "tarn/com/cards/c.cpp": ["tarn/com/state.h"],
            "tarn/com/state.h": [],
        }
        with tree(files) as root:
            self.assertEqual(check_includes.check(root), [
                "sub-folder loop: tarn/com (root) -> tarn/com/cards -> tarn/com (root)"
                " (tarn/com/manager.h includes tarn/com/cards/c.h;"
                " tarn/com/cards/c.cpp includes tarn/com/state.h)"])

    def test_pending_subfolder_include_makes_its_loop_a_note(self):
        files = {
            "tarn/com/CMakeLists.txt": LIBRARY,
            "tarn/com/a/x.h": ["tarn/com/b/y.h"], "tarn/com/b/y.h": [],
            "tarn/com/b/y.cpp": ["tarn/com/a/x.h"],
            # A second loop that no pending include closes still fails.
            "tarn/com/c/z.h": ["tarn/com/d/w.h"], "tarn/com/d/w.h": [],
            "tarn/com/d/w.cpp": ["tarn/com/c/z.h"],
        }
        with tree(files) as root:
            notes = []
            faults = check_includes.check(root, notes=notes,
                                          pending_edges={("tarn/com/b", "tarn/com/a")})
            self.assertEqual(len(notes), 1, notes)
            self.assertIn("(pending: tarn/com/b -> tarn/com/a)", notes[0])
            self.assertEqual(len(faults), 1, faults)
            self.assertIn("tarn/com/c -> tarn/com/d", faults[0])
            # An include that is gone leaves no entry behind on the list.
            faults = check_includes.check(root, pending_edges={("tarn/com/a", "tarn/com/c")})
            self.assertIn("sub-folder include tarn/com/a -> tarn/com/c is pending but gone: "
                          "take it off the list", faults)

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

    def test_pending_tests_reach_into_the_ui_as_notes(self):
        files = {"tarn/com/tests/a_test.cpp": ["tarn/ui/windows/model/w.h"],
                 "tarn/com/tests/b_test.cpp": ["tarn/ui/windows/model/w.h"],
                 "tarn/ui/windows/model/w.h": []}
        with tree(files) as root:
            notes = []
            faults = check_includes.check(root, notes=notes,
                                          ui_pending={"tarn/com/tests/a_test.cpp"})
            self.assertEqual(len(notes), 1, notes)
            self.assertIn("tarn/com/tests/a_test.cpp", notes[0])
            self.assertEqual(len(faults), 1, faults)
            self.assertIn("tarn/com/tests/b_test.cpp", faults[0])

    def test_qt_only_in_the_ui_views(self):
        qt = "#include <QWidget>\n#include <QtCore/qglobal.h>\n"
        cases = [
            ("tarn/ui/kit/knob.cpp", 0),
            ("platform/ui/gdi.cpp", 0),
            ("tarn/ui/kit/model/knob_model.cpp", 1),
            ("tarn/ui/pages/model/tests/page_test.cpp", 1),
            ("tarn/com/manager.cpp", 1),
            ("examples/host.cpp", 1),
        ]
        for path, expected in cases:
            with tree({path: qt}) as root:
                faults = check_includes.check(root)
                self.assertEqual(len(faults), expected, (path, faults))
        not_qt = "#include <QueueLib>\n#include <queue>\n"
        with tree({"tarn/ui/kit/model/colour.cpp": not_qt}) as root:
            self.assertEqual(check_includes.check(root), [])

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
