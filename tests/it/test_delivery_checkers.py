"""Checkers that hang, crash or say nothing, against the running ZRSmtp
over real sockets (smtplib). A virus scanner that does not answer (hung
and ended at its time-out, crashed, missing) never lets a message through
unscanned: the client hears 451 at the end of its data and nothing of the
message stays; a scanner that answers clean or infected is followed. A
spam checker that hangs holds only the message it was given: another
message for the same mailbox is delivered meanwhile, and the held one
follows, unchanged, once the checker's answer (garbage here) came."""

import glob
import os
import smtplib
import tempfile
import unittest

from test_smtp_server import DOMAIN, Server
from zrfixture import wait_for


def script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)
    return path


class VirusScannerFailsClosed(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="zr-av-")
        self.av = os.path.join(self.bin, "av.sh")
        script(self.av, "exit 0\n")
        self.server = Server(users=True, keys={"AntiVirus Command": self.av, "AntiVirus Status": "00000001",
                                               "AntiVirus TimeOut": "1", "AntiVirus With Directory": "1"})

    def tearDown(self):
        self.server.close()

    def inbox(self, mailbox):
        return glob.glob(os.path.join(self.server.folder("Pop3Mail"), mailbox, "INBOX", "*.in*"))

    def send(self, subject):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=30) as s:
            s.sendmail("ext@remote.test", [f"alice@{DOMAIN}"], f"Subject: {subject}\r\n\r\nEICAR-TEST-MARKER\r\n")

    def test_no_answer_is_a_temporary_refusal_and_keeps_nothing(self):
        cases = (("hang", "sleep 30\n"), ("crash", "kill -SEGV $$\n"), ("missing", None))
        for name, body in cases:
            with self.subTest(name):
                if body is None:
                    os.unlink(self.av)
                else:
                    script(self.av, body)
                with self.assertRaises(smtplib.SMTPDataError) as refused:
                    self.send(name)
                self.assertEqual(refused.exception.smtp_code, 451, refused.exception)
                self.assertIn(b"4.7.1", refused.exception.smtp_error)
                self.assertEqual(self.server.files("Received"), [])
                # The session lets go of its files as it ends.
                self.assertTrue(wait_for(lambda: not self.server.files("Incoming"), 10), self.server.files("Incoming"))
        # A scanner that answers is followed: infected into VIRUSREPLY, clean delivered.
        script(self.av, 'grep -q EICAR-TEST-MARKER "$1" && exit 1; exit 0\n')
        self.send("infected")
        self.assertTrue(wait_for(lambda: self.inbox("VIRUSREPLY")))
        script(self.av, "exit 0\n")
        self.send("clean")
        delivered = wait_for(lambda: self.inbox("alice"))
        self.assertEqual(len(delivered), 1, delivered)
        with open(delivered[0], "rb") as f:
            self.assertIn(b"Subject: clean\r\n", f.read())
        self.assertEqual(len(self.inbox("VIRUSREPLY")), 1)


class HungSpamChecker(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="zr-sa-")
        self.started = os.path.join(self.bin, "started")
        self.release = os.path.join(self.bin, "release")
        wrapper = script(os.path.join(self.bin, "OvaSACMD.sh"), '"$1" < "$2" > "$3"\n')
        # Holds the message it is given until the test lets it go, then
        # answers 300 bytes of garbage.
        checker = script(os.path.join(self.bin, "spamc"),
                         f"cat > /dev/null; touch {self.started}\n"
                         f"while [ ! -e {self.release} ]; do sleep 0.05; done\n"
                         "head -c 300 /dev/urandom\n")
        self.server = Server(users=True, keys={"AntiSpam Command": wrapper, "Spam Assassin Command": checker,
                                               "AntiSpam TimeOut": "120", "AntiSpam Replace File": "2"})

    def tearDown(self):
        open(self.release, "w").close()
        self.server.close()

    def inbox(self):
        found = {}
        for path in glob.glob(os.path.join(self.server.folder("Pop3Mail"), "alice", "INBOX", "*.in*")):
            with open(path, "rb") as f:
                found[path] = f.read()
        return found

    def test_a_hung_checker_holds_only_its_own_message(self):
        # A source outside (a public address in the Received lines) is checked ...
        checked = ("Received: from outside.test ([192.0.2.77]) by relay.test\r\n"
                   "From: ext@remote.test\r\nSubject: checked\r\n\r\nbody of the checked one\r\n")
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=30) as s:
            s.sendmail("ext@remote.test", [f"alice@{DOMAIN}"], checked)
        self.assertTrue(wait_for(lambda: os.path.exists(self.started), 30))
        # ... one from inside is not, and is not held behind the other.
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=30) as s:
            s.sendmail("int@local.test", [f"alice@{DOMAIN}"], "Subject: inside\r\n\r\nx\r\n")
        delivered = wait_for(lambda: [t for t in self.inbox().values() if b"Subject: inside\r\n" in t], 30)
        self.assertEqual(len(delivered), 1, self.inbox())
        self.assertFalse(os.path.exists(self.release))
        self.assertEqual([t for t in self.inbox().values() if b"Subject: checked" in t], [])
        # The checker's garbage never takes the message's place.
        open(self.release, "w").close()
        held = wait_for(lambda: [t for t in self.inbox().values() if b"Subject: checked" in t], 30)
        self.assertEqual(len(held), 1, self.inbox())
        self.assertTrue(held[0].startswith(b"Return-Path: <ext@remote.test>\r\n"), held[0])
        self.assertIn(b"\r\nReceived: from outside.test ([192.0.2.77]) by relay.test\r\n", held[0])
        self.assertTrue(held[0].endswith(b"\r\n\r\nbody of the checked one\r\n"), held[0])


if __name__ == "__main__":
    unittest.main()
