"""The NNTP session of ZRPop3 over real sockets: Python's nntplib reading
the news store (LIST, GROUP, XOVER, ARTICLE, HEAD, BODY, STAT, NEXT, LAST,
XHDR, NEWGROUPS, logins), the session's rules on a raw socket (one table),
the transcript's masking, and STARTTLS through openssl s_client and
nntplib."""

import datetime
import os
import shutil
import subprocess
import time
import unittest
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

from newsfixture import PASSWORD, NewsServer, Raw, article
from zrfixture import client_tls_context, wait_for

GROUPS = [
    ("local.test", "Public Post"),
    ("other", "Public Post"),
    ("priv", "Login Post"),
    ("big", "Free"),
    ("gone", "Public Post"),
]


class Reading(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = NewsServer(groups=GROUPS, smtp_keys={"Local Host Name": "news.local.test"})
        s = cls.server
        s.put("local.test", 5, article("first", b"line1\r\n.dot line\r\n..two dots\r\n.\r\n", "<a1@x>"))
        s.put("local.test", 7, article("second"))  # no Message-ID
        s.put("local.test", 9, article("third", message_id="<a3@x>", extra=b"References: <a1@x>\r\n"), ext="in_")
        s.put("other", 11, article("elsewhere", message_id="<other@x>"))
        s.put("big", 200000000, article("beyond 2^27", message_id="<big@x>"))
        s.put("priv", 3, article("private", message_id="<p@x>"))
        s.folder("nogroup")  # a folder without a row
        shutil.rmtree(os.path.join(s.root, "gone"))  # a row without a folder

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def client(self):
        client = nntplib.NNTP("127.0.0.1", self.server.port, timeout=20)
        self.addCleanup(client.quit)
        return client

    def test_list_shows_the_readable_rows_that_have_folders(self):
        client = self.client()
        self.assertIn("News Server (4.9.07.020) Ready", client.getwelcome())
        _, groups = client.list()
        listed = {g.group: (g.first, g.last) for g in groups}
        self.assertEqual(listed, {"local.test": ("5", "9"), "other": ("11", "11"),
                                  "big": ("200000000", "200000000")})
        client.login("alice", PASSWORD)
        _, groups = client.list()
        self.assertIn("priv", {g.group for g in groups})

    def test_group_over_and_the_article_commands(self):
        client = self.client()
        _, count, first, last, name = client.group("local.test")
        self.assertEqual((count, first, last, name), (3, 5, 9, "local.test"))
        _, overviews = client.over((5, None))
        self.assertEqual([n for n, _ in overviews], [5, 7, 9])
        fields = dict(overviews)
        self.assertEqual(fields[5]["subject"], "first")
        self.assertEqual(fields[5]["xref"], "news.local.test local.test:5")
        self.assertEqual(fields[7]["message-id"], "<7@invalid>")
        self.assertEqual(fields[9]["references"], "<a1@x>")
        _, info = client.article(5)
        self.assertEqual(info.message_id, "<a1@x>")
        # Lines that begin with a dot come back as they were posted.
        self.assertEqual(info.lines[-4:], [b"line1", b".dot line", b"..two dots", b"."])
        _, head = client.head(5)
        self.assertEqual(head.lines[0], b"From: Alice <alice@example.org>")
        # The header alone, no empty line; its Xref in this server's numbering last.
        self.assertEqual(head.lines[-2:], [b"Message-ID: <a1@x>", b"Xref: news.local.test local.test:5"])
        self.assertNotIn(b"line1", head.lines)
        _, body = client.body("<a1@x>")
        self.assertEqual(body.lines, [b"line1", b".dot line", b"..two dots", b"."])
        self.assertEqual(client.stat(7)[1:], (7, "<0>"))
        self.assertEqual(client.next()[1], 9)
        self.assertEqual(client.last()[1], 7)
        self.assertEqual(client.last()[1], 5)
        with self.assertRaises(nntplib.NNTPTemporaryError):
            client.last()
        _, headers = client.xhdr("subject", "5")
        self.assertEqual(headers, [("5", "first")])
        _, headers = client.xhdr("message-id", "5-")
        self.assertEqual(headers, [("5", "<a1@x>"), ("7", "(no header)"), ("9", "<a3@x>")])

    def test_login_opens_the_login_groups(self):
        client = self.client()
        with self.assertRaises(nntplib.NNTPTemporaryError):
            client.group("priv")
        with self.assertRaises(nntplib.NNTPError):
            client.login("alice", "wrong")
        client.login("alice", PASSWORD)
        self.assertEqual(client.group("priv")[1:4], (1, 3, 3))
        self.assertEqual(client.body(3)[1].lines, [b"body"])

    def test_newgroups_in_both_date_forms(self):
        client = self.client()
        _, groups = client.newgroups(datetime.date(2000, 1, 1))
        self.assertIn("local.test", {g.group for g in groups})
        tomorrow = datetime.datetime.now() + datetime.timedelta(days=1)
        self.assertEqual(client.newgroups(tomorrow)[1], [])
        raw = Raw(self.server.port)
        self.addCleanup(raw.close)
        for date in ("991231 000000", "19991231 000000", "20000101 000000 GMT"):
            self.assertTrue(raw.ask("NEWGROUPS " + date).startswith("231"), date)
            self.assertIn("other", " ".join(raw.block()), date)
        for date in ("20000101", "2020 0000", "20001301 000000"):
            self.assertTrue(raw.ask("NEWGROUPS " + date).startswith("501"), date)
        self.assertTrue(raw.ask("NEWGROUPS " + tomorrow.strftime("%y%m%d %H%M%S")).startswith("231"))
        self.assertEqual(raw.block(), [])

    def test_session_rules_on_a_raw_socket(self):
        # (command sent, reply expected to start with); one session goes on.
        steps = [
            ("IHAVE <x@y>", "435"),
            ("MODE READER", "200"),
            ("ARTICLE 5", "412"),  # no group yet
            ("NEXT", "412"),
            ("XOVER 1-", "412"),
            ("XHDR subject 1-", "412"),
            ("STAT <a3@x>", "223 0 <a3@x>"),  # by Message-ID: no group needed
            ("STAT <p@x>", "430"),  # in a group this session may not read
            ("GROUP ../x", "411"),
            ("GROUP nogroup", "411"),
            ("GROUP gone", "211 0 0 0"),  # a row: it has no articles
            ("NEXT", "420"),  # an empty group has no current article
            ("GROUP LOCAL.TEST", "211 3 5 9 LOCAL.TEST"),  # served from the row's folder
            ("STAT", "223 5 <a1@x>"),  # the first article is current
            ("NEXT", "223 7 <0>"),
            ("ARTICLE abc", "501"),
            ("ARTICLE <other@x>", "220 0 <other@x>"),  # another group's article by its id
            ("STAT", "223 7 <0>"),  # ... left the current article
            ("STAT <nope@x>", "430"),
            ("STAT 8", "423"),
            ("STAT 0", "423"),
            ("STAT", "223 7 <0>"),  # failures left it too
            ("STAT 9", "223 9 <a3@x>"),
            ("LAST", "223 7 <0>"),
            ("XOVER", "224"),  # the current article
            ("XOVER x", "501"),
            ("XHDR subject <nope@x>", "430"),
            ("GROUP big", "211 1 200000000 200000000 big"),
            ("XOVER 134217728-", "224"),
            ("AUTHINFO PASS x", "482"),  # PASS before USER
            ("AUTHINFO USER nobody", "381"),  # unknown users are not told apart
            ("AUTHINFO PASS x", "481"),
            ("STARTTLS", "502"),  # no certificate
            ("SLAVE", "202"),
            ("LIST FOO", "501"),
            ("LIST MOTD", "503"),
            ("   ", "500"),  # blanks are a line, not an empty one
        ]
        raw = Raw(self.server.port)
        self.addCleanup(raw.close)
        for command, expected in steps:
            reply = raw.ask(command)
            self.assertTrue(reply.startswith(expected), (command, reply))
            if command.startswith("XOVER 134217728"):
                lines = raw.block()
                self.assertEqual(len(lines), 1)
                self.assertTrue(lines[0].startswith("200000000\tbeyond 2^27\t"))
            elif command == "XOVER":
                self.assertEqual([l.split("\t")[0] for l in raw.block()], ["7"])
            elif expected.startswith("220"):
                raw.block()
        # An empty line gets no reply.
        raw.send("")
        self.assertTrue(raw.ask("HELP").startswith("100"))
        self.assertIn("  GROUP newsgroup\r\n", raw.block())
        self.assertTrue(raw.ask("LIST OVERVIEW.FMT").startswith("215"))
        self.assertEqual(raw.block()[-1], "Xref:full\r\n")
        self.assertTrue(raw.ask("QUITNOW").startswith("205"))
        self.assertTrue(raw.closed())

    def test_an_over_long_line_is_refused_whole(self):
        raw = Raw(self.server.port)
        self.addCleanup(raw.close)
        # Split at 384 octets the tail would run as QUIT; split at 512 as GROUP.
        line = ("GROUP local.test".ljust(383) + "QUIT".ljust(128) + "GROUP local.test").ljust(600)
        self.assertEqual(len(line), 600)
        self.assertTrue(raw.ask(line).startswith("501"))
        self.assertTrue(raw.ask("NEXT").startswith("412"))  # no group was selected
        # A line of exactly 512 octets with its CR LF is served.
        self.assertTrue(raw.ask("GROUP local.test".ljust(510)).startswith("211"))

    def test_unknown_commands_and_failed_logins_end_the_session(self):
        raw = Raw(self.server.port)
        for _ in range(9):
            self.assertTrue(raw.ask("XGTITLE").startswith("500"))
        self.assertTrue(raw.ask("MODE READER").startswith("200"))  # the run starts again
        for _ in range(10):
            self.assertTrue(raw.ask("XGTITLE").startswith("500"))
        self.assertTrue(raw.closed())
        raw.close()
        # "Max Failure Allowed" is 5: the 6th failure is answered, then closed.
        raw = Raw(self.server.port)
        for n in range(6):
            self.assertTrue(raw.ask("AUTHINFO USER alice").startswith("381"))
            self.assertTrue(raw.ask("AUTHINFO PASS wrong%d" % n).startswith("481"))
        self.assertTrue(raw.closed())
        raw.close()
        # AUTHINFO SIMPLE: a line without a blank is refused and not counted.
        raw = Raw(self.server.port)
        self.addCleanup(raw.close)
        self.assertTrue(raw.ask("AUTHINFO SIMPLE").startswith("350"))
        self.assertTrue(raw.ask("alice").startswith("452"))
        self.assertTrue(raw.ask("AUTHINFO SIMPLE").startswith("350"))
        self.assertTrue(raw.ask("alice " + PASSWORD).startswith("281"))
        self.assertTrue(raw.ask("GROUP priv").startswith("211"))
        # After a login no AUTHINFO and no STARTTLS (RFC 4643 2.3.2, RFC 4642 2.2.2).
        for command in ("AUTHINFO USER alice", "AUTHINFO PASS x", "AUTHINFO SIMPLE", "STARTTLS"):
            self.assertTrue(raw.ask(command).startswith("502"), command)

    def test_the_transcript_hides_passwords(self):
        client = nntplib.NNTP("127.0.0.1", self.server.port, timeout=20)
        client.login("alice", PASSWORD)
        raw = Raw(self.server.port)
        raw.ask("AUTHINFO SIMPLE")
        raw.ask("alice " + PASSWORD)
        raw.ask("QUIT")
        raw.close()
        client.quit()
        self.assertTrue(wait_for(lambda: self.server.inst.sessions_ended("NEWS")))
        text = self.server.transcripts()
        self.assertIn(b"AUTHINFO PASS ****", text)
        self.assertIn(b"authinfo user alice", text)
        self.assertNotIn(PASSWORD.encode(), text)
        self.assertNotIn(PASSWORD.encode(), self.server.inst.log().encode())


class AllowedClientAndBinaryMode(unittest.TestCase):
    """127.0.0.1 in the allowed-hosts table reads a Local group without a
    login; ARTICLE in binary mode sends the stored bytes, dot-stuffed; a
    session that was silent past "Directory Cache Life" goes on."""

    @classmethod
    def setUpClass(cls):
        cls.server = NewsServer(groups=[("lan", "Local Post"), ("members", "Login Post")], allowed=["127.0.0.1|"],
                                keys={"Pop3 Binary Mode": "1"}, smtp_keys={"Directory Cache Life": "1"})
        # A bare LF line end and no line end at all at the end stay as stored.
        cls.server.put("lan", 4, b"Subject: bin\r\nMessage-ID: <b@x>\r\n\r\n.one\nlast")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_local_group_and_binary_article(self):
        raw = Raw(self.server.port)
        self.addCleanup(raw.close)
        self.assertTrue(raw.ask("GROUP members").startswith("411"))  # login groups still need one
        self.assertTrue(raw.ask("GROUP lan").startswith("211 1 4 4"))
        time.sleep(1.5)  # the group's listing is dropped meanwhile
        self.assertTrue(raw.ask("ARTICLE 4").startswith("220 4 <b@x>"))
        data = b""
        while not data.endswith(b"\r\n.\r\n"):
            chunk = raw.sock.recv(4096)
            if not chunk:
                break
            data += chunk
        self.assertRegex(data, rb"\ASubject: bin\r\nMessage-ID: <b@x>\r\nXref: \S+ lan:4\r\n\r\n\.\.one\nlast\r\n\.\r\n\Z")
        # The W3C journal of protocol NEWS records the article sent.
        deadline = time.monotonic() + 10
        while 'ARTICLE - 220 "lan" "4"' not in self.server.inst.journals() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn('ARTICLE - 220 "lan" "4"', self.server.inst.journals())


class Tls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = NewsServer(groups=[("local.test", "Login Post")], tls=True)
        cls.server.put("local.test", 5, article("first", message_id="<a1@x>"))

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_openssl_starttls_nntp(self):
        result = subprocess.run(
            ["openssl", "s_client", "-starttls", "nntp", "-connect", f"127.0.0.1:{self.server.port}",
             "-quiet", "-verify_quiet"],
            input=b"CAPABILITIES\r\nQUIT\r\n", capture_output=True, timeout=30)
        out = result.stdout.decode(errors="replace")
        self.assertIn("101 Capability List", out)
        self.assertIn("READER", out)
        self.assertNotIn("STARTTLS", out)  # not offered inside TLS
        self.assertIn("205", out)

    def test_nntplib_starttls_then_login(self):
        client = nntplib.NNTP("127.0.0.1", self.server.port, timeout=20)
        self.addCleanup(client.quit)
        # HELP names STARTTLS just where CAPABILITIES offers it.
        help_words = lambda: {l.split()[0] for l in client.help()[1] if l.strip()}
        self.assertIn("STARTTLS", client.getcapabilities())
        self.assertIn("STARTTLS", help_words())
        client.starttls(client_tls_context())
        self.assertNotIn("STARTTLS", client.getcapabilities())
        self.assertNotIn("STARTTLS", help_words())
        with self.assertRaises(nntplib.NNTPError):
            client._shortcmd("STARTTLS")  # 580: already in TLS
        client.login("alice", PASSWORD)
        client.group("local.test")
        self.assertEqual(client.article(5)[1].message_id, "<a1@x>")


if __name__ == "__main__":
    unittest.main()
