"""A collected message is stored once, however ZRSmtp is killed: remote
retrieval from Dovecot (Debian's, on loopback, dovecotfixture) for two
accounts, one that keeps its mail on the server and one that does not,
while ZRSmtp is killed (SIGKILL) a moment after a download began, again and
again, with new mail arriving between the kills. Afterwards every remote
message is in its mailbox exactly once, none lost. Then the keeping
account's mailbox is renamed (ZRSmtp -usersettings rename): its UID lists
go with it, and the next pass collects nothing again.

Skipped when dovecot is not installed or the test does not run as root."""

import glob
import os
import random
import re
import subprocess
import time
import unittest

import dovecotfixture
from zrfixture import Installation, find_program, wait_for

KILLS = 45
ACCOUNTS = {"keeper": ("kept", 1), "taker": ("taken", 0)}


def subjects(folder):
    out = []
    for path in glob.glob(os.path.join(folder, "*.in*")):
        with open(path, "rb") as f:
            head = f.read().split(b"\r\n\r\n", 1)[0].decode("latin-1")
        out += [l[9:] for l in head.split("\r\n") if l.startswith("Subject: ")]
    return sorted(out)


@unittest.skipUnless(dovecotfixture.available(), "dovecot and root needed")
class RetrievalKills(unittest.TestCase):
    def setUp(self):
        self.dove = dovecotfixture.Dovecot(users=tuple(ACCOUNTS), password="secret")
        self.addCleanup(self.dove.close)
        self.inst = Installation()
        self.addCleanup(self.inst.close)
        for key, value in {"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": "local.test",
                           "Check Email DnsBL": "0", "Sleep Before POP3 Retriever": "0",
                           "Mail Debug Enable": "0"}.items():
            self.inst.set_key("ZRSmtpServer", key, value)
        rows = "".join(f"{box}|{keep}|127.0.0.1|{self.dove.pop3_port}|{user}|secret|0|0|0|\r\n"
                       for user, (box, keep) in ACCOUNTS.items())
        with open(os.path.join(self.inst.config, "Pop3Config.txt"), "w", newline="") as f:
            f.write(rows)
        with open(os.path.join(self.inst.config, "LocalUsers.txt"), "w", newline="") as f:
            f.write("".join(f"{box}@local.test|{box}|||0||\r\n" for box, _ in ACCOUNTS.values()))
        self.seeded = {user: [] for user in ACCOUNTS}
        self.service = None

    def seed(self, count):
        for user in ACCOUNTS:
            for _ in range(count):
                subject = f"{user} {len(self.seeded[user]) + 1}"
                self.dove.put(user, f"From: s@remote.test\nSubject: {subject}\n\ntext\n".encode())
                self.seeded[user].append(subject)

    def start(self):
        self.service = self.inst.start("ZRSmtp", "-debug", env={"TZ": "UTC0"})

    def downloads(self):
        return len(re.findall(r"TRT: On Host 127\.0\.0\.1:\d+ - Message #", self.inst.log()))

    def passes(self):
        return self.inst.log().count("TP3: Pop3 Retriever Thread Ending...")

    def inbox(self, box):
        return subjects(os.path.join(self.inst.home, "Pop3Mail", box, "INBOX"))

    def settle(self):
        """One whole retrieval pass after everything is on the server, and
        the mover's delivery of what it left."""
        before = self.passes()
        subprocess.run([find_program("zrretr_event"), "ZRSmtp - Retriever Event"], env=self.inst.env(), check=True)
        self.assertTrue(wait_for(lambda: self.passes() > before, timeout=60), self.inst.log()[-3000:])
        external = os.path.join(self.inst.home, "Pop3External")
        self.assertTrue(wait_for(lambda: not glob.glob(os.path.join(external, "*", "*.in")), timeout=30))

    def test_every_remote_message_is_stored_once_across_kills_and_a_rename(self):
        rng = random.Random(84)
        self.seed(4)
        for _ in range(KILLS):
            before = self.downloads()
            self.start()
            # Evidence that a download began; then a moment more.
            wait_for(lambda: self.downloads() > before, timeout=10, step=0.002)
            time.sleep(rng.uniform(0, 0.015))
            self.service.process.kill()
            self.service.process.wait()
            self.seed(1)
        self.start()
        self.settle()
        self.settle()
        for user, (box, _) in ACCOUNTS.items():
            with self.subTest(account=user):
                self.assertEqual(self.inbox(box), sorted(self.seeded[user]))
        self.assertEqual(len(glob.glob(os.path.join(self.dove.maildir("taker"), "*", "*"))), 0)

        # Rename the keeping account's mailbox: its lists go with it.
        self.service.stop()
        result = subprocess.run([find_program("ZRSmtp"), "-usersettings", "rename", "mailbox", "kept",
                                 "newmailbox", "renamed"], env=self.inst.env(), capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.inst.home, "Pop3Retriever", "kept")))
        before = self.downloads()
        self.start()
        self.settle()
        self.assertEqual(self.downloads(), before, "nothing is collected again")
        self.assertEqual(self.inbox("renamed"), sorted(self.seeded["keeper"]))
        self.assertEqual(self.inbox("kept"), [])


if __name__ == "__main__":
    unittest.main()
