"""ZRSmtp's answers as RFC 5321 (with RFC 1870, RFC 4954 and RFC 6409)
gives them, over raw sockets: one table of command lines and the reply
codes the RFCs name for them; the ends of a session (ten errors in a row,
refused recipients among them, a command not complete within the receive
time-out, an idle client), each announced with 421; a thousand recipients
a transaction, 452 after them; PIPELINING honoured; one full name in the
greeting, EHLO and the trace line; Date and Message-ID added to an
authenticated submission; VRFY and EXPN where the administrator allows
them; the trace lines, the Return-Path and a long folded Subject in the
delivered message; no file left of a refused, a broken-off (within 2 s,
whatever the order of the text and the end of the connection) or a
killed transaction; and, with swaks, AUTH PLAIN offered only after
STARTTLS, and failed logins from one loopback address ending in a ban.

Postfix, the reference peer, is not run here (its package would take
port 25 and start a system service, and it cannot stand beside the exim4
test peer): the codes RFC 5321 names are the expected values, and the
comments beside the cases give Postfix 3.7's own answers, asked once over
a raw socket, where they differ."""

import glob
import os
import shutil
import smtplib
import socket
import struct
import subprocess
import time
import unittest

from test_smtp_server import DOMAIN, PASSWORD, RawClient, Server
from zrfixture import connect, wait_for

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
            # RFC 5321 dropped SEND, SOML and SAML: not implemented (Postfix
            # 3.7 does not know them: 500 5.5.2).
            (["SEND FROM:<a@b.test>"], 502),
            (["SOML FROM:<a@b.test>"], 502),
            (["SAML FROM:<a@b.test>"], 502),
            # RFC 5321 3.5.3, 7.3: nothing verified is 252, never 250 or 550
            # (Postfix 3.7 answers VRFY with 252 2.0.0 for known and unknown
            # local users alike, 502 with disable_vrfy_command, and EXPN
            # with 500 5.5.2).
            (["VRFY alice"], 252),
            ([f"VRFY <nobody@{DOMAIN}>"], 252),
            (["EXPN staff"], 252),
            (["VRFY"], 501),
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


class Recipients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(users=False, tables={"LocalUsers.txt": f"alice@{DOMAIN}|alice|||0||\r\n"})

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def session(self):
        client = RawClient(self.server.port)
        client.reply()
        self.assertEqual(code_of(client.command("MAIL FROM:<ext@remote.test>")), 250)
        return client

    def test_a_transaction_takes_a_thousand_recipients(self):
        c = self.session()
        c.send(f"RCPT TO:<alice@{DOMAIN}>\r\n" * 1001)
        codes = [code_of(c.reply()) for _ in range(1001)]
        self.assertEqual(codes[:1000], [250] * 1000)
        # RFC 5321 4.5.3.1.10: the rest goes in another transaction; 452 is
        # no error of the client's and the session goes on.
        self.assertEqual(codes[1000], 452)
        self.assertEqual(c.command(f"RCPT TO:<alice@{DOMAIN}>"), "452 4.5.3 Too many recipients\r\n")
        self.assertEqual(code_of(c.command("DATA")), 354)
        self.assertEqual(code_of(c.command("Subject: many\r\n\r\nx\r\n.")), 250)
        # A new transaction takes a thousand again.
        self.assertEqual(code_of(c.command("MAIL FROM:<ext@remote.test>")), 250)
        self.assertEqual(code_of(c.command(f"RCPT TO:<alice@{DOMAIN}>")), 250)
        c.close()

    def test_refused_recipients_end_the_session_after_the_tenth(self):
        c = self.session()
        c.send("".join(f"RCPT TO:<user{i}@example.com>\r\n" for i in range(20)))
        self.assertEqual([code_of(c.reply()) for _ in range(10)], [530] * 10)
        self.assertTrue(c.reply().startswith("421 mx.local.test Too Many Errors"))
        try:
            rest = c.line()
        except ConnectionResetError:  # the lines sent after the tenth were never read
            rest = ""
        self.assertEqual(rest, "")
        c.close()


class Submission(unittest.TestCase):
    """One full name for the server; what a submission lacks (RFC 6409);
    VRFY and EXPN allowed by the administrator."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(keys={"Enable SMTP VRFY EXPN": "1", "PostMaster Enable": "0"},
                            tables={"DistributionList.txt": f"staff@{DOMAIN}|alice@{DOMAIN};bob@other.test|1|\r\n"})

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_greeting_ehlo_and_trace_line_name_the_server_alike(self):
        c = RawClient(self.server.port)
        greeting = c.reply()
        name = greeting.split()[1]
        self.assertEqual(name, "mx.local.test")
        self.assertTrue(c.command("EHLO client.test").startswith(f"250-{name} Hello\r\n"))
        self.assertEqual(c.command("HELO client.test"), f"250 OK ({name})\r\n")
        c.close()

    def test_an_authenticated_submission_gets_date_and_message_id(self):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=20) as s:
            s.login("alice", PASSWORD)
            s.sendmail(f"alice@{DOMAIN}", ["someone@example.com"], "Subject: bare\r\n\r\nbody\r\n")
            s.sendmail(f"alice@{DOMAIN}", ["someone@example.com"],
                       "Date: Mon, 1 Jan 2024 00:00:00 +0000\r\nMessage-ID: <own@client.test>\r\nSubject: whole\r\n\r\nb\r\n")
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=20) as s:
            s.sendmail("ext@remote.test", [f"alice@{DOMAIN}"], "Subject: outside\r\n\r\nbody\r\n")
        heads = {}
        for message, _ in self.server.received():
            head = message.split(b"\r\n\r\n", 1)[0].decode("latin-1")
            subject = [l for l in head.split("\r\n") if l.startswith("Subject: ")][0][9:]
            heads[subject] = head.split("\r\n")
        bare = heads["bare"]
        self.assertEqual(len([l for l in bare if l.startswith("Date: ")]), 1, bare)
        ids = [l for l in bare if l.startswith("Message-ID: ")]
        self.assertEqual(len(ids), 1, bare)
        self.assertRegex(ids[0], r"^Message-ID: <\d{23}@mx\.local\.test>$")
        whole = heads["whole"]
        self.assertEqual([l for l in whole if l.startswith(("Date: ", "Message-ID: "))],
                         ["Date: Mon, 1 Jan 2024 00:00:00 +0000", "Message-ID: <own@client.test>"])
        # A relay from outside is left as it came.
        self.assertEqual([l for l in heads["outside"] if l.startswith(("Date: ", "Message-ID: "))], [])

    def test_vrfy_and_expn_where_the_administrator_allows_them(self):
        c = RawClient(self.server.port)
        c.reply()
        cases = [
            (f"VRFY <alice@{DOMAIN}>", f"250 <alice@{DOMAIN}>\r\n"),
            (f"VRFY nobody@{DOMAIN}", f"550 nobody@{DOMAIN}: No Such User Or List Here\r\n"),
            ("VRFY someone@example.com", "252 Cannot VRFY user, but will accept message and attempt delivery\r\n"),
            (f"EXPN staff@{DOMAIN}", f"250-<alice@{DOMAIN}>\r\n250 <bob@other.test>\r\n"),
            (f"EXPN nolist@{DOMAIN}", f"550 nolist@{DOMAIN}: No Such User Or List Here\r\n"),
        ]
        for line, expected in cases:
            self.assertEqual(c.command(line), expected, line)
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
        c.sock.settimeout(8)
        reply = ""
        # Each byte comes well within the read time-out: a 421 before the
        # command is whole is the command's own time-out.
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
        # A client that drops in the middle of the text: its files go at once.
        c = self.begin_data()
        c.send("Subject: cut\r\n\r\n" + ("z" * 500 + "\r\n") * 20)
        self.assertTrue(wait_for(self.with_content))
        c.close()
        self.assertTrue(wait_for(lambda: not self.server.files("Incoming"), timeout=2), self.server.files("Incoming"))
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


class EndOfFileEndsTheSession(unittest.TestCase):
    """However the text and the end of the connection arrive (in one write
    with the commands, after the 354, after a pause, as a half-close with
    the client still reading, as a reset), the session ends and its files
    leave Incoming within 2 s."""

    def test_every_order_of_text_and_end_of_file(self):
        server = Server(users=False, tables={"LocalUsers.txt": f"alice@{DOMAIN}|alice|||0||\r\n"})
        self.addCleanup(server.close)
        envelope = f"EHLO x\r\nMAIL FROM:<ext@remote.test>\r\nRCPT TO:<alice@{DOMAIN}>\r\nDATA\r\n".encode()
        text = b"".join(b"Line %d of the text\r\n" % i for i in range(200))

        def replies_up_to_354(sock):
            data = b""
            while b"\r\n354 " not in data:
                chunk = sock.recv(4096)
                self.assertTrue(chunk, data)
                data += chunk

        def all_at_once(sock):
            sock.sendall(envelope + text)
            sock.close()

        def after_354(sock):
            sock.sendall(envelope)
            replies_up_to_354(sock)
            sock.sendall(text)
            sock.close()

        def after_a_pause(sock):
            sock.sendall(envelope + text)
            time.sleep(0.3)
            sock.close()

        def half_close(sock):
            sock.sendall(envelope + text)
            sock.shutdown(socket.SHUT_WR)
            return sock  # still reading

        def reset(sock):
            sock.sendall(envelope + text)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()

        def closes():
            return server.inst.journals().count(" CLOSE ")

        for ending in (all_at_once, after_354, after_a_pause, half_close, reset):
            with self.subTest(ending=ending.__name__):
                before = closes()
                sock = connect(server.port)
                open_socket = ending(sock)
                ended = time.monotonic()
                self.assertTrue(wait_for(lambda: closes() > before and not server.files("Incoming"), timeout=2),
                                (time.monotonic() - ended, server.files("Incoming")))
                if open_socket:
                    open_socket.close()
        self.assertEqual(server.received(), [])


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
