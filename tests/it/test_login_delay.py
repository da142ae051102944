"""Failed logins wait before their answer, whatever the ban settings ("Banned
Treatment" 0): 1 s after an address's first failure in a row, doubling up to
15 s, back to nothing after a success. Over real sockets, with the programs'
clock moved from outside (ZR_CLOCK_FILE) instead of waited for: ten wrong
passwords in a row take at least 1+2+4+8+15x6 s of that clock in IMAP, POP3
and SMTP AUTH, no answer coming before its wait is over, and the right
password after them is answered at once; APOP, POP3 AUTH, IMAP
AUTHENTICATE, NNTP AUTHINFO, the tunnel's and SOCKS 5's logins, the
mail-access service's web sign-in and the web front end's sign-in page
wait too, the last without holding one of its request threads."""

import hashlib
import hmac
import os
import re
import select
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from httpfixture import PASSWORD as HTTP_PASSWORD, HttpServer  # noqa: E402
from pop3fixture import PASSWORD, Pop3Server  # noqa: E402
from test_smtp_server import Server as SmtpServer, b64  # noqa: E402
from tunnelfixture import PASSWORD as TUNNEL_PASSWORD, Row, TunnelServer  # noqa: E402
from webfixture import WebSite  # noqa: E402
from zrfixture import read_line, wait_for  # noqa: E402

WAITS = [1, 2, 4, 8, 15, 15, 15, 15, 15, 15]
SLEEP = {"Sleep On Failed Login": "1000"}
# The log line of a failure whose answer is held.
HELD = "LGD: Login Failure"


def held(inst, before, count=1):
    """Waits until the program has logged count more held failures than
    before: it judged the attempts and holds their answers."""
    return wait_for(lambda: inst.log().count(HELD) >= before + count, 30)


def answered(sock, seconds):
    return bool(select.select([sock], [], [], seconds)[0])


class Dialogue:
    """A protocol's login over one connection, opened again when the server
    ends it (after several failures in one session)."""

    def __init__(self, port):
        self.port, self.sock = port, None

    def open(self):
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        read_line(self.sock)
        self.after_greeting()

    def ensure_open(self):
        # What the server said after the last answer (a farewell), or its
        # close, means a new connection.
        while self.sock and answered(self.sock, 0.05):
            if not read_line(self.sock):
                self.sock.close()
                self.sock = None
        if not self.sock:
            self.open()

    def command(self, line):
        self.sock.sendall(line.encode() + b"\r\n")
        return read_line(self.sock)

    def after_greeting(self):
        pass

    def close(self):
        if self.sock:
            self.sock.close()


class Pop3(Dialogue):
    def attempt(self, password):
        self.command("USER alice")
        self.sock.sendall(f"PASS {password}\r\n".encode())


class Imap(Dialogue):
    def attempt(self, password):
        self.sock.sendall(f"a LOGIN alice {password}\r\n".encode())


class Smtp(Dialogue):
    def after_greeting(self):
        self.sock.sendall(b"EHLO client\r\n")
        while not read_line(self.sock).startswith(b"250 "):
            pass

    def attempt(self, password):
        self.sock.sendall(("AUTH PLAIN " + b64(f"\0alice\0{password}") + "\r\n").encode())


class Pacing:
    """Runs failures against a server with a moved clock. For each: no
    answer may come before the suite's clock is within 0.3 s of the wait's
    end; the clock is then moved on until the answer comes. Gives the
    suite-clock seconds each failure took (real time plus the moves)."""

    def __init__(self, test, inst):
        self.test, self.inst = test, inst

    def failure(self, dialogue, wait, failed):
        dialogue.ensure_open()
        started, moved = time.monotonic(), 0.0
        before = self.inst.log().count(HELD)
        dialogue.attempt("wrong")
        self.test.assertTrue(held(self.inst, before), self.inst.log()[-2000:])
        self.test.assertFalse(answered(dialogue.sock, 0), f"answered at once (wait {wait} s)")
        self.inst.move_clock(wait - 0.7)
        moved += wait - 0.7
        self.test.assertFalse(answered(dialogue.sock, 0.3), f"answered before its {wait} s")
        for _ in range(30):
            self.inst.move_clock(1.0)
            moved += 1.0
            if answered(dialogue.sock, 2.0):
                break
        line = read_line(dialogue.sock)
        self.test.assertTrue(failed(line), line)
        return time.monotonic() - started + moved

    def run(self, dialogue, failed, succeeded):
        took = [self.failure(dialogue, wait, failed) for wait in WAITS]
        self.test.assertGreaterEqual(sum(took), sum(WAITS), took)
        print(f"\n{type(dialogue).__name__}: ten failures took {sum(took):.1f} s of the suite's clock "
              f"(at least {sum(WAITS)})", file=sys.stderr)
        dialogue.ensure_open()
        started = time.monotonic()
        dialogue.attempt(PASSWORD)
        line = read_line(dialogue.sock)
        self.test.assertTrue(succeeded(line), line)
        self.test.assertLess(time.monotonic() - started, 1.0)

    def each(self, cases, step):
        """step(dialogue, *rest) for each case (dialogue, *rest), one subtest
        each, its dialogue closed after it whatever happened."""
        for number, (dialogue, *rest) in enumerate(cases):
            with self.test.subTest(case=number, dialogue=type(dialogue).__name__):
                try:
                    step(dialogue, *rest)
                finally:
                    dialogue.close()


class TenFailures(unittest.TestCase):
    def test_pop3_and_imap(self):
        server = Pop3Server(keys={"Imap Enable": "1", "Imap port": "0"}, smtp_keys=SLEEP, moved_clock=True)
        try:
            pacing = Pacing(self, server.inst)
            pacing.each((
                (Pop3(server.port), lambda l: l.startswith(b"-ERR"), lambda l: l.startswith(b"+OK")),
                (Imap(server.next_endpoint("IMAP")), lambda l: l.startswith(b"a NO [AUTHENTICATIONFAILED]"),
                 lambda l: l.startswith(b"a OK"))), pacing.run)
        finally:
            server.close()

    def test_smtp_auth(self):
        server = SmtpServer(keys={"Enable Smtp StartTls": "0", **SLEEP}, moved_clock=True)
        dialogue = Smtp(server.port)
        try:
            Pacing(self, server.inst).run(dialogue, lambda l: l.startswith(b"535"), lambda l: l.startswith(b"235"))
        finally:
            dialogue.close()
            server.close()


class OneFailureEach(unittest.TestCase):
    def test_nntp_authinfo(self):
        server = Pop3Server(keys={"News Enable": "1", "News Port": "0"}, smtp_keys=SLEEP, moved_clock=True)
        dialogue = Dialogue(server.next_endpoint("NEWS"))
        try:
            dialogue.open()
            pacing = Pacing(self, server.inst)
            for wait in (1, 2):
                self.assertTrue(dialogue.command("AUTHINFO USER alice").startswith(b"381"))
                dialogue.attempt = lambda password: dialogue.sock.sendall(f"AUTHINFO PASS {password}\r\n".encode())
                pacing.failure(dialogue, wait, lambda l: l.startswith(b"481"))
        finally:
            dialogue.close()
            server.close()

    def test_other_mechanisms(self):
        # APOP, POP3 AUTH and IMAP AUTHENTICATE: one failure each, the
        # address's run going on from one to the next.
        keys = {"Imap Enable": "1", "Imap port": "0", "Enable Pop3 SASL": "1"}
        server = Pop3Server(keys=keys, tls=True, smtp_keys=SLEEP, moved_clock=True)
        pacing = Pacing(self, server.inst)

        class Apop(Dialogue):
            def open(self):
                self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
                self.stamp = re.search(rb"<[^>]*>", read_line(self.sock)).group(0)

            def attempt(self, password):
                digest = hashlib.md5(self.stamp + password.encode()).hexdigest()
                self.sock.sendall(f"APOP alice {digest}\r\n".encode())

        class Pop3Auth(Dialogue):
            def attempt(self, password):
                self.sock.sendall(("AUTH PLAIN " + b64(f"\0alice\0{password}") + "\r\n").encode())

        class ImapAuthenticate(Dialogue):
            def attempt(self, password):
                self.sock.sendall(("a AUTHENTICATE PLAIN " + b64(f"\0alice\0{password}") + "\r\n").encode())

        pop3_refused = lambda line: line.startswith(b"-ERR")  # noqa: E731
        try:
            pacing.each((
                (Apop(server.port), 1, pop3_refused), (Pop3Auth(server.port), 2, pop3_refused),
                (ImapAuthenticate(server.next_endpoint("IMAP")), 4,
                 lambda line: line.startswith(b"a NO [AUTHENTICATIONFAILED]"))), pacing.failure)
        finally:
            server.close()

    def test_tunnel_and_socks5_logins(self):
        # The tunnel's CRAM-MD5 answer and SOCKS 5's user and password: a
        # wrong one waits, the address's run going on from one to the
        # other; the right one after them is answered at once.
        server = TunnelServer([Row("server"), Row("SOCKS5")], smtp_keys=SLEEP, moved_clock=True)
        pacing = Pacing(self, server.inst)

        class Tunnel(Dialogue):
            def __init__(self):
                super().__init__(server.port(0))

            def open(self):
                self.sock = server.connect(0, timeout=30)
                read_line(self.sock)

            def attempt(self, password):
                self.sock.sendall(b"* USER alice\r\n")
                challenge = read_line(self.sock).split()[-1]
                digest = hmac.new(password.encode(), challenge, hashlib.md5).hexdigest()
                self.sock.sendall(f"* CHALLENGE {digest}\r\n".encode())

        class Socks5(Dialogue):
            def __init__(self):
                super().__init__(server.port(1))

            def open(self):
                self.sock = server.connect(1, timeout=30)
                self.sock.sendall(b"\x05\x01\x02")
                self.sock.recv(2)

            def attempt(self, password):
                user, secret = b"alice", password.encode()
                self.sock.sendall(b"\x01" + bytes([len(user)]) + user + bytes([len(secret)]) + secret)

        socks_refused = lambda answer: answer == b"\x01\xff"  # noqa: E731
        try:
            pacing.each(((Tunnel(), 1, lambda l: l.startswith(b"* BAD CHALLENGE Check")),
                         (Socks5(), 2, socks_refused), (Socks5(), 4, socks_refused)), pacing.failure)
            dialogue = Tunnel()
            dialogue.ensure_open()
            started = time.monotonic()
            dialogue.attempt(TUNNEL_PASSWORD)
            self.assertEqual(read_line(dialogue.sock), b"* OK CHALLENGE CRAM-MD5\r\n")
            self.assertLess(time.monotonic() - started, 1.0)
            dialogue.close()
        finally:
            server.close()

    def test_mail_access_web_sign_in(self):
        server = HttpServer(smtp_keys=SLEEP, moved_clock=True)
        try:
            command = ["curl", "-s", "-i", "--max-time", "30", "--data-urlencode", "QVUSERNAME=alice",
                       "--data-urlencode", "QVPASSWORD=wrong", server.base + "/webmaillogin.html"]
            before = server.inst.log().count(HELD)
            curl = subprocess.Popen(command, stdout=subprocess.PIPE)
            self.assertTrue(held(server.inst, before), server.inst.log()[-2000:])
            self.assertIsNone(curl.poll(), "answered without waiting")
            server.inst.move_clock(1.5)
            out, _ = curl.communicate(timeout=10)
            self.assertIn(b"Sign-in failed", out)
            _, status, headers, _ = server.sign_in("alice", HTTP_PASSWORD)
            self.assertIn("Set-Cookie", headers)
        finally:
            server.close()

    def test_web_front_end_sign_in_holds_no_thread(self):
        # Six wrong sign-ins at once against a host of four request threads,
        # the first wait 5 s: they wait, and a right one is answered
        # meanwhile, which a host waiting on its threads could not do.
        with WebSite(smtp_keys={"Sleep On Failed Login": "5000"}, moved_clock=True) as site:
            command = ["curl", "-s", "-i", "--max-time", "60", "--data-urlencode", "QVUSERNAME=alice",
                       "--data-urlencode", "QVPASSWORD=wrong", site.base + "/zrweb/listofmessages.srf"]
            before = site.inst.log().count(HELD)
            wrong = [subprocess.Popen(command, stdout=subprocess.PIPE) for _ in range(6)]
            self.assertTrue(held(site.inst, before, 6), site.inst.log()[-2000:])
            self.assertEqual([c.poll() for c in wrong], [None] * 6)
            started = time.monotonic()
            code, _, session = site.sign_in("alice", "alice-pw")
            self.assertTrue(session, code)
            self.assertLess(time.monotonic() - started, 3.5)
            self.assertEqual([c.poll() for c in wrong], [None] * 6)
            site.inst.move_clock(76)
            for c in wrong:
                out, _ = c.communicate(timeout=20)
                self.assertRegex(out.split(b"\r\n\r\n")[0], re.compile(rb"Location: \S*loginfailure\.srf"))


if __name__ == "__main__":
    unittest.main()
