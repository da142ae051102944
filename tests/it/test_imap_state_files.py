"""A folder's kept state files (.zrfacts, .zrlisting, .zrrecent) lie in
the mail folders, which every member of the suite's group can change:
links planted under their names lead the service's writes nowhere, and a
lock a member keeps on them delays SELECT and FETCH by a bound only (the
session goes on without the file). Over IMAP, as a client sees it."""

import fcntl
import imaplib
import os
import threading
import time
import unittest

from pop3fixture import PASSWORD, Pop3Server

STATE_FILES = (".zrfacts", ".zrlisting", ".zrrecent")
# How long the member keeps its locks at most: far beyond the service's
# bounded waits (2 s for each file), so a session answered while they are
# still held was answered by the bound, not by the member letting go.
HELD_SECONDS = 90


def message(n):
    return (f"From: a@x.org\r\nTo: alice@x.org\r\nSubject: message {n}\r\n"
            f"Date: Mon, 14 Dec 2026 08:00:00 +0100\r\nMessage-ID: <m{n}@x.org>\r\n\r\nbody {n}\r\n").encode()


def wait_for(what, predicate, seconds=30):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {seconds} s: {what}")
        time.sleep(0.05)


class StateFilesInTheGroupsFolders(unittest.TestCase):
    def setUp(self):
        self.server = Pop3Server(users=("alice", "bob"), keys={"Imap Enable": "1", "Imap port": "0"})
        self.addCleanup(self.server.close)
        self.port = self.server.next_endpoint("IMAP")
        for user in ("alice", "bob"):
            for n in range(1, 4):
                self.server.put(user, message(n), n)

    def session(self, user):
        """SELECT and FETCH of every message's envelope and size; the
        subjects the answers carry."""
        client = imaplib.IMAP4("127.0.0.1", self.port, timeout=120)
        try:
            client.login(user, PASSWORD)
            typ, _ = client.select("INBOX")
            self.assertEqual(typ, "OK")
            typ, data = client.fetch("1:*", "(ENVELOPE RFC822.SIZE)")
            self.assertEqual(typ, "OK", data)
            return [part for item in data for part in (item if isinstance(item, tuple) else (item,))
                    if b"ENVELOPE" in part]
        finally:
            client.logout()

    def state(self, user, name):
        return os.path.join(self.server.inbox(user), name)

    def written(self, user, name):
        try:
            return os.path.getsize(self.state(user, name)) > 0
        except OSError:
            return False

    def test_links_under_the_state_files_names_lead_nowhere(self):
        # Files only the account may write, which a member links the
        # state files' names to in alice's folder. Bob's folder, beside it,
        # shows when the service has written its state files.
        outside = {}
        for name in STATE_FILES:
            path = os.path.join(self.server.inst.root, "outside" + name)
            with open(path, "wb") as f:
                f.write(b"the account's own\n")
            os.chmod(path, 0o640)
            outside[path] = b"the account's own\n"
            planted = self.state("alice", name)
            if os.path.lexists(planted):
                os.unlink(planted)
            os.symlink(path, planted)
        self.assertEqual(len(self.session("alice")), 3)
        self.assertEqual(len(self.session("bob")), 3)
        wait_for("bob's facts and listing written",
                 lambda: self.written("bob", ".zrfacts") and self.written("bob", ".zrlisting"))
        # A second look at each, after the files were written.
        self.assertEqual(len(self.session("alice")), 3)
        self.assertEqual(len(self.session("bob")), 3)
        for path, text in outside.items():
            with open(path, "rb") as f:
                self.assertEqual(f.read(), text, path)
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o640, path)

    def test_a_lock_a_member_keeps_delays_a_session_by_a_bound(self):
        self.assertEqual(len(self.session("alice")), 3)
        wait_for("alice's facts written", lambda: self.written("alice", ".zrfacts"))
        # A new message: the next session claims it as recent.
        self.server.put("alice", message(4), 4)
        held = []
        for name in STATE_FILES:
            f = open(self.state("alice", name), "a+b")
            fcntl.flock(f, fcntl.LOCK_EX)
            held.append(f)
        # Let go at the latest after HELD_SECONDS, so a service that waits
        # for the lock fails this test instead of hanging it.
        let_go = threading.Event()

        def release():
            let_go.set()
            for f in held:
                f.close()

        timer = threading.Timer(HELD_SECONDS, release)
        timer.start()
        try:
            envelopes = self.session("alice")
            answered_while_held = not let_go.is_set()
        finally:
            timer.cancel()
            release()
        self.assertEqual(len(envelopes), 4)
        self.assertTrue(all(b"message" in e for e in envelopes), envelopes)
        self.assertTrue(answered_while_held, f"the session was answered only once the member let go ({HELD_SECONDS} s)")


if __name__ == "__main__":
    unittest.main()
