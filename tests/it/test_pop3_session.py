"""The POP3 server of ZRPop3 over real sockets with poplib: logins
(USER/PASS, APOP with the greeting's stamp), the command table, the
failed-login limit, RETR and TOP byte for byte (dot-stuffing, long lines,
no final line end), UIDLs, and the safety of the maildrop: missing and
deleted messages refused, deletions committed only by this session's QUIT,
Pop3Done collisions, messages renamed or added meanwhile, the transcript."""

import hashlib
import os
import poplib
import re
import socket
import stat
import unittest

from pop3fixture import PASSWORD, Pop3Server
from zrfixture import connect, wait_for

LONG = b"x" * 2000
MESSAGES = {
    # counter: stored bytes
    3: b"Subject: dots\r\n\r\n.\r\n.x\r\n..y\r\nend\r\n",
    4: b"Subject: long\r\n\r\n" + LONG + b"\r\nafter\r\n",
    5: b"Subject: open end\r\n\r\nno final line end",
}


def lines_of(data):
    """What poplib gives back for a stored message: its lines, unstuffed."""
    return data.split(b"\r\n")[:-1] if data.endswith(b"\r\n") else data.split(b"\r\n")


class RawPop:
    """A line client for replies poplib hides."""

    def __init__(self, port):
        self.sock = connect(port)
        self.file = self.sock.makefile("rb")
        self.greeting = self.line()

    def line(self):
        return self.file.readline().decode("latin-1")

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def command(self, text):
        self.send(text + "\r\n")
        return self.line()

    def closed(self):
        try:
            return self.file.readline() == b""
        except (ConnectionResetError, socket.timeout):
            return True

    def close(self):
        self.file.close()
        self.sock.close()


class Pop3Session(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Pop3Server(users=("alice", ("reader", "1"), "bob", "carol", "dave"))
        for counter, data in MESSAGES.items():
            cls.server.put("alice", data, counter)
        # A later date with a lower counter: message 1 all the same.
        cls.server.put("alice", b"Subject: first\r\n\r\nbody\r\n", 2, stamp="20261215000000")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_retr_gives_back_the_stored_bytes_and_uidls_are_the_counters(self):
        pop = self.server.pop("alice")
        try:
            count, size = pop.stat()
            stored = [b"Subject: first\r\n\r\nbody\r\n"] + [MESSAGES[c] for c in (3, 4, 5)]
            self.assertEqual(count, 4)
            self.assertEqual(size, sum(len(m) for m in stored))
            self.assertEqual(pop.uidl()[1], [b"1 2", b"2 3", b"3 4", b"4 5"])
            self.assertEqual(pop.list()[1], [f"{i + 1} {len(m)}".encode() for i, m in enumerate(stored)])
            for number, data in enumerate(stored, 1):
                reply, lines, octets = pop.retr(number)
                self.assertEqual(reply, f"+OK {len(data)} Octets".encode())
                self.assertEqual(lines, lines_of(data), number)
            self.assertEqual(pop.top(2, 1)[1], [b"Subject: dots", b"", b"."])
            self.assertEqual(pop.top(2, 0)[1], [b"Subject: dots", b""])
        finally:
            pop.quit()

    def test_command_table(self):
        raw = RawPop(self.server.port)
        try:
            self.assertRegex(raw.greeting, r"^\+OK POP3 Server Version 4\.9\.07\.020 Ready <[^>]+@[^>]+>\r\n$")
            self.assertEqual(raw.command("STAT"), "-ERR Unknown Command\r\n")  # before login, goes on
            self.assertEqual(raw.command(""), "-ERR Unknown Command\r\n")
            self.assertEqual(raw.command("noop"), "+OK\r\n")
            self.assertEqual(raw.command("user alice"), "+OK\r\n")
            self.assertEqual(raw.command("PASS " + PASSWORD), "+OK\r\n")
            self.assertEqual(raw.command("XSENDER 1"), "+OK\r\n")
            self.assertEqual(raw.command("HELP"), "-ERR Unknown Command\r\n")
            self.assertEqual(raw.command("NOOP"), "+OK\r\n")  # RFC 1939: the session goes on
        finally:
            raw.close()

    def test_quit_before_login_and_an_over_long_line(self):
        raw = RawPop(self.server.port)
        try:
            # Refused whole: its tail is never read as a command.
            raw.send(b"NOOP " + b"A" * 40000 + b"QUIT\r\n")
            self.assertEqual(raw.line(), "-ERR Command Line Too Long\r\n")
            self.assertEqual(raw.command("NOOP"), "+OK\r\n")
            self.assertEqual(raw.command("QUIT"), "+OK POP3 Server Signing Off\r\n")
        finally:
            raw.close()

    def test_apop_needs_this_sessions_stamp(self):
        pop = poplib.POP3("127.0.0.1", self.server.port, timeout=20)
        stale = pop.welcome
        pop.quit()
        pop = poplib.POP3("127.0.0.1", self.server.port, timeout=20)
        self.assertNotEqual(pop.welcome, stale)  # a stamp never repeats
        old = re.search(rb"<[^>]+>", stale).group(0)
        raw_digest = hashlib.md5(old + PASSWORD.encode()).hexdigest()
        with self.assertRaises(poplib.error_proto):
            pop._shortcmd(f"APOP alice {raw_digest}")
        pop.apop("alice", PASSWORD)
        self.assertEqual(pop.stat()[0], 4)
        pop.quit()

    def test_the_sixth_failed_pass_closes_after_its_reply(self):
        raw = RawPop(self.server.port)
        try:
            for attempt in range(6):
                self.assertEqual(raw.command("USER carol"), "+OK\r\n")
                self.assertEqual(raw.command("PASS wrong"), "-ERR invalid user name or password\r\n", attempt)
            self.assertTrue(raw.closed())
        finally:
            raw.close()

    def test_missing_and_deleted_messages_are_refused(self):
        pop = self.server.pop("alice")
        try:
            for command in ("DELE 99", "RETR 99", "LIST 99", "TOP 99 0", "RETR 0", "RETR x", "LIST 0"):
                with self.assertRaises(poplib.error_proto, msg=command):
                    pop._shortcmd(command)
            self.assertEqual(pop.dele(1), b"+OK Message 1 Deleted")
            for command in ("DELE 1", "RETR 1", "LIST 1", "UIDL 1"):
                with self.assertRaises(poplib.error_proto, msg=command):
                    pop._shortcmd(command)
            count, _ = pop.stat()
            self.assertEqual(count, 3)
            self.assertEqual([l.split()[0] for l in pop.list()[1]], [b"2", b"3", b"4"])
            pop.rset()
            self.assertEqual(pop.stat()[0], 4)
        finally:
            pop.quit()
        self.assertEqual(len(self.server.files(self.server.inbox("alice"))), 4)

    def test_a_read_only_account_deletes_nothing(self):
        self.server.put("reader", b"Subject: r\r\n\r\nr\r\n", 7)
        pop = self.server.pop("reader")
        with self.assertRaises(poplib.error_proto) as refused:
            pop.dele(1)
        self.assertIn(b"Cannot Be Deleted", refused.exception.args[0])
        pop.quit()
        self.assertEqual(len(self.server.files(self.server.inbox("reader"))), 1)


class Pop3Deletion(unittest.TestCase):
    def setUp(self):
        self.server = Pop3Server(users=("bob",))
        self.inbox = self.server.inbox("bob")
        self.first = self.server.put("bob", b"Subject: 1\r\n\r\none\r\n", 11)
        self.server.put("bob", b"Subject: 2\r\n\r\ntwo\r\n", 12)

    def tearDown(self):
        self.server.close()

    def test_only_this_sessions_quit_removes_and_a_dropped_session_removes_nothing(self):
        dropped = self.server.pop("bob")
        dropped.dele(1)
        other = self.server.pop("bob")
        other.dele(2)
        other.quit()  # commits message 2 only
        dropped.close()  # without QUIT
        # Both sessions have ended: what either would remove is gone.
        self.assertTrue(wait_for(lambda: self.server.inst.sessions_ended("POP3")))
        self.assertEqual(self.server.files(self.inbox), [os.path.basename(self.first)])
        self.assertEqual(self.server.files(self.server.done()), ["20261214050000000000012.in"])
        again = self.server.pop("bob")
        self.assertEqual(again.retr(1)[1], [b"Subject: 1", b"", b"one"])
        again.quit()

    def test_a_pop3done_collision_keeps_both_files(self):
        os.makedirs(self.server.done(), exist_ok=True)
        taken = os.path.join(self.server.done(), os.path.basename(self.first))
        with open(taken, "wb") as f:
            f.write(b"another mailbox's copy")
        pop = self.server.pop("bob")
        pop.dele(1)
        self.assertEqual(pop.quit(), b"+OK POP3 Server Signing Off")
        with open(taken, "rb") as f:
            self.assertEqual(f.read(), b"another mailbox's copy")
        moved = [n for n in self.server.files(self.server.done()) if n != os.path.basename(self.first)]
        self.assertEqual(len(moved), 1)
        with open(os.path.join(self.server.done(), moved[0]), "rb") as f:
            self.assertEqual(f.read(), b"Subject: 1\r\n\r\none\r\n")

    def test_a_message_renamed_meanwhile_is_retrieved_and_a_new_one_waits(self):
        pop = self.server.pop("bob")
        os.rename(self.first, self.first + "_s")  # another session flags it
        self.server.put("bob", b"Subject: 3\r\n\r\nthree\r\n", 13)
        self.assertEqual(pop.retr(1)[1], [b"Subject: 1", b"", b"one"])
        self.assertEqual(pop.stat()[0], 2)  # the snapshot of the login
        pop.quit()
        pop = self.server.pop("bob")
        self.assertEqual(pop.stat()[0], 3)
        pop.quit()

    def test_a_failed_move_keeps_the_message_and_quit_says_so(self):
        # A Pop3Done folder that cannot exist: its parent is a file.
        blocker = os.path.join(self.server.inst.root, "blocker")
        with open(blocker, "w") as f:
            f.write("a file")
        server = Pop3Server(users=("bob",), keys={"Pop3Done Directory": os.path.join(blocker, "Pop3Done")})
        try:
            kept = server.put("bob", b"Subject: k\r\n\r\nk\r\n", 14)
            pop = server.pop("bob")
            pop.dele(1)
            with self.assertRaises(poplib.error_proto) as refused:
                pop.quit()
            self.assertIn(b"Not Removed", refused.exception.args[0])
            self.assertTrue(os.path.exists(kept))
        finally:
            server.close()

    def test_loose_files_of_the_mailbox_folder_join_the_inbox_with_fresh_numbers(self):
        loose = os.path.join(self.server.mailbox("bob"), "20200101000000000000001.in")
        with open(loose, "wb") as f:
            f.write(b"Subject: old\r\n\r\nold\r\n")
        pop = self.server.pop("bob")
        self.assertEqual(pop.stat()[0], 3)
        uids = [int(l.split()[1]) for l in pop.uidl()[1]]
        self.assertEqual(uids[:2], [11, 12])
        self.assertGreater(uids[2], 12)
        self.assertEqual(pop.retr(3)[1], [b"Subject: old", b"", b"old"])
        pop.quit()
        self.assertFalse(os.path.exists(loose))


class Pop3Transcript(unittest.TestCase):
    def test_transcripts_are_private_and_hold_no_secret(self):
        server = Pop3Server(users=("dave",))
        try:
            server.put("dave", b"Subject: t\r\n\r\nt\r\n", 21)
            pop = server.pop("dave")
            pop.quit()
            pop = poplib.POP3("127.0.0.1", server.port, timeout=20)
            pop.apop("dave", PASSWORD)
            pop.quit()
            self.assertTrue(wait_for(lambda: server.inst.sessions_ended("POP3")))
            text = server.transcripts()
            self.assertIn(b"PASS ****", text)
            self.assertIn(b"APOP dave ****", text)
            self.assertNotIn(PASSWORD.encode(), text)
            for path in os.listdir(os.path.join(server.inst.home, "Pop3Log")):
                mode = os.stat(os.path.join(server.inst.home, "Pop3Log", path)).st_mode
                self.assertEqual(stat.S_IMODE(mode), 0o600, path)
        finally:
            server.close()

    def test_a_thousand_retrs_leave_a_transcript_under_a_megabyte(self):
        # Transcripts on, as the settings give them: the text of every
        # message stands there as one line with its size.
        server = Pop3Server(users=("dave",))
        try:
            body = b"".join(b"line %04d of the message text %s\r\n" % (i, b"x" * 40) for i in range(80))
            for counter in range(1, 1001):
                server.put("dave", b"Subject: m%d\r\n\r\n" % counter + body, counter)
            pop = server.pop("dave")
            for number in range(1, 1001):
                pop.retr(number)
            pop.top(1, 3)
            pop.quit()
            self.assertTrue(wait_for(lambda: server.inst.sessions_ended("POP3")))
            text = server.transcripts()
            self.assertLess(len(text), 1 << 20)
            self.assertGreater(1000 * len(body), 5 << 20)  # what the messages weigh
            self.assertNotIn(b"of the message text", text)
            self.assertEqual(text.count(b"bytes of message text]"), 1001)
            size = len(b"Subject: m1000\r\n\r\n" + body)
            self.assertTrue(b"RETR 1000\n+OK %d Octets\r\n[%d bytes of message text]\n.\n" % (size, size) in text)
        finally:
            server.close()

    def test_no_transcript_when_pop3_debugging_is_off(self):
        server = Pop3Server(users=("dave",), keys={"Mail Debug Enable Pop3": "0"})
        try:
            server.pop("dave").quit()
            # The session has ended: its journal line is written last.
            self.assertTrue(wait_for(lambda: "CLOSE" in server.inst.journals()), server.inst.journals())
            self.assertEqual(server.transcripts(), b"")
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
