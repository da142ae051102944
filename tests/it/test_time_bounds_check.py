"""scripts/time-bounds: no test bounds a measured time from above by an
absolute number or by another time measured in the run (a timed ratio,
also as a quotient of two times); each planted form is found, in Python
and in GoogleTest, and the forms that say what they mean pass (a lower
bound, the product's own time-out, a clock the test moves, the deadline of
a wait on evidence, a quotient of counts); a fixed sleep followed by an
assertion that nothing happened is found, a sleep in a polling loop is
not."""

import os
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, "scripts", "time-bounds")

FOUND = {
    "planted.py": [
        "self.assertLess(time.monotonic() - start, 5)",
        "self.assertLessEqual(took, 1.0)",
        "self.assertGreater(TOOL_BOUND + 2, elapsed)",
        "assert waited < 3",
        "self.assertLess(\n    time.monotonic() - started,\n    2)",
        "self.assertLess(seconds, TOOL_OWN_BOUND + RATIO * self.unloaded)",
        "start = time.monotonic()\nself.assertLess(twice / once, 3.0)",
    ],
    "planted.cpp": [
        "EXPECT_LT(zr::sys::MonotonicMs() - start, 1000);",
        "ASSERT_LE(ElapsedMs(started), kBoundMs) << mode;",
        "EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));",
        "EXPECT_GT(5000, MsSince(start));",
        "EXPECT_LT(took, 3 * second);",
        "EXPECT_LT(ElapsedMs(start), 2 * alone);",
        "auto t = std::chrono::steady_clock::now();\nEXPECT_LT(twice / once, 3.0) << once;",
        "std::this_thread::sleep_for(std::chrono::milliseconds(50));\nEXPECT_FALSE(entered);",
        "usleep(300 * 1000);\n// nothing yet\nEXPECT_EQ(0, calls.load());",
        "std::this_thread::sleep_for(std::chrono::seconds(1));\nEXPECT_TRUE(queue.empty()) << \"sent\";",
    ],
    "sleep.py": [
        "time.sleep(1)\nself.assertEqual(listener.hits[before:], [], \"a view sent a request\")",
        "time.sleep(0.5)\ncount = len(hits)\nself.assertEqual(count, 0)",
        "time.sleep(2)\nself.assertFalse(os.path.exists(path))",
        "time.sleep(0.2)\nassert not seen",
        "time.sleep(0.2)\nself.assertNotIn(\"b\", names)",
    ],
}
PASSES = {
    "fine.py": [
        "self.assertGreater(time.monotonic() - start, 1.5)",
        "self.assertLess(fresh, RATIO * known)",
        "self.assertLess(len(log), 2000)",
        "self.assertLess(time.monotonic(), deadline, \"a freed place was never given again\")",
        "self.assertTrue(wait_for(lambda: done(), 30))",
    ],
    "fine.cpp": [
        "EXPECT_GE(took, 1000);",
        "EXPECT_LT(MsSince(start), ZRDataServer::kStallMs / 2);",
        "EXPECT_LT(MonotonicMs() - start, ZRInstallerPlaces().waitMs);",
        "EXPECT_LE(seams.clock->now - began, 121000);",
        "EXPECT_LT(count, 10);",
    ],
    # Waits on evidence: a sleep in a polling loop, then the assertion;
    # a sleep followed by an assertion that something did happen.
    "waits.py": [
        "while time.monotonic() < deadline and not done():\n    time.sleep(0.05)\nself.assertFalse(pending())",
        "for _ in range(100):\n    if ready():\n        break\n    time.sleep(0.1)\nself.assertEqual(left, [])",
        "time.sleep(0.1)\nself.assertTrue(arrived)",
    ],
    "waits.cpp": [
        "while (!first.Wanted() && Now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));\n"
        "EXPECT_FALSE(stale);",
        "std::this_thread::sleep_for(std::chrono::milliseconds(10));\nEXPECT_TRUE(done);",
    ],
    # A quotient of counts, in a file that reads no clock.
    "counts.cpp": [
        "EXPECT_LT(bytes / messages, 100);",
    ],
}


class TimeBoundsCheck(unittest.TestCase):
    def test_planted_bounds_are_found_and_the_meant_forms_pass(self):
        # The tests of the tree first, then a folder of one file per planted
        # line beside the files of the forms that pass, in one run each.
        tree = subprocess.run([CHECK], capture_output=True, text=True, timeout=120)
        self.assertEqual(tree.returncode, 0, tree.stdout)
        with tempfile.TemporaryDirectory() as folder:
            planted = set()
            for name, lines in PASSES.items():
                with open(os.path.join(folder, name), "w") as f:
                    f.write("\n".join(lines) + "\n")
            for name, lines in FOUND.items():
                stem, ending = os.path.splitext(name)
                for number, line in enumerate(lines):
                    planted.add(f"{stem}{number}{ending}")
                    with open(os.path.join(folder, f"{stem}{number}{ending}"), "w") as f:
                        f.write("x = 1\n" + line + "\n")
            result = subprocess.run([CHECK, folder], capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 1)
            self.assertEqual({line.split(":")[0] for line in result.stdout.splitlines()}, planted, result.stdout)


if __name__ == "__main__":
    unittest.main()
