#!/usr/bin/env python3
"""Cases for cmake/TarnSuiteTests.cmake: a program's listing becomes one CTest test per suite,
the suites named to run alone one test per case, and a listing that fails stops the build."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "cmake", "TarnSuiteTests.cmake")

# What gtest prints for --gtest_list_tests: plain, fixture, value- and type-parameterised
# suites, comments after parameters, disabled cases and a disabled suite.
LISTING = """Running main() from gtest_main.cc
Plain.
  One
  Two
  DISABLED_Three
Fixture.
  Only
Rates/Converter.
  KeepsEveryFrame/0  # GetParam() = 44100
  KeepsEveryFrame/1  # GetParam() = 48000
Typed/0.  # TypeParam = int
  Adds
DISABLED_Later.
  Anything
Process.
  StartsAChild
  StartsTwo
"""


class SuiteTestsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def program(self, listing, code=0):
        path = os.path.join(self.dir, "prog")
        with open(path, "w") as f:
            f.write("#!/bin/sh\ncat <<'EOF'\n" + listing + "EOF\nexit %d\n" % code)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        return path

    def generate(self, program, **options):
        out = os.path.join(self.dir, "tests.cmake")
        args = ["cmake", f"-DPROGRAM={program}", f"-DCTEST_FILE={out}", "-DLABEL=a/b",
                "-DCASE_TIMEOUT=300"]
        args += [f"-D{k}={v}" for k, v in options.items()]
        done = subprocess.run(args + ["-P", SCRIPT], capture_output=True, text=True)
        text = open(out).read() if os.path.exists(out) else None
        return done, text

    def names_of(self, text):
        return [line.split("]==]")[0].split("[==[")[1] for line in text.splitlines()
                if line.startswith("add_test(")]

    def test_one_test_per_suite_and_each_case_where_asked(self):
        done, text = self.generate(self.program(LISTING), EACH_CASE_SUITES="Process")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.names_of(text), [
            "Plain.*", "Fixture.*", "Rates/Converter.*", "Typed/0.*",
            "Process.StartsAChild", "Process.StartsTwo"])
        self.assertIn("--gtest_filter=Rates/Converter.*", text)
        self.assertIn("--gtest_filter=Process.StartsTwo", text)
        self.assertIn("LABELS [==[a/b]==]", text)

    def test_a_suite_may_take_a_cases_time_for_each_of_its_cases(self):
        _, text = self.generate(self.program(LISTING))
        timeouts = {line.split("[==[")[1].split("]==]")[0]: line.split("TIMEOUT ")[1].split()[0]
                    for line in text.splitlines() if line.startswith("set_tests_properties(")}
        # Plain runs two cases: its disabled one is not counted.
        self.assertEqual(timeouts["Plain.*"], "600")
        self.assertEqual(timeouts["Fixture.*"], "300")

    def test_a_parameterised_suite_is_named_by_either_word(self):
        _, text = self.generate(self.program(LISTING), EACH_CASE_SUITES="Converter|Typed")
        names = self.names_of(text)
        self.assertIn("Rates/Converter.KeepsEveryFrame/1", names)
        self.assertIn("Typed/0.Adds", names)
        self.assertNotIn("Rates/Converter.*", names)

    def test_further_properties_reach_every_test(self):
        _, text = self.generate(self.program(LISTING), PROPERTIES="RESOURCE_LOCK|jackd")
        for line in text.splitlines():
            if line.startswith("set_tests_properties("):
                self.assertIn("RESOURCE_LOCK jackd", line)

    def test_a_listing_that_fails_stops_the_build_and_leaves_no_list(self):
        out = os.path.join(self.dir, "tests.cmake")
        with open(out, "w") as f:
            f.write("stale\n")
        done, text = self.generate(self.program("Plain.\n  One\n", code=1))
        self.assertNotEqual(done.returncode, 0)
        self.assertIsNone(text)


if __name__ == "__main__":
    unittest.main()
