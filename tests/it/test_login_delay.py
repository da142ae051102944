"""Failed logins wait before their answer, whatever the ban settings ("Banned
Treatment" 0): 1 s after an address's first failure in a row, doubling up to
15 s, back to nothing after a success. Over real sockets, with the programs'
clock moved from outside (ZR_CLOCK_FILE) instead of waited for: ten wrong
passwords in a row take at least 1+2+4+8+15x6 s of that clock in IMAP, POP3
and SMTP AUTH, no answer coming before its wait is over, and the right
password after them is answered as fast as before them; APOP, POP3 AUTH,
IMAP AUTHENTICATE, NNTP AUTHINFO, the tunnel's and SOCKS 5's logins, the
mail-access service's web sign-in and the web front end's sign-in page
wait too, the last without holding one of its request threads.

Another name's correct logins between the guesses lift nothing: on every
path that signs in, a wrong password for alice and bob's correct login,
five times from one address, wait 1, 2, 4, 8, 15 s as without bob.

The shared sections (the failed-login runs and the shared counters) cut
to nothing, shrunk, zeroed or replaced by another process while the
services run: every service lives on and serves logins, the next failure
waits what its program's run says, and the event log names the section.

One table over every path that checks a password (both web sign-ins, both
password-change pages, POP3, IMAP, SMTP AUTH, NNTP AUTHINFO), in one
installation where the web host, the mail-access service and the SMTP
service run side by side: the address's failures count together across the
three programs (1, 2, 4, 8, 15, 15 s ...), and a wrong user gets the answer
a wrong password gets. A name typed with blanks around it signs in on every
one of those paths."""

import glob
import hashlib
import hmac
import os
import pwd
import re
import select
import socket
import subprocess
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from httpfixture import PASSWORD as HTTP_PASSWORD, HttpServer  # noqa: E402
from pop3fixture import PASSWORD, Pop3Server  # noqa: E402
from test_smtp_server import Server as SmtpServer, b64  # noqa: E402
from tunnelfixture import PASSWORD as TUNNEL_PASSWORD, Row, TunnelServer  # noqa: E402
from webfixture import WebSite, start_access  # noqa: E402
from zrfixture import Program, find_program, read_line, wait_for  # noqa: E402

WAITS = [1, 2, 4, 8, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15]
SLEEP = {"Sleep On Failed Login": "1000"}
# The log line of a failure whose answer is held.
HELD = "LGD: Login Failure"


def held(inst, before, count=1):
    """Waits until the programs have logged count more held failures than
    before: they judged the attempts and hold their answers."""
    return wait_for(lambda: inst.log().count(HELD) >= before + count, 30)


def answered(sock, seconds):
    return bool(select.select([sock], [], [], seconds)[0])


class Dialogue:
    """A protocol's login over one connection, opened again when the server
    ends it (after several failures in one session)."""

    def __init__(self, port, user="alice"):
        self.port, self.sock, self.user = port, None, user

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

    def answer(self):
        """The answer to an attempt, once it has come."""
        return read_line(self.sock)

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None


class Pop3(Dialogue):
    def attempt(self, password):
        self.command(f"USER {self.user}")
        self.sock.sendall(f"PASS {password}\r\n".encode())


class Imap(Dialogue):
    def attempt(self, password):
        self.sock.sendall(f'a LOGIN "{self.user}" {password}\r\n'.encode())


class Smtp(Dialogue):
    def after_greeting(self):
        self.sock.sendall(b"EHLO client\r\n")
        while not read_line(self.sock).startswith(b"250 "):
            pass

    def attempt(self, password):
        self.sock.sendall(("AUTH PLAIN " + b64(f"\0{self.user}\0{password}") + "\r\n").encode())


class Nntp(Dialogue):
    def attempt(self, password):
        self.command(f"AUTHINFO USER {self.user}")
        self.sock.sendall(f"AUTHINFO PASS {password}\r\n".encode())


class HttpForm(Dialogue):
    """A form posted on a connection of its own (the server closes it after
    its answer); the answer is the whole response, without the lines that
    change from one answer to the next and with the user name it echoes."""

    def __init__(self, port, path, fields, user="alice"):
        super().__init__(port, user)
        self.path, self.fields = path, fields

    def open(self):
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)

    def ensure_open(self):
        self.close()
        self.open()

    def attempt(self, password):
        values = {name: value.replace("{user}", self.user).replace("{password}", password)
                  for name, value in self.fields.items()}
        body = urllib.parse.urlencode(values).encode()
        self.sock.sendall(f"POST {self.path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n"
                          f"Content-Length: {len(body)}\r\n\r\n".encode() + body)

    def answer(self):
        data = b""
        while True:
            piece = self.sock.recv(65536)
            if not piece:
                break
            data += piece
        self.close()
        # What changes from one answer to the next, and the length of a page
        # that echoes the user name typed.
        data = re.sub(rb"(?im)^(date|last-modified|expires|etag|content-length): [^\r\n]*\r\n", b"", data)
        return data.replace(self.user.encode(), b"<user>")


def right_login_seconds(dialogue):
    """The slowest of three right logins, each on a fresh connection, the
    opening not counted: what "at once" takes on this machine now."""
    slowest = 0.0
    for _ in range(3):
        dialogue.close()
        dialogue.ensure_open()
        started = time.monotonic()
        dialogue.attempt(PASSWORD)
        dialogue.answer()
        slowest = max(slowest, time.monotonic() - started)
    dialogue.close()
    return slowest


class Pacing:
    """Runs failures against servers with a moved clock. For each: no
    answer may come before the suite's clock is within 0.3 s of the wait's
    end; the clock is then moved on until the answer comes. Gives the
    suite-clock seconds each failure took (real time plus the moves)."""

    def __init__(self, test, inst):
        self.test, self.inst = test, inst

    def failure(self, dialogue, wait, failed, password="wrong"):
        dialogue.ensure_open()
        started, moved = time.monotonic(), 0.0
        before = self.inst.log().count(HELD)
        dialogue.attempt(password)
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
        line = dialogue.answer()
        self.test.assertTrue(failed(line), line)
        self.took = time.monotonic() - started + moved
        return line

    def run(self, dialogue, failed, succeeded):
        # A right login before any failure.
        right_login_seconds(dialogue)
        took = []
        for wait in WAITS[:10]:
            self.failure(dialogue, wait, failed)
            took.append(self.took)
        self.test.assertGreaterEqual(sum(took), sum(WAITS[:10]), took)
        print(f"\n{type(dialogue).__name__}: ten failures took {sum(took):.1f} s of the suite's clock "
              f"(at least {sum(WAITS[:10])})", file=sys.stderr)
        dialogue.ensure_open()
        before = self.inst.log().count(HELD)
        dialogue.attempt(PASSWORD)
        line = dialogue.answer()
        self.test.assertTrue(succeeded(line), line)
        # The right password is held by no wait: no hold is logged for it.
        self.test.assertEqual(self.inst.log().count(HELD), before)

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
        dialogue = Nntp(server.next_endpoint("NEWS"))
        try:
            pacing = Pacing(self, server.inst)
            for wait in (1, 2):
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
        # other; the right one after them is answered as fast as before.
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

            def answer(self):
                return self.sock.recv(2)

        def right_tunnel_login():
            dialogue = Tunnel()
            dialogue.ensure_open()
            started = time.monotonic()
            dialogue.attempt(TUNNEL_PASSWORD)
            self.assertEqual(read_line(dialogue.sock), b"* OK CHALLENGE CRAM-MD5\r\n")
            dialogue.close()
            return time.monotonic() - started

        socks_refused = lambda answer: answer == b"\x01\xff"  # noqa: E731
        try:
            at_once = max(right_tunnel_login() for _ in range(3))
            pacing.each(((Tunnel(), 1, lambda l: l.startswith(b"* BAD CHALLENGE Check")),
                         (Socks5(), 2, socks_refused), (Socks5(), 4, socks_refused)), pacing.failure)
            self.assertLess(right_tunnel_login(), 10 * at_once + 0.05, "the right password waited")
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
        # meanwhile, as fast as one before them: a host waiting on its
        # threads could not answer it before the clock moves.
        with WebSite(smtp_keys={"Sleep On Failed Login": "5000"}, moved_clock=True) as site:
            def right_sign_in():
                started = time.monotonic()
                code, _, session = site.sign_in("alice", "alice-pw")
                self.assertTrue(session, code)
                return time.monotonic() - started

            at_once = max(right_sign_in() for _ in range(3))
            command = ["curl", "-s", "-i", "--max-time", "60", "--data-urlencode", "QVUSERNAME=alice",
                       "--data-urlencode", "QVPASSWORD=wrong", site.base + "/zrweb/listofmessages.srf"]
            before = site.inst.log().count(HELD)
            wrong = [subprocess.Popen(command, stdout=subprocess.PIPE) for _ in range(6)]
            self.assertTrue(held(site.inst, before, 6), site.inst.log()[-2000:])
            self.assertEqual([c.poll() for c in wrong], [None] * 6)
            self.assertLess(right_sign_in(), 10 * at_once + 0.05)
            self.assertEqual([c.poll() for c in wrong], [None] * 6)
            site.inst.move_clock(76)
            for c in wrong:
                out, _ = c.communicate(timeout=20)
                self.assertRegex(out.split(b"\r\n\r\n")[0], re.compile(rb"Location: \S*loginfailure\.srf"))


# --- every password check of one installation -------------------------------------------------

ACCESS_KEYS = {"Pop3 Enable": "1", "Pop3 port": "0", "Imap Enable": "1", "Imap port": "0", "News Enable": "1",
               "News Port": "0", "Http Enable": "1", "Http port": "0", "Pop3 Service IP": "127.0.0.1",
               "Pop3 Enable DNS BL Threading": "0"}
SMTP_KEYS = {"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": "example.test", "Local Host Name": "mx",
             "Consider MX Not Local": "0", "Enable Smtp StartTls": "0"}


class Suite:
    """The web host behind nginx, the mail-access service (POP3, IMAP, NNTP
    and its web mail) and the SMTP service in one installation, as the
    same user (nobody when the test runs as root): one address's failures
    meet in all three."""

    def __init__(self, smtp_keys):
        self.site = WebSite(pop3_keys=ACCESS_KEYS, smtp_keys={**SMTP_KEYS, **smtp_keys}, moved_clock=True)
        self.inst = self.site.inst
        self.ports = start_access(self.site, ("POP3", "IMAP", "NEWS", "HTTP"))
        self.ports["SMTP"] = self.start_smtp()
        web = self.site.port
        access = self.ports["HTTP"]
        # Each path: a dialogue for a user, what its refusal looks like and
        # what its success looks like.
        self.paths = [
            ("web host sign-in",
             lambda user: HttpForm(web, "/zrweb/listofmessages.srf",
                                   {"QVUSERNAME": "{user}", "QVPASSWORD": "{password}"}, user),
             lambda a: b"loginfailure.srf" in a, lambda a: b"Set-Cookie: QVSESSION=" in a),
            ("web host change page",
             lambda user: HttpForm(web, "/zrweb/ZRWebDoChangePassword.srf",
                                   {"USERNAME": "{user}", "OLDPASSWORD": "{password}", "NEWPASSWORD": "{password}2",
                                    "CONFIRMPASSWORD": "{password}2"}, user),
             lambda a: b"Failure: Password Change has Failed" in a, lambda a: b"Success: Password" in a),
            ("web mail sign-in",
             lambda user: HttpForm(access, "/webmaillogin.html",
                                   {"QVUSERNAME": "{user}", "QVPASSWORD": "{password}"}, user),
             lambda a: b"Sign-in failed" in a, lambda a: b"Set-Cookie: QVSESSION=" in a),
            ("web mail change page",
             lambda user: HttpForm(access, "/dochangeuserpassword.html",
                                   {"USERNAME": "{user}", "OLDPASSWORD": "{password}", "NEWPASSWORD": "{password}2",
                                    "CONFIRMPASSWORD": "{password}2"}, user),
             lambda a: b"<h1>Password not changed</h1>" in a, lambda a: b"<h1>Password changed</h1>" in a),
            ("POP3", lambda user: Pop3(self.ports["POP3"], user), lambda a: a.startswith(b"-ERR"),
             lambda a: a.startswith(b"+OK")),
            ("IMAP", lambda user: Imap(self.ports["IMAP"], user),
             lambda a: a.startswith(b"a NO [AUTHENTICATIONFAILED]"), lambda a: a.startswith(b"a OK")),
            ("SMTP AUTH", lambda user: Smtp(self.ports["SMTP"], user), lambda a: a.startswith(b"535"),
             lambda a: a.startswith(b"235")),
            ("NNTP AUTHINFO", lambda user: Nntp(self.ports["NEWS"], user), lambda a: a.startswith(b"481"),
             lambda a: a.startswith(b"281")),
        ]

    def start_smtp(self):
        command = [find_program("ZRSmtp"), "-debug"]
        if self.site.root_user:
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
        process = subprocess.Popen(command, env=self.inst.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True)
        self.inst.programs.append(Program(process))
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            words = process.stdout.readline().split()
            if words and words[0] == "listening":
                return int(words[1].rsplit(":", 1)[1])
        raise RuntimeError("ZRSmtp did not start listening")

    def close(self):
        self.site.close()


class EveryPasswordCheck(unittest.TestCase):
    def test_one_count_one_wait_and_one_answer_on_every_path(self):
        # A wrong password and then an unknown user on each path in turn:
        # sixteen failures of one address in a row across three programs,
        # held 1, 2, 4, 8, 15, 15 ... s; each path answers both alike.
        suite = Suite(SLEEP)
        try:
            pacing = Pacing(self, suite.inst)
            waits = iter(WAITS)
            for name, make, refused, _ in suite.paths:
                with self.subTest(path=name):
                    answers = []
                    for user in ("alice", "nosuchuser"):
                        dialogue = make(user)
                        try:
                            answers.append(pacing.failure(dialogue, next(waits), refused))
                        finally:
                            dialogue.close()
                    self.assertEqual(answers[0], answers[1], "a wrong user is told apart from a wrong password")
            # The run's next failure, on the first path, waits the longest
            # wait: the sixteen were counted together.
            self.assertIn("LGD: Login Failure 16 In A Row", suite.inst.log())
        finally:
            suite.close()

    def test_a_name_typed_with_blanks_signs_in_on_every_path(self):
        suite = Suite({})
        try:
            for name, make, _, signed_in in suite.paths:
                if "change page" in name:
                    continue  # below, once the sign-ins are shown
                with self.subTest(path=name):
                    dialogue = make("  alice ")
                    try:
                        dialogue.ensure_open()
                        dialogue.attempt("alice-pw")
                        answer = dialogue.answer()
                        self.assertTrue(signed_in(answer), answer[:600])
                    finally:
                        dialogue.close()
            # The change pages take the name so too: each changes alice's
            # password, which then signs in.
            password = "alice-pw"
            for name, make, _, changed in suite.paths:
                if "change page" not in name:
                    continue
                with self.subTest(path=name):
                    dialogue = make("  alice ")
                    try:
                        dialogue.ensure_open()
                        dialogue.attempt(password)
                        answer = dialogue.answer()
                        self.assertTrue(changed(answer), answer[:600])
                        password += "2"
                    finally:
                        dialogue.close()
            pop3 = Pop3(suite.ports["POP3"])
            pop3.ensure_open()
            pop3.attempt(password)
            self.assertTrue(pop3.answer().startswith(b"+OK"))
            pop3.close()
        finally:
            suite.close()

    def test_another_names_correct_logins_lift_no_wait(self):
        # A guesser with an account of his own: a wrong password for alice,
        # then bob's correct login, five times on each path; alice's own
        # login at the end of a path ends the run for the next one.
        suite = Suite(SLEEP)
        try:
            pacing = Pacing(self, suite.inst)
            for name, make, refused, signed_in in suite.paths:
                if "change page" in name:
                    continue
                with self.subTest(path=name):
                    for wait in WAITS[:5]:
                        guess = make("alice")
                        try:
                            pacing.failure(guess, wait, refused)
                        finally:
                            guess.close()
                        login(self, make("bob"), "bob-pw", signed_in)
                    login(self, make("alice"), "alice-pw", signed_in)
        finally:
            suite.close()


def login(test, dialogue, password, signed_in):
    """A correct login on its own connection."""
    try:
        dialogue.ensure_open()
        dialogue.attempt(password)
        answer = dialogue.answer()
        test.assertTrue(signed_in(answer), answer[:600])
    finally:
        dialogue.close()


# --- shared sections another process damages --------------------------------------------------

def damage(path, how):
    """What another member of the group can do to a section file."""
    size = os.path.getsize(path)
    if how == "truncate":
        os.truncate(path, 0)
    elif how == "shrink":
        os.truncate(path, size // 3)
    elif how == "zero":
        with open(path, "r+b") as f:
            f.write(bytes(size))
    elif how == "replace":
        staged = path + ".new"
        with open(staged, "wb") as f:
            f.truncate(size)
        os.chmod(staged, 0o666)
        os.rename(staged, path)


class DamagedSections(unittest.TestCase):
    def test_services_live_on_and_runs_keep_their_count(self):
        for how in ("truncate", "shrink", "zero", "replace"):
            with self.subTest(how=how):
                self.run_case(how)

    def run_case(self, how):
        suite = Suite(SLEEP)
        try:
            inst = suite.inst
            # The event file's folder, private to the account the services
            # run as (made by the installation).
            events = os.path.join(inst.sysroot, "var", "log", "quillmere", "Application.log")
            folder = os.path.dirname(events)
            os.makedirs(folder, exist_ok=True)
            os.chmod(folder, 0o700)
            if suite.site.root_user:
                nobody = pwd.getpwnam("nobody")
                for step in (folder, os.path.dirname(folder), os.path.dirname(os.path.dirname(folder))):
                    os.chown(step, nobody.pw_uid, nobody.pw_gid)
            paths = {name: (make, refused, signed_in) for name, make, refused, signed_in in suite.paths}
            pacing = Pacing(self, inst)
            # Three failures in the mail-access service (IMAP), one in the
            # SMTP service: their runs as each program saw them.
            make, refused, _ = paths["IMAP"]
            for wait in (1, 2, 4):
                dialogue = make("alice")
                try:
                    pacing.failure(dialogue, wait, refused)
                finally:
                    dialogue.close()
            run = os.path.join(inst.sysroot, "run", "quillmere")
            sections = [os.path.join(run, "ZRLoginDelay.1048576")] + glob.glob(os.path.join(run, "ZRShared.*"))
            self.assertEqual(len(sections), 2, os.listdir(run))
            logged = os.path.getsize(events) if os.path.exists(events) else 0
            for section in sections:
                damage(section, how)
            # Every service serves connections and logins on, from the
            # same address: right ones pass at once...
            for name, (make, _, signed_in) in paths.items():
                if "change page" not in name:
                    with self.subTest(how=how, path=name):
                        login(self, make("bob"), "bob-pw", signed_in)
            # ...and the mail-access service's next failure waits what its
            # run of four says, whatever the shared table holds now.
            make, refused, _ = paths["POP3"]
            dialogue = make("alice")
            try:
                pacing.failure(dialogue, 8, refused)
            finally:
                dialogue.close()
            for program in inst.programs:
                self.assertIsNone(program.process.poll(), f"{program.process.args} ended ({how})")
            if how != "zero":
                # Zeros leave nothing to see; a cut or a replacement is named.
                with open(events, "rb") as f:
                    f.seek(logged)
                    said = f.read().decode("utf-8", "replace")
                self.assertIn("Shared section ZRLoginDelay.1048576", said)
                self.assertIn("Shared section ZRShared.", said)
        finally:
            suite.close()


if __name__ == "__main__":
    unittest.main()
