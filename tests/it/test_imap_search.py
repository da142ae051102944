"""IMAP SEARCH and UID SEARCH of ZRPop3 over real sockets (imaplib and a raw
socket for literals): a table of criteria over eight messages with chosen
flags, sizes, dates and headers."""

import datetime
import imaplib
import os
import time
import unittest

import dovecotfixture
from test_imap_answers import Session
from test_imap_session import Server, ok
from zrfixture import connect, read_line

PASSWORD = "pw"


def noon(days_ago):
    day = datetime.date.today() - datetime.timedelta(days=days_ago)
    return time.mktime(datetime.datetime(day.year, day.month, day.day, 12).timetuple()), day


def imap_date(day):
    return day.strftime("%d-") + ("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()[day.month - 1]) + \
        day.strftime("-%Y")


# (UID, type, days ago, header, body); the second message is exactly 100 bytes.
MESSAGES = [
    (3, "in", 0, "From: Guido <guido@example.org>\r\nSubject: hello world\r\n", "first body\r\n"),
    (5, "in_s", 1, "Subject: Report\r\nDate: Sat, 12 Dec 2020 10:00:00 +0100\r\n", None),
    (7, "in_sg", 2, "Subject: Re: hello\r\nX-TUID: abc123\r\n", "quoted\r\n"),
    (10, "in_g", 3, "To: Bob <bob@example.org>\r\n", "nothing\r\n"),
    (11, "in_d", 10, "Subject: folded\r\n line two\r\n", "hello in the body\r\n" + "x" * 200 + "\r\n"),
    (12, "in_sw", 0, "Cc: Carol <carol@example.org>\r\n", "text\r\n"),
    (13, "in_t", 0, "Bcc: dave@example.org\r\n", "draft\r\n"),
    (20, "in_", 0, "Subject: plain\r\n", "x\r\n"),
]


class Search(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(users=[("alice", PASSWORD, "", "0")])
        inbox = os.path.join(cls.server.store(), "INBOX")
        for uid, kind, days, header, body in MESSAGES:
            text = (header + "\r\n").encode()
            if body is None:
                text += b"y" * (100 - len(text) - 2) + b"\r\n"
            else:
                text += body.encode()
            name = "20261214000000%09d.%s" % (uid, kind)
            cls.server.deliver(inbox, name, text)
            stamp, _ = noon(days)
            os.utime(os.path.join(inbox, name), (stamp, stamp))
        assert os.path.getsize(os.path.join(inbox, "20261214000000000000005.in_s")) == 100
        cls.client = cls.server.imap("alice", PASSWORD)
        ok(cls.client.select("INBOX"))

    @classmethod
    def tearDownClass(cls):
        cls.client.logout()
        cls.server.close()

    def search(self, criteria, uid=False):
        if uid:
            data = ok(self.client.uid("SEARCH", criteria))
        else:
            data = ok(self.client.search(None, criteria))
        return data[0].decode()

    def test_criteria_table(self):
        today = imap_date(noon(0)[1])
        cases = [
            ("ALL", "1 2 3 4 5 6 7 8"),
            ("NOT SEEN FLAGGED", "4"),
            ("OR SEEN FLAGGED", "2 3 4 6"),
            ("(OR SEEN FLAGGED) UNANSWERED", "2 3 4"),
            ("OR (SEEN FLAGGED) DRAFT", "3 7"),
            ("NEW", "1 4 5 7 8"),  # recent to this session, the first to select them, and unseen
            ("LARGER 100", "5"),      # the 100-byte message is not larger than 100
            ("SMALLER 100", "1 3 4 6 7 8"),
            ("LARGER 99 SMALLER 101", "2"),
            ("BEFORE " + today, "2 3 4 5"),  # strictly before today
            ("ON " + today, "1 6 7 8"),
            ("SENTON 12-Dec-2020", "2"),
            # Without a Date: field a message was sent on its internal date.
            ("SENTON " + today, "1 6 7 8"),
            ("SENTBEFORE " + imap_date(noon(2)[1]), "2 4 5"),
            ("SUBJECT hello", "1 3"),   # an unquoted value is read
            ('SUBJECT "line two"', "5"),
            ('SUBJECT "folded line two"', "5"),  # unfolded: the line end goes, the blank stays
            ("FROM guido", "1"),        # "uid" inside a text is no key
            ("HEADER X-TUID abc123", "3"),
            ("BODY hello", "5"),
            ("TEXT hello", "1 3 5"),
            ("KEYWORD $Junk", ""),
            ("2:4", "2 3 4"),
            ("4:2,8", "2 3 4 8"),
            ("*", "8"),
            ("UID 10:*", "4 5 6 7 8"),
            ("CHARSET UTF-8 UNSEEN", "1 4 5 7 8"),
        ]
        for criteria, expected in cases:
            self.assertEqual(self.search(criteria), expected, criteria)

    def test_uid_search_lists_uids(self):
        self.assertEqual(self.search("UID 10:*", uid=True), "10 11 12 13 20")
        self.assertEqual(self.search("UID 999:*", uid=True), "20")
        self.assertEqual(self.search("OR SEEN FLAGGED", uid=True), "5 7 10 12")
        self.assertEqual(self.search("1:2", uid=True), "3 5")

    def test_refusals(self):
        status, data = self.client.search("KOI8-R", "SUBJECT x")
        self.assertEqual(status, "NO")
        self.assertIn(b"[BADCHARSET", data[0])
        for criteria in ("FOO", "OR SEEN", "BEFORE 2026-12-14", "BEFORE 31-Feb-2026", "LARGER x"):
            with self.assertRaises(imaplib.IMAP4.error, msg=criteria):
                self.client.search(None, criteria)
        # A sequence number above EXISTS names nothing (as Dovecot answers);
        # a range with "*" still names the last message.
        self.assertEqual(self.search("9"), "")
        self.assertEqual(self.search("NOT 1:9"), "")
        self.assertEqual(self.search("9:*"), "8")
        ok(self.client.noop())

    def test_literal_value_over_a_raw_socket(self):
        sock = connect(self.server.port)
        read_line(sock)
        # Nothing selected yet: BAD (a command of the selected state).
        sock.sendall(b"a LOGIN alice pw\r\nz SEARCH ALL\r\nb EXAMINE INBOX\r\n")
        self.assertTrue(read_line(sock).startswith(b"a OK"))
        self.assertTrue(read_line(sock).startswith(b"z BAD"))
        while not read_line(sock).startswith(b"b OK"):
            pass
        sock.sendall(b"c SEARCH SUBJECT {5}\r\n")
        self.assertTrue(read_line(sock).startswith(b"+"))
        sock.sendall(b"HELLO\r\n")
        self.assertEqual(read_line(sock), b"* SEARCH 1 3\r\n")
        self.assertTrue(read_line(sock).startswith(b"c OK"))
        sock.sendall(b"d LOGOUT\r\n")
        sock.close()


# Encoded subjects, names and bodies: SEARCH finds the words a reader sees.
DECODED = [
    b"From: a@example.org\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?= aus K\xc3\xb6ln\r\n\r\nplain body\r\n",
    b"From: b@example.org\r\nSubject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n\r\nplain body\r\n",
    b"From: c@example.org\r\nSubject: Gr\xc3\xbc\xc3\x9fe roh\r\n\r\nplain body\r\n",
    b"From: d@example.org\r\nSubject: =?UTF-8?Q?GR=C3=9C=C3=9FE?=\r\n\r\nplain body\r\n",
    b"From: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@example.org>\r\nSubject: names\r\n\r\nplain body\r\n",
    b"From: \"J\xc3\xb6rg\" <j@example.org>\r\nSubject: =?UTF-8?B?eHl6?=\r\n\r\nplain body\r\n",
    b"From: e@example.org\r\nSubject: encoded body\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
    b"Content-Transfer-Encoding: base64\r\n\r\nR3LDvMOfZSBhdXMgaGVsbG8=\r\n",
    b"From: f@example.org\r\nSubject: qp body\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
    b"Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=FC=DFe=\r\n aus hier\r\n",
]
DECODED_SEARCHES = [
    # (criteria before the literal, the literal, the messages it finds)
    (b"SUBJECT", "Grüße".encode(), "1 2 3 4"),
    (b"SUBJECT", "grüße".encode(), "1 2 3 4"),
    (b"SUBJECT", "köln".encode(), "1"),
    (b"FROM", "Jörg".encode(), "5 6"),
    (b"FROM", "müller".encode(), "5"),
    (b"FROM", b"joerg@example", "5"),
    (b"SUBJECT", b"xyz", "6"),
    (b"SUBJECT", b"eHl6", ""),  # the base64 of a word is no word of the subject
    (b"BODY", "Grüße".encode(), "7 8"),
    (b"BODY", b"hello", "7"),
    (b"BODY", b"R3LDvMOfZ", ""),
    (b"BODY", "Grüße aus hier".encode(), "8"),  # a soft line break joins the lines
    (b"TEXT", "köln".encode(), "1"),
    (b"TEXT", "grüße".encode(), "1 2 3 4 7 8"),
]


def decoded_search(port, password, criteria, literal):
    session = Session(port)
    try:
        session.command(b"LOGIN alice " + password.encode())
        session.command(b"SELECT INBOX")
        lines = session.command(b"SEARCH CHARSET UTF-8 " + criteria + b" {%d}" % len(literal), literal)
        found = [l for l in lines if l.startswith(b"* SEARCH")]
        assert lines[-1].split(b" ")[1] == b"OK", lines
        return found[0][len(b"* SEARCH"):].strip().decode()
    finally:
        session.close()


class DecodedSearch(unittest.TestCase):
    PASSWORD = "S3cret-pw!"

    def test_words_as_a_reader_sees_them_beside_dovecot(self):
        server = Server(users=[("alice", self.PASSWORD, "", "0")])
        try:
            for i, data in enumerate(DECODED, 1):
                server.deliver(os.path.join(server.store(), "INBOX"), "20261214000000%09d.in" % i, data)
            ours = [decoded_search(server.port, self.PASSWORD, c, l) for c, l, _ in DECODED_SEARCHES]
            self.assertEqual(ours, [found for _, _, found in DECODED_SEARCHES])
            if not dovecotfixture.available():
                return
            with dovecotfixture.Dovecot(users=("alice",), password=self.PASSWORD) as dove:
                for data in DECODED:
                    dove.put("alice", data)
                theirs = [decoded_search(dove.imap_port, self.PASSWORD, c, l) for c, l, _ in DECODED_SEARCHES]
            self.assertEqual(ours, theirs)
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
