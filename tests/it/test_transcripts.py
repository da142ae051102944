"""Session transcripts that cannot fill a disk: a transcript stops at "Mail
Debug Maximum Size" with one line saying the rest was left out, however
long the IMAP or POP3 session, and the cleaner removes transcripts older
than "Clean Log File After" where the archive-and-purge table says nothing
of them; where it holds rows for them (the administrator's 1120 and 2120
keeping logs 30 days) those rows decide, in both services, and the SMTP
service leaves the administrator's table as it is (on a moved clock)."""

import glob
import imaplib
import os
import poplib
import smtplib
import subprocess
import time
import unittest

from zrfixture import Installation, find_program, wait_for

PASSWORD = "S3cret-pw!"
LIMIT = 4096
CUT = b"[transcript cut at %d bytes: the rest of the session is left out]\n" % LIMIT


class TranscriptServer:
    """ZRPop3 serving POP3 and IMAP with transcripts on (as shipped)."""

    def __init__(self, keys=None, moved_clock=False, tables=None):
        self.inst = Installation(moved_clock=moved_clock)
        for name, text in (tables or {}).items():
            with open(os.path.join(self.inst.config, name), "w", newline="") as f:
                f.write(text)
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


class ArchiveRowsDecide(unittest.TestCase):
    DAY = 86400
    TABLE = ("1100|SMTP|CLEAN|SENT|*.sent|86400|\r\n"
             "1120|SMTP|CLEAN|LOG|*.log|2592000|\r\n"
             "2120|POP3|CLEAN|LOG|*.log|2592000|\r\n")

    def test_rows_keeping_logs_thirty_days_keep_a_ten_day_old_transcript(self):
        server = TranscriptServer({"Clean Log File After": str(self.DAY)}, moved_clock=True,
                                  tables={"ArchivePurge.txt": self.TABLE})
        self.addCleanup(server.close)
        inst = server.inst
        table = os.path.join(inst.config, "ArchivePurge.txt")
        # The SMTP service beside it, in the same installation, cleaning its
        # transcripts after a day where no row says otherwise.
        for key, value in {"port": "0", "Smtp Service IP": "127.0.0.1", "Clean Log File After": str(self.DAY),
                           "Local Host Name": "mx", "Local Domain": "local.test",
                           "Consider MX Not Local": "0"}.items():
            inst.set_key("ZRSmtpServer", key, value)
        smtp = inst.start("ZRSmtp", "-debug")
        with smtplib.SMTP("127.0.0.1", smtp.port, timeout=20) as s:
            s.sendmail("ext@remote.test", ["postmaster@local.test"], "Subject: t\r\n\r\nx\r\n")
        pop = poplib.POP3("127.0.0.1", server.ports["POP3"], timeout=20)
        pop.user("alice")
        pop.pass_(PASSWORD)
        pop.quit()
        smtp_logs = lambda: glob.glob(os.path.join(inst.home, "SmtpLog", "*.log"))  # noqa: E731
        self.assertTrue(wait_for(lambda: smtp_logs() and server.transcripts()))
        kept = smtp_logs() + server.transcripts()
        setter = find_program("zrpop3_set_event")

        def cleaner_passes():
            for event in ("ZRSmtp - Cleaner Event", "ZRPop3 - Cleaner Event"):
                subprocess.run([setter, event], env=inst.env(), check=True, timeout=30)

        # Ten days on: past "Clean Log File After", within the rows' 30 days.
        inst.move_clock(10 * self.DAY)
        before = inst.log().count("CLR: Cleaner Thread Ending...")
        cleaner_passes()
        self.assertTrue(wait_for(lambda: inst.log().count("CLR: Cleaner Thread Ending...") >= before + 2))
        self.assertEqual([p for p in kept if not os.path.exists(p)], [])
        with open(table, newline="") as f:
            self.assertEqual(f.read(), self.TABLE)
        # Thirty-one days on: the rows remove them.
        inst.move_clock(21 * self.DAY)

        def gone():
            cleaner_passes()
            return not [p for p in kept if os.path.exists(p)]
        self.assertTrue(wait_for(gone, timeout=30), [p for p in kept if os.path.exists(p)])


if __name__ == "__main__":
    unittest.main()
