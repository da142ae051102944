"""scripts/test as CI runs it: a test that skipped fails under CI=true
unless tests/allowed-skips.txt lists it, every run prints how many tests
skipped, and a process a test left running fails the run.

Each case runs scripts/test (ZR_TEST_BUILT=1: the build there is) in a
folder of its own that holds the ctest lines of the tests it picks, copied
from the build's own, so the tests run as the build registered them and
no two ctest runs share a folder."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD = os.environ.get("ZR_BUILD_DIR") or os.path.join(ROOT, "build")


def registered(names):
    """The build's ctest lines (add_test and set_tests_properties) of the
    tests named."""
    files = [os.path.join(BUILD, "CTestTestfile.cmake")] + sorted(glob.glob(os.path.join(BUILD, "*_tests.cmake")))
    wanted = {f"[=[{name}]=]" for name in names} | set(names)
    lines = []
    for path in files:
        with open(path, encoding="utf-8") as f:
            for line in f:
                match = re.match(r"^(add_test|set_tests_properties)\((\S+) ", line)
                if match and match.group(2) in wanted:
                    lines.append(line)
    return lines


class ScriptRun(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="zrtestrun.")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.empty_list = os.path.join(self.folder, "no-skips-allowed.txt")
        open(self.empty_list, "w").close()

    def run_script(self, lines, ci, **env):
        """scripts/test over the given ctest lines; its exit code and output."""
        with open(os.path.join(self.folder, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
            f.writelines(lines)
        # What the outer run was asked (a stage's whole run, its build's kind)
        # is not this run's: only what the case gives.
        environment = {k: v for k, v in os.environ.items() if k not in ("CI", "ZR_WHOLE_RUN", "ZR_BUILD_KIND")}
        environment.update(ZR_TEST_BUILT="1", ZR_BUILD_DIR=self.folder, ZR_JOBS="2", **env)
        if ci:
            environment["CI"] = "true"
        run = subprocess.run([os.path.join(ROOT, "scripts", "test")], env=environment, capture_output=True,
                             text=True, timeout=600)
        return run.returncode, run.stdout + run.stderr

    def test_a_peer_missing_fails_in_ci_naming_the_skipped_test(self):
        lines = registered(["it.test_smtp_retrieval_dovecot"])
        self.assertEqual(len(lines), 2, "the build registers it.test_smtp_retrieval_dovecot")
        if not shutil.which("dovecot") or os.geteuid() != 0:
            self.fail("this test needs Dovecot on the PATH and root, as the dovecot tests do")
        hidden = os.pathsep.join(folder for folder in os.environ["PATH"].split(os.pathsep)
                                 if not os.path.exists(os.path.join(folder, "dovecot")))
        # Under CI the skip fails the test and the run, and both name it.
        code, out = self.run_script(lines, ci=True, PATH=hidden)
        self.assertNotEqual(code, 0, out)
        self.assertRegex(out, r"skip refused: it\.test_smtp_retrieval_dovecot\.\w+\.test_\w+: dovecot and root")
        self.assertRegex(out, r"test: [1-9][0-9]* test\(s\) skipped, [1-9][0-9]* of them outside")
        self.assertRegex(out, r"  skipped: it\.test_smtp_retrieval_dovecot\.")
        # Outside CI the same run passes, and still counts and names the skips.
        code, out = self.run_script(lines, ci=False, PATH=hidden)
        self.assertEqual(code, 0, out)
        self.assertRegex(out, r"test: [1-9][0-9]* test\(s\) skipped, [1-9][0-9]* of them outside")
        self.assertRegex(out, r"  skipped: it\.test_smtp_retrieval_dovecot\.")
        # With Dovecot there nothing skips.
        code, out = self.run_script(lines, ci=True)
        self.assertEqual(code, 0, out)
        self.assertIn("test: 0 test(s) skipped, 0 of them outside", out)

    def test_a_googletest_skip_passes_in_ci_only_when_listed(self):
        # One of the two skips in any build: the lock-wait check is in the
        # sanitizer builds only, and a sanitizer owns the crash reporter's
        # fault signals.
        names = ["LockWaitCheck.HoldsEndInAnyOrderAndARecursiveHoldCountsTwice",
                 "CrashReportTest.EachKindOfCrashIsNamed"]
        lines = registered(names)
        self.assertEqual(len(lines), 4, "the build registers " + " and ".join(names))
        code, out = self.run_script(lines, ci=True, ZR_ALLOWED_SKIPS=self.empty_list)
        self.assertNotEqual(code, 0, out)
        self.assertRegex(out, r"skip refused: (LockWaitCheck|CrashReportTest)\.\w+: ")
        self.assertIn("test: 1 test(s) skipped, 1 of them outside", out)
        self.assertRegex(out, r"The following tests FAILED:\s+\d+ - (LockWaitCheck|CrashReportTest)\.")
        code, out = self.run_script(lines, ci=True)
        self.assertEqual(code, 0, out)
        self.assertIn("test: 1 test(s) skipped, 0 of them outside", out)

    def write_list(self, *entries):
        path = os.path.join(self.folder, "allowed.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("".join(entry + "\n" for entry in entries))
        return path

    # A test this build skips by a listed entry, and one it runs: in a plain
    # build the lock-wait check is not built in, in a sanitizer build the
    # sanitizer owns the fault signals.
    KIND = os.environ.get("ZR_BUILD_KIND", "plain")
    OTHER = "sanitizer" if KIND == "plain" else "plain"
    SKIPPED = {"plain": ("LockWaitCheck.HoldsEndInAnyOrderAndARecursiveHoldCountsTwice", "LockWait*.*",
                         "the check is built into the sanitizer builds only"),
               "sanitizer": ("CrashReportTest.EachKindOfCrashIsNamed", "CrashReportTest.*",
                             "a sanitizer owns the fault signals")}
    RUN = {"plain": ("CrashReportTest.EachKindOfCrashIsNamed", "CrashReportTest.*",
                     "a sanitizer owns the fault signals"),
           "sanitizer": ("LockWaitCheck.HoldsEndInAnyOrderAndARecursiveHoldCountsTwice", "LockWait*.*",
                         "the check is built into the sanitizer builds only")}

    def test_an_allowed_skip_holds_in_its_own_build_only(self):
        # Listed for this build, the skip passes in CI; listed for the other
        # build only (this build owns the test) it fails and names the test.
        name, pattern, message = self.SKIPPED[self.KIND]
        lines = registered([name])
        self.assertEqual(len(lines), 2, "the build registers " + name)
        for build, passes in ((self.KIND, True), (self.OTHER, False)):
            with self.subTest(build=build):
                listed = self.write_list(f"{pattern} | {message} | {build} | why")
                code, out = self.run_script(lines, ci=True, ZR_ALLOWED_SKIPS=listed)
                if passes:
                    self.assertEqual(code, 0, out)
                else:
                    self.assertNotEqual(code, 0, out)
                    self.assertRegex(out, rf"skip refused: {re.escape(name.split('.')[0])}\.\w+: .*a {self.KIND} build")

    def test_a_whole_run_fails_when_a_test_its_build_owns_did_not_run(self):
        # A test this build runs, listed as the other build's skip: this
        # build owns it, and it ran; a listed test no test of the run
        # matches did not run.
        name, pattern, message = self.RUN[self.KIND]
        lines = registered([name])
        self.assertEqual(len(lines), 2, "the build registers " + name)
        owned = f"{pattern} | {message} | {self.OTHER} | why"
        code, out = self.run_script(lines, ci=True, ZR_WHOLE_RUN="1", ZR_BUILD_KIND=self.KIND,
                                    ZR_ALLOWED_SKIPS=self.write_list(owned))
        self.assertEqual(code, 0, out)
        gone = f"it.test_gone_peer*.* | the peer is gone | {self.OTHER} | why"
        code, out = self.run_script(lines, ci=True, ZR_WHOLE_RUN="1", ZR_BUILD_KIND=self.KIND,
                                    ZR_ALLOWED_SKIPS=self.write_list(owned, gone))
        self.assertNotEqual(code, 0, out)
        self.assertIn(f"test: it.test_gone_peer*.* did not run in this {self.KIND} build, which owns it", out)
        # An entry the other build owns (this one may skip it) asks nothing
        # of this one.
        code, out = self.run_script(lines, ci=True, ZR_WHOLE_RUN="1", ZR_BUILD_KIND=self.KIND,
                                    ZR_ALLOWED_SKIPS=self.write_list(owned, gone.replace(f"| {self.OTHER} |",
                                                                                         f"| {self.KIND} |")))
        self.assertEqual(code, 0, out)

    def test_a_listed_skip_holds_only_with_its_message(self):
        import skipcheck
        entries = [("it.test_peer.*", "dovecot is not installed", "plain", "why"),
                   ("Lock*.*", "the check is built", "sanitizer", "why")]
        for name, message, build, allowed in [
                ("it.test_peer.Case.test_a", "dovecot is not installed (no binary)", "plain", True),
                ("it.test_peer.Case.test_a", "root is needed", "plain", False),
                ("it.test_peer.Case.test_a", "dovecot is not installed", "sanitizer", False),
                ("it.test_other.Case.test_a", "dovecot is not installed", "plain", False),
                ("LockWait.Holds", "the check is built into the sanitizer builds only", "sanitizer", True),
                ("LockWait.Holds", "", "sanitizer", False)]:
            with self.subTest(name=name, message=message, build=build):
                self.assertEqual(skipcheck.allowed(name, message, entries, build) is not None, allowed)

    def test_a_process_a_test_left_running_fails_the_run_and_is_ended(self):
        # One left with the run's mark in its environment, one that cleared
        # its environment (found by the run's cgroup, where there is one).
        code, out = self.run_script([
            'add_test(leaves "/bin/sh" "-c" "setsid /bin/sleep 117 >/dev/null 2>&1 </dev/null & '
            'setsid env -i /bin/sleep 118 >/dev/null 2>&1 </dev/null &")\n'], ci=False)
        self.assertNotEqual(code, 0, out)
        self.assertIn("outlived the run", out)
        left = re.findall(r"^  (\d+): (/bin/sleep 11[78])", out, re.M)
        self.assertIn("/bin/sleep 117", [command for _, command in left], out)
        if cgroup2_writable():
            self.assertIn("/bin/sleep 118", [command for _, command in left], out)
        for pid, _ in left:
            self.assertFalse(alive(int(pid)), out)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(") ", 1)[-1][0] != "Z"
    except FileNotFoundError:
        return False


def cgroup2_writable():
    with open("/proc/mounts") as f:
        mounts = [line.split()[1] for line in f if line.split()[2] == "cgroup2"]
    return bool(mounts) and os.access(mounts[0], os.W_OK)


if __name__ == "__main__":
    unittest.main()
