#!/usr/bin/env python3
"""scripts/test-whole on a deliberately broken build of its own.

A fake build folder holds what test-whole reads of a real one: each test
binary's ctest include file under tests/ and the binary under bin/ (here a
small shell script). Among them: one that exits 255 (which stops a plain
`xargs` from starting the rest), one that dies of a segmentation fault, one
whose gtest case fails, one that ctest lists but bin/ lacks, and some that
pass. Every binary's result must be in the output, the missing one named,
and the last line must count binaries.

  tests/scripts/TestWholeTest.py [path/to/test-whole]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "test-whole"))

PASSES = "echo '[  PASSED  ] 3 tests.'; exit 0"
FAILS_A_CASE = """echo '[  FAILED  ] 1 test, listed below:'
echo '[  FAILED  ] Suite.TheCaseThatFails'
exit 1"""

# name -> the body of its binary (None: ctest lists it, bin/ lacks it).
# Names sort in this order: with one job the 255 comes first of all.
BROKEN = {
    "a_exits255_tests": "echo 'about to give up'; exit 255",
    "b_segfaults_tests": "kill -SEGV $$",
    "c_passes_tests": PASSES,
    "d_fails_a_case_tests": FAILS_A_CASE,
    "e_missing_tests": None,
    "f_passes_tests": PASSES,
    "g_passes_tests": PASSES,
}


def make_build(root, binaries):
    os.makedirs(os.path.join(root, "bin"))
    for name, body in binaries.items():
        folder = os.path.join(root, "tests", name.split("_")[0])
        os.makedirs(folder, exist_ok=True)
        open(os.path.join(folder, name + "[1]_include.cmake"), "w").close()
        if body is None:
            continue
        path = os.path.join(root, "bin", name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)


class TestWhole(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="testwhole.", dir=os.environ.get("MOX_TEST_TMPDIR") or None)
        self.build = os.path.join(self.tmp, "build")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_whole(self, binaries, jobs):
        make_build(self.build, binaries)
        env = dict(os.environ, MOX_TEST_TMPDIR=self.tmp)
        p = subprocess.run([SCRIPT, "-j", str(jobs), self.build], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, env=env, timeout=120)
        return p.returncode, p.stdout

    def line_of(self, out, start, name):
        return [line for line in out.splitlines() if line.startswith(start) and name in line]

    def test_every_binary_of_a_broken_build_is_run_and_reported(self):
        for jobs in (1, 3):
            with self.subTest(jobs=jobs):
                shutil.rmtree(self.build, ignore_errors=True)
                rc, out = self.run_whole(BROKEN, jobs)
                self.assertEqual(rc, 1, out)
                for name in ("c_passes_tests", "f_passes_tests", "g_passes_tests"):
                    self.assertTrue(self.line_of(out, "ok    ", name), f"{name} not reported as passed:\n{out}")
                    self.assertTrue(os.path.exists(os.path.join(self.build, "test-whole", name + ".log")), name)
                for name, status in (("a_exits255_tests", 255), ("b_segfaults_tests", 139),
                                     ("d_fails_a_case_tests", 1)):
                    lines = self.line_of(out, "FAIL  ", name)
                    self.assertTrue(lines, f"{name} not reported as failed:\n{out}")
                    self.assertIn(f"status {status}", lines[0])
                self.assertIn("Suite.TheCaseThatFails", out)
                self.assertTrue(self.line_of(out, "FAIL  ", "e_missing_tests"), f"the missing binary unnamed:\n{out}")
                self.assertIn("6 binaries and 1 missing, 6 ran", out)
                self.assertEqual(out.rstrip("\n").splitlines()[-1], "test-whole: 3 passed, 4 failed", out)

    def test_the_waiting_lane_runs_and_reports_its_binaries_beside_the_others(self):
        # Binaries test-whole runs in its lane beside the -j lanes (they wait on
        # the host's clock): one that gives up with 255, one that passes late.
        binaries = {
            "shell_transfer_tests": "echo 'about to give up'; exit 255",
            "system_shell_transfer_time_tests": "sleep 1; " + PASSES,
            "a_passes_tests": PASSES,
            "b_fails_a_case_tests": FAILS_A_CASE,
        }
        rc, out = self.run_whole(binaries, 1)
        self.assertEqual(rc, 1, out)
        for name in ("system_shell_transfer_time_tests", "a_passes_tests"):
            self.assertTrue(self.line_of(out, "ok    ", name), f"{name} not reported as passed:\n{out}")
        for name, status in (("shell_transfer_tests", 255), ("b_fails_a_case_tests", 1)):
            lines = self.line_of(out, "FAIL  ", name)
            self.assertTrue(lines, f"{name} not reported as failed:\n{out}")
            self.assertIn(f"status {status}", lines[0])
        self.assertIn("4 binaries, 4 ran", out)
        self.assertEqual(out.rstrip("\n").splitlines()[-1], "test-whole: 2 passed, 2 failed", out)

    def test_a_sound_build_passes_and_counts_every_binary(self):
        rc, out = self.run_whole({"a_passes_tests": PASSES, "b_passes_tests": PASSES}, 2)
        self.assertEqual(rc, 0, out)
        self.assertEqual(out.rstrip("\n").splitlines()[-1], "test-whole: 2 passed, 0 failed", out)
        self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith("moxtests.")], [],
                         "the tests' folder is removed when every binary passed")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
