"""A user name that stands for an empty Mailbox cell opens that folder only
when it is a mailbox name: rows a users file held from before the rule
(SPAM, Pop3Done, ../x with no mailbox of their own) open nothing over
POP3 (poplib) or IMAP (imaplib), so none of them sees the spam another
user's mail was filed as; a row whose name is a mailbox name, or that has
a mailbox of its own, signs in as before."""

import imaplib
import os
import poplib
import unittest

from zrfixture import Installation

PASSWORD = "S3cret-pw!"
# user, mailbox cell
ROWS = [("SPAM", ""), ("Pop3Done", ""), ("../x", ""), ("carol", ""), ("SPAMSA", "filter-box")]


class StandInNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = inst = Installation()
        for key, value in {"Pop3 port": "0", "Imap Enable": "1", "Imap port": "0", "Http Enable": "0",
                           "Pop3 Service IP": "127.0.0.1", "Pop3 Enable DNS BL Threading": "0"}.items():
            inst.set_key("ZRPop3Server", key, value)
        inst.set_key("ZRSmtpServer", "Sleep On DNS Black List", "0")
        with open(os.path.join(inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
            for user, mailbox in ROWS:
                f.write(f"{user}|{PASSWORD}|{mailbox}|0|||0|0|0\r\n")
        # What the mover filed as spam for another user.
        spam = os.path.join(inst.home, "Pop3Mail", "SPAM", "INBOX")
        os.makedirs(spam)
        with open(os.path.join(spam, "20260101000000000000001.in"), "wb") as f:
            f.write(b"Subject: someone else's spam\r\n\r\nbody\r\n")
        cls.program = inst.start("ZRPop3", "-debug", expect_listening=False)
        cls.ports = {}
        while not {"POP3", "IMAP"} <= set(cls.ports):
            words = cls.program.process.stdout.readline().split()
            if not words:
                raise RuntimeError("ZRPop3 did not announce its listeners")
            if len(words) == 3 and words[0] == "listening":
                cls.ports.setdefault(words[2], int(words[1].rsplit(":", 1)[1]))

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.inst.close()

    def pop3(self, user):
        client = poplib.POP3("127.0.0.1", self.ports["POP3"], timeout=20)
        try:
            client.user(user)
            client.pass_(PASSWORD)
            return client.stat()
        except poplib.error_proto:
            return None
        finally:
            client.close()

    def imap(self, user):
        client = imaplib.IMAP4("127.0.0.1", self.ports["IMAP"], timeout=20)
        try:
            client.login(user, PASSWORD)
            status, data = client.select("INBOX")
            return int(data[0]) if status == "OK" else None
        except imaplib.IMAP4.error:
            return None
        finally:
            client.shutdown()

    def test_only_a_mailbox_name_stands_for_the_mailbox(self):
        for user, opens in [("SPAM", False), ("Pop3Done", False), ("../x", False), ("carol", True),
                            ("SPAMSA", True)]:
            with self.subTest(user=user):
                self.assertEqual(self.pop3(user) is not None, opens)
                # Never the spam folder's message.
                self.assertEqual(self.imap(user), 0 if opens else None)
        self.assertFalse(os.path.exists(os.path.join(self.inst.home, "Pop3Mail", "Pop3Done")))
        self.assertFalse(os.path.exists(os.path.join(self.inst.home, "x")))


if __name__ == "__main__":
    unittest.main()
