"""Remote retrieval against a real POP3 server: Dovecot from Debian,
started by the test on a loopback port with its own configuration, a
passwd-file and maildirs the test writes (dovecotfixture; mail processes
as "nobody"). The fixture is checked with Python's poplib first. Skipped
when dovecot is not installed or the test does not run as root."""

import glob
import os
import poplib
import subprocess
import time
import unittest

import dovecotfixture
from zrfixture import Installation, find_program

MAILBOX = "bob"


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


@unittest.skipUnless(dovecotfixture.available(), "dovecot and root needed")
class DovecotRetrieval(unittest.TestCase):
    def setUp(self):
        self.dove = dovecotfixture.Dovecot(users=("remote",), password="secret")
        self.port = self.dove.pop3_port
        self.maildir = self.dove.maildir("remote")
        self.uid, self.gid = self.dove.uid, self.dove.gid
        self.inst = Installation()
        self.service = None

    def tearDown(self):
        if self.service:
            self.service.stop()
        self.inst.close()
        self.dove.close()

    def dovecot_log(self):
        return self.dove.log()

    def seed(self, count):
        for i in range(1, count + 1):
            path = os.path.join(self.maildir, "new", f"{1700000000 + i}.M{i}P1.test")
            with open(path, "wb") as f:
                f.write(b"From: s%d@remote.test\nSubject: dovecot %d\n\n..dot line %d\n" % (i, i, i))
            os.chown(path, self.uid, self.gid)

    def maildrop(self):
        return glob.glob(os.path.join(self.maildir, "new", "*")) + glob.glob(os.path.join(self.maildir, "cur", "*"))

    def start(self, keep):
        for key, value in {"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": "local.test",
                           "Check Email DnsBL": "0", "Sleep Before POP3 Retriever": "0"}.items():
            self.inst.set_key("ZRSmtpServer", key, value)
        with open(os.path.join(self.inst.config, "Pop3Config.txt"), "w", newline="") as f:
            f.write(f"{MAILBOX}|{keep}|127.0.0.1|{self.port}|remote|secret|0|0|0|\r\n")
        with open(os.path.join(self.inst.config, "LocalUsers.txt"), "w", newline="") as f:
            f.write(f"{MAILBOX}@local.test|{MAILBOX}|||0||\r\n")
        self.service = self.inst.start("ZRSmtp", "-debug", env={"TZ": "UTC0"})

    def passes(self):
        return self.inst.log().count("TP3: Pop3 Retriever Thread Ending...")

    def inbox(self):
        return sorted(glob.glob(os.path.join(self.inst.home, "Pop3Mail", MAILBOX, "INBOX", "*.in*")))

    def test_fixture_answers_poplib(self):
        self.seed(2)
        client = poplib.POP3("127.0.0.1", self.port, timeout=10)
        client.user("remote")
        client.pass_("secret")
        self.assertEqual(client.stat()[0], 2)
        self.assertEqual(len(client.uidl()[1]), 2)
        client.quit()

    def test_keep_0_collects_five_and_empties_the_maildrop(self):
        self.seed(5)
        self.start(keep=0)
        self.assertTrue(wait_for(lambda: len(self.inbox()) == 5), self.inst.log()[-3000:])
        self.assertTrue(wait_for(lambda: not self.maildrop()), self.dovecot_log())
        texts = []
        for path in self.inbox():
            with open(path, "rb") as f:
                texts.append(f.read())
        self.assertEqual(sorted(t.split(b"Subject: ")[1].split(b"\r\n")[0] for t in texts),
                         [b"dovecot %d" % i for i in range(1, 6)])
        for text in texts:
            self.assertIn(b"\r\n\r\n..dot line", text)  # the stored dot-pair, as the maildir holds it
            self.assertIn(b"X-Ova-POP3-Info: Usr: remote; Srv 127.0.0.1\r\n", text)

    def test_keep_1_second_pass_downloads_nothing(self):
        self.seed(5)
        self.start(keep=1)
        self.assertTrue(wait_for(lambda: len(self.inbox()) == 5), self.inst.log()[-3000:])
        self.assertTrue(wait_for(lambda: self.passes() >= 1))
        subprocess.run([find_program("zrretr_event"), "ZRSmtp - Retriever Event"], env=self.inst.env(), check=True)
        self.assertTrue(wait_for(lambda: self.passes() >= 2))
        # The mover has taken what the pass collected.
        self.assertTrue(wait_for(lambda: not glob.glob(os.path.join(self.inst.home, "Pop3External", MAILBOX, "*.in"))))
        self.assertEqual(len(self.inbox()), 5)
        self.assertEqual(len(self.maildrop()), 5)
        path = os.path.join(self.inst.home, "Pop3Retriever", MAILBOX, f"POP3UIDL_127.0.0.1#{self.port}#remote.txt")
        with open(path, "rb") as f:
            rows = [l.split(b"|") for l in f.read().split(b"\r\n")[1:] if l]
        self.assertEqual(len(rows), 5)
        self.assertTrue(all(r[2] == b"1" for r in rows), rows)


if __name__ == "__main__":
    unittest.main()
