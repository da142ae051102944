"""The SMTP hand-over of a received message, through the session's spool
operations (the helper zrsmtp_spool_driver): killed with SIGKILL at random
moments, every number it printed is a complete pair in Received and every
recipients file there stands beside its complete message; strace shows the
files and, once, the folder synced before the hand-over returns; a read-only
Received makes it report failure (the log names the system's reason) and
leaves nothing of the message in either folder.

ZR_SPOOL_KILLS sets the number of kills (20 here; a thousand by hand)."""

import os
import random
import re
import shutil
import signal
import subprocess
import time
import unittest

from zrfixture import Installation, find_program

KILLS = int(os.environ.get("ZR_SPOOL_KILLS", "20"))
HEAD = b"Return-Path: <sender@driver.test>\r\nReceived: from [127.0.0.1] (driver.local.test [127.0.0.1])\r\n"
TAIL = b"END OF MESSAGE\r\n"
RECIPIENTS = b"<sender@driver.test\r\n>rcpt@local.test\r\n"


def read(path):
    with open(path, "rb") as f:
        return f.read()


class SpoolHandOver(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.driver = find_program("zrsmtp_spool_driver")

    def tearDown(self):
        self.inst.close()

    def folder(self, name):
        return os.path.join(self.inst.home, name)

    def run_driver(self, count, prefix=()):
        env = self.inst.env()
        if prefix:
            # LeakSanitizer cannot run under ptrace and fails the exit code.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
        result = subprocess.run([*prefix, self.driver, str(count)], env=env, capture_output=True,
                                timeout=120)
        return result.returncode, result.stdout.decode().split()

    def assert_whole_pairs(self, printed):
        received = self.folder("Received")
        for n in printed:
            message = read(os.path.join(received, n + ".in"))
            self.assertTrue(message.startswith(HEAD) and message.endswith(TAIL), n)
            self.assertEqual(read(os.path.join(received, n + ".rcpt")), RECIPIENTS, n)
        for name in os.listdir(received):
            if name.endswith(".rcpt"):
                message = read(os.path.join(received, name[:-5] + ".in"))
                self.assertTrue(message.endswith(TAIL), name)

    def test_killed_at_random_moments_leaves_whole_pairs(self):
        start = time.monotonic()
        self.assertEqual(self.run_driver(1)[0], 0)  # makes the installation's folders
        # The kills fall within a few start-up times (slow under sanitizers or load).
        window = max(0.3, 3 * (time.monotonic() - start))
        printed = []
        for _ in range(KILLS):
            process = subprocess.Popen([self.driver, "0"], env=self.inst.env(), stdout=subprocess.PIPE)
            time.sleep(random.uniform(0.01, window))
            process.send_signal(signal.SIGKILL)
            out, _ = process.communicate()
            # A line cut by the kill was never printed whole.
            lines = out.decode().split("\n")[:-1]
            self.assertFalse([l for l in lines if l.startswith("FAILED")])
            printed += lines
            self.assert_whole_pairs(printed)
        self.assertTrue(printed)

    def test_syncs_come_before_the_hand_over_returns(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        self.assertEqual(self.run_driver(1)[0], 0)
        trace = os.path.join(self.inst.root, "trace")
        code, printed = self.run_driver(1, ["strace", "-f", "-qq", "-o", trace, "-e",
                                            "trace=openat,close,fsync,fdatasync,renameat2,rename,write"])
        if code != 0 and not printed:
            self.skipTest("strace cannot trace here")
        self.assertEqual(code, 0)
        n = printed[0]
        incoming, received = self.folder("Incoming"), self.folder("Received")
        fds, events, unfinished = {}, [], {}
        for line in read(trace).decode(errors="replace").splitlines():
            # Calls of threads running side by side come in two pieces.
            pid = line.split(None, 1)[0] if line[:1].isdigit() else ""
            call = re.sub(r"^\d+\s+", "", line)
            if call.endswith("<unfinished ...>"):
                unfinished[pid] = call[:-len("<unfinished ...>")].rstrip()
                continue
            m = re.match(r"<\.\.\. \w+ resumed>(.*)", call)
            if m:
                call = unfinished.pop(pid, "") + m.group(1)
            m = re.match(r'openat\(AT_FDCWD, "([^"]+)", [^)]*\) = (\d+)', call)
            if m:
                fds[m.group(2)] = m.group(1)
                continue
            m = re.match(r"close\((\d+)\)", call)
            if m:
                fds.pop(m.group(1), None)
                continue
            m = re.match(r"f(?:data)?sync\((\d+)\)\s+= 0", call)
            if m:
                events.append(("sync", fds.get(m.group(1), "?")))
                continue
            m = re.match(r'rename(?:at2)?\((?:AT_FDCWD, )?"([^"]+)", (?:AT_FDCWD, )?"([^"]+)".*\) = 0', call)
            if m:
                events.append(("rename", m.group(1), m.group(2)))
                continue
            if re.match(r'write\(1, "%s\\n"' % n, call):
                events.append(("reply",))

        def index(event):
            self.assertIn(event, events)
            return events.index(event)

        sync_in = index(("sync", os.path.join(incoming, n + ".in")))
        sync_rcpt = index(("sync", os.path.join(incoming, n + ".rcpt")))
        move_in = index(("rename", os.path.join(incoming, n + ".in"), os.path.join(received, n + ".in")))
        # The recipients file arrives under a held name (".N.rcpt.<pid>.<boot>.held")
        # and takes its readable name after the folder's sync.
        held = [e for e in events if e[0] == "rename" and e[1] == os.path.join(incoming, n + ".rcpt")]
        self.assertEqual(len(held), 1, events)
        held_name = held[0][2]
        self.assertTrue(os.path.basename(held_name).startswith("." + n + ".rcpt.") and held_name.endswith(".held"),
                        held_name)
        move_rcpt = index(held[0])
        shown = index(("rename", held_name, os.path.join(received, n + ".rcpt")))
        folder_syncs = [i for i, e in enumerate(events) if e == ("sync", received)]
        reply = index(("reply",))
        # Both files on disk, the message moved before its recipients, the
        # folder synced once for both, the readable name, and only then the
        # answer (a crash before that sync that kept only the recipients'
        # move is completed at the next start; a kill before the readable
        # name answered nothing, and the next start takes the pair back).
        self.assertLess(max(sync_in, sync_rcpt), move_in)
        self.assertLess(move_in, move_rcpt)
        self.assertTrue(any(move_rcpt < i < shown for i in folder_syncs), events)
        self.assertLess(shown, reply)
        self.assertEqual(len(folder_syncs), 1, events)

    def test_read_only_received_reports_failure(self):
        self.assertEqual(self.run_driver(1)[0], 0)
        received = self.folder("Received")
        before = set(os.listdir(received))
        script = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$2" 1'
        result = subprocess.run(["unshare", "-r", "-m", "sh", "-c", script, "sh", received, self.driver],
                                env=self.inst.env(), capture_output=True, timeout=60)
        out = result.stdout.decode().split()
        if not out:
            self.skipTest("no private mount namespace here: %s" % result.stderr.decode().strip())
        self.assertEqual(result.returncode, 1)
        self.assertEqual(out[0], "FAILED")
        n = out[1]
        self.assertEqual(set(os.listdir(received)), before)
        self.assertEqual([f for f in os.listdir(self.folder("Incoming")) if f.startswith(n)], [])
        log = self.inst.log()
        self.assertIn("TSM: Unable to move file " + os.path.join(self.folder("Incoming"), n + ".in"), log)
        self.assertIn("the move of the message failed (Read-only file system)", log)


if __name__ == "__main__":
    unittest.main()
