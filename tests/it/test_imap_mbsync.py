"""mbsync (Debian's isync) against the IMAP session of ZRPop3: a two-way
sync keeps a local Maildir and the store in step. The initial copy is
byte-identical (mbsync turns CR LF into LF for its Maildir and adds its
X-TUID line); flags travel
both ways; a local message is appended, found again by its X-TUID and not
appended twice; a server expunge is mirrored; a message entered into the
INBOX after the first sync, from a lower spool number, is still fetched;
a message put back into the INBOX by hand under a UID it gave before
reaches an open session and mbsync under a fresh one."""

import glob
import os
import re
import shutil
import subprocess
import unittest

from test_imap_session import Server

PASSWORD = "pw"
MBSYNC = shutil.which("mbsync")

MESSAGES = [
    b"From: A <a@example.org>\r\nSubject: plain\r\n\r\nfirst\r\n",
    b"Subject: long line\r\n\r\n" + b"z" * 2000 + b"\r\n.\r\n..two dots\r\n",
    b"Subject: =?utf-8?q?caf=C3=A9?=\r\nX-8bit: caf\xc3\xa9\r\n\r\nno final line end",
]


def stem(uid):
    return "20261214000000%09d" % uid


@unittest.skipUnless(MBSYNC, "mbsync (isync) is not installed")
class Mbsync(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=[("alice", PASSWORD, "", "0")])
        self.inbox = os.path.join(self.server.store(), "INBOX")
        for i, text in enumerate(MESSAGES):
            self.server.deliver(self.inbox, stem(i + 1) + ".in", text)
        self.local = os.path.join(self.server.inst.root, "maildir")
        os.makedirs(self.local)
        self.config = os.path.join(self.server.inst.root, "mbsyncrc")
        with open(self.config, "w") as f:
            f.write(f"""IMAPAccount zr
Host 127.0.0.1
Port {self.server.port}
User alice
Pass {PASSWORD}
SSLType None
AuthMechs LOGIN
Timeout 20

IMAPStore remote
Account zr

MaildirStore local
Path {self.local}/
Inbox {self.local}/INBOX
SubFolders Verbatim

Channel zr
Far :remote:
Near :local:
Patterns INBOX
Create Both
Expunge Both
SyncState *
""")

    def tearDown(self):
        self.server.close()

    def sync(self):
        run = subprocess.run([MBSYNC, *os.environ.get("ZR_MBSYNC_FLAGS", "").split(), "-c", self.config, "zr"], capture_output=True, timeout=60,
                             env=dict(os.environ, HOME=self.server.inst.root))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def restart(self):
        """Starts ZRPop3 again and points mbsync at its new port."""
        old = self.server.port
        self.server.program = self.server.inst.start("ZRPop3", "-debug")
        self.server.port = self.server.program.port
        with open(self.config) as f:
            text = f.read()
        with open(self.config, "w") as f:
            f.write(text.replace(f"Port {old}\n", f"Port {self.server.port}\n"))

    def local_files(self):
        return sorted(glob.glob(os.path.join(self.local, "INBOX", "cur", "*")) +
                      glob.glob(os.path.join(self.local, "INBOX", "new", "*")))

    def server_files(self):
        return sorted(n for n in os.listdir(self.inbox) if not n.startswith("."))

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_two_way_sync(self):
        self.sync()
        local = self.local_files()
        # mbsync marks what it writes with an X-TUID line of its own.
        copies = [re.sub(rb"(?m)^X-TUID: \S+\n", b"", self.read(p)) for p in local]
        self.assertEqual(sorted(copies), sorted(m.replace(b"\r\n", b"\n") for m in MESSAGES))

        # Flags both ways: flagged on the server, seen locally.
        os.rename(os.path.join(self.inbox, stem(1) + ".in"), os.path.join(self.inbox, stem(1) + ".in_g"))
        second = [p for p in local if b"long line" in self.read(p)][0]
        seen = os.path.join(self.local, "INBOX", "cur", os.path.basename(second).split(":2,")[0] + ":2,S")
        os.rename(second, seen)
        # A local message to upload.
        upload = b"From: me@example.org\nSubject: written here\n\nlocal body\n"
        with open(os.path.join(self.local, "INBOX", "new", "1700000000.local.host"), "wb") as f:
            f.write(upload)
        self.sync()
        names = self.server_files()
        self.assertIn(stem(2) + ".in_s", names)
        first = [p for p in self.local_files() if b"first" in self.read(p)][0]
        self.assertIn("F", first.split(":2,")[1])
        uploaded = [n for n in names if b"written here" in self.read(os.path.join(self.inbox, n))]
        self.assertEqual(len(uploaded), 1, names)
        stored = self.read(os.path.join(self.inbox, uploaded[0]))
        self.assertIn(b"X-TUID: ", stored)
        self.assertTrue(stored.endswith(b"\r\nlocal body\r\n"))

        # The next run finds its upload again and appends nothing.
        self.sync()
        self.assertEqual(self.server_files(), names)
        self.assertEqual(len(self.local_files()), 4)

        # A server expunge is mirrored; a message entered later (a low spool
        # number, put into the INBOX with a fresh, higher UID at the next
        # login) is fetched.
        os.remove(os.path.join(self.inbox, stem(3) + ".in"))
        self.server.deliver(self.server.store(), stem(0) + ".in", b"Subject: late\r\n\r\nlate body\r\n")
        self.sync()
        texts = [self.read(p) for p in self.local_files()]
        self.assertFalse(any(b"no final line end" in t for t in texts))
        self.assertTrue(any(b"late body" in t for t in texts), texts)
        self.assertEqual(len(texts), 4)

    def test_a_message_put_back_by_hand_is_new_to_every_client(self):
        # A file that comes back under a UID the folder gave before (RFC
        # 3501 2.3.1.1) enters again with a fresh one: moved back from
        # Pop3Done under its old name, or copied in from another folder
        # under a UID the INBOX already holds.
        self.sync()
        watching = self.server.imap("alice", PASSWORD)
        watching.select("INBOX")
        uidnext = int(watching.response("UIDNEXT")[1][0])
        other = self.server.imap("alice", PASSWORD)
        other.select("INBOX")
        other.store("2", "+FLAGS", "(\\Deleted)")
        other.expunge()
        other.logout()
        watching.noop()
        self.sync()
        self.assertEqual(len(self.local_files()), 2)
        done = os.path.join(self.server.inst.home, "Pop3Done")
        removed = [n for n in os.listdir(done) if n.startswith(stem(2))]
        os.rename(os.path.join(done, removed[0]), os.path.join(self.inbox, stem(2) + ".in"))
        copied = os.path.join(self.server.store(), "Archive", "20261213000000000000001.in_s")
        self.server.deliver(os.path.dirname(copied), os.path.basename(copied), b"Subject: kept\r\n\r\nfrom the archive\r\n")
        shutil.copy2(copied, self.inbox)
        # The open session hears of both at its next command, above the
        # UIDNEXT it was given; each name changed once.
        watching.noop()
        self.assertEqual(watching.response("EXISTS")[1][-1], b"4")
        _, data = watching.fetch("1:*", "(UID)")
        uids = [int(re.search(rb"UID (\d+)", d).group(1)) for d in data]
        self.assertEqual(uids[:2], [1, 3])
        self.assertTrue(all(uid >= uidnext for uid in uids[2:]), (uids, uidnext))
        names = self.server_files()
        self.assertEqual(len(names), 4, names)
        self.assertNotIn(stem(2) + ".in", names)
        self.assertIn(stem(1) + ".in", names)
        self.assertEqual(sum(n.endswith(".in_s") for n in names), 1, names)
        watching.noop()
        self.assertEqual(self.server_files(), names)
        watching.logout()
        # mbsync, which fetches above the highest UID it has, pulls both.
        self.sync()
        texts = [self.read(p) for p in self.local_files()]
        self.assertEqual(len(texts), 4)
        self.assertEqual(sum(b"long line" in t for t in texts), 1)
        self.assertEqual(sum(b"from the archive" in t for t in texts), 1)

    def test_a_message_put_back_while_the_service_was_stopped_is_new(self):
        # The folder as the service last knew it stands in its listing
        # file: a message put back while the service was stopped, under the
        # UID it had before it was expunged, gets a fresh one at the first
        # read after the start.
        imap = self.server.imap("alice", PASSWORD)
        imap.select("INBOX")
        uidnext = int(imap.response("UIDNEXT")[1][0])
        imap.store("3", "+FLAGS", "(\\Deleted)")
        imap.expunge()
        imap.logout()
        self.server.program.stop(timeout=30)
        done = os.path.join(self.server.inst.home, "Pop3Done")
        os.rename(os.path.join(done, stem(3) + ".in_d"), os.path.join(self.inbox, stem(3) + ".in"))
        self.server.program = self.server.inst.start("ZRPop3", "-debug")
        self.server.port = self.server.program.port
        imap = self.server.imap("alice", PASSWORD)
        imap.select("INBOX")
        _, data = imap.fetch("1:*", "(UID BODY.PEEK[HEADER.FIELDS (Subject)])")
        found = [(int(re.search(rb"UID (\d+)", d[0]).group(1)), d[1].strip()) for d in data if isinstance(d, tuple)]
        imap.logout()
        self.assertEqual([text for _, text in found], [b"Subject: plain", b"Subject: long line",
                                                       b"Subject: =?utf-8?q?caf=C3=A9?="])
        self.assertGreaterEqual(found[2][0], uidnext)

    def test_a_message_put_back_after_a_stop_or_a_kill_with_a_session_open_is_new(self):
        # The session that expunged stays selected across the stop (SIGTERM)
        # and across a kill -9: the listing file may still name the message
        # then, yet a name the folder gave and lost is never taken back
        # under its old UID, so mbsync (which fetches above the highest UID
        # it has) gets it again.
        self.sync()
        done = os.path.join(self.server.inst.home, "Pop3Done")
        for uid, text, how in ((2, b"long line", "stop"), (1, b"first", "kill")):
            with self.subTest(how=how):
                held = self.server.imap("alice", PASSWORD)
                held.select("INBOX")
                _, data = held.uid("SEARCH", "ALL")
                before = data[0].split()
                _, data = held.fetch("1:*", "(UID BODY.PEEK[HEADER.FIELDS (Subject)])")
                subject = b"long line" if uid == 2 else b"plain"
                position = [d[0].split()[0] for d in data if isinstance(d, tuple) and subject in d[1]][0]
                held.store(position.decode(), "+FLAGS", "(\\Deleted)")
                held.expunge()
                self.sync()
                count = len(self.local_files())
                self.assertEqual(count, len(before) - 1)
                if how == "stop":
                    self.server.program.stop(timeout=30)
                else:
                    self.server.program.process.kill()
                    self.server.program.process.wait(timeout=30)
                held.shutdown()
                removed = [n for n in os.listdir(done) if n.startswith(stem(uid))]
                self.assertEqual(len(removed), 1, removed)
                os.rename(os.path.join(done, removed[0]), os.path.join(self.inbox, stem(uid) + ".in"))
                self.restart()
                self.sync()
                texts = [self.read(p) for p in self.local_files()]
                self.assertEqual(len(texts), count + 1)
                self.assertEqual(sum(text in t for t in texts), 1)
                # Under a UID above every one the folder gave before.
                check = self.server.imap("alice", PASSWORD)
                check.select("INBOX")
                _, data = check.uid("SEARCH", "ALL")
                after = data[0].split()
                check.logout()
                self.assertEqual(len(after), len(before))
                self.assertGreater(int(after[-1]), max(int(u) for u in before))
                self.assertNotIn(stem(uid) + ".in", self.server_files())


if __name__ == "__main__":
    unittest.main()
