"""A spool on a full file system (a tmpfs filled to the brim, in a private
user and mount namespace): MAIL FROM: is answered 452 and a message whose
text no longer fits 451 (never 250, never a 5xx: senders try again), the
log names the system's reason, and nothing of the failed message stays.
When room returns, mail flows again. The Received folder stands on another
file system than Incoming all along: messages still reach the mailbox.

Skipped where the machine refuses the namespaces."""

import glob
import json
import os
import shutil
import smtplib
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

SPOOL_SIZE = 2 * 1024 * 1024


def fill(folder, leave=0):
    """Writes a filler file until the file system has about leave bytes free."""
    path = os.path.join(folder, "filler")
    with open(path, "ab") as f:
        block = b"f" * 4096
        while True:
            stat = os.statvfs(folder)
            if stat.f_bavail * stat.f_frsize <= leave + len(block):
                break
            try:
                f.write(block)
                f.flush()
            except OSError:
                break
    return path


def message(subject, lines):
    return f"From: ext@remote.test\r\nSubject: {subject}\r\n\r\n" + ("m" * 500 + "\r\n") * lines


def inner(work):
    from test_smtp_server import DOMAIN, Server
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    from zrfixture import mount_tmpfs
    incoming, received = os.path.join(work, "incoming"), os.path.join(work, "received")
    mount_tmpfs((incoming, received), SPOOL_SIZE)
    keys = {"Incoming Directory": incoming, "Received Directory": received}
    server = Server(keys=keys, users=False, tables={"LocalUsers.txt": f"alice@{DOMAIN}|alice|||0||\r\n"})
    results = {}

    def leftovers():
        # The server removes a refused transaction's files when its session
        # ends, a moment after the client's QUIT: wait for that, and pass over
        # a file that goes while it is looked at.
        deadline = time.monotonic() + 10
        while True:
            found = []
            for path in glob.glob(os.path.join(incoming, "*")):
                try:
                    if not path.endswith("filler") and os.path.getsize(path) > 0:
                        found.append(os.path.basename(path))
                except FileNotFoundError:
                    pass
            if not found or time.monotonic() > deadline:
                return found
            time.sleep(0.1)

    def send(subject, lines):
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
            code, _ = s.mail("ext@remote.test")
            if code != 250:
                return [code]
            codes = [code, s.rcpt(f"alice@{DOMAIN}")[0]]
            code, text = s.data(message(subject, lines))
            codes.append(code)
            if code != 250:
                results["answer"] = text.decode("latin-1")
            return codes

    try:
        filler = fill(incoming)
        results["full"] = send("full", 10)
        os.remove(filler)
        # Room for the envelope, not for the text.
        filler = fill(incoming, leave=200 * 1024)
        results["short"] = send("short", 1200)
        results["leftovers"] = leftovers()
        os.remove(filler)
        results["room"] = send("room again", 1200)
        inbox = os.path.join(server.folder("Pop3Mail"), "alice", "INBOX")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not glob.glob(os.path.join(inbox, "*.in*")):
            time.sleep(0.2)
        subjects = []
        for path in glob.glob(os.path.join(inbox, "*.in*")):
            with open(path, "rb") as f:
                head = f.read().split(b"\r\n\r\n", 1)[0].decode("latin-1")
            subjects += [l[9:] for l in head.split("\r\n") if l.startswith("Subject: ")]
        results["inbox"] = subjects
        results["log"] = server.inst.log()
    finally:
        server.close()
        for folder in (incoming, received):
            subprocess.run(["umount", folder])
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class SpoolFull(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from zrfixture import run_in_namespace
        cls.work = tempfile.mkdtemp(prefix="zrfull.")
        cls.r = run_in_namespace(__file__, cls.work, 300)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_a_full_spool_is_a_temporary_state(self):
        self.assertEqual(self.r["full"], [452])
        self.assertEqual(self.r["short"], [250, 250, 451])
        # RFC 3463's code for a full mail system.
        self.assertEqual(self.r["answer"], "4.3.1 Insufficient system storage")
        self.assertEqual(self.r["leftovers"], [])
        self.assertIn("No space left on device", self.r["log"])
        self.assertIn("Not Enough Room in", self.r["log"])

    def test_mail_flows_again_with_received_on_another_file_system(self):
        self.assertEqual(self.r["room"], [250, 250, 250])
        self.assertEqual(self.r["inbox"], ["room again"])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
