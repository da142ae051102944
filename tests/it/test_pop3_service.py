"""The mail-access service ZRPop3 in its console form: the start records
and lines, the news-group folders, a stop by SIGTERM within 3 s with its
STOP records, the reply texts saved, and the journals under "Pop3
Optimized"."""

import os
import signal
import unittest

from pop3fixture import Pop3Server

BANNER = ["***************************", "**** Starting - ZRPop3 ****", "***************************"]
STOPPING = ["***************************", "**** Stopping - ZRPop3 ****", "***************************"]


def log_lines(inst):
    return [line.split("\t- ", 1)[1] for line in inst.log().splitlines() if "\t- " in line]


def journal(inst, name):
    text = ""
    for path in sorted(os.listdir(os.path.join(inst.home, "Log"))):
        if path.startswith(f"JNL_ZRPop3_{name}_"):
            with open(os.path.join(inst.home, "Log", path), errors="replace") as f:
                text += f.read()
    return text


class Service(unittest.TestCase):
    def test_start_and_a_stop_by_sigterm(self):
        server = Pop3Server(users=(), tables={"NewsGroups.txt": "comp.test|\r\n../escape|\r\n"})
        try:
            lines = log_lines(server.inst)
            start = lines.index(BANNER[1])
            self.assertEqual(lines[start - 1:start + 2], BANNER)
            self.assertTrue(os.path.isdir(os.path.join(server.mailbox("NEWS"), "comp.test")))
            self.assertFalse(os.path.exists(os.path.join(server.inst.home, "Pop3Mail", "escape")))
            server.program.process.send_signal(signal.SIGTERM)
            code = server.program.process.wait(60)
            self.assertEqual(code, 0)
            lines = log_lines(server.inst)
            # A thread the stop did not wake is waited for and then named.
            self.assertFalse([line for line in lines
                              if "did not stop within" in line or "left to end on its own" in line])
            middle = lines.index(STOPPING[1])
            stop = max(i for i in range(middle) if lines[i] == STOPPING[0])
            # Threads still winding down may log between the banner's lines.
            self.assertEqual([line for line in lines[stop:] if line.startswith("****")][:3], STOPPING)
            self.assertEqual(lines[-1], "SVC: End Of Service")
            for name in ("Ova_", "POP3", "IMAP", "NEWS", "HTTP"):
                self.assertIn("START", journal(server.inst, name), name)
                self.assertIn("STOP", journal(server.inst, name), name)
            self.assertIn("Quillmere - ZRPop3", journal(server.inst, "Ova_"))
            self.assertTrue(os.path.exists(os.path.join(server.inst.config, "MessagesText.pop3.txt")))
        finally:
            server.close()

    def test_a_table_changed_while_running_is_saved_at_the_stop(self):
        # A failed login counts the client in the abuse table (loopback
        # counts with "Banned Treatment" 2); the stop writes the table.
        server = Pop3Server(users=(), smtp_keys={"Banned Treatment": "2"})
        try:
            pop = server.pop()
            pop.user("nobody")
            with self.assertRaises(Exception):
                pop.pass_("wrong")
            pop.quit()
            banned = os.path.join(server.inst.config, "BannedPop3.txt")
            if os.path.exists(banned):
                with open(banned, errors="replace") as f:
                    self.assertNotIn("127.0.0.1", f.read())
            self.assertEqual(server.program.stop(), 0)
            with open(banned, errors="replace") as f:
                self.assertIn("127.0.0.1", f.read())
        finally:
            server.close()

    def test_pop3_optimized_journals_only_the_service(self):
        server = Pop3Server(users=(), keys={"Pop3 Optimized": "1"})
        try:
            server.pop().quit()
            server.program.stop()
            self.assertIn("START", journal(server.inst, "Ova_"))
            for name in ("POP3", "IMAP", "NEWS", "HTTP"):
                self.assertNotIn("START", journal(server.inst, name), name)
                self.assertNotIn("ACCEPT", journal(server.inst, name), name)
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
