"""IMAP keeps what the user did not remove, and says when a change did not
stand: with imaplib beside a Dovecot holding the same messages, a message
only marked \\Deleted survives SELECT of another mailbox, EXAMINE, a second
SELECT, NOOP and LOGOUT (RFC 3501 6.4.2), and leaves with CLOSE; "Imap NOOP
do EXPUNGE" and "Imap CLOSE Remove Select" keep their meaning. A STORE whose
rename the file system refuses (an immutable file or folder, chattr +i)
answers NO naming the failure, reports the changes that were written, and
the refused messages keep their flags on disk and in FETCH; a CLOSE whose
removal failed says so in an untagged NO before its OK. The bulk FETCH
of a transcribed session leaves a bounded transcript, and the BYE after too
many failed logins is the reply table's text."""

import contextlib
import glob
import imaplib
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import dovecotfixture
from test_imap_session import PASSWORD, Server, ok, wait_for
from zrfixture import connect, read_line

HERE = os.path.dirname(os.path.abspath(__file__))
MESSAGES = [b"From: a@example.org\r\nSubject: m%d\r\n\r\nbody %d\r\n" % (i, i) for i in range(1, 4)]


def stem(n):
    return "20261214000000%09d" % n


def marked_then_left(port, password):
    """Three messages, the second marked \\Deleted; then the steps that
    leave the mailbox without removing anything, and CLOSE. The message
    count (STATUS from a second session) after each step."""
    def count():
        other = imaplib.IMAP4("127.0.0.1", port, timeout=20)
        try:
            other.login("alice", password)
            data = ok(other.status("INBOX", "(MESSAGES)"))
            return int(data[0].split(b"MESSAGES ")[1].rstrip(b")"))
        finally:
            other.logout()

    counts = []
    client = imaplib.IMAP4("127.0.0.1", port, timeout=20)
    client.login("alice", password)
    ok(client.create("Other"))
    ok(client.select("INBOX"))
    ok(client.store("2", "+FLAGS", "(\\Deleted)"))
    ok(client.select("Other"))
    counts.append(("SELECT of another mailbox", count()))
    ok(client.select("INBOX", readonly=True))
    counts.append(("EXAMINE", count()))
    exists = ok(client.select("INBOX"))
    counts.append(("SELECT again", int(exists[0])))
    flags = ok(client.fetch("2", "(FLAGS)"))[0]
    counts.append(("still marked", int(b"\\Deleted" in flags)))
    ok(client.noop())
    counts.append(("NOOP", count()))
    client.logout()
    counts.append(("LOGOUT", count()))
    client = imaplib.IMAP4("127.0.0.1", port, timeout=20)
    client.login("alice", password)
    ok(client.select("INBOX"))
    ok(client.close())
    counts.append(("CLOSE", count()))
    client.logout()
    return counts


EXPECTED = [("SELECT of another mailbox", 3), ("EXAMINE", 3), ("SELECT again", 3), ("still marked", 1),
            ("NOOP", 3), ("LOGOUT", 3), ("CLOSE", 2)]


def server_with_messages():
    """The service with alice's INBOX holding MESSAGES."""
    server = Server(users=[("alice", PASSWORD, "", "0")])
    inbox = os.path.join(server.store(), "INBOX")
    for i, data in enumerate(MESSAGES, 1):
        server.deliver(inbox, stem(i) + ".in", data)
    return server


class LeavingKeepsMarkedMail(unittest.TestCase):
    def test_only_close_removes_beside_dovecot(self):
        # The keys that decide it are those the service ships with.
        server = server_with_messages()
        try:
            self.assertEqual(marked_then_left(server.port, PASSWORD), EXPECTED)
            self.assertEqual(sorted(os.listdir(os.path.join(server.inst.home, "Pop3Done"))), [stem(2) + ".in_d"])
        finally:
            server.close()
        if not dovecotfixture.available():
            self.skipTest("no Dovecot beside (needs dovecot-imapd and root); ours checked alone")
        with dovecotfixture.Dovecot(users=("alice",), password=PASSWORD) as dove:
            for data in MESSAGES:
                dove.put("alice", data)
            self.assertEqual(marked_then_left(dove.imap_port, PASSWORD), EXPECTED)

    def test_the_settings_that_remove_keep_their_meaning(self):
        server = Server(users=[("alice", PASSWORD, "", "0")],
                        keys={"Imap NOOP do EXPUNGE": "1", "Imap CLOSE Remove Select": "0"})
        try:
            inbox = os.path.join(server.store(), "INBOX")
            for i, data in enumerate(MESSAGES, 1):
                server.deliver(inbox, stem(i) + ".in", data)
            client = server.imap()
            ok(client.select("INBOX"))
            ok(client.store("2", "+FLAGS", "(\\Deleted)"))
            ok(client.close())
            self.assertEqual(len(glob.glob(os.path.join(inbox, "*.in*"))), 3)
            ok(client.select("INBOX"))
            ok(client.noop())
            self.assertEqual(client.untagged_responses.get("EXPUNGE"), [b"2"])
            self.assertEqual(len(glob.glob(os.path.join(inbox, "*.in*"))), 2)
            client.logout()
        finally:
            server.close()


class CloseThatCannotRemove(unittest.TestCase):
    def test_close_whose_removal_failed_says_so_and_the_message_stays(self):
        # A file where the Pop3Done folder goes: the marked message cannot
        # leave. CLOSE still closes (RFC 3501 6.4.2) and says so first.
        server = server_with_messages()
        try:
            done = os.path.join(server.inst.home, "Pop3Done")
            shutil.rmtree(done, ignore_errors=True)
            with open(done, "w") as f:
                f.write("in the way\n")
            client = server.imap()
            ok(client.select("INBOX"))
            ok(client.store("2", "+FLAGS", "(\\Deleted)"))
            typ, _ = client.close()
            self.assertEqual(typ, "OK")
            self.assertEqual(client.untagged_responses.get("NO"), [b"Some messages could not be removed"])
            inbox = os.path.join(server.store(), "INBOX")
            self.assertEqual(len(glob.glob(os.path.join(inbox, "*.in*"))), 3)
            client.logout()
        finally:
            server.close()


def chattr(path, on):
    return subprocess.run(["chattr", "+i" if on else "-i", path], capture_output=True, text=True)


def immutable_place(candidates):
    """The first folder where an immutable attribute can be set (ext4 and
    others yes, tmpfs no; root or CAP_LINUX_IMMUTABLE needed): a fresh
    folder inside it, or None and why not."""
    why = []
    for parent in candidates:
        if not parent or not os.path.isdir(parent):
            continue
        try:
            folder = tempfile.mkdtemp(prefix="zrimmutable.", dir=parent)
        except OSError as e:
            why.append(f"{parent}: {e}")
            continue
        result = chattr(folder, True)
        if result.returncode == 0:
            chattr(folder, False)
            return folder, None
        why.append(f"{parent}: {result.stderr.strip()}")
        shutil.rmtree(folder, ignore_errors=True)
    return None, "; ".join(why) or "no candidate folder"


@contextlib.contextmanager
def immutable(path):
    result = chattr(path, True)
    assert result.returncode == 0, result.stderr
    try:
        yield
    finally:
        chattr(path, False)


class StoreThatCannotBeWritten(unittest.TestCase):
    def test_store_answers_no_and_the_flags_stay(self):
        if not shutil.which("chattr"):
            self.skipTest("chattr (e2fsprogs) is not installed: no way to make a rename fail for root")
        build = os.environ.get("ZR_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
        place, why = immutable_place([tempfile.gettempdir(), build, "/var/tmp"])
        if not place:
            self.skipTest("no folder here takes chattr +i, so no rename can be made to fail: " + why)
        server = Server(users=[("alice", PASSWORD, "", "0")], keys={"Mail Directory": place})
        try:
            inbox = os.path.join(place, "alice", "INBOX")
            for i, data in enumerate(MESSAGES, 1):
                server.deliver(inbox, stem(i) + ".in", data)
            client = server.imap()
            ok(client.select("INBOX"))
            # One message immutable: the other's change is written and
            # reported, the answer is NO all the same.
            with immutable(os.path.join(inbox, stem(2) + ".in")):
                typ, data = client.store("1:2", "+FLAGS", "(\\Seen)")
            self.assertEqual(typ, "NO")
            self.assertIn(b"STORE Failed, 1 message(s) kept their flags (Operation not permitted)", data[0])
            self.assertEqual(client.untagged_responses.pop("FETCH", None), [b"1 (FLAGS (\\Recent \\Seen))"])
            # The whole folder immutable: nothing changes, on disk or in FETCH.
            with immutable(inbox):
                typ, data = client.uid("STORE", "2:3", "+FLAGS", "(\\Seen \\Flagged)")
                self.assertEqual(typ, "NO")
                self.assertIn(b"UID STORE Failed, 2 message(s) kept their flags", data[0])
                self.assertNotIn("FETCH", client.untagged_responses)
            self.assertEqual(sorted(n for n in os.listdir(inbox) if not n.startswith(".")),
                             [stem(1) + ".in_s", stem(2) + ".in", stem(3) + ".in"])
            self.assertEqual(ok(client.fetch("1:3", "(FLAGS)")),
                             [b"1 (FLAGS (\\Recent \\Seen))", b"2 (FLAGS (\\Recent))", b"3 (FLAGS (\\Recent))"])
            self.assertTrue(wait_for(lambda: "Unable to change the flags" in server.inst.log()))
            # Writable again: the same STORE succeeds.
            self.assertEqual(client.store("2", "+FLAGS", "(\\Seen)")[0], "OK")
            client.logout()
        finally:
            server.close()
            chattr(place, False)
            shutil.rmtree(place, ignore_errors=True)


class SmallAnswers(unittest.TestCase):
    def test_the_failed_login_bye_is_a_reply_text(self):
        server = Server(users=[("alice", PASSWORD, "", "0")])
        try:
            with open(os.path.join(server.inst.config, "MessagesText.txt"), "w") as f:
                f.write("345,* BYE Enough failed logins\\r\\n\n")
            server.program.stop()
            server.program = server.inst.start("ZRPop3", "-debug")
            sock = connect(server.program.port)
            read_line(sock)
            for n in range(6):
                sock.sendall(b"t%d LOGIN alice wrong\r\n" % n)
                self.assertTrue(read_line(sock).startswith(b"t%d NO" % n))
            self.assertEqual(read_line(sock), b"* BYE Enough failed logins\r\n")
            self.assertEqual(read_line(sock), b"")
            sock.close()
        finally:
            server.close()

    def test_a_bulk_fetch_leaves_a_bounded_transcript(self):
        server = Server(users=[("alice", PASSWORD, "", "0")],
                        keys={"Mail Debug Enable": "1", "Mail Debug Enable Imap": "1"})
        try:
            inbox = os.path.join(server.store(), "INBOX")
            for i in range(1, 101):
                server.deliver(inbox, stem(i) + ".in", b"From: a@example.org\r\nSubject: s%d\r\n\r\nb\r\n" % i)
            client = server.imap()
            ok(client.select("INBOX"))
            self.assertEqual(len(ok(client.fetch("1:*", "(FLAGS RFC822.SIZE ENVELOPE)"))), 100)
            client.logout()
            [path] = wait_for(lambda: glob.glob(os.path.join(server.inst.home, "Pop3Log", "IMAP*.log")))
            def ended():
                with open(path, "rb") as f:
                    text = f.read()
                return text if b"<EOS>" in text else None

            log = wait_for(ended)
            self.assertIn(b"* 20 FETCH (", log)
            self.assertNotIn(b"* 21 FETCH (", log)
            self.assertRegex(log, rb"\n\[80 more FETCH lines, \d+ bytes, left out of the transcript\]\n[^\n]* OK FETCH")
        finally:
            server.close()

    def test_envelopes_learnt_by_a_bulk_fetch_outlive_a_restart(self):
        server = server_with_messages()
        try:
            inbox = os.path.join(server.store(), "INBOX")
            client = server.imap()
            ok(client.select("INBOX"))
            before = ok(client.fetch("1:*", "(FLAGS RFC822.SIZE ENVELOPE)"))
            client.logout()
            self.assertEqual(server.program.stop(), 0)
            with open(os.path.join(inbox, ".zrfacts"), "rb") as f:
                kept = f.read()
            for i in range(1, 4):
                self.assertIn(b'"m%d"' % i, kept)
            server.program = server.inst.start("ZRPop3", "-debug")
            client = imaplib.IMAP4("127.0.0.1", server.program.port, timeout=10)
            client.login("alice", PASSWORD)
            ok(client.select("INBOX"))
            after = ok(client.fetch("1:*", "(FLAGS RFC822.SIZE ENVELOPE)"))
            client.logout()
            # The same answers (\\Recent went to the first session).
            unflagged = lambda lines: [re.sub(rb"FLAGS \([^)]*\) ", b"", line) for line in lines]  # noqa: E731
            self.assertEqual(unflagged(after), unflagged(before))
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
