"""Local delivery end to end: mail sent with smtplib to the running ZRSmtp
reaches the mailbox store (Pop3Mail/<mailbox>/INBOX/<23 digits>.in, a UID
above every earlier one there), the finished set lands in SmtpDone, an
unknown local user's mail reaches the postmaster's mailbox with one
automatic answer to a sender the server knows (none for an automatic
message), a message to fifty unknown users gives the sender of an
authenticated session or an allowed host one notice naming them all in
lines well under 998 octets, an outside client's sender none (the
postmaster's copy alone) and a message the mover judges spam none, and an
administration mail from an authenticated, allowed user adds a table row
while the same mail unauthenticated changes nothing."""

import glob
import os
import re
import smtplib
import time
import unittest

from test_smtp_server import DOMAIN, PASSWORD, Server

NAME = re.compile(r"^\d{23}\.in$")


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


class Delivery(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=False, keys={"Archive Mails": "0"},
                             tables={"LocalUsers.txt": f"bob@{DOMAIN}|bob|||0||\r\n", "HostsAllowed.txt": "127.0.0.5|\r\n"})
        os.makedirs(self.server.folder("Template"), exist_ok=True)
        with open(os.path.join(self.server.folder("Template"), "rcpterror.template"), "w", newline="") as f:
            f.write("Subject: Undeliverable\r\n\r\n<rcpt/>: <error/>\r\n")

    def tearDown(self):
        self.server.close()

    def inbox(self, mailbox):
        return sorted(os.path.basename(p) for p in glob.glob(os.path.join(self.server.folder("Pop3Mail"), mailbox,
                                                                          "INBOX", "*.in*")))

    def test_local_user_gets_the_message_with_a_higher_uid(self):
        inbox = os.path.join(self.server.folder("Pop3Mail"), "bob", "INBOX")
        os.makedirs(inbox, exist_ok=True)
        with open(os.path.join(inbox, "20240101000000000000500.in_s"), "wb") as f:
            f.write(b"Subject: old\r\n\r\nold\r\n")
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=20) as s:
            s.sendmail("ext@remote.test", [f"bob@{DOMAIN}"], "Subject: hello bob\r\n\r\nline one\r\n")
        new = wait_for(lambda: [n for n in self.inbox("bob") if NAME.match(n)])
        self.assertEqual(len(new), 1, self.inbox("bob"))
        self.assertGreater(int(new[0][14:23]), 500)
        with open(os.path.join(inbox, new[0]), "rb") as f:
            text = f.read()
        self.assertIn(b"Subject: hello bob\r\n", text)
        self.assertTrue(text.endswith(b"\r\n\r\nline one\r\n"), text)
        done = wait_for(lambda: glob.glob(os.path.join(self.server.folder("SmtpDone"), "*.in.sent")))
        self.assertEqual(len(done), 1)
        stem = done[0][:-len(".in.sent")]
        self.assertTrue(os.path.exists(stem + "_o.rcpt.sent"))
        self.assertTrue(os.path.exists(stem + "_i.rcpt.sent"))
        self.assertEqual(glob.glob(os.path.join(self.server.folder("Mails"), "bob", "*")), [])

    def test_unknown_user_reaches_the_postmaster_with_one_answer(self):
        # From an allowed host: its senders are known to the server.
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=20, source_address=("127.0.0.5", 0)) as s:
            s.sendmail("ext@remote.test", [f"nobody@{DOMAIN}"], "From: ext@remote.test\r\nSubject: lost\r\n\r\nx\r\n")
            s.sendmail("robot@remote.test", [f"nobody@{DOMAIN}"],
                       "From: robot@remote.test\r\nX-Ova-Automatic: yes\r\nSubject: auto\r\n\r\nx\r\n")
        self.assertEqual(len(wait_for(lambda: [n for n in self.inbox("POSTMASTER") if NAME.match(n)]
                                      if len(self.inbox("POSTMASTER")) == 2 else None)), 2)
        # The answer is queued for the sender's domain; the automatic message gets none. The
        # outbound mailer finds no exchanger for remote.test here and moves the pair on through
        # the phase folders, so any of them may hold it.
        # Once nothing is on its way, every answer the mover sent is queued.
        home = self.server.inst.home
        self.assertTrue(self.server.settle(), self.server.in_transit())
        queued = glob.glob(os.path.join(home, "Domains*", "*", "*.rcpt"))
        # A pair the mailer moves during the look may show in two phases.
        self.assertEqual(len({os.path.basename(p) for p in queued}), 1, queued)
        with open(queued[0], "rb") as f:
            self.assertIn(b">ext@remote.test", f.read())
        self.assertEqual(len({os.path.basename(p) for p in glob.glob(os.path.join(home, "Domains*", "remote.test",
                                                                                 "*.in"))}), 1)


class Backscatter(unittest.TestCase):
    """"PostMaster Enable" (on by default) keeps taking mail for unknown
    users of the local domain. The sender of an authenticated session or
    of an allowed host is told once per message, in lines well under 998
    octets, and not at all when the message is spam (a forged Received
    line names a source in a spam range); the sender an outside client
    names is never told (it may be forged): the postmaster's copy alone."""

    def setUp(self):
        until = str(int(time.time()) + 3600)
        self.server = Server(users=True, tables={
            "LocalUsers.txt": f"bob@{DOMAIN}|bob|||0||\r\n",
            "HostsAllowed.txt": "127.0.0.5|\r\n",
            "InternicRanges.txt": f"Spam Org|SO-1|whois.test|198.51.100.0|198.51.100.255|||ZZ|0|S|{until}|\r\n"},
            keys={"Extra Dispatcher Command": "/bin/true"})

    def tearDown(self):
        self.server.close()

    def count(self, mailbox):
        return len(glob.glob(os.path.join(self.server.folder("Pop3Mail"), mailbox, "INBOX", "*.in*")))

    def notices(self):
        home = self.server.inst.home
        found = {}
        for rcpt in glob.glob(os.path.join(home, "Domains*", "*", "*.rcpt")):
            # The mailer may move a pair between the two reads: it is seen
            # whole at the next look.
            try:
                with open(rcpt, "rb") as f:
                    recipients = f.read()
                with open(rcpt[:-len(".rcpt")] + ".in", "rb") as f:
                    found[recipients] = f.read()
            except FileNotFoundError:
                continue
        return found

    def test_fifty_unknown_users_give_one_notice_to_known_senders_only(self):
        # Long local parts: unfolded, the list would be one line of 2,500
        # characters.
        unknown = [f"nobody{i:02d}.with.a.long.local.part@{DOMAIN}" for i in range(50)]
        text = "From: {0}\r\nSubject: {1}\r\n\r\nx\r\n"
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=20) as s:
            s.sendmail("outside@remote.test", unknown + [f"bob@{DOMAIN}"], text.format("outside@remote.test", "forged"))
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=20) as s:
            s.login("alice", PASSWORD)
            s.sendmail("auth@remote.test", unknown, text.format("auth@remote.test", "many"))
            s.sendmail("spam@remote.test", unknown,
                       "Received: from relay.test ([198.51.100.7]) by relay.test; Mon, 1 Jan 2024 00:00:00 +0000\r\n"
                       + text.format("spam@remote.test", "spam"))
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=20, source_address=("127.0.0.5", 0)) as s:
            s.sendmail("allowed@remote.test", unknown[:3], text.format("allowed@remote.test", "few"))
        self.assertTrue(wait_for(lambda: self.count("POSTMASTER") == 3 and self.count("SPAM") == 1 and self.count("bob") == 1),
                        (self.count("POSTMASTER"), self.count("SPAM"), self.count("bob")))
        self.assertTrue(wait_for(lambda: len(self.notices()) == 2))
        # Nothing on its way and no note of unknown users left: a third
        # notice would be queued by now.
        self.assertTrue(self.server.settle(), self.server.in_transit())
        # The mailer keeps moving the notices through the phase folders (no
        # exchanger answers here), and a move of a pair on a busy machine
        # may outlast a few looks: looks go on until a few in a row have
        # seen the two, or the wait ends with what they saw.
        expected = [b"<\r\n>allowed@remote.test\r\n", b"<\r\n>auth@remote.test\r\n"]
        notices = {}

        def both_seen():
            notices.clear()
            for _ in range(3):
                notices.update(self.notices())
            return sorted(notices) == expected

        wait_for(both_seen)
        self.assertEqual(sorted(notices), expected)
        notice = notices[b"<\r\n>auth@remote.test\r\n"]
        for line in notice.split(b"\r\n"):
            self.assertLess(len(line), 200, line)
        body = notice.decode("latin-1").split("\r\n\r\n", 1)[1]
        listed = re.search(r"Your message to (.*?) was refused", " ".join(body.split()), re.S)
        self.assertIsNotNone(listed, body)
        self.assertEqual(listed.group(1), ", ".join(unknown))
        self.assertIn("DSP: No Notice of Unknown Recipients to <outside@remote.test>", self.server.inst.log())
        self.assertEqual(glob.glob(os.path.join(self.server.folder("Mails"), "*", ".*")), [])


class Administration(unittest.TestCase):
    XML = ('<ovaadmin><add dataset="Domain Names"/><c number="0" value="added.test"/></ovaadmin>')

    def setUp(self):
        self.server = Server(keys={"Execution Enable": "1", "Execution Email": f"exec@{DOMAIN}",
                                   "Execution Allowed Users": "alice"},
                             tables={"LocalUsers.txt": f"exec@{DOMAIN}|exec|||1||\r\n"})

    def tearDown(self):
        self.server.close()

    def domains(self):
        path = os.path.join(self.server.inst.config, "DomainsNames.txt")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def test_only_an_authenticated_allowed_user_adds_a_row(self):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=20) as s:
            s.sendmail("ext@remote.test", [f"exec@{DOMAIN}"],
                       "Subject: forged\r\nContent-Type: text/xml; charset=utf-8\r\n"
                       "X-Ova-Smtp-Auth: Authenticated As alice\r\n\r\n" + self.XML + "\r\n")
        # The mover delivered it and judged its sender.
        self.assertTrue(wait_for(lambda: "MOV: Execution Refused for" in self.server.inst.log()),
                        self.server.inst.log()[-3000:])
        self.assertNotIn("added.test", self.domains())
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=20) as s:
            s.login("alice", PASSWORD)
            s.sendmail(f"alice@{DOMAIN}", [f"exec@{DOMAIN}"],
                       "Subject: real\r\nContent-Type: text/xml; charset=utf-8\r\n\r\n" + self.XML + "\r\n")
        self.assertTrue(wait_for(lambda: "added.test" in self.domains()), self.domains())


if __name__ == "__main__":
    unittest.main()
