"""Session transcripts that cannot fill a disk: a transcript stops at "Mail
Debug Maximum Size" with one line saying the rest was left out, however
long the IMAP or POP3 session, and the cleaner removes transcripts older
than "Clean Log File After" (on a moved clock)."""

import glob
import imaplib
import os
import poplib
import subprocess
import time
import unittest

from zrfixture import Installation, find_program, wait_for

PASSWORD = "S3cret-pw!"
LIMIT = 4096
CUT = b"[transcript cut at %d bytes: the rest of the session is left out]\n" % LIMIT


class TranscriptServer:
    """ZRPop3 serving POP3 and IMAP with transcripts on (as shipped)."""

    def __init__(self, keys=None, moved_clock=False):
        self.inst = Installation(moved_clock=moved_clock)
        base = {"Pop3 port": "0", "Imap port": "0", "Imap Enable": "1", "Http Enable": "0",
                "Pop3 Service IP": "127.0.0.1", "Pop3 Enable DNS BL Threading": "0",
                "Mail Debug Enable": "1", "Mail Debug Enable Pop3": "1", "Mail Debug Enable Imap": "1"}
        base.update(keys or {})
        for key, value in base.items():
            self.inst.set_key("ZRPop3Server", key, value)
        self.inst.set_key("ZRSmtpServer", "Sleep On DNS Black List", "0")
        with open(os.path.join(self.inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
            f.write(f"alice|{PASSWORD}||0|||0|0|0\r\n")
        inbox = os.path.join(self.inst.home, "Pop3Mail", "alice", "INBOX")
        os.makedirs(inbox)
        for n in range(1, 4):
            with open(os.path.join(inbox, "20261214000000%09d.in" % n), "wb") as f:
                f.write(b"Subject: m%d\r\n\r\nbody\r\n" % n)
        program = self.inst.start("ZRPop3", "-debug", expect_listening=False)
        self.ports = {}
        deadline = time.monotonic() + 20
        while len(self.ports) < 2 and time.monotonic() < deadline:
            words = program.process.stdout.readline().split()
            if len(words) == 3 and words[0] == "listening":
                self.ports.setdefault(words[2], int(words[1].rsplit(":", 1)[1]))
        assert set(self.ports) == {"POP3", "IMAP"}, self.ports

    def close(self):
        self.inst.close()

    def transcripts(self):
        return sorted(glob.glob(os.path.join(self.inst.home, "Pop3Log", "*.log")))


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Bounded(unittest.TestCase):
    def test_long_sessions_stop_at_the_limit_with_a_line_that_says_so(self):
        server = TranscriptServer({"Mail Debug Maximum Size": str(LIMIT)})
        self.addCleanup(server.close)
        imap = imaplib.IMAP4("127.0.0.1", server.ports["IMAP"], timeout=20)
        imap.login("alice", PASSWORD)
        imap.select("INBOX")
        for _ in range(100):
            imap.fetch("1:*", "(FLAGS UID)")
        imap.logout()
        pop = poplib.POP3("127.0.0.1", server.ports["POP3"], timeout=20)
        pop.user("alice")
        pop.pass_(PASSWORD)
        for _ in range(100):
            pop.list()
        pop.quit()
        # A short session is whole.
        short = poplib.POP3("127.0.0.1", server.ports["POP3"], timeout=20)
        short.quit()
        self.assertTrue(wait_for(lambda: len(server.transcripts()) == 3 and
                                 all(read(p).endswith((CUT, b"<EOS>\r\n")) for p in server.transcripts())),
                        server.transcripts())
        texts = {os.path.basename(p)[:4]: read(p) for p in server.transcripts() if len(read(p)) > 200}
        self.assertEqual(sorted(texts), ["IMAP", "POP3"])
        for name, text in texts.items():
            self.assertLessEqual(len(text), LIMIT, name)
            self.assertTrue(text.endswith(CUT), (name, text[-200:]))
            self.assertEqual(text.count(CUT), 1, name)
        self.assertIn(b"FETCH 1:* (FLAGS UID)", texts["IMAP"])
        self.assertIn(b"LOGIN ****", texts["IMAP"])
        self.assertIn(b"PASS ****", texts["POP3"])


class Cleaned(unittest.TestCase):
    def test_the_cleaner_removes_transcripts_past_the_cleaning_age(self):
        server = TranscriptServer({"Clean Log File After": "86400"}, moved_clock=True)
        self.addCleanup(server.close)
        pop = poplib.POP3("127.0.0.1", server.ports["POP3"], timeout=20)
        pop.user("alice")
        pop.pass_(PASSWORD)
        pop.quit()
        self.assertTrue(wait_for(lambda: server.transcripts()))
        [transcript] = server.transcripts()
        setter = find_program("zrpop3_set_event")

        def cleaner_pass():
            before = server.inst.log().count("CLR: Cleaner Thread Ending...")
            subprocess.run([setter, "ZRPop3 - Cleaner Event"], env=server.inst.env(), check=True, timeout=30)
            return before

        # Half a day on: younger than the cleaning age, kept.
        server.inst.move_clock(12 * 3600)
        before = cleaner_pass()
        self.assertTrue(wait_for(lambda: server.inst.log().count("CLR: Cleaner Thread Ending...") > before))
        self.assertTrue(os.path.exists(transcript))
        # A day and an hour on: removed, as the daily logs are.
        server.inst.move_clock(13 * 3600)
        cleaner_pass()
        self.assertTrue(wait_for(lambda: not os.path.exists(transcript)), server.inst.log()[-2000:])


if __name__ == "__main__":
    unittest.main()
