"""Real news readers against the NNTP session, in tmux panes: tin and slrn
read the same articles from ZRPop3 and from INN (Debian's inn2, started
from a private tree): tin lists the group and opens both threads, slrn
threads a follow-up it posts under the right article, and the article
lists on the screens are the same for both servers. slrn alone also shows
an article whose body line starts with a dot, unchanged. Skipped when tmux,
tin, slrn or INN is missing."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import uuid
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

import innfixture
from newsfixture import NewsServer, article

GROUP = "local.test"  # read by tin
FOLLOW = "local.follow"  # slrn posts a follow-up here


def articles(group, tag):
    """Two threads: 1 with the answer 2, and 3 alone."""
    head = f"Newsgroups: {group}\r\n"
    return [
        (f"From: Alice <alice@example.org>\r\n{head}Subject: First thread\r\nMessage-ID: <{tag}1@x.test>\r\n"
         "\r\nline one\r\nline two\r\nline three\r\n").encode(),
        (f"From: Bob <bob@example.org>\r\n{head}Subject: Re: First thread\r\nMessage-ID: <{tag}2@x.test>\r\n"
         f"References: <{tag}1@x.test>\r\n\r\nan answer\r\n").encode(),
        (f"From: Carol <carol@example.org>\r\n{head}Subject: Second thread\r\nMessage-ID: <{tag}3@x.test>\r\n"
         "\r\nsomething else\r\n").encode(),
    ]


class Pane:
    """One program in a detached tmux session on a tmux server of its own
    (a shared server ends when its last session goes, under a new one's
    feet); the server is ended at cleanup."""

    def __init__(self, test, prefix, command):
        self.name = prefix + uuid.uuid4().hex[:8]
        self.tmux = ["tmux", "-L", self.name]
        subprocess.run(self.tmux + ["new-session", "-d", "-s", self.name, "-x", "120", "-y", "40",
                                    command + "; sleep infinity"], check=True)
        test.addCleanup(subprocess.run, self.tmux + ["kill-server"], capture_output=True)

    def shown(self):
        return subprocess.run(self.tmux + ["capture-pane", "-p", "-t", self.name], capture_output=True,
                              text=True).stdout

    def wait(self, pattern, timeout=20):
        """The screen once it matches pattern (or as it is at the time-out)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            shown = self.shown()
            if re.search(pattern, shown):
                return shown
            time.sleep(0.2)
        return self.shown()

    def keys(self, *sent):
        subprocess.run(self.tmux + ["send-keys", "-t", self.name, *sent], check=True)


def article_lines(shown, pattern):
    """The lines of a screen that list articles, blanks squeezed."""
    return [" ".join(l.split()) for l in shown.splitlines() if re.search(pattern, l)]


def needs_readers():
    for program in ("tmux", "tin", "slrn"):
        if not shutil.which(program):
            return f"needs {program}"
    return innfixture.available()


@unittest.skipIf(needs_readers(), needs_readers())
class ReadersBesideInn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inn = innfixture.Inn(groups=(GROUP, FOLLOW))
        cls.ours = NewsServer(groups=[(GROUP, "Public Post"), (FOLLOW, "Public Post")])
        cls.ports = {"ZRPop3": cls.ours.port, "INN": cls.inn.port}
        for port in cls.ports.values():
            with nntplib.NNTP("127.0.0.1", port, readermode=False, timeout=20) as c:
                for text in articles(GROUP, "t") + articles(FOLLOW, "f"):
                    c.post(text)
        cls.inn.wait_count(GROUP, 3)
        cls.inn.wait_count(FOLLOW, 3)

    @classmethod
    def tearDownClass(cls):
        cls.ours.close()
        cls.inn.close()

    def home(self):
        home = tempfile.mkdtemp(prefix="reader.", dir=self.ours.inst.root)
        with open(os.path.join(home, ".slrnrc"), "w") as f:
            f.write('set hostname "example.org"\nset username "tester"\nset realname "Tester"\n'
                    "set confirm_actions 0\n")
        return home

    def tin_group_index(self, port):
        home = self.home()
        tin = Pane(self, "zrtin-", f"env HOME={home} TERM=xterm NNTPSERVER=127.0.0.1 tin -r -p {port}")
        shown = tin.wait(r"Press <RETURN>|Group Selection")
        if "Press <RETURN>" in shown:
            tin.keys("Enter")
        tin.wait(r"Group Selection")
        tin.keys("y")  # every group, not only the subscribed ones
        tin.wait(r"\b" + re.escape(GROUP))
        tin.keys("g")
        tin.wait(r"(?i)group")
        tin.keys(GROUP, "Enter")
        time.sleep(0.5)
        tin.keys("Enter")
        index = tin.wait(r"Second thread")
        # Each thread opens on its first article.
        tin.keys("Enter")
        opened = tin.wait(r"line three")
        tin.keys("q")
        tin.wait(r"Second thread")
        tin.keys("j", "Enter")
        opened += tin.wait(r"something else")
        return index, opened

    def test_tin_lists_the_group_and_opens_both_threads(self):
        screens = {}
        for server, port in self.ports.items():
            index, opened = self.tin_group_index(port)
            lines = article_lines(index, r"^\s+\d+\s.*thread")
            self.assertEqual(len(lines), 2, (server, index))
            # Two threads, the first holding both of its articles.
            self.assertRegex(lines[0], r"\b2\b.*First thread", (server, index))
            self.assertIn("Second thread", lines[1], server)
            self.assertIn("line one", opened, (server, opened))
            self.assertIn("something else", opened, (server, opened))
            screens[server] = lines
        self.assertEqual(screens["ZRPop3"], screens["INN"])

    def slrn_follow_up(self, server, port):
        home = self.home()
        editor = os.path.join(home, "editor.sh")
        with open(editor, "w") as f:
            f.write('#!/bin/sh\nprintf "\\nA follow-up from slrn.\\n" >> "$1"\n')
        os.chmod(editor, 0o755)
        with open(os.path.join(home, ".slrnrc"), "a") as f:
            f.write(f'set editor_command "{editor} %s"\n')
        slrn = Pane(self, "zrslrn-", f"env HOME={home} TERM=xterm slrn --nntp -h 127.0.0.1 -p {port} "
                                     f"-f {home}/.jnewsrc --create")
        slrn.wait(re.escape(FOLLOW))
        slrn.keys("/")
        time.sleep(0.3)
        slrn.keys(FOLLOW, "Enter")
        time.sleep(0.3)
        slrn.keys(" ")
        before = slrn.wait(r"Second thread")
        slrn.keys(" ")
        slrn.wait(r"line three")
        slrn.keys("f")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and self.follow_up(port) is None:
            shown = slrn.shown()
            if "[y]es" in shown or "y/n" in shown.lower() or "Post the message" in shown:
                slrn.keys("y")
            time.sleep(0.3)
        posted = self.follow_up(port)
        self.assertIsNotNone(posted, (server, slrn.shown()))
        # Back to the groups and into the group again: the first article
        # was read, so its thread shows the answer and the follow-up.
        slrn.keys("q")
        slrn.wait(re.escape(FOLLOW))
        slrn.keys(" ")
        after = slrn.wait(r"\b2\s+Re: First thread")
        return before, after, posted

    @staticmethod
    def follow_up(port):
        """The overview fields of the follow-up slrn posted, or None."""
        with nntplib.NNTP("127.0.0.1", port, readermode=False, timeout=20) as c:
            _, _, first, last, _ = c.group(FOLLOW)
            for _, fields in c.over((first, last))[1]:
                if fields["subject"] == "Re: First thread" and fields["message-id"] != "<f2@x.test>":
                    return fields
        return None

    def test_slrn_threads_a_follow_up_under_the_right_article(self):
        screens = {}
        for server, port in self.ports.items():
            before, after, posted = self.slrn_follow_up(server, port)
            self.assertEqual(posted["references"], "<f1@x.test>", server)
            lines = article_lines(after, r"\].*thread")
            self.assertEqual(len(lines), 2, (server, after))
            self.assertRegex(lines[0], r"\b2\s+Re: First thread", (server, after))
            screens[server] = (article_lines(before, r"\].*thread"), lines)
        self.assertEqual(screens["ZRPop3"], screens["INN"])


@unittest.skipUnless(shutil.which("tmux") and shutil.which("slrn"), "needs tmux and slrn")
class Slrn(unittest.TestCase):
    def setUp(self):
        self.server = NewsServer(groups=[("local.test", "Public Post"), ("hidden", "Login Post")])
        self.addCleanup(self.server.close)
        self.server.put("local.test", 5, article("Hello from the store", b"line1\r\n.dot line\r\n", "<a1@x>"))
        self.server.put("local.test", 7, article("Second article", message_id="<a2@x>",
                                                 extra=b"References: <a1@x>\r\n"))
        self.home = tempfile.mkdtemp(prefix="slrn.", dir=self.server.inst.root)
        with open(os.path.join(self.home, ".slrnrc"), "w") as f:
            f.write('set hostname "example.org"\nset username "tester"\nset realname "Tester"\n')
        self.slrn = Pane(self, "zrslrn-", f"env HOME={self.home} TERM=xterm slrn --nntp -h 127.0.0.1 "
                                          f"-p {self.server.port} -f {self.home}/.jnewsrc --create")

    def test_slrn_lists_opens_and_reads(self):
        shown = self.slrn.wait("local.test")
        self.assertIn("local.test", shown)
        self.assertNotIn("hidden", shown)
        self.slrn.keys(" ")
        # Both articles, collapsed into one thread through References.
        shown = self.slrn.wait("Group: local.test")
        self.assertIn("2 Hello from the store", shown)
        self.slrn.keys(" ")
        shown = self.slrn.wait(r"\.dot line")
        self.assertIn("Subject: Hello from the store", shown)
        self.assertIn("\n.dot line", shown)
        self.assertIn("Second article", shown)  # the thread opened


if __name__ == "__main__":
    unittest.main()
