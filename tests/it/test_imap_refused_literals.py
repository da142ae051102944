"""A literal the server refuses is never read as commands (RFC 7888 4, RFC
3501 7.5), over raw sockets beside Dovecot: each command of one table
announces a literal the server refuses (over "Maximum Message Size", over a
command's bound, a synchronising one sent without waiting for "+") whose
octets hold commands that would empty the INBOX and make a folder. After
each, the INBOX keeps its messages and flags and no folder was made, on
both servers; ZRPop3 answers BAD or NO and then either reads past the
octets and answers the next command, or says BYE and closes."""

import os
import unittest

import dovecotfixture
from test_imap_session import Server
from zrfixture import connect, read_line

PASSWORD = "S3cret-pw!"  # an atom: the LOGIN lines here send it as it is
MESSAGES = [b"From: a@example.org\r\nSubject: m%d\r\n\r\nbody %d\r\n" % (i, i) for i in range(1, 4)]
# What must never run.
HARM = b"x1 STORE 1:* +FLAGS (\\Deleted)\r\nx2 EXPUNGE\r\nx3 CREATE Evil\r\nx4 SELECT INBOX\r\nx5 EXPUNGE\r\n"
LIMIT = 262144  # "Maximum Message Size" of ZRPop3 here (its floor)


def octets(n):
    return HARM + b"z" * (n - len(HARM))


LOGIN = b"l LOGIN alice " + PASSWORD.encode() + b"\r\n"

# (what, sent before the refused command, the refused command with its
# octets and the rest of its command, wait for "+" first (a synchronising
# literal), ZRPop3's tagged answer (a prefix), then "next" (the next
# command is answered) or "closed").
TABLE = [
    ("APPEND over the size limit", LOGIN, b"a APPEND INBOX {%d+}\r\n" % (LIMIT + 40000) + octets(LIMIT + 40000),
     "BAD [TOOBIG]", "closed"),
    ("APPEND of two messages, the second too large", LOGIN,
     b"a APPEND INBOX {5+}\r\nhello {%d+}\r\n" % (LIMIT + 40000) + octets(LIMIT + 40000), "BAD", "closed"),
    ("LOGIN before a login", b"", b"a LOGIN {40000+}\r\n" + octets(40000) + b" pw", "BAD", "next"),
    ("LOGIN too large to read past", b"", b"a LOGIN {70000+}\r\n" + octets(70000) + b" pw", "BAD", "closed"),
    ("AUTHENTICATE's initial response", b"", b"a AUTHENTICATE PLAIN {40000+}\r\n" + octets(40000), "BAD", "next"),
    ("SEARCH", LOGIN + b"s SELECT INBOX\r\n", b"a SEARCH TEXT {70000+}\r\n" + octets(70000), "BAD", "next"),
    ("SEARCH, synchronising, sent without waiting", LOGIN + b"s SELECT INBOX\r\n",
     b"a SEARCH TEXT {70000}\r\n" + octets(70000), "BAD", "closed"),
    ("CREATE", LOGIN, b"a CREATE {40000+}\r\n" + octets(40000), "BAD", "next"),
    ("RENAME's second name", LOGIN, b"a RENAME {5+}\r\nINBOX {40000+}\r\n" + octets(40000), "BAD", "next"),
]


def exchange(port, before, refused):
    """Sends before (answers read), then the refused command, its octets and
    "b NOOP"; the lines up to b's answer, with "closed" at the end when the
    connection ended instead."""
    sock = connect(port, timeout=20)
    try:
        read_line(sock)
        if before:
            sock.sendall(before)
            answered = 0
            while answered < before.count(b"\r\n"):
                line = read_line(sock)
                assert line, "closed before the refused command"
                answered += line[:2] in (b"l ", b"s ")
        try:
            sock.sendall(refused + b"\r\nb NOOP\r\n")
        except OSError:
            pass  # closed while the octets were still coming
        lines = []
        while True:
            try:
                line = read_line(sock)
            except OSError:
                line = b""
            if not line:
                return lines + [b"closed"]
            lines.append(line)
            if line.startswith(b"b "):
                return lines
    finally:
        sock.close()


def inbox_state(port, user="alice"):
    """The INBOX's message count and flags, and the folders, from a session
    of its own."""
    sock = connect(port, timeout=20)
    try:
        read_line(sock)
        sock.sendall(b"l LOGIN %s %s\r\nf EXAMINE INBOX\r\ng FETCH 1:* (FLAGS)\r\nh LIST \"\" *\r\n"
                     % (user.encode(), PASSWORD.encode()))
        lines = []
        while not lines or not lines[-1].startswith(b"h "):
            line = read_line(sock)
            if not line:
                break
            lines.append(line)
        exists = [line for line in lines if line.endswith(b" EXISTS\r\n")]
        deleted = [line for line in lines if b"FETCH" in line and b"\\Deleted" in line]
        folders = sorted(line.rsplit(b" ", 1)[1].strip(b"\"\r\n").decode() for line in lines if line.startswith(b"* LIST"))
        return {"exists": exists[0] if exists else None, "deleted": len(deleted), "folders": folders}
    finally:
        sock.close()


def messages_of(state):
    return int(state["exists"].split()[1]) if state["exists"] else 0


class RefusedLiterals(unittest.TestCase):
    def run_table(self, port, ours):
        before = inbox_state(port)
        self.assertEqual(messages_of(before), 3)
        for what, first, refused, answer, then in TABLE:
            lines = exchange(port, first, refused)
            said = b"\r\n" + b"".join(lines)
            for n in range(1, 6):
                # Nothing ran; ZRPop3 did not even read the octets as commands.
                self.assertNotIn(b"\r\nx%d OK" % n, said, what)
                if ours:
                    self.assertNotIn(b"\r\nx%d " % n, said, what)
            after = inbox_state(port)
            # Nothing of the octets ran: no message marked or gone, no folder.
            self.assertEqual(after["deleted"], 0, what)
            self.assertNotIn("Evil", after["folders"], what)
            self.assertGreaterEqual(messages_of(after), 3, what)
            if not ours:
                continue  # Dovecot may take what ZRPop3 refuses (it has no size limit here)
            self.assertEqual(after, before, what)
            tagged = [line for line in lines if line.startswith(b"a ")]
            self.assertTrue(tagged and tagged[0].startswith(b"a " + answer.encode()), (what, lines[:4]))
            if then == "next":
                self.assertTrue(lines[-1].startswith(b"b OK"), (what, lines[-3:]))
            else:
                self.assertEqual(lines[-1], b"closed", (what, lines[-3:]))
                self.assertTrue(any(line.startswith(b"* BYE") for line in lines), (what, lines))

    def test_refused_literals(self):
        server = Server(users=[("alice", PASSWORD, "", "0")], smtp_keys={"Maximum Message Size": str(LIMIT)})
        try:
            for i, data in enumerate(MESSAGES, 1):
                server.deliver(os.path.join(server.store(), "INBOX"), "20261214000000%09d.in" % i, data)
            self.run_table(server.port, ours=True)
        finally:
            server.close()

    @unittest.skipUnless(dovecotfixture.available(), "dovecot and root needed")
    def test_refused_literals_beside_dovecot(self):
        with dovecotfixture.Dovecot(users=("alice",), password=PASSWORD) as dove:
            for data in MESSAGES:
                dove.put("alice", data)
            self.run_table(dove.imap_port, ours=False)


if __name__ == "__main__":
    unittest.main()
