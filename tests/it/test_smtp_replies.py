"""ZRSmtp's answers as RFC 5321 (with RFC 1870 and RFC 4954) gives them,
over raw sockets: one table of command lines and the reply codes the RFCs
name for them; the ends of a session (ten errors in a row, a command not
complete within the receive time-out, an idle client), each announced with
421; PIPELINING honoured; the trace lines, the Return-Path and a long
folded Subject in the delivered message; no file left of a refused, a
broken-off or a killed transaction; and, with swaks, AUTH PLAIN offered
only after STARTTLS, and failed logins from one loopback address ending in
a ban."""

import glob
import os
import shutil
import smtplib
import subprocess
import time
import unittest

from test_smtp_server import DOMAIN, PASSWORD, RawClient, Server
from zrfixture import wait_for

SIZE_LIMIT = 262144


def code_of(reply):
    return int(reply[:3]) if reply[:3].isdigit() else None


class ReplyCodes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(keys={"Maximum Message Size": str(SIZE_LIMIT)})

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def session(self):
        client = RawClient(self.server.port)
        self.assertTrue(client.reply().startswith("220 "))
        return client

    def test_each_command_gets_the_code_the_rfc_names(self):
        mail = "MAIL FROM:<ext@remote.test>"
        alice = f"RCPT TO:<alice@{DOMAIN}>"
        # (lines sent in a fresh session, the code of the last reply); the
        # session goes on after each (a NOOP is answered).
        cases = [
            (["MAIL FROM:a@b.test"], 501),
            (["MAIL FROM:<a@b.test"], 501),
            (["MAIL FROM:<<a@b.test>>"], 501),
            (["MAIL FROM:<a@>"], 501),
            (["MAIL FROM:<a b@c.test>"], 501),
            (["MAIL FROM:"], 501),
            (["MAIL"], 501),
            (["MAIL TO:<a@b.test>"], 501),
            (["HELO"], 501),
            (["EHLO"], 501),
            (["HELOX there"], 502),
            (["MAIL FROM:<a@b.test> FOO=BAR"], 555),
            ([f"MAIL FROM:<a@b.test> SIZE={SIZE_LIMIT + 1}"], 552),
            (["MAIL FROM:<a@b.test> SIZE=12x"], 501),
            (["MAIL FROM:<a@b.test> SIZE=1000 BODY=8BITMIME"], 250),
            (["MAIL FROM:<>"], 250),
            (["MAIL FROM: <a@b.test>"], 250),
            ([mail, alice + " NOTIFY=NEVER"], 555),
            ([mail, "MAIL FROM:<other@b.test>"], 503),
            (["RCPT TO:<alice@local.test>"], 503),
            (["DATA"], 503),
            ([mail, "DATA"], 503),
            ([mail, "RCPT TO:<Postmaster>"], 250),
            ([mail, "RCPT TO:<someone@example.com>"], 530),
            ([mail, f"RCPT TO:<alice@{DOMAIN}>:<someone@example.com>"], 501),
            ([mail, f"RCPT TO:<alice@{DOMAIN}:someone@example.com>"], 501),
            ([mail, "RCPT TO:<@relay.test:alice@local.test>"], 250),
            (["TURN"], 502),
            (["NOOP " + "x" * 5000], 500),
            (["RSET now"], 501),
            (["QUIT"], 221),
        ]
        for lines, expected in cases:
            c = self.session()
            try:
                for line in lines:
                    reply = c.command(line)
                self.assertEqual(code_of(reply), expected, (lines, reply))
                if expected != 221:
                    self.assertTrue(c.command("NOOP").startswith("250"), lines)
            finally:
                c.close()

    def test_pipelined_commands_are_answered_in_order(self):
        c = self.session()
        self.assertIn("250-PIPELINING", c.command("EHLO client.test"))
        c.send(f"MAIL FROM:<ext@remote.test>\r\nRCPT TO:<nobody@example.com>\r\nRCPT TO:<alice@{DOMAIN}>\r\nDATA\r\n")
        self.assertEqual([code_of(c.reply()) for _ in range(4)], [250, 530, 250, 354])
        c.send("Subject: pipelined\r\n\r\nbody\r\n.\r\nQUIT\r\n")
        self.assertEqual(code_of(c.reply()), 250)
        self.assertEqual(code_of(c.reply()), 221)
        c.close()

    def test_ten_errors_in_a_row_end_the_session_with_421(self):
        c = self.session()
        for _ in range(9):
            self.assertEqual(code_of(c.command("XYZZY")), 502)
        # A good command starts the count again.
        self.assertEqual(code_of(c.command("NOOP")), 250)
        for _ in range(9):
            self.assertEqual(code_of(c.command("MAIL FROM:nobracket@b.test")), 501)
        self.assertEqual(code_of(c.command("XYZZY")), 502)
        self.assertEqual(code_of(c.reply()), 421)
        self.assertEqual(c.line(), "")
        c.close()


class TimeOuts(unittest.TestCase):
    """"Smtp TimeOut Acc Recv" of 2 seconds: a command must be whole within
    2 seconds of its first byte, and an idle client hears 421 too."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(keys={"Smtp TimeOut Acc Recv": "2"}, users=False)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_a_command_sent_byte_by_byte_times_out(self):
        c = RawClient(self.server.port)
        c.reply()
        start = time.monotonic()
        c.sock.settimeout(8)
        reply = ""
        for byte in b"NOOP and a long argument\r\n":
            try:
                c.send(bytes([byte]))
            except OSError:
                break
            time.sleep(0.4)
            c.sock.setblocking(False)
            try:
                data = c.sock.recv(200)
            except BlockingIOError:
                data = b""
            finally:
                c.sock.setblocking(True)
                c.sock.settimeout(8)
            if data:
                reply = data.decode("latin-1")
                break
        self.assertTrue(reply.startswith("421 "), reply)
        self.assertIn("Timeout", reply)
        self.assertLess(time.monotonic() - start, 5)
        c.close()

    def test_an_idle_client_hears_421(self):
        c = RawClient(self.server.port)
        c.reply()
        c.sock.settimeout(8)
        self.assertTrue(c.line().startswith("421 "))
        self.assertEqual(c.line(), "")
        c.close()


class Delivered(unittest.TestCase):
    def test_trace_lines_return_path_and_a_long_folded_subject(self):
        server = Server(tables={"LocalUsers.txt": f"alice@{DOMAIN}|alice|||0||\r\n"}, users=False)
        try:
            words = [f"word{i:04d}" for i in range(340)]
            subject = " ".join(words)
            self.assertGreater(len(subject), 3000)
            folded = "\r\n ".join(" ".join(words[i:i + 8]) for i in range(0, len(words), 8))
            with smtplib.SMTP("127.0.0.1", server.port, local_hostname="client.test", timeout=20) as s:
                s.sendmail("ext@remote.test", [f"alice@{DOMAIN}"],
                           f"From: ext@remote.test\r\nSubject: {folded}\r\n\r\nbody\r\n")
            inbox = os.path.join(server.folder("Pop3Mail"), "alice", "INBOX")
            found = wait_for(lambda: glob.glob(os.path.join(inbox, "*.in*")))
            self.assertEqual(len(found), 1)
            with open(found[0], "rb") as f:
                text = f.read().decode("latin-1")
            head = text.split("\r\n\r\n", 1)[0]
            lines = head.split("\r\n")
            self.assertEqual(lines[0], "Return-Path: <ext@remote.test>")
            # The trace line, unfolded.
            received = lines[1] + "".join(" " + l.strip() for l in lines[2:4])
            self.assertRegex(received, r"^Received: from client\.test \((localhost|unknown) \[127\.0\.0\.1\]\) "
                                       r"by mx\.local\.test with ESMTP id \d{23} for <alice@local\.test>; \w{3}, ")
            unfolded = head.replace("\r\n ", " ")
            self.assertIn("\r\nSubject: " + subject + "\r\n", unfolded)
            self.assertEqual(text.count("Return-Path:"), 1)
        finally:
            server.close()


class NothingHalfMadeStays(unittest.TestCase):
    def setUp(self):
        self.server = Server(keys={"Maximum Message Size": str(SIZE_LIMIT)}, users=False,
                             tables={"LocalUsers.txt": f"alice@{DOMAIN}|alice|||0||\r\n"})

    def tearDown(self):
        self.server.close()

    def with_content(self):
        return [p for p in self.server.files("Incoming") if os.path.getsize(p) > 0]

    def begin_data(self):
        c = RawClient(self.server.port)
        c.reply()
        c.command("MAIL FROM:<ext@remote.test>")
        c.command(f"RCPT TO:<alice@{DOMAIN}>")
        self.assertEqual(code_of(c.command("DATA")), 354)
        return c

    def test_oversize_abort_and_kill(self):
        # Over the size limit: refused at the end of the data, nothing kept.
        c = self.begin_data()
        c.send(("y" * 900 + "\r\n") * 300)
        self.assertEqual(code_of(c.command(".")), 552)
        self.assertEqual(self.with_content(), [])
        c.close()
        # A client that drops in the middle of the text.
        c = self.begin_data()
        c.send("Subject: cut\r\n\r\n" + ("z" * 500 + "\r\n") * 20)
        c.close()
        self.assertTrue(wait_for(lambda: not self.server.files("Incoming")), self.server.files("Incoming"))
        # Killed in the middle of the text: the next start clears it.
        c = self.begin_data()
        c.send("Subject: killed\r\n\r\n" + ("k" * 500 + "\r\n") * 300)
        self.assertTrue(wait_for(self.with_content))
        self.server.program.process.kill()
        self.server.program.process.wait(10)
        c.close()
        self.assertTrue(self.with_content())
        time.sleep(1.5)  # the writer's files are quiet
        self.server.inst.programs.remove(self.server.program)
        self.server.program = self.server.inst.start("ZRSmtp", "-debug")
        self.assertTrue(wait_for(lambda: not self.with_content()), self.with_content())
        self.assertIn("left by a writer that is gone", self.server.inst.log())
        self.assertEqual(self.server.received(), [])


class PasswordsOnlyOverTls(unittest.TestCase):
    """A server with a usable certificate: PLAIN and LOGIN wait for
    STARTTLS (RFC 4954 4); failed logins count towards the ban of the
    client's address, loopback included ("Banned Treatment" 1)."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("swaks"):
            raise unittest.SkipTest("swaks is not installed")
        cls.server = Server(tls=True, keys={"Banned Treatment": "1", "Banned Max Count": "3"})

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def swaks(self, *args, source="127.0.0.1", password=PASSWORD):
        command = ["swaks", "--server", f"127.0.0.1:{self.server.port}", "--local-interface", source,
                   "--from", f"alice@{DOMAIN}", "--to", "someone@example.com", "--auth", "PLAIN",
                   "--auth-user", "alice", "--auth-password", password, *args]
        return subprocess.run(command, capture_output=True, text=True, timeout=60)

    def test_plain_only_after_starttls(self):
        clear = self.swaks()
        self.assertNotEqual(clear.returncode, 0, clear.stdout)
        self.assertNotIn("235 ", clear.stdout)
        # Offered nowhere before STARTTLS, refused when asked for anyway.
        c = RawClient(self.server.port)
        c.reply()
        ehlo = c.command("EHLO client.test")
        self.assertIn("250-STARTTLS", ehlo)
        self.assertNotIn("PLAIN", ehlo)
        self.assertNotIn("LOGIN", ehlo)
        self.assertEqual(code_of(c.command("AUTH PLAIN AGFsaWNlAHg=")), 538)
        c.close()
        tls = self.swaks("--tls")
        self.assertEqual(tls.returncode, 0, tls.stdout + tls.stderr)
        self.assertIn("235 ", tls.stdout)

    def test_failed_logins_from_a_loopback_address_end_in_a_ban(self):
        for _ in range(4):
            failed = self.swaks("--tls", source="127.0.0.5", password="wrong")
            self.assertIn("535 ", failed.stdout)
        probe = RawClient(self.server.port, source="127.0.0.5")
        self.assertEqual(probe.line(), "550 Access Denied, Blocked - Too Many Attempts\r\n")
        probe.close()
        # Another address is not touched.
        other = RawClient(self.server.port, source="127.0.0.6")
        self.assertTrue(other.line().startswith("220 "))
        other.close()


if __name__ == "__main__":
    unittest.main()
