"""A real news reader posts through the NNTP session: slrn in a tmux pane
opens a group, answers an article with a follow-up (its editor is a script
that writes the body), posts it, and the follow-up is in the group with its
References and body. Skipped when tmux or slrn is missing."""

import glob
import nntplib
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import uuid

from newsfixture import NewsServer, article


def pane(name):
    return subprocess.run(["tmux", "capture-pane", "-p", "-t", name], capture_output=True, text=True).stdout


def wait_for_pane(name, text, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        shown = pane(name)
        if text in shown:
            return shown
        time.sleep(0.2)
    return pane(name)


def keys(session, *sent):
    subprocess.run(["tmux", "send-keys", "-t", session, *sent], check=True)


@unittest.skipUnless(shutil.which("tmux") and shutil.which("slrn"), "needs tmux and slrn")
class SlrnFollowUp(unittest.TestCase):
    def setUp(self):
        self.server = NewsServer(groups=[("local.test", "Public Post")])
        self.addCleanup(self.server.close)
        # Posted, not put: a stored number above the counter would refuse
        # every later post (numbers never go back).
        with nntplib.NNTP("127.0.0.1", self.server.port, readermode=False) as c:
            c.post(article("Question from the store", b"what now?\r\n", "<q1@x>"))
        self.home = tempfile.mkdtemp(prefix="slrn.", dir=self.server.inst.root)
        editor = os.path.join(self.home, "editor.sh")
        with open(editor, "w") as f:
            f.write('#!/bin/sh\nprintf "\\nThe answer from slrn.\\n.dot line kept\\n" >> "$1"\n')
        os.chmod(editor, 0o755)
        with open(os.path.join(self.home, ".slrnrc"), "w") as f:
            f.write('set hostname "example.org"\nset username "tester"\nset realname "Tester"\n'
                    f'set editor_command "{editor} %s"\nset confirm_actions 0\n')
        self.session = "zrslrnpost-" + uuid.uuid4().hex[:8]
        command = (f"env HOME={self.home} TERM=xterm slrn --nntp -h 127.0.0.1 -p {self.server.port} "
                   f"-f {self.home}/.jnewsrc --create; sleep 60")
        subprocess.run(["tmux", "new-session", "-d", "-s", self.session, "-x", "120", "-y", "40", command],
                       check=True)
        self.addCleanup(subprocess.run, ["tmux", "kill-session", "-t", self.session], capture_output=True)

    def posted(self):
        for path in sorted(glob.glob(os.path.join(self.server.root, "local.test", "*.in_")))[1:]:
            with open(path, "rb") as f:
                return f.read()
        return None

    def test_slrn_posts_a_follow_up_that_appears_in_the_group(self):
        wait_for_pane(self.session, "local.test")
        keys(self.session, " ")
        wait_for_pane(self.session, "Group: local.test")
        keys(self.session, " ")
        wait_for_pane(self.session, "what now?")
        keys(self.session, "f")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and self.posted() is None:
            shown = pane(self.session)
            # Answer slrn's questions: post it (y), and yes to anything else.
            if "[y]es" in shown or "y/n" in shown.lower() or "Post the message" in shown:
                keys(self.session, "y")
            time.sleep(0.3)
        data = self.posted()
        self.assertIsNotNone(data, pane(self.session))
        self.assertIn(b"References: <q1@x>", data)
        self.assertIn(b"Subject: Re: Question from the store", data)
        self.assertIn(b"\r\nThe answer from slrn.\r\n.dot line kept\r\n", data)


if __name__ == "__main__":
    unittest.main()
