"""Several IMAP sessions and other writers on one mailbox, over raw sockets:
where untagged EXPUNGE may stand (RFC 3501 7.4.1) while three sessions
append, store, expunge, fetch and search at once; an EXPUNGE that finds its
messages already removed; flags flipped by two sessions at once; the
untagged updates after a session's own COPY, STORE and EXPUNGE; changes
made beside the server (files added, renamed, removed) seen at the next
command although the folder's state is kept in memory; resp-text after
PERMANENTFLAGS."""

import os
import re
import socket
import threading
import time
import unittest

from test_imap_session import PASSWORD, Server

UNTAGGED = re.compile(rb"^\* (\d+) (EXISTS|EXPUNGE|FETCH|RECENT)\b")


class Session:
    """A raw IMAP connection that tracks what the client was told: the
    number of messages (EXISTS less EXPUNGE) and every violation of the
    rules on untagged responses."""

    def __init__(self, port, name):
        self.name = name
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.pending = b""
        self.tag = 0
        self.exists = 0
        self.faults = []
        assert self.line().startswith(b"* OK")

    def line(self):
        while b"\r\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError(self.name + ": closed")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\r\n", 1)
        literal = re.search(rb"\{(\d+)\}$", line)
        if literal:  # a literal and the rest of its response line
            size = int(literal.group(1))
            while len(self.pending) < size:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise ConnectionError(self.name + ": closed")
                self.pending += chunk
            body, self.pending = self.pending[:size], self.pending[size:]
            return line + b"\r\n" + body + self.line()
        return line

    def command(self, text, literal=None):
        """Sends a command; returns (tagged line, untagged lines), checking
        each untagged EXISTS, EXPUNGE and FETCH against what was told."""
        self.tag += 1
        tag = b"s%d" % self.tag
        verb = text.split()[0].upper()
        if literal is None:
            self.sock.sendall(tag + b" " + text.encode() + b"\r\n")
        else:
            self.sock.sendall(tag + b" " + text.encode() + b" {%d}\r\n" % len(literal))
            assert self.line().startswith(b"+"), self.name
            self.sock.sendall(literal + b"\r\n")
        untagged = []
        while True:
            line = self.line()
            if line.startswith(tag + b" "):
                return line, untagged
            untagged.append(line)
            m = UNTAGGED.match(line)
            if not m:
                continue
            n, kind = int(m.group(1)), m.group(2)
            if kind == b"EXISTS":
                if n < self.exists:
                    self.faults.append((text, line, "EXISTS went down from %d" % self.exists))
                self.exists = n
            elif kind == b"EXPUNGE":
                if verb in ("FETCH", "STORE", "SEARCH"):
                    self.faults.append((text, line, "EXPUNGE during " + verb))
                if not 1 <= n <= self.exists:
                    self.faults.append((text, line, "EXPUNGE of a message never told of (%d)" % self.exists))
                self.exists -= 1
            elif kind == b"FETCH" and not 1 <= n <= self.exists:
                self.faults.append((text, line, "FETCH of a message never told of (%d)" % self.exists))

    def ok(self, text, literal=None):
        tagged, untagged = self.command(text, literal)
        assert b" OK" in tagged, (self.name, text, tagged)
        return untagged

    def close(self):
        try:
            self.command("LOGOUT")
        except (OSError, ConnectionError):
            pass
        self.sock.close()


def message(n):
    return b"From: s%d@remote.test\r\nSubject: shared %d\r\n\r\nbody %d\r\n" % (n, n, n)


class SharedMailbox(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(users=[("alice", PASSWORD, "", "0"), ("bob", "pw", "", "0"),
                                   ("carol", "pw", "", "0"), ("dave", "pw", "", "0"), ("erin", "pw", "", "0")])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def session(self, user, password="pw"):
        s = Session(self.server.port, user)
        s.ok('LOGIN %s "%s"' % (user, password.replace("\\", "\\\\").replace('"', '\\"')))
        s.ok("SELECT INBOX")
        self.addCleanup(s.close)
        return s

    def seed(self, user, count):
        inbox = os.path.join(self.server.store(user), "INBOX")
        for i in range(count):
            self.server.deliver(inbox, "20261214000000%09d.in" % (i + 1), message(i))
        return inbox

    def test_three_sessions_keep_to_the_expunge_rules(self):
        self.seed("bob", 20)
        appender, changer, reader = (self.session("bob") for _ in range(3))
        no_expunge = []
        errors = []
        rounds = 120

        def append():
            for i in range(rounds):
                appender.ok("APPEND INBOX", message(100 + i))

        def change():
            for i in range(rounds):
                if changer.exists < 2:
                    changer.ok("NOOP")
                    continue
                n = 1 + i % changer.exists
                changer.ok("STORE %d +FLAGS (\\Deleted)" % n)
                if i % 3 == 0:
                    changer.ok("STORE %d +FLAGS (\\Seen)" % (1 + (i * 7) % changer.exists))
                tagged, _ = changer.command("EXPUNGE")
                if not tagged.split()[1] == b"OK":
                    no_expunge.append(tagged)

        def read():
            for i in range(rounds):
                if reader.exists == 0:
                    reader.ok("NOOP")
                    continue
                n = 1 + i % reader.exists
                for text in ("FETCH 1:* (FLAGS)", "FETCH %d (BODY.PEEK[HEADER] ENVELOPE)" % n,
                             "SEARCH ALL", "UID FETCH 1:* (FLAGS)", "UID SEARCH UNSEEN"):
                    tagged, _ = reader.command(text)
                    status = tagged.split()[1]
                    # A message another session removed may be refused
                    # (RFC 2180 4.1.2), never with BAD.
                    if status != b"OK" and b"[EXPUNGEISSUED]" not in tagged:
                        errors.append((text, tagged))
                if i % 10 == 0:
                    reader.ok("NOOP")

        def run(work):
            try:
                work()
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(repr(e))

        threads = [threading.Thread(target=run, args=(w,)) for w in (append, change, read)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(errors, [])
        self.assertEqual(no_expunge, [])
        for s in (appender, changer, reader):
            self.assertEqual(s.faults, [], s.name)
        # After a NOOP every session knows the mailbox as it is.
        inbox = os.path.join(self.server.store("bob"), "INBOX")
        present = len([n for n in os.listdir(inbox) if not n.startswith(".")])
        for s in (appender, changer, reader):
            s.ok("NOOP")
            self.assertEqual(s.exists, present, s.name)

    def test_expunge_of_messages_another_session_removed(self):
        self.seed("carol", 5)
        first, second = self.session("carol"), self.session("carol")
        first.ok("STORE 1:3 +FLAGS (\\Deleted)")
        second.ok("NOOP")  # now knows them as \Deleted
        first.ok("EXPUNGE")
        tagged, untagged = second.command("EXPUNGE")
        self.assertIn(b"OK", tagged)
        self.assertEqual(untagged.count(b"* 1 EXPUNGE"), 3, untagged)
        self.assertEqual(second.exists, 2)
        self.assertEqual(first.faults + second.faults, [])

    def test_fetch_of_a_message_removed_beside_the_session(self):
        # A purge (or any writer beside the server) removes a message the
        # session still knows: its FETCH answers NO [EXPUNGEISSUED] (RFC
        # 5530, as Dovecot), never a bare OK; the others are answered.
        inbox = self.seed("erin", 3)
        s = self.session("erin")
        os.remove(os.path.join(inbox, sorted(n for n in os.listdir(inbox) if not n.startswith("."))[1]))
        tagged, untagged = s.command("FETCH 2 (BODY[])")
        self.assertRegex(tagged, rb"^s\d+ NO \[EXPUNGEISSUED\] \S")
        tagged, untagged = s.command("FETCH 1:3 (BODY.PEEK[TEXT])")
        self.assertRegex(tagged, rb"^s\d+ NO \[EXPUNGEISSUED\] \S")
        self.assertEqual(len([l for l in untagged if b"FETCH (BODY[TEXT]" in l]), 2, untagged)
        tagged, _ = s.command("FETCH 1 (BODY[])")
        self.assertIn(b" OK ", tagged)
        s.ok("NOOP")
        self.assertEqual(s.exists, 2)
        self.assertEqual(s.faults, [])

    def test_two_sessions_flipping_one_flag(self):
        self.seed("dave", 10)
        sessions = [self.session("dave"), self.session("dave")]
        refused = []

        def flip(s, sign):
            for _ in range(2000):
                tagged, _ = s.command("UID STORE 7 %sFLAGS.SILENT (\\Flagged)" % sign)
                if tagged.split()[1] != b"OK":
                    refused.append(tagged)

        threads = [threading.Thread(target=flip, args=(s, sign)) for s, sign in zip(sessions, "+-")]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(refused, [])

    def test_own_changes_and_changes_beside_the_server(self):
        inbox = self.seed("alice", 3)
        s = self.session("alice", PASSWORD)
        other = self.session("alice", PASSWORD)
        names = sorted(n for n in os.listdir(inbox) if not n.startswith("."))

        def rename_flagged():
            os.rename(os.path.join(inbox, names[1]), os.path.join(inbox, names[1][:23] + ".in_g"))

        # s selected first: the messages are \\Recent to it alone.
        cases = [
            # (what happens, the command, untagged lines expected in its answer)
            ("own COPY into the mailbox", lambda: None, "COPY 1 INBOX", [b"* 4 EXISTS"]),
            ("own STORE", lambda: None, "STORE 1 +FLAGS (\\Answered)", [b"* 1 FETCH (FLAGS (\\Recent \\Answered))"]),
            ("a file renamed beside the server", rename_flagged, "NOOP",
             [b"* 2 FETCH (FLAGS (\\Recent \\Flagged))"]),
            ("a file added beside the server",
             lambda: self.server.deliver(inbox, "20261214000001900000000.in", message(999)), "NOOP",
             [b"* 5 EXISTS"]),
            ("a file removed beside the server", lambda: os.remove(os.path.join(inbox, names[2])), "NOOP",
             [b"* 3 EXPUNGE"]),
            ("own EXPUNGE", lambda: s.ok("STORE 1 +FLAGS.SILENT (\\Deleted)"), "EXPUNGE", [b"* 1 EXPUNGE"]),
        ]
        for what, change, command, expected in cases:
            with self.subTest(what):
                change()
                untagged = s.ok(command)
                for line in expected:
                    self.assertIn(line, untagged)
        # Another session learns all of it at its next command, in order.
        untagged = other.ok("NOOP")
        self.assertEqual(other.exists, s.exists, untagged)
        self.assertEqual(s.faults + other.faults, [])

    def test_permanentflags_carries_text(self):
        s = Session(self.server.port, "alice")
        s.ok('LOGIN alice "%s"' % PASSWORD.replace("\\", "\\\\").replace('"', '\\"'))
        self.addCleanup(s.close)
        for command, flags in (("SELECT INBOX", b"(\\Answered \\Flagged \\Deleted \\Seen \\Draft)"),
                               ("EXAMINE INBOX", b"()")):
            with self.subTest(command):
                lines = [l for l in s.ok(command) if b"PERMANENTFLAGS" in l]
                self.assertEqual(len(lines), 1)
                self.assertRegex(lines[0], rb"^\* OK \[PERMANENTFLAGS " + re.escape(flags) + rb"\] \S")


if __name__ == "__main__":
    unittest.main()
