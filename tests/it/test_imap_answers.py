"""IMAP answers over raw sockets, one table of commands, each answered by
ZRPop3 and, where Dovecot is the reference, by a Dovecot holding the same
messages: failed logins are NO [AUTHENTICATIONFAILED] whatever failed, ID
works in any state, APPEND and COPY to a missing mailbox answer
NO [TRYCREATE] and make nothing, an over-long line is answered with its
tag, a NUL in a mailbox literal is BAD, an impossible date and an empty
message are refused, UIDs run to 4294967295, a legal atom is a mailbox
name, unknown commands are BAD, DELETE takes the messages with the
mailbox, the commands of the selected state are BAD without a selected
mailbox, a TAB in a quoted string is text. A message that is all header
gets no blank line from HEADER.FIELDS.NOT. Also the autologout's BYE."""

import os
import re
import socket
import unittest

import dovecotfixture
from test_imap_session import Server
from zrfixture import connect, read_line

PASSWORD = "S3cret-pw!"
MESSAGES = [b"From: a@example.org\r\nSubject: m%d\r\n\r\nbody %d\r\n" % (i, i) for i in range(1, 4)]
ATOM = b"!#$&'+,-.0123456789:;<=>?@^_`|[}"


class Session:
    """A raw IMAP client: each command's lines up to its tagged answer.
    A command ending in a literal waits for "+" (or an early refusal)
    before its data."""

    def __init__(self, port):
        self.sock = connect(port, timeout=15)
        self.greeting = read_line(self.sock)
        self.count = 0

    def command(self, text, literal=None):
        self.count += 1
        tag = b"t%d" % self.count
        self.sock.sendall(tag + b" " + text + b"\r\n")
        lines = []
        if literal is not None:
            line = read_line(self.sock)
            if not line.startswith(b"+"):
                return [line]  # refused before the data
            self.sock.sendall(literal + b"\r\n")
        while True:
            line = read_line(self.sock)
            if not line:
                return lines + [b"<closed>"]
            lines.append(line)
            if line.startswith(tag + b" "):
                return lines

    def close(self):
        self.sock.close()


def tagged(lines):
    """The tagged answer without its tag: "NO [TRYCREATE] ..."."""
    return lines[-1].split(b" ", 1)[1].rstrip(b"\r\n").decode("latin-1")


# (command, literal or None, our tagged answer (a prefix), Dovecot's status
# and code (a prefix) or None where it is no reference).
LOGIN_TABLE = [
    (b"LOGIN alice wrong", None, "NO [AUTHENTICATIONFAILED] Invalid credentials", "NO [AUTHENTICATIONFAILED]"),
    (b"LOGIN nosuchuser wrong", None, "NO [AUTHENTICATIONFAILED] Invalid credentials", "NO [AUTHENTICATIONFAILED]"),
    (b"AUTHENTICATE PLAIN AGFsaWNlAHdyb25n", None, "NO [AUTHENTICATIONFAILED]", "NO [AUTHENTICATIONFAILED]"),
    (b"ID NIL", None, "OK", "OK"),
    (b'ID ("name" "table")', None, "OK", "OK"),
    (b"FOO", None, "BAD", "BAD"),
    (b"CHECK", None, "BAD No mailbox selected", "BAD"),
]
SELECTED_TABLE = [
    # Commands of the selected state (RFC 3501 6.4).
    (b"CHECK", None, "BAD No mailbox selected", "BAD"),
    (b"CLOSE", None, "BAD No mailbox selected", "BAD"),
    (b"EXPUNGE", None, "BAD No mailbox selected", "BAD"),
    (b"FETCH 1 FLAGS", None, "BAD No mailbox selected", "BAD"),
    (b"UID STORE 1 +FLAGS (\\Seen)", None, "BAD No mailbox selected", "BAD"),
    (b"COPY 1 INBOX", None, "BAD No mailbox selected", "BAD"),
    (b"UID SEARCH ALL", None, "BAD No mailbox selected", "BAD"),
    (b"SELECT INBOX", None, "OK", "OK"),
    (b"CHECK", None, "OK", "OK"),
    (b"APPEND NoSuchBox {5}", b"hello", "NO [TRYCREATE]", "NO [TRYCREATE]"),
    (b"STATUS NoSuchBox (MESSAGES)", None, "NO", "NO"),  # nothing was made
    (b"UID COPY 1 Nope", None, "NO [TRYCREATE]", "NO [TRYCREATE]"),
    (b"STATUS Nope (MESSAGES)", None, "NO", "NO"),
    (b"APPEND INBOX {0}", b"", "NO", "NO"),
    (b'APPEND INBOX "31-Feb-2025 10:00:00 +0000" {5}', b"hello", "BAD", None),  # Dovecot stores it
    (b"SELECT {16}", b"INBOX\0../../bob", "BAD NUL in a literal", None),  # Dovecot selects INBOX
    (b"SELECT INBOX", None, "OK", "OK"),
    (b"UID SEARCH UID 1:4294967295", None, "OK", "OK"),
    (b"UID FETCH 4294967295 UID", None, "OK", "OK"),
    (b"FETCH 1 (UID FLAGS) " + b"x" * 40000, None, "BAD Line too long", None),  # within Dovecot's limit
    (b"SELECT " + ATOM, None, "NO Mailbox name is not valid modified UTF-7", "NO"),
    (b'LIST "" *', None, "OK", "OK"),
    (b"CREATE box", None, "OK", "OK"),
    (b"SELECT INBOX", None, "OK", "OK"),
    (b"COPY 1:2 box", None, "OK", "OK"),
    (b"DELETE box", None, "OK", "OK"),  # its messages go with it
    (b"STATUS box (MESSAGES)", None, "NO", "NO"),
    (b"DELETE INBOX", None, "NO", "NO"),
    # A TAB (or another control but CR and LF) is quoted text (RFC 3501 9).
    (b'SEARCH SUBJECT "m\t1"', None, "OK", "OK"),
    (b'SEARCH SUBJECT "m\x011"', None, "OK", "OK"),
    (b'STATUS "IN\tBOX" (MESSAGES)', None, "NO", "NO"),
]

# Messages that are all header (no blank line, no body), in the INBOX of
# "bare", and a header field selection of each with its octets as Dovecot
# sends them: HEADER.FIELDS.NOT adds no blank line there (RFC 3501 6.4.5)
# and leaves an unended last line as it is; HEADER.FIELDS adds one.
BARE = [
    b"From: a@b.example\r\nSubject: hello\r\nX-Long: one two three four five six seven eight nine ten\r\n",
    b"From: a@b.example\r\nSubject: hello\r\nX-Long: no end",
    b"From: a@b.example\r\nSubject: hello\r\n\r\n",
]
BARE_TABLE = [
    (1, b"HEADER.FIELDS.NOT (Subject)",
     b"From: a@b.example\r\nX-Long: one two three four five six seven eight nine ten\r\n"),
    (2, b"HEADER.FIELDS.NOT (Subject)", b"From: a@b.example\r\nX-Long: no end"),
    (2, b"HEADER.FIELDS.NOT (X-Long)", b"From: a@b.example\r\nSubject: hello\r\n"),
    (3, b"HEADER.FIELDS.NOT (Subject)", b"From: a@b.example\r\n\r\n"),
    (1, b"HEADER.FIELDS (Subject)", b"Subject: hello\r\n\r\n"),
    (2, b"HEADER.FIELDS (From)", b"From: a@b.example\r\n\r\n"),
    (1, b"HEADER", BARE[0]),
]


# Messages with parts, in the INBOX of "parts", and sections of them with
# their octets as Dovecot sends them (RFC 3501 6.4.5): a part that is no
# multipart answers the number 1 below it with itself, once; HEADER and
# HEADER.FIELDS of a part that is no message/rfc822, or of none, are
# empty; a multipart without parts has one empty text/plain part
# (BODYSTRUCTURE, the row without a section).
PARTS = [
    b"From: a@b.example\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
    b"Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
    b"--b1\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\nFrom: x@y\r\n\r\ninner body\r\n--b1--\r\n",
    b"From: a@b.example\r\nSubject: empty multipart\r\nMIME-Version: 1.0\r\n"
    b"Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\nno parts here\r\n",
    b"From: a@b.example\r\nSubject: single\r\n\r\nbody\r\n",
]
PARTS_TABLE = [
    (1, b"1.HEADER.FIELDS (Subject)", b""),
    (1, b"1.HEADER.FIELDS.NOT (Subject)", b""),
    (1, b"2.HEADER.FIELDS (Subject)", b"Subject: inner\r\n\r\n"),
    (1, b"3.HEADER.FIELDS (Subject)", b""),
    (1, b"1.HEADER", b""),
    (1, b"1.1", b"first"),
    (1, b"1.1.MIME", b"Content-Type: text/plain\r\n\r\n"),
    (1, b"1.1.1", b""),
    (1, b"1.2", b""),
    (1, b"2.1", b"inner body"),
    (1, b"2.1.1", b""),
    (2, None, b'(("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 0 0 NIL NIL NIL NIL) "mixed" '
              b'("boundary" "b1") NIL NIL NIL)'),
    (2, b"1", b""),
    (2, b"1.MIME", b""),
    (2, b"1.1", b""),
    (2, b"TEXT", b"no parts here\r\n"),
    (2, b"1.HEADER.FIELDS (Subject)", b""),
    (3, b"1", b"body\r\n"),
    (3, b"1.MIME", b"From: a@b.example\r\nSubject: single\r\n\r\n"),
    (3, b"1.1", b""),
    (3, b"1.HEADER.FIELDS (Subject)", b""),
    (3, b"2.HEADER.FIELDS (Subject)", b""),
]


def fetch_literals(port, user, table):
    """The literal of each (number, section) item of the table, as the
    server sends it; a row without a section: the BODYSTRUCTURE text."""
    session = Session(port)
    try:
        session.command(b"LOGIN " + user + b" " + PASSWORD.encode())
        session.command(b"SELECT INBOX")
        found = []
        for number, section, _ in table:
            if section is None:
                answer = b"".join(session.command(b"FETCH %d BODYSTRUCTURE" % number))
                found.append(re.search(rb"BODYSTRUCTURE (.*)\)\r\n", answer).group(1))
                continue
            answer = b"".join(session.command(b"FETCH %d BODY.PEEK[%s]" % (number, section)))
            size = re.search(rb"\{(\d+)\}\r\n", answer)
            found.append(answer[size.end():size.end() + int(size.group(1))] if size else answer)
        return found
    finally:
        session.close()


def fetch_bare(port):
    """The literal of each BARE_TABLE item, as the server sends it."""
    return fetch_literals(port, b"bare", BARE_TABLE)


def run_table(port, table, login):
    session = Session(port)
    try:
        if login:
            session.command(b"LOGIN alice " + PASSWORD.encode())
        return [session.command(text, literal) for text, literal, _, _ in table]
    finally:
        session.close()


class ImapAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(users=[("alice", PASSWORD, "", "0"), ("bare", PASSWORD, "", "0"),
                                   ("parts", PASSWORD, "", "0")])
        for i, data in enumerate(MESSAGES, 1):
            cls.server.deliver(os.path.join(cls.server.store(), "INBOX"), "20261214000000%09d.in" % i, data)
        for i, data in enumerate(BARE, 1):
            cls.server.deliver(os.path.join(cls.server.store("bare"), "INBOX"), "20261214000000%09d.in" % i, data)
        for i, data in enumerate(PARTS, 1):
            cls.server.deliver(os.path.join(cls.server.store("parts"), "INBOX"), "20261214000000%09d.in" % i, data)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def check(self, answers, table):
        for (text, _, ours, _), lines in zip(table, answers):
            self.assertTrue(tagged(lines).startswith(ours), (text[:60], lines[-3:]))

    def test_the_tables(self):
        self.check(run_table(self.server.port, LOGIN_TABLE, False), LOGIN_TABLE)
        answers = run_table(self.server.port, SELECTED_TABLE, True)
        self.check(answers, SELECTED_TABLE)
        self.assertFalse(os.path.exists(os.path.join(self.server.store(), "NoSuchBox")))
        self.assertFalse(os.path.exists(os.path.join(self.server.store(), "Nope")))
        self.assertFalse(os.path.exists(os.path.join(self.server.store(), "box")))
        # The deleted mailbox's messages went where an expunge sends them.
        self.assertEqual(len(os.listdir(os.path.join(self.server.inst.home, "Pop3Done"))), 2)
        self.assertIn(b"* ID (", b"".join(run_table(self.server.port, LOGIN_TABLE[3:4], False)[0]))

    def test_header_fields_of_a_message_that_is_all_header(self):
        for (number, section, expected), got in zip(BARE_TABLE, fetch_bare(self.server.port)):
            self.assertEqual(got, expected, (number, section))

    def test_sections_of_parts_agree_with_the_structure(self):
        for (number, section, expected), got in zip(PARTS_TABLE, fetch_literals(self.server.port, b"parts", PARTS_TABLE)):
            self.assertEqual(got, expected, (number, section))

    @unittest.skipUnless(dovecotfixture.available(), "dovecot and root needed")
    def test_the_tables_beside_dovecot(self):
        with dovecotfixture.Dovecot(users=("alice", "bare", "parts"), password=PASSWORD) as dove:
            for data in MESSAGES:
                dove.put("alice", data)
            for data in BARE:
                dove.put("bare", data)
            for data in PARTS:
                dove.put("parts", data)
            for (number, section, expected), got in zip(PARTS_TABLE, fetch_literals(dove.imap_port, b"parts",
                                                                                    PARTS_TABLE)):
                self.assertEqual(got, expected, ("Dovecot", number, section))
            for table, login in ((LOGIN_TABLE, False), (SELECTED_TABLE, True)):
                for (text, _, _, reference), lines in zip(table, run_table(dove.imap_port, table, login)):
                    if reference:
                        self.assertTrue(tagged(lines).startswith(reference), (text[:60], lines[-3:]))
            for (number, section, expected), got in zip(BARE_TABLE, fetch_bare(dove.imap_port)):
                self.assertEqual(got, expected, ("Dovecot", number, section))

    def test_an_idle_client_hears_bye_at_the_autologout(self):
        server = Server(users=[("alice", PASSWORD, "", "0")], keys={"Imap TimeOut Acc Recv": "2"})
        try:
            session = Session(server.port)
            session.command(b"LOGIN alice " + PASSWORD.encode())
            session.sock.settimeout(10)
            self.assertRegex(read_line(session.sock), rb"^\* BYE Autologout")
            self.assertEqual(read_line(session.sock), b"")
            session.close()
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
