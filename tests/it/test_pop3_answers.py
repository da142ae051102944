"""POP3 answers over raw sockets, one table of command lines, each answered
by ZRPop3 and, where Dovecot is the reference, by a Dovecot holding the
same message: an unknown command is refused and the session goes on
(fetchmail asks for LAST), a stranger learns nothing from USER and gets the
wrong password's text from PASS, arguments are whole numbers in range, and
login commands are refused after the login. Ten refused commands in a row
end a session."""

import socket
import unittest

import dovecotfixture
from pop3fixture import PASSWORD, Pop3Server
from zrfixture import connect

MESSAGE = b"Subject: one\r\n\r\nbody one\r\nline2\r\n"
MULTI_LINE = ("RETR", "TOP", "CAPA")


class Session:
    """A POP3 line client: the status line of each command, and the lines
    of a multi-line answer up to its end."""

    def __init__(self, port):
        self.sock = connect(port, timeout=15)
        self.file = self.sock.makefile("rb")
        self.greeting = self.file.readline()

    def command(self, line):
        self.sock.sendall(line.encode() + b"\r\n")
        status = self.file.readline()
        verb = line.split(" ")[0].upper()
        multi = verb in MULTI_LINE or (verb in ("LIST", "UIDL") and " " not in line.strip())
        if status.startswith(b"+OK") and multi:
            while self.file.readline() not in (b".\r\n", b""):
                pass
        return status.decode("latin-1").rstrip("\r\n")

    def closed(self):
        try:
            return self.file.readline() == b""
        except (ConnectionResetError, socket.timeout):
            return True

    def close(self):
        self.file.close()
        self.sock.close()


# (command, our answer, Dovecot's status or None where it is no reference).
# "PASS!" stands for the right password. Each group is one session.
LOGGED_IN = [
    ("USER alice", "+OK", "+OK"),
    ("PASS!", "+OK", "+OK"),
]
TABLE = {
    "unknown commands are refused and the session goes on": [
        ("LAST", "-ERR Unknown Command", "-ERR"),
        ("STAT", "-ERR Unknown Command", "-ERR"),  # before the login
        *LOGGED_IN,
        ("LAST", "-ERR Unknown Command", "-ERR"),
        ("STAT", "+OK 1 33", "+OK"),
        ("UIDL", "+OK", "+OK"),
    ],
    "a stranger and a wrong password get one answer": [
        ("USER nosuchuser", "+OK", "+OK"),
        ("PASS wrong", "-ERR invalid user name or password", "-ERR"),
        ("USER alice", "+OK", "+OK"),
        ("PASS wrong", "-ERR invalid user name or password", "-ERR"),
        ("PASS wrong", "-ERR invalid user name or password", "-ERR"),  # without USER
    ],
    "arguments are whole numbers in range": [
        *LOGGED_IN,
        ("TOP 1 -1", "-ERR Invalid Argument", "-ERR"),
        ("TOP 1 4294967296", "-ERR Invalid Argument", None),  # Dovecot sends the message
        ("TOP 1", "-ERR Invalid Argument", "-ERR"),
        ("TOP 1 0 0", "-ERR Invalid Argument", "-ERR"),
        ("TOP 1 0", "+OK", "+OK"),
        ("RETR 1x", "-ERR Invalid Argument", "-ERR"),
        ("RETR +1", "-ERR Invalid Argument", "-ERR"),
        ("RETR", "-ERR Invalid Argument", "-ERR"),
        ("RETR 0", "-ERR No Such Message", "-ERR"),
        ("RETR 2", "-ERR No Such Message", "-ERR"),
        ("RETR 01", "+OK 33 Octets", "+OK"),
        ("LIST 1 2", "-ERR Invalid Argument", "-ERR"),
        ("LIST 1", "+OK 1 33", "+OK"),
        ("UIDL x", "-ERR Invalid Argument", "-ERR"),
        ("DELE 1x", "-ERR Invalid Argument", "-ERR"),
        ("STAT", "+OK 1 33", "+OK"),
    ],
    "login commands after the login": [
        *LOGGED_IN,
        ("USER alice", "-ERR Command Not Permitted After Login", "-ERR"),
        ("PASS!", "-ERR Command Not Permitted After Login", "-ERR"),
        ("APOP alice 0123456789abcdef0123456789abcdef", "-ERR Command Not Permitted After Login", "-ERR"),
        ("AUTH PLAIN", "-ERR Command Not Permitted After Login", "-ERR"),
        ("STLS", "-ERR Command Not Permitted After Login", "-ERR"),
        ("STAT", "+OK 1 33", "+OK"),
    ],
}


def run_group(port, rows):
    session = Session(port)
    try:
        return [session.command(PASS_LINE if line == "PASS!" else line) for line, _, _ in rows]
    finally:
        session.close()


PASS_LINE = "PASS " + PASSWORD


class Pop3Answers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Pop3Server(users=("alice",))
        cls.server.put("alice", MESSAGE, 1)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_the_table(self):
        for name, rows in TABLE.items():
            with self.subTest(name):
                answers = run_group(self.server.port, rows)
                self.assertEqual(answers, [ours for _, ours, _ in rows])

    @unittest.skipUnless(dovecotfixture.available(), "dovecot and root needed")
    def test_the_table_beside_dovecot(self):
        with dovecotfixture.Dovecot(users=("alice",), password=PASSWORD) as dove:
            dove.put("alice", MESSAGE)
            for name, rows in TABLE.items():
                with self.subTest(name):
                    answers = run_group(dove.pop3_port, rows)
                    for (line, _, reference), answer in zip(rows, answers):
                        if reference:
                            self.assertTrue(answer.startswith(reference), (line, answer))

    def test_stls_refusals_say_why(self):
        session = Session(self.server.port)
        try:
            self.assertEqual(session.command("USER alice"), "+OK")
            self.assertEqual(session.command("STLS"), "-ERR STLS Is Not Offered")  # no certificate here
            self.assertEqual(session.command(PASS_LINE), "+OK")
        finally:
            session.close()

    def test_ten_refused_commands_in_a_row_end_the_session(self):
        session = Session(self.server.port)
        try:
            for _ in range(4):
                self.assertEqual(session.command("LAST"), "-ERR Unknown Command")
            self.assertEqual(session.command("NOOP"), "+OK")  # the row starts again
            for i in range(9):
                self.assertTrue(session.command("RETR x" if i % 2 else "HELP").startswith("-ERR"), i)
            self.assertEqual(session.command("LAST"), "-ERR Unknown Command")
            self.assertTrue(session.closed())
        finally:
            session.close()


if __name__ == "__main__":
    unittest.main()
