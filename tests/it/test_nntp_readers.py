"""A real news reader against the NNTP session: slrn in a tmux pane lists
the groups, opens one (XOVER threading by References) and shows an
article whose body line starts with a dot, unchanged. Skipped when tmux or
slrn is missing."""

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
        self.session = "zrslrn-" + uuid.uuid4().hex[:8]
        command = (f"env HOME={self.home} TERM=xterm slrn --nntp -h 127.0.0.1 -p {self.server.port} "
                   f"-f {self.home}/.jnewsrc --create; sleep 60")
        subprocess.run(["tmux", "new-session", "-d", "-s", self.session, "-x", "120", "-y", "40", command],
                       check=True)
        self.addCleanup(subprocess.run, ["tmux", "kill-session", "-t", self.session], capture_output=True)

    def test_slrn_lists_opens_and_reads(self):
        shown = wait_for_pane(self.session, "local.test")
        self.assertIn("local.test", shown)
        self.assertNotIn("hidden", shown)
        subprocess.run(["tmux", "send-keys", "-t", self.session, " "], check=True)
        # Both articles, collapsed into one thread through References.
        shown = wait_for_pane(self.session, "Group: local.test")
        self.assertIn("2 Hello from the store", shown)
        subprocess.run(["tmux", "send-keys", "-t", self.session, " "], check=True)
        shown = wait_for_pane(self.session, ".dot line")
        self.assertIn("Subject: Hello from the store", shown)
        self.assertIn("\n.dot line", shown)
        self.assertIn("Second article", shown)  # the thread opened


if __name__ == "__main__":
    unittest.main()
