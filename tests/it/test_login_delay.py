"""A login waits for its turn before its password is looked at, whatever
the ban settings ("Banned Treatment" 0): the attempts of one address are
checked one after another, the first at once and each next one the wait
the address's failures have earned after the one before (1 s, doubling up
to 15 s). The right password from a penalised address waits as a wrong
one does; a client that hangs up while it waits is counted as a failure
and its password is never looked at, so hanging up gains nothing. Over
real sockets, with the programs' clock moved from outside (ZR_CLOCK_FILE)
instead of waited for.

One table over every path that checks a password (POP3, IMAP, SMTP AUTH,
NNTP AUTHINFO, the tunnel's CRAM-MD5, SOCKS 5, the web mail's sign-in and
change page, the web front end's sign-in and change page), in one
installation where the web host, the mail-access service and the SMTP
service run side by side, each path from a loopback address of its own:
after failures whose clients hung up at once, the right password waits at
least the earned wait; 32 clients guessing in parallel for 10 s and
hanging up after 0.1 s get no more checks than the turns allow. The
address's failures count together across the three programs, and a wrong
user gets the answer a wrong password gets; another name's correct logins
between the guesses lift nothing. A name typed with blanks around it
signs in on every path.

The shared sections (the failed-login runs and the shared counters) cut
to nothing, shrunk, zeroed or replaced by another process while the
services run: every service lives on and serves logins, the next attempt
waits what its program's run says, and the event log names the section."""

import collections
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
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pop3fixture import PASSWORD, Pop3Server  # noqa: E402
from test_smtp_server import b64  # noqa: E402
from tunnelfixture import Row  # noqa: E402
from webfixture import WebSite, start_access  # noqa: E402
from zrfixture import Program, find_program, read_line, wait_for  # noqa: E402

SLEEP = {"Sleep On Failed Login": "1000"}


def wait_after(failures, first=1.0):
    """The wait the given failures in a row have earned (seconds)."""
    return 0.0 if failures < 1 else min(first * 2 ** (failures - 1), 15 * first)


def lgd(inst, address, what=""):
    """How many of the rule's log lines name the address (and hold what)."""
    source = re.compile(r"\bFrom " + re.escape(address) + r"\b")
    return sum(1 for line in inst.log().splitlines()
               if ("LGD: " in line or "WEB: A Login" in line) and what in line and source.search(line))


def answered(sock, seconds):
    return bool(select.select([sock], [], [], seconds)[0])


class Dialogue:
    """A protocol's login over one connection from a given loopback
    address, opened again when the server ends it."""

    def __init__(self, port, user="alice", source="127.0.0.1", host="127.0.0.1"):
        self.port, self.sock, self.user, self.source, self.host = port, None, user, source, host

    def connect(self):
        return socket.create_connection((self.host, self.port), timeout=30, source_address=(self.source, 0))

    def open(self):
        self.sock = self.connect()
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


class Tunnel(Dialogue):
    """The tunnel's own login: USER, then the CRAM-MD5 answer to its
    challenge."""

    def open(self):
        self.sock = self.connect()
        read_line(self.sock)

    def attempt(self, password):
        self.sock.sendall(f"* USER {self.user}\r\n".encode())
        challenge = read_line(self.sock).split()[-1]
        digest = hmac.new(password.encode(), challenge, hashlib.md5).hexdigest()
        self.sock.sendall(f"* CHALLENGE {digest}\r\n".encode())


class Socks5(Dialogue):
    """SOCKS 5 with the user and password method (RFC 1929)."""

    def open(self):
        self.sock = self.connect()
        self.sock.sendall(b"\x05\x01\x02")
        self.sock.recv(2)

    def attempt(self, password):
        user, secret = self.user.encode(), password.encode()
        self.sock.sendall(b"\x01" + bytes([len(user)]) + user + bytes([len(secret)]) + secret)

    def answer(self):
        return self.sock.recv(2)


class HttpForm(Dialogue):
    """A form posted on a connection of its own (the server closes it after
    its answer); the answer is the whole response, without the lines that
    change from one answer to the next and with the user name it echoes."""

    def __init__(self, port, path, fields, user="alice", source="127.0.0.1"):
        super().__init__(port, user, source)
        self.path, self.fields = path, fields

    def open(self):
        self.sock = self.connect()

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


class Pacing:
    """Runs attempts against servers with a moved clock. An attempt after
    failures must wait: the server says it waits for its turn, naming the
    failures before it and the wait; no answer comes before the suite's
    clock is within 0.3 s of the turn; the clock is then moved on until the
    answer comes. self.last is the answer, self.waited the wait in
    seconds."""

    def __init__(self, test, inst):
        self.test, self.inst = test, inst

    def turns(self, source):
        return re.findall(r"(\d\d:\d\d:\d\d) \d+ - .*LGD: Login From " + re.escape(source) +
                          r" Waits (\d+) ms Before Its Check \((\d+) Failures In A Row\)", self.inst.log())

    def attempt(self, dialogue, password, failures, outcome):
        dialogue.ensure_open()
        # The programs write logs of their own: the new line is the one
        # that was not there before, wherever it stands.
        before = collections.Counter(self.turns(dialogue.source))
        started = time.monotonic()
        dialogue.attempt(password)
        self.waited = 0.0
        if failures > 0:
            self.test.assertTrue(wait_for(lambda: collections.Counter(self.turns(dialogue.source)) - before, 30),
                                 self.inst.log()[-2000:])
            (_, wait, counted), = (collections.Counter(self.turns(dialogue.source)) - before).keys()
            self.waited = int(wait) / 1000
            self.test.assertEqual(int(counted), failures)
            self.test.assertFalse(answered(dialogue.sock, 0.1), "answered at once")
            # The turn lies this far ahead of the moment the attempt was
            # sent at the latest; the clock stops half a second short of it.
            short = self.waited - (time.monotonic() - started) - 0.5
            if short > 0:
                self.inst.move_clock(short)
            self.test.assertFalse(answered(dialogue.sock, 0.2), f"answered before its {self.waited} s")
            for _ in range(20):
                self.inst.move_clock(0.5)
                if answered(dialogue.sock, 2.0):
                    break
        self.last = dialogue.answer()
        self.test.assertTrue(outcome(self.last), self.last[:600])
        return self.waited

    def hang_up(self, dialogue, password="wrong"):
        """An attempt whose client hangs up as soon as the server has taken
        it (checked it at once, or begun to wait for its turn)."""
        dialogue.ensure_open()
        before = lgd(self.inst, dialogue.source)
        dialogue.attempt(password)
        self.test.assertTrue(wait_for(lambda: lgd(self.inst, dialogue.source) > before, 30),
                             self.inst.log()[-2000:])
        dialogue.close()


class OtherMechanisms(unittest.TestCase):
    def test_apop_pop3_auth_and_imap_authenticate_wait_their_turns(self):
        # One failure each, the address's run going on from one to the
        # next: each waits for its turn before its check.
        keys = {"Imap Enable": "1", "Imap port": "0", "Enable Pop3 SASL": "1"}
        server = Pop3Server(keys=keys, tls=True, smtp_keys=SLEEP, moved_clock=True)
        pacing = Pacing(self, server.inst)

        class Apop(Dialogue):
            def open(self):
                self.sock = self.connect()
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
        cases = ((Apop(server.port), pop3_refused), (Pop3Auth(server.port), pop3_refused),
                 (ImapAuthenticate(server.next_endpoint("IMAP")),
                  lambda line: line.startswith(b"a NO [AUTHENTICATIONFAILED]")),
                 (Pop3Auth(server.port), lambda line: line.startswith(b"+OK")))
        try:
            for failures, (dialogue, outcome) in enumerate(cases):
                with self.subTest(dialogue=type(dialogue).__name__):
                    try:
                        pacing.attempt(dialogue, PASSWORD if failures == 3 else "wrong", failures, outcome)
                    finally:
                        dialogue.close()
        finally:
            server.close()

    def test_web_front_end_sign_in_waits_without_holding_a_thread(self):
        # Six wrong sign-ins at once from one address against a host of four
        # request threads, the first wait 5 s: they wait for their turns one
        # after another, and a right sign-in from another address is
        # answered meanwhile: a host waiting on its threads could not answer
        # it before the clock moves.
        with WebSite(smtp_keys={"Sleep On Failed Login": "5000"}, moved_clock=True) as site:
            def right_sign_in():
                code, _, session = site.sign_in("alice", "alice-pw")
                self.assertTrue(session, code)

            for _ in range(3):
                right_sign_in()  # the host and its extension at work first
            command = ["curl", "-s", "-i", "--max-time", "60", "--interface", "127.0.0.9", "--data-urlencode",
                       "QVUSERNAME=alice", "--data-urlencode", "QVPASSWORD=wrong",
                       site.base + "/zrweb/listofmessages.srf"]
            wrong = [subprocess.Popen(command, stdout=subprocess.PIPE) for _ in range(6)]
            self.assertTrue(wait_for(lambda: lgd(site.inst, "127.0.0.9", "Waits") >= 5
                                     and lgd(site.inst, "127.0.0.9", "Login Failure") == 1, 90),
                            site.inst.log()[-2000:])
            # The first is checked at once; the others wait.
            self.assertTrue(wait_for(lambda: sum(c.poll() is not None for c in wrong) == 1, 60))
            # A right sign-in from another address is answered while the five
            # still wait (their turns come only when the clock moves): no
            # thread of the host is held by them.
            right_sign_in()
            self.assertEqual(sum(c.poll() is None for c in wrong), 5)
            # Five turns, 5+10+20+40+75 s after the first check: none
            # checked before its turn.
            site.inst.move_clock(100)
            self.assertTrue(wait_for(lambda: lgd(site.inst, "127.0.0.9", "Login Failure") == 5, 60))
            self.assertTrue(wait_for(lambda: sum(c.poll() is None for c in wrong) == 1, 60))
            site.inst.move_clock(60)
            for c in wrong:
                out, _ = c.communicate(timeout=20)
                self.assertRegex(out.split(b"\r\n\r\n")[0], re.compile(rb"Location: \S*loginfailure\.srf"))
            self.assertEqual(lgd(site.inst, "127.0.0.9", "Login Failure"), 6)


# --- every password check of one installation -------------------------------------------------

ACCESS_KEYS = {"Pop3 Enable": "1", "Pop3 port": "0", "Imap Enable": "1", "Imap port": "0", "News Enable": "1",
               "News Port": "0", "Http Enable": "1", "Http port": "0", "Pop3 Service IP": "127.0.0.1",
               "Pop3 Enable DNS BL Threading": "0"}
SMTP_KEYS = {"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": "example.test", "Local Host Name": "mx",
             "Consider MX Not Local": "0", "Enable Smtp StartTls": "0"}


TUNNEL_ADDRESSES = ("127.0.1.1", "127.0.1.2")


class Suite:
    """The web host behind nginx, the mail-access service (POP3, IMAP, NNTP,
    its web mail, a tunnel and a SOCKS 5 row) and the SMTP service in one
    installation, as the same user (nobody when the test runs as root): one
    address's failures meet in all three."""

    def __init__(self, smtp_keys, moved_clock=True):
        self.site = WebSite(pop3_keys=ACCESS_KEYS, smtp_keys={**SMTP_KEYS, **smtp_keys}, moved_clock=moved_clock)
        self.inst = self.site.inst
        with open(os.path.join(self.inst.config, "Tunnel.txt"), "w", newline="") as f:
            f.write(Row("server").line(TUNNEL_ADDRESSES[0]) + Row("SOCKS5").line(TUNNEL_ADDRESSES[1]))
        tunnels = tuple(f"TUNNEL@{address}" for address in TUNNEL_ADDRESSES)
        self.ports = start_access(self.site, ("POP3", "IMAP", "NEWS", "HTTP") + tunnels)
        self.ports["SMTP"] = self.start_smtp()
        web = self.site.port
        access = self.ports["HTTP"]
        tunnel, socks = (self.ports[name] for name in tunnels)
        # Each path: a dialogue for a user from a source address, what its
        # refusal looks like and what its success looks like.
        self.paths = [
            ("web host sign-in",
             lambda user, source="127.0.0.1": HttpForm(
                 web, "/zrweb/listofmessages.srf", {"QVUSERNAME": "{user}", "QVPASSWORD": "{password}"}, user, source),
             lambda a: b"loginfailure.srf" in a, lambda a: b"Set-Cookie: QVSESSION=" in a),
            ("web host change page",
             lambda user, source="127.0.0.1": HttpForm(
                 web, "/zrweb/ZRWebDoChangePassword.srf",
                 {"USERNAME": "{user}", "OLDPASSWORD": "{password}", "NEWPASSWORD": "{password}2",
                  "CONFIRMPASSWORD": "{password}2"}, user, source),
             lambda a: b"Failure: Password Change has Failed" in a, lambda a: b"Success: Password" in a),
            ("web mail sign-in",
             lambda user, source="127.0.0.1": HttpForm(
                 access, "/webmaillogin.html", {"QVUSERNAME": "{user}", "QVPASSWORD": "{password}"}, user, source),
             lambda a: b"Sign-in failed" in a, lambda a: b"Set-Cookie: QVSESSION=" in a),
            ("web mail change page",
             lambda user, source="127.0.0.1": HttpForm(
                 access, "/dochangeuserpassword.html",
                 {"USERNAME": "{user}", "OLDPASSWORD": "{password}", "NEWPASSWORD": "{password}2",
                  "CONFIRMPASSWORD": "{password}2"}, user, source),
             lambda a: b"<h1>Password not changed</h1>" in a, lambda a: b"<h1>Password changed</h1>" in a),
            ("POP3", lambda user, source="127.0.0.1": Pop3(self.ports["POP3"], user, source),
             lambda a: a.startswith(b"-ERR"), lambda a: a.startswith(b"+OK")),
            ("IMAP", lambda user, source="127.0.0.1": Imap(self.ports["IMAP"], user, source),
             lambda a: a.startswith(b"a NO [AUTHENTICATIONFAILED]"), lambda a: a.startswith(b"a OK")),
            ("SMTP AUTH", lambda user, source="127.0.0.1": Smtp(self.ports["SMTP"], user, source),
             lambda a: a.startswith(b"535"), lambda a: a.startswith(b"235")),
            ("NNTP AUTHINFO", lambda user, source="127.0.0.1": Nntp(self.ports["NEWS"], user, source),
             lambda a: a.startswith(b"481"), lambda a: a.startswith(b"281")),
            ("tunnel", lambda user, source="127.0.0.1": Tunnel(tunnel, user, source, TUNNEL_ADDRESSES[0]),
             lambda a: a.startswith(b"* BAD CHALLENGE Check"), lambda a: a.startswith(b"* OK CHALLENGE CRAM-MD5")),
            ("SOCKS 5", lambda user, source="127.0.0.1": Socks5(socks, user, source, TUNNEL_ADDRESSES[1]),
             lambda a: a == b"\x01\xff", lambda a: a == b"\x01\x00"),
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


def source_of(number):
    """A loopback address of a path's own (its own run of failures)."""
    return f"127.0.0.{20 + number}"


class EveryPath(unittest.TestCase):
    def test_after_clients_that_hang_up_the_right_password_waits_the_earned_wait(self):
        # On each path, from an address of its own: three wrong passwords
        # whose clients hang up as soon as the server has them (the first
        # is checked at once, the others hang up while they wait for their
        # turn, their passwords never looked at), then the right password,
        # which waits at least the wait three failures earned (4 s) before
        # it is answered, and passes.
        suite = Suite(SLEEP)
        try:
            pacing = Pacing(self, suite.inst)
            # The change pages last: each changes alice's password.
            password = "alice-pw"
            order = sorted(enumerate(suite.paths), key=lambda path: "change page" in path[1][0])
            for number, (name, make, _, signed_in) in order:
                source = source_of(number)
                with self.subTest(path=name):
                    for _ in range(3):
                        pacing.hang_up(make("alice", source))
                    self.assertEqual(lgd(suite.inst, source, "Login Failure"), 1, "checks made")
                    # The two that waited were seen to leave.
                    self.assertTrue(wait_for(lambda: lgd(suite.inst, source, "Left Before Its Turn") == 2, 10),
                                    suite.inst.log()[-2000:])
                    dialogue = make("alice", source)
                    try:
                        waited = pacing.attempt(dialogue, password, 3, signed_in)
                    finally:
                        dialogue.close()
                    if "change page" in name:
                        password += "2"
                    self.assertGreaterEqual(waited, wait_after(3))
                    print(f"\n{name}: the right password after three hang-ups waited {waited:.1f} s of the "
                          f"suite's clock (earned {wait_after(3):.0f})", file=sys.stderr)
        finally:
            suite.close()

    def test_guessers_who_hang_up_get_no_more_checks_than_the_turns_allow(self):
        # 32 clients per path guess at once for 10 s, each hanging up 0.1 s
        # after its guess, each path from its own address, on the real
        # clock; five paths at a time. The turns of 10 s (at 0, 1, 3 and
        # 7 s) allow four checks per path; Dovecot's penalty allows about 35.
        suite = Suite(SLEEP, moved_clock=False)
        try:
            sent = [0] * len(suite.paths)

            def guesser(number, make, stop):
                while time.monotonic() < stop:
                    dialogue = make("alice", source_of(number))
                    try:
                        dialogue.ensure_open()
                        dialogue.attempt("wrong")
                        sent[number] += 1
                        time.sleep(0.1)
                    except OSError:
                        time.sleep(0.1)
                    finally:
                        dialogue.close()

            numbered = list(enumerate(suite.paths))
            for wave in (numbered[0::2], numbered[1::2]):
                stop = time.monotonic() + 10
                threads = [threading.Thread(target=guesser, args=(number, make, stop), daemon=True)
                           for number, (_, make, _, _) in wave for _ in range(32)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join(60)
            time.sleep(1)
            for number, (name, _, _, _) in numbered:
                with self.subTest(path=name):
                    checks = lgd(suite.inst, source_of(number), "Login Failure")
                    print(f"\n{name}: {sent[number]} guesses sent, {checks} checked", file=sys.stderr)
                    self.assertGreater(sent[number], 32)
                    # At most the turns of 10 s (a loaded machine may let
                    # even the first guesser hang up before its check).
                    self.assertLessEqual(checks, 4)
        finally:
            suite.close()

    def test_one_count_and_one_answer_on_every_path(self):
        # A wrong password and then an unknown user on each path in turn,
        # one after another from one address: twenty failures in a row
        # across three programs, each waiting for its turn (0, 1, 2, 4, 8,
        # 15, 15 ... s) before its check; each path answers both alike.
        suite = Suite(SLEEP)
        try:
            pacing = Pacing(self, suite.inst)
            failures = 0
            for name, make, refused, _ in suite.paths:
                with self.subTest(path=name):
                    answers = []
                    for user in ("alice", "nosuchuser"):
                        dialogue = make(user)
                        try:
                            pacing.attempt(dialogue, "wrong", failures, refused)
                            answers.append(pacing.last)
                        finally:
                            dialogue.close()
                        failures += 1
                    self.assertEqual(answers[0], answers[1], "a wrong user is told apart from a wrong password")
            self.assertIn(f"LGD: Login Failure {failures} In A Row", suite.inst.log())
        finally:
            suite.close()

    def test_a_name_typed_with_blanks_signs_in_on_every_path(self):
        suite = Suite({})
        try:
            for name, make, _, signed_in in suite.paths:
                if "change page" in name:
                    continue  # below, once the sign-ins are shown
                with self.subTest(path=name):
                    login(self, make("  alice "), "alice-pw", signed_in)
            # The change pages take the name so too: each changes alice's
            # password, which then signs in.
            password = "alice-pw"
            for name, make, _, changed in suite.paths:
                if "change page" not in name:
                    continue
                with self.subTest(path=name):
                    login(self, make("  alice "), password, changed)
                    password += "2"
            login(self, Pop3(suite.ports["POP3"]), password, lambda a: a.startswith(b"+OK"))
        finally:
            suite.close()

    def test_another_names_correct_logins_lift_no_wait(self):
        # A guesser with an account of his own: a wrong password for alice,
        # then bob's correct login, four times on each path (from an
        # address of its own). bob's logins wait their turns too, and lift
        # nothing: each attempt waits what alice's failures so far earned.
        suite = Suite(SLEEP)
        try:
            pacing = Pacing(self, suite.inst)
            for number, (name, make, refused, signed_in) in enumerate(suite.paths):
                if "change page" in name:
                    continue
                source = source_of(number)
                with self.subTest(path=name):
                    for failures in range(4):
                        for user, password, outcome, before in (("alice", "wrong", refused, failures),
                                                                ("bob", "bob-pw", signed_in, failures + 1)):
                            dialogue = make(user, source)
                            try:
                                waited = pacing.attempt(dialogue, password, before, outcome)
                            finally:
                                dialogue.close()
                            # The turn comes the earned wait after the one
                            # before, less the moment the clock ran past it.
                            self.assertGreater(waited, wait_after(before) - 0.6)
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
            # Three failures in the mail-access service (IMAP): its run as
            # the program saw it.
            make, refused, _ = paths["IMAP"]
            for failures in range(3):
                dialogue = make("alice")
                try:
                    pacing.attempt(dialogue, "wrong", failures, refused)
                finally:
                    dialogue.close()
            run = os.path.join(inst.sysroot, "run", "quillmere")
            sections = [os.path.join(run, "ZRLoginDelay.1048576")] + glob.glob(os.path.join(run, "ZRShared.*"))
            self.assertEqual(len(sections), 2, os.listdir(run))
            logged = os.path.getsize(events) if os.path.exists(events) else 0
            for section in sections:
                damage(section, how)
            # Every service serves connections and logins on (from another
            # address, whose logins wait for nothing)...
            for name, (make, _, signed_in) in paths.items():
                if "change page" not in name:
                    with self.subTest(how=how, path=name):
                        login(self, make("bob", "127.0.0.2"), "bob-pw", signed_in)
            # ...and the mail-access service's next attempt from the
            # guesser's address waits what its run of three says, whatever
            # the shared table holds now.
            make, refused, _ = paths["POP3"]
            dialogue = make("alice")
            try:
                self.assertGreaterEqual(pacing.attempt(dialogue, "wrong", 3, refused), wait_after(3) - 0.6)
            finally:
                dialogue.close()
            for program in inst.programs:
                self.assertIsNone(program.process.poll(), f"{program.process.args} ended ({how})")
            if how != "zero":
                # Zeros leave nothing to see; a cut or a replacement is named
                # (each program says it when it next looks at the section).
                def said():
                    with open(events, "rb") as f:
                        f.seek(logged)
                        return f.read().decode("utf-8", "replace")

                wait_for(lambda: "Shared section ZRLoginDelay.1048576" in said()
                         and "Shared section ZRShared." in said(), 30)
                self.assertIn("Shared section ZRLoginDelay.1048576", said())
                self.assertIn("Shared section ZRShared.", said())
        finally:
            suite.close()


if __name__ == "__main__":
    unittest.main()
