"""Real IMAP clients against ZRPop3 with their default settings: offlineimap
synchronising a mailbox both ways (a second run changes nothing), and
neomutt in a tmux pane reading a message and saving it into a folder that
does not exist yet (the server answers NO [TRYCREATE], neomutt asks, creates
it and saves). Skipped when a client is not installed."""

import os
import shutil
import subprocess
import unittest

from test_imap_session import Server, wait_for
from test_nntp_readers import Pane

PASSWORD = "S3cret-pw!"
MESSAGES = [
    b"From: Ann <ann@example.org>\r\nTo: alice@example.org\r\nSubject: first mail\r\n"
    b"Date: Mon, 14 Dec 2026 08:00:00 +0000\r\nMessage-ID: <first@example.org>\r\n\r\nthe first body\r\n",
    b"From: Bob <bob@example.org>\r\nTo: alice@example.org\r\nSubject: second mail\r\n"
    b"Date: Mon, 14 Dec 2026 09:00:00 +0000\r\nMessage-ID: <second@example.org>\r\n\r\nthe second body\r\n",
]


def server_with_mail(test):
    server = Server(users=[("alice", PASSWORD, "", "0")])
    test.addCleanup(server.close)
    inbox = os.path.join(server.store(), "INBOX")
    for i, data in enumerate(MESSAGES, 1):
        server.deliver(inbox, "20261214000000%09d.in" % i, data)
    return server


def read(path):
    with open(path, "rb") as f:
        return f.read()


def messages(folder):
    return sorted(n for n in os.listdir(folder) if not n.startswith(".")) if os.path.isdir(folder) else []


@unittest.skipUnless(shutil.which("offlineimap"), "offlineimap is not installed")
class Offlineimap(unittest.TestCase):
    def test_a_mailbox_synchronises_both_ways(self):
        server = server_with_mail(self)
        work = os.path.join(server.inst.root, "offlineimap")
        local = os.path.join(work, "mail")
        os.makedirs(local)
        conf = os.path.join(work, "rc")
        with open(conf, "w") as f:
            f.write(f"""[general]
accounts = test
metadata = {work}/meta

[Account test]
localrepository = local
remoterepository = remote

[Repository local]
type = Maildir
localfolders = {local}

[Repository remote]
type = IMAP
remotehost = 127.0.0.1
remoteport = {server.port}
remoteuser = alice
remotepass = {PASSWORD}
ssl = no
starttls = no
""")

        def run():
            result = subprocess.run(["offlineimap", "-c", conf, "-o", "-u", "basic"], capture_output=True,
                                    text=True, timeout=120, env=dict(os.environ, HOME=work))
            self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-2000:])
            return result

        run()
        pulled = []
        for sub in ("new", "cur"):
            folder = os.path.join(local, "INBOX", sub)
            pulled += [read(os.path.join(folder, n)) for n in messages(folder)]
        # offlineimap keeps LF line ends on its side.
        self.assertEqual(sorted(pulled), sorted(m.replace(b"\r\n", b"\n") for m in MESSAGES))
        # A message written locally goes up; a second run changes nothing.
        with open(os.path.join(local, "INBOX", "new", "1700000000.local.test"), "wb") as f:
            f.write(b"From: alice@example.org\r\nSubject: written here\r\n\r\nlocal body\r\n")
        run()
        inbox = os.path.join(server.store(), "INBOX")
        self.assertEqual(len(messages(inbox)), 3)
        uploaded = [n for n in messages(inbox) if b"local body" in read(os.path.join(inbox, n))]
        self.assertEqual(len(uploaded), 1)
        before = messages(inbox)
        run()
        self.assertEqual(messages(inbox), before)


@unittest.skipUnless(shutil.which("tmux") and shutil.which("neomutt"), "needs tmux and neomutt")
class Neomutt(unittest.TestCase):
    def test_reading_and_saving_into_a_new_folder(self):
        server = server_with_mail(self)
        home = os.path.join(server.inst.root, "neomutt")
        os.makedirs(home)
        rc = os.path.join(home, "muttrc")
        with open(rc, "w") as f:
            f.write(f"""set folder = "imap://alice@127.0.0.1:{server.port}/"
set spoolfile = "+INBOX"
set imap_pass = "{PASSWORD}"
set ssl_starttls = no
set ssl_force_tls = no
set sort = date
set confirmappend = no
set mail_check = 5
set header_cache = ""
set message_cachedir = ""
""")
        pane = Pane(self, "zrmutt", f"HOME={home} neomutt -n -F {rc}")
        shown = pane.wait(r"second mail")
        self.assertIn("first mail", shown)
        self.assertIn("second mail", shown)
        pane.keys("Enter")  # the first in date order
        self.assertIn("the first body", pane.wait(r"the first body"))
        pane.keys("i")  # back to the index
        pane.wait(r"second mail")
        pane.keys("s")
        pane.wait(r"Save to mailbox")
        pane.keys("C-u", "=Saved", "Enter")
        shown = pane.wait(r"Create .*Saved|\(yes/no\)")
        self.assertRegex(shown, r"Create")  # after NO [TRYCREATE]
        pane.keys("y")
        saved = os.path.join(server.store(), "Saved")
        self.assertTrue(wait_for(lambda: messages(saved), timeout=20), pane.shown())
        self.assertIn(b"the first body", read(os.path.join(saved, messages(saved)[0])))
        pane.keys("q")


if __name__ == "__main__":
    unittest.main()
