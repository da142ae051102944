"""mbsync (Debian's isync) against the IMAP session of ZRPop3: a two-way
sync keeps a local Maildir and the store in step. The initial copy is
byte-identical (mbsync turns CR LF into LF for its Maildir and adds its
X-TUID line); flags travel
both ways; a local message is appended, found again by its X-TUID and not
appended twice; a server expunge is mirrored; a message entered into the
INBOX after the first sync, from a lower spool number, is still fetched."""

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


if __name__ == "__main__":
    unittest.main()
