"""ZRSmtp -usersettings rename while IMAP and POP3 sessions of the mailbox
are open on the running mail-access service. Each session, logged in
before the rename, gives its next command after it: IMAP's CREATE, APPEND,
STORE and EXPUNGE, POP3's QUIT after a DELE. None of them is told that a
change was made (IMAP ends with "* BYE", POP3 answers "-ERR [SYS/TEMP]"),
nothing is written under the old name (no folder of it anywhere), and a
new login of the same user finds every message under the new name as it
was. A web mail session goes on after a rename: each request finds the
mailbox where the tables say it is, holds its name while it runs, and
makes nothing under the old one."""

import glob
import imaplib
import os
import poplib
import subprocess
import unittest

from zrfixture import Installation, announced_ports, find_program

DOMAIN = "local.test"
MESSAGES = 3


class SessionsDuringARename(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = inst = Installation()
        for key, value in {"Pop3 port": "0", "Imap port": "0", "Imap Enable": "1", "Pop3 Service IP": "127.0.0.1",
                           "Http Enable": "1", "Http port": "0", "Pop3 Enable DNS BL Threading": "0"}.items():
            inst.set_key("ZRPop3Server", key, value)
        inst.set_key("ZRSmtpServer", "Local Domain", DOMAIN)
        added = cls.tool("add", "mailbox", "rn0", "localuser", "rn", "localpassword", "pw")
        assert added.returncode == 0, added.stdout + added.stderr
        inbox = os.path.join(inst.home, "Pop3Mail", "rn0", "INBOX")
        os.makedirs(inbox)
        for i in range(1, MESSAGES + 1):
            with open(os.path.join(inbox, f"2026010100000000000000{i}.in"), "wb") as f:
                f.write(b"Subject: m%d\r\n\r\nbody\r\n" % i)
        cls.access = inst.start("ZRPop3", "-debug", expect_listening=False)
        cls.ports = announced_ports(cls.access, {"POP3", "IMAP", "HTTP"})
        cls.current = "rn0"
        cls.count = 0

    @classmethod
    def tearDownClass(cls):
        cls.access.stop()
        cls.inst.close()

    @classmethod
    def tool(cls, *args):
        return subprocess.run([find_program("ZRSmtp"), "-usersettings", *args], env=cls.inst.env(),
                              capture_output=True, text=True, timeout=120)

    def rename(self):
        old = type(self).current
        type(self).count += 1
        new = f"rn{type(self).count}"
        result = self.tool("rename", "mailbox", old, "newmailbox", new)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        type(self).current = new
        return old, new

    def folders_of(self, name):
        return [root for root in ("Pop3Mail", "Pop3Retriever", "Pop3External", "Mails")
                if os.path.exists(os.path.join(self.inst.home, root, name))]

    def inbox(self):
        return sorted(os.path.basename(p) for p in
                      glob.glob(os.path.join(self.inst.home, "Pop3Mail", type(self).current, "INBOX", "*.in*")))

    def imap(self):
        client = imaplib.IMAP4("127.0.0.1", self.ports["IMAP"], timeout=30)
        self.addCleanup(lambda: client.sock.close())
        client.login("rn", "pw")
        return client

    def pop3(self):
        client = poplib.POP3("127.0.0.1", self.ports["POP3"], timeout=30)
        self.addCleanup(client.close)
        client.user("rn")
        client.pass_("pw")
        return client

    def test_imap_commands_after_a_rename_end_the_session(self):
        # (command, what the session did before the rename)
        commands = {
            "CREATE": (lambda c: c.create("Sent"), None),
            "APPEND": (lambda c: c.append("INBOX", None, None, b"Subject: late\r\n\r\nbody\r\n"), None),
            "STORE": (lambda c: c.store("1", "+FLAGS", "(\\Flagged)"), None),
            "EXPUNGE": (lambda c: c.expunge(), lambda c: c.store("2", "+FLAGS", "(\\Deleted)")),
        }
        for name, (command, first) in commands.items():
            with self.subTest(command=name):
                client = self.imap()
                self.assertEqual(client.select("INBOX")[0], "OK")
                if first:
                    self.assertEqual(first(client)[0], "OK")
                before = self.inbox()
                old, new = self.rename()
                with self.assertRaises(imaplib.IMAP4.abort) as said:
                    command(client)
                self.assertIn("renamed or deleted", str(said.exception))
                self.assertEqual(self.folders_of(old), [], "nothing made under the old name")
                self.assertEqual(self.inbox(), before, "no change made, none told")
                # A new login of the same user opens the mailbox under its
                # new name, every message there.
                again = self.imap()
                status, data = again.select("INBOX")
                self.assertEqual((status, data), ("OK", [str(MESSAGES).encode()]))
                self.assertEqual(again.list()[0], "OK")
                again.logout()
                self.assertEqual(self.folders_of(old), [])

    def test_a_pop3_quit_after_a_rename_says_the_deletion_was_not_made(self):
        client = self.pop3()
        self.assertEqual(client.stat()[0], MESSAGES)
        client.dele(2)
        old, new = self.rename()
        with self.assertRaises(poplib.error_proto) as said:
            client.quit()
        self.assertTrue(str(said.exception).startswith("b'-ERR [SYS/TEMP]"), said.exception)
        self.assertEqual(self.folders_of(old), [])
        again = self.pop3()
        self.assertEqual(again.stat()[0], MESSAGES, "message 2 was not removed, and the client knows")
        again.quit()

    def test_any_pop3_command_after_a_rename_is_refused(self):
        client = self.pop3()
        self.rename()
        with self.assertRaises(poplib.error_proto) as said:
            client.stat()
        self.assertTrue(str(said.exception).startswith("b'-ERR [SYS/TEMP]"), said.exception)


    def test_a_web_mail_session_finds_the_mailbox_under_its_new_name(self):
        jar = os.path.join(self.inst.root, "jar")
        base = f"http://127.0.0.1:{self.ports['HTTP']}"

        def get(page, *args):
            run = subprocess.run(["curl", "-s", "--max-time", "30", "-b", jar, "-c", jar, *args, base + page],
                                 capture_output=True, timeout=60)
            return run.stdout.decode("latin-1")

        get("/webmaillogin.html", "--data-urlencode", "QVUSERNAME=rn", "--data-urlencode", "QVPASSWORD=pw")
        listed = get("/INBOX/")
        self.assertIn("m2", listed)
        old, new = self.rename()
        listed = get("/INBOX/")
        for i in range(1, MESSAGES + 1):
            self.assertIn(f"m{i}", listed)
        self.assertEqual(self.folders_of(old), [])


if __name__ == "__main__":
    unittest.main()
