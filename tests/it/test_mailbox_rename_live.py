"""ZRSmtp -usersettings rename while ZRSmtp works on the mailbox: during a
collection pass from a POP3 server slowed so that the pass lasts seconds
(an account that does not keep its mail), while the server is silent in
the middle of a pass, and during a stream of SMTP
deliveries. The rename holds the mailbox against the collection session
(which ends after the message in hand) and the dispatcher and mover
(which keep a message for a later pass); afterwards every message is in
the mailbox of the new name exactly once, nothing was collected twice, no
folder of the old name is left in any spool, and the rename back works. A
POP3 login to the running mail-access service after each rename opens the
mailbox under its new name and makes no folder of the old one."""

import glob
import os
import poplib
import smtplib
import subprocess
import threading
import unittest

from retrieval_peer import Pop3Peer
from zrfixture import Installation, announced_ports, find_program, wait_for

DOMAIN = "local.test"
ROOTS = ("Pop3Mail", "Pop3Retriever", "Pop3External", "Mails")
MESSAGES = 18


def subjects(folder):
    out = []
    for path in glob.glob(os.path.join(folder, "*.in*")):
        with open(path, "rb") as f:
            head = f.read().split(b"\r\n\r\n", 1)[0].decode("latin-1")
        out += [line[9:] for line in head.split("\r\n") if line.startswith("Subject: ")]
    return sorted(out)


class RenameWhileInUse(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.close)
        for key, value in {"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": DOMAIN,
                           "Local Host Name": "mx", "Consider MX Not Local": "0", "Check Email DnsBL": "0",
                           "Sleep On DNS Black List": "0", "Sleep Before POP3 Retriever": "0"}.items():
            self.inst.set_key("ZRSmtpServer", key, value)
        self.service = None

    def tearDown(self):
        if self.service:
            self.service.stop()

    def tool(self, *args):
        return subprocess.run([find_program("ZRSmtp"), "-usersettings", *args], env=self.inst.env(),
                              capture_output=True, text=True, timeout=120)

    def rename(self, old, new):
        result = self.tool("rename", "mailbox", old, "newmailbox", new)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, f"Mailbox '{old}' Renamed to '{new}'\n")

    def event(self, name):
        subprocess.run([find_program("zrretr_event"), name], env=self.inst.env(), check=True)

    def inbox(self, mailbox):
        return subjects(os.path.join(self.inst.home, "Pop3Mail", mailbox, "INBOX"))

    def leftovers(self, mailbox):
        return [root for root in ROOTS if os.path.exists(os.path.join(self.inst.home, root, mailbox))]

    def waiting(self):
        """Messages not yet in a mailbox: in Received, Mails or Pop3External."""
        home = self.inst.home
        return (glob.glob(os.path.join(home, "Received", "*.rcpt")) + glob.glob(os.path.join(home, "Mails", "*", "*.in"))
                + glob.glob(os.path.join(home, "Pop3External", "*", "*.in")))

    def settle(self):
        """Wakes the dispatcher and the mover until nothing waits (a message
        kept while the mailbox was held goes at their next pass)."""
        def done():
            if not self.waiting():
                return True
            self.event("ZRSmtp - Dispatcher Event")
            self.event("ZRSmtp - Mover Event")
            return False
        self.assertTrue(wait_for(done, timeout=60, step=0.5), self.waiting())

    def test_a_rename_during_a_slow_collection_pass(self):
        peer = Pop3Peer([b"From: s@remote.test\r\nSubject: remote %02d\r\n\r\nbody\r\n" % i
                         for i in range(MESSAGES)], delay=0.2)
        self.addCleanup(peer.close)
        added = self.tool("add", "mailbox", "alice", "localpassword", "pw", "mail", f"alice@{DOMAIN}",
                          "external", "127.0.0.1", "port", str(peer.port), "username", "remote", "password", "secret")
        self.assertEqual(added.returncode, 0, added.stderr)
        self.service = self.inst.start("ZRSmtp", "-debug", env={"TZ": "UTC0"})
        # The first pass is collecting: a few messages are in, most are not.
        self.assertTrue(wait_for(lambda: self.inst.log().count("TRT: On Host 127.0.0.1") >= 3, timeout=60),
                        self.inst.log()[-3000:])
        self.rename("alice", "alicia")
        log = self.inst.log()
        self.assertTrue("TRT: Mailbox <alice> is Wanted by a Change - Collection of remote Ends Here" in log,
                        log[-3000:])
        # Later passes collect the rest under the new name, nothing twice.
        def collected():
            if not peer.maildrop("remote") and not self.waiting():
                return True
            self.event("ZRSmtp - Retriever Event")
            self.event("ZRSmtp - Mover Event")
            return False
        self.assertTrue(wait_for(collected, timeout=90, step=1), (peer.maildrop("remote"), self.waiting()))
        self.assertEqual(self.inbox("alicia"), [f"remote {i:02d}" for i in range(MESSAGES)])
        self.assertEqual(self.leftovers("alice"), [])
        retrieved = [c for c in peer.commands() if c.startswith("RETR ")]
        self.assertEqual(len(retrieved), MESSAGES, "each message fetched once")
        self.rename("alicia", "alice")
        self.assertEqual(self.inbox("alice"), [f"remote {i:02d}" for i in range(MESSAGES)])
        self.assertEqual(self.leftovers("alicia"), [])

    def test_a_rename_while_the_server_is_silent(self):
        """The server stops answering in the middle of a pass (a RETR that
        gets no answer): the collection lets the mailbox go at once, the
        rename works on its first try, and what the pass collected is
        delivered under the new name without a timer's wait; the next pass
        collects the rest, each message once."""
        peer = Pop3Peer([b"From: s@remote.test\r\nSubject: quiet %02d\r\n\r\nbody\r\n" % i for i in range(6)],
                        stall_retr=3)
        self.addCleanup(peer.close)
        added = self.tool("add", "mailbox", "alice", "localpassword", "pw", "mail", f"alice@{DOMAIN}",
                          "external", "127.0.0.1", "port", str(peer.port), "username", "remote", "password", "secret")
        self.assertEqual(added.returncode, 0, added.stderr)
        self.service = self.inst.start("ZRSmtp", "-debug", env={"TZ": "UTC0"})
        self.assertTrue(wait_for(lambda: "RETR 3" in peer.commands(), timeout=60), peer.commands())
        self.rename("alice", "alicia")
        # Two messages were collected before the silence; nothing else wakes
        # the mover here.
        self.assertTrue(wait_for(lambda: len(self.inbox("alicia")) == 2, timeout=30),
                        (self.inbox("alicia"), self.waiting()))
        peer.release()

        def collected():
            if not peer.maildrop("remote") and not self.waiting():
                return True
            self.event("ZRSmtp - Retriever Event")
            return False
        self.assertTrue(wait_for(collected, timeout=90, step=1), (peer.maildrop("remote"), self.waiting()))
        self.assertEqual(self.inbox("alicia"), [f"quiet {i:02d}" for i in range(6)])
        self.assertEqual(self.leftovers("alice"), [])

    def test_renames_during_deliveries(self):
        added = self.tool("add", "mailbox", "alice", "localpassword", "pw", "mail", f"alice@{DOMAIN}")
        self.assertEqual(added.returncode, 0, added.stderr)
        self.service = self.inst.start("ZRSmtp", "-debug", env={"TZ": "UTC0"})
        for key, value in {"Pop3 port": "0", "Pop3 Service IP": "127.0.0.1", "Http Enable": "0",
                           "Pop3 Enable DNS BL Threading": "0"}.items():
            self.inst.set_key("ZRPop3Server", key, value)
        access = self.inst.start("ZRPop3", "-debug", expect_listening=False)
        self.addCleanup(access.stop)
        pop3_port = announced_ports(access, {"POP3"})["POP3"]

        def login():
            client = poplib.POP3("127.0.0.1", pop3_port, timeout=30)
            try:
                client.user("alice")
                client.pass_("pw")
                return client.stat()[0]
            finally:
                client.quit()

        self.assertEqual(login(), 0)
        sent = []
        stop = threading.Event()

        def send():
            with smtplib.SMTP("127.0.0.1", self.service.port, timeout=30) as client:
                while not stop.is_set() and len(sent) < 200:
                    subject = f"local {len(sent):03d}"
                    client.sendmail("s@remote.test", [f"alice@{DOMAIN}"], f"Subject: {subject}\r\n\r\nbody\r\n")
                    sent.append(subject)

        sender = threading.Thread(target=send)
        sender.start()
        try:
            for old, new in (("alice", "bob"), ("bob", "carol"), ("carol", "alice")):
                count = len(sent)
                self.assertTrue(wait_for(lambda: len(sent) >= count + 10, timeout=60))
                self.rename(old, new)
                # The service's own copy of the users table is older.
                login()
                self.assertFalse(os.path.exists(os.path.join(self.inst.home, "Pop3Mail", old)), old)
        finally:
            stop.set()
            sender.join()
        self.settle()
        self.assertEqual(self.inbox("alice"), sorted(sent))
        for name in ("bob", "carol"):
            self.assertEqual(self.leftovers(name), [], name)


if __name__ == "__main__":
    unittest.main()
