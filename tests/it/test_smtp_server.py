"""The SMTP server of ZRSmtp over real sockets: smtplib, swaks, curl and
openssl s_client against the program started in its console form with its
own installation (port 0: the kernel's choice, read from its "listening"
line).

Covered: the hand-over before the 250 (the pair in Received, CR LF, the
trace lines and the product header, dot-stuffing removed), relay refused
for external clients and allowed for allowed hosts and after AUTH, the raw
command lines and replies, the end of the message text against smuggling,
EHLO lines for the settings, AUTH LOGIN / PLAIN / CRAM-MD5 / NTLM with
their refusals and the failure limit, secrets kept out of the logs,
STARTTLS and implicit TLS, and the client limit."""

import base64
import glob
import hmac
import os
import re
import shutil
import smtplib
import socket
import ssl
import subprocess
import time
import unittest

from zrfixture import Installation, client_tls_context, connect, find_program, wait_for

DOMAIN = "local.test"
PASSWORD = "S3cret-pw!"


def b64(text):
    return base64.b64encode(text.encode() if isinstance(text, str) else text).decode()


class Server:
    """ZRSmtp with its installation, users and tables."""

    def __init__(self, keys=None, tables=None, users=True, tls=False, moved_clock=False):
        self.inst = Installation(moved_clock=moved_clock)
        base = {
            "port": "0",
            "Smtp Service IP": "127.0.0.1",
            "Local Domain": DOMAIN,
            "Local Host Name": "mx",
            "Consider MX Not Local": "0",
            "Sleep On DNS Black List": "0",
            "Check Email DnsBL": "0",
            # Exchangers are asked of no name server outside the test: one
            # that refuses at once keeps every queued message waiting (a
            # test that wants answers runs its own, in a namespace).
            "Dns Server 1": "127.0.0.1",
        }
        if tls:
            cert, key = self.inst.certificate("localhost")
            base["CA - Cert Auth SMTPS Cert"] = cert
            base["CA - Cert Auth SMTPS Key"] = key
        base.update(keys or {})
        for key, value in base.items():
            self.inst.set_key("ZRSmtpServer", key, value)
        for name, rows in (tables or {}).items():
            with open(os.path.join(self.inst.config, name), "w", newline="") as f:
                f.write(rows)
        if users:
            self.add_user("alice")
            self.add_user("reader", readonly="1")
            self.add_user("gone", disabled="1")
        self.program = self.inst.start("ZRSmtp", "-debug")
        self.port = self.program.port

    def add_user(self, name, readonly="0", disabled="0"):
        args = ["-usersettings", "add", "mailbox", name, "localuser", name, "localpassword", PASSWORD, "mail",
                f"{name}@{DOMAIN}", "readonly", readonly]
        if disabled != "0":
            args += ["disabled", disabled]
        result = subprocess.run([find_program("ZRSmtp"), *args], env=self.inst.env(), capture_output=True,
                                timeout=60)
        assert result.returncode == 0, result.stdout + result.stderr

    def close(self):
        self.inst.close()

    def folder(self, name):
        return os.path.join(self.inst.home, name)

    def files(self, name, pattern="*"):
        return sorted(glob.glob(os.path.join(self.folder(name), pattern)))

    def received(self):
        """(message bytes, recipients bytes) of each accepted pair: complete in
        Received, or already dispatched (the recipients file as received in
        SmtpDone as N_o.rcpt, the message in SmtpDone or, after a crash in
        the middle of the dispatcher's moves, still in Received). Waits up to
        3 s for a dispatcher pass that is moving a set."""
        deadline = time.monotonic() + 3
        while True:
            settled = not self.files("Received", "*.rcpi")
            # Received first: a set moves from there into SmtpDone only, so
            # one that moves between the two looks is seen in one of them.
            waiting = self.files("Received", "*.rcpt")
            pairs, done = [], set()
            for rcpt in self.files("SmtpDone", "*_o.rcpt*"):
                stem, sent = rcpt.rsplit("_o.rcpt", 1)
                name = os.path.basename(stem)
                done.add(name)
                pairs.append(([stem + ".in" + sent, os.path.join(self.folder("Received"), name + ".in")], rcpt))
            for rcpt in waiting:
                # A Received N.rcpt beside a dispatched N_o.rcpt is the results file.
                if os.path.basename(rcpt)[:-5] not in done:
                    pairs.append(([rcpt[:-5] + ".in"], rcpt))
            out, whole = [], True
            for messages, rcpt in pairs:
                found = [m for m in messages if os.path.exists(m)]
                if not found:
                    whole = False
                    continue
                try:
                    with open(found[0], "rb") as f:
                        text = f.read()
                    with open(rcpt, "rb") as f:
                        out.append((text, f.read()))
                except FileNotFoundError:
                    # The dispatcher took the pair between the listing and
                    # the read: look again.
                    whole = False
            if (settled and whole) or time.monotonic() > deadline:
                return out
            time.sleep(0.05)

    def in_transit(self):
        """The files still on their way to a mailbox or the outbound queue:
        messages in Incoming and Received, copies and the notes of unknown
        users beside them in Mails. None left: every message the program
        took or made so far, every notice and receipt its mover sends, has
        been dispatched."""
        found = [p for folder in ("Incoming", "Received") for p in self.files(folder) if os.path.isfile(p)]
        return found + [p for p in glob.glob(os.path.join(self.folder("Mails"), "*", "*")) +
                        glob.glob(os.path.join(self.folder("Mails"), "*", ".*")) if os.path.isfile(p)]

    # The line that ends a pass of a background thread, and the event that
    # wakes it.
    PASSES = {"mover": ("MOV: Mover Thread Ending...", "ZRSmtp - Mover Event"),
              "mailer": ("Mailer Thread Ending...", "ZRSmtp - Mailer Event")}

    def whole_pass(self, thread):
        """Wakes a background thread ("mover", "mailer") and waits until the
        pass it was in, or the one the wake starts, has ended: what it did
        with what it found before (the mover's notices and receipts for a
        copy that left Mails, the mailer's for an entry it settled) is done."""
        line, event = self.PASSES[thread]
        before = self.inst.log().count(line)
        subprocess.run([find_program("zrretr_event"), event], env=self.inst.env(), check=True)
        assert wait_for(lambda: self.inst.log().count(line) > before, 120), f"the {thread} ran no pass"

    def settle(self, timeout=240):
        """Waits until nothing the program took or made is on its way
        (in_transit), and still is after a pass of the mover: every notice
        and receipt is in its mailbox or in the outbound queue. False when
        that did not come within the timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if wait_for(lambda: not self.in_transit(), max(0.0, deadline - time.monotonic())):
                self.whole_pass("mover")
                if not self.in_transit():
                    return True
        return False

    def session_logs(self):
        text = b""
        for path in self.files("SmtpLog", "*.log"):
            with open(path, "rb") as f:
                text += f.read()
        return text

    def smtp(self, **kw):
        return smtplib.SMTP("127.0.0.1", self.port, timeout=20, **kw)


class RawClient:
    """A line client: send raw bytes, read replies (multi-line joined)."""

    def __init__(self, port, source=None):
        self.sock = connect(port, source=source)
        self.file = self.sock.makefile("rb")

    def line(self):
        return self.file.readline().decode("latin-1")

    def reply(self):
        lines = []
        while True:
            line = self.line()
            lines.append(line)
            if not line or len(line) < 4 or line[3] != "-":
                return "".join(lines)

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("latin-1"))

    def command(self, text):
        self.send(text + "\r\n")
        return self.reply()

    def close(self):
        self.file.close()
        self.sock.close()


class Base(unittest.TestCase):
    keys = {}
    tables = {}
    tls = False

    def setUp(self):
        self.server = Server(self.keys, self.tables, tls=self.tls)

    def tearDown(self):
        self.server.close()

    def raw(self):
        client = RawClient(self.server.port)
        greeting = client.reply()
        self.assertTrue(greeting.startswith("220 "), greeting)
        return client


class Delivery(Base):
    def test_local_user_and_postmaster_are_on_disk_before_the_250(self):
        body = "From: ext@remote.test\r\nSubject: hi\r\n\r\n.x first\r\nsecond line\r\n"
        with self.server.smtp() as s:
            for rcpt in (f"alice@{DOMAIN}", f"postmaster@{DOMAIN}"):
                s.mail("ext@remote.test")
                code, _ = s.rcpt(rcpt)
                self.assertEqual(code, 250, rcpt)
                code, reply = s.data(body)
                self.assertEqual(code, 250, reply)
                # The pair is in Received the moment the 250 arrives.
                recipients = [r for _, r in self.server.received()]
                self.assertIn(f"<ext@remote.test\r\n>{rcpt}\r\n".encode(), recipients)
        pairs = self.server.received()
        self.assertEqual(len(pairs), 2)
        for message, _ in pairs:
            self.assertNotIn(b"\n", message.replace(b"\r\n", b""))
            head, _, rest = message.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"Return-Path: <ext@remote.test>\r\nReceived: from "), head)
            self.assertIn(b"X-Ova-Smtp-Program: Quillmere; Version 4.9.07.020", head)
            self.assertTrue(rest.startswith(b".x first\r\nsecond line\r\n"), rest)

    def test_foreign_recipient_refused_for_external_clients(self):
        with self.server.smtp() as s:
            s.mail("ext@remote.test")
            code, reply = s.rcpt("someone@example.com")
            self.assertEqual(code, 530, reply)
            # RCPT TO: takes one path: a local user, then after a colon a
            # foreign address, is no path at all, and neither gets a line.
            for line in (f"RCPT TO:<alice@{DOMAIN}>:<someone@example.com>",
                         f"RCPT TO:<alice@{DOMAIN}:someone@example.com>"):
                code, _ = s.docmd(line)
                self.assertEqual(code, 501, line)
            code, _ = s.docmd("DATA")
            self.assertEqual(code, 503)
            rcpts = b"".join(open(p, "rb").read() for p in self.server.files("Incoming", "*.rcpt"))
            self.assertEqual(rcpts, b"<ext@remote.test\r\n")
        # What the transaction wrote goes when the connection ends.
        self.assertTrue(wait_for(lambda: not self.server.files("Incoming")), self.server.files("Incoming"))
        self.assertEqual(self.server.received(), [])

    def test_authenticated_client_relays(self):
        with self.server.smtp() as s:
            s.login("alice", PASSWORD)
            s.sendmail(f"alice@{DOMAIN}", ["someone@example.com"], "Subject: out\r\n\r\nbody\r\n")
        (message, rcpt), = self.server.received()
        self.assertIn(b">someone@example.com\r\n", rcpt)
        # The login stays inside unless the administrator wants it shown.
        head = message.partition(b"\r\n\r\n")[0] + b"\r\n"
        self.assertIn(b"X-Ova-Smtp-Auth: Authenticated\r\n", head)
        self.assertIn(b" with ESMTPA id ", head)
        self.assertNotIn(b"alice\r\n", head)

    def test_client_auth_header_is_dropped(self):
        with self.server.smtp() as s:
            s.sendmail("ext@remote.test", [f"alice@{DOMAIN}"],
                       "X-Ova-Smtp-Auth: Authenticated As boss\r\n\tcontinued\r\nSubject: x\r\n\r\nX-Ova-Smtp-Auth: body\r\n")
        (message, _), = self.server.received()
        head, _, body = message.partition(b"\r\n\r\n")
        self.assertNotIn(b"boss", head)
        self.assertNotIn(b"continued", head)
        self.assertIn(b"X-Ova-Smtp-Auth: body", body)


class Lists(Base):
    keys = {"Maximum Message Size": "262144"}
    tables = {"DistributionList.txt": f"team@{DOMAIN}|alice@{DOMAIN};bob@{DOMAIN},team@{DOMAIN}|1|\r\n"
                                      f"inner@{DOMAIN}|someone@example.com|0|\r\n",
              "LocalUsers.txt": f"bob@{DOMAIN}|bob|||0||\r\n"}

    def test_a_list_expands_once_and_an_internal_list_stays_closed(self):
        with self.server.smtp() as s:
            s.mail("ext@remote.test")
            self.assertEqual(s.rcpt(f"team@{DOMAIN}")[0], 250)
            # Usage 0 is for internal clients: from outside the name is an
            # unknown user of the local domain (postmaster rule).
            self.assertEqual(s.rcpt(f"inner@{DOMAIN}")[0], 250)
            self.assertEqual(s.data("Subject: list\r\n\r\nbody\r\n")[0], 250)
        # (The unknown user's notice to the sender may be queued beside it.)
        (_, rcpt), = [p for p in self.server.received() if p[1].startswith(b"<ext@")]
        self.assertEqual(rcpt, f"<ext@remote.test\r\n>alice@{DOMAIN}\r\n>bob@{DOMAIN}\r\n>inner@{DOMAIN}\r\n".encode())

    def test_size_limit_and_header_cut(self):
        header = "X-Long: " + "h" * 990
        fixed = "Subject: size\r\n" + header + "\r\n\r\n" + "b" * 400 + "\r\n"
        used = len("Subject: size") + len(header) + len("b" * 400)
        filler = 262144 - used
        lines, left = [], filler
        while left > 0:
            n = min(900, left)
            lines.append("f" * n)
            left -= n
        exact = fixed + "\r\n".join(lines) + "\r\n"
        with self.server.smtp() as s:
            # Without SIZE= (which counts the line ends too).
            for text, expected in ((exact, 250), (exact + "x\r\n", 552)):
                s.mail("ext@remote.test")
                s.rcpt(f"alice@{DOMAIN}")
                code, reply = s.data(text)
                self.assertEqual(code, expected, reply)
            # What the refused message wrote is gone when the refusal is sent.
            self.assertEqual([p for p in self.server.files("Incoming") if os.path.getsize(p)], [])
        (message, _), = self.server.received()
        # A header line of 998 characters, the most RFC 5322 allows, is kept whole.
        self.assertIn(b"\r\nX-Long: " + b"h" * 990 + b"\r\n", message)
        self.assertIn(b"\r\n" + b"b" * 400 + b"\r\n", message)


class AllowedHost(Base):
    tables = {"HostsAllowed.txt": "127.0.0.1|\r\n"}

    def test_allowed_host_relays(self):
        with self.server.smtp() as s:
            s.sendmail("ext@remote.test", ["someone@example.com"], "Subject: x\r\n\r\nbody\r\n")
        (_, rcpt), = self.server.received()
        self.assertEqual(rcpt, b"<ext@remote.test\r\n>someone@example.com\r\n")


class RawLines(Base):
    def test_commands_and_replies(self):
        c = self.raw()
        cases = [
            ("helo x", "250 OK (mx.local.test)"),
            ("HELOX", "502 Command Not Implemented"),
            ("MAIL FROM :x", "501 Syntax Error"),
            ("RCPT TO:<alice@local.test>", "503 Bad Sequence Of Commands"),
            ("DATA", "503 Bad Sequence Of Commands"),
            ("NOOP", "250 OK - NOOP"),
            ("VRFY alice", "252 Cannot VRFY user"),
            ("Return-Receipt-To: x@y", "502 Command Not Implemented"),
            ("MAIL FROM:<ext@remote.test>", "250 OK"),
            ("RCPT TO:<a@bad..domain>", "501 Syntax Error"),
            ("RCPT TO:<a@x/../y>", "501 Syntax Error"),
            ("RCPT TO:<a%b@local.test>", "530 Delivery Not Allowed"),
            ("RCPT TO:<alice@[127.0.0.1]>", "530 Delivery Not Allowed"),
            ("RSET", "250 OK - RSET"),
            ("quit now", "221 mx.local.test Connection Closed"),
        ]
        for line, expected in cases:
            if line == "RSET":
                # Every RCPT was answered, so written if it was taken: the
                # refused paths left no line in the open transaction.
                lines = b"".join(open(p, "rb").read() for p in self.server.files("Incoming", "*.rcpt"))
                self.assertEqual(lines, b"<ext@remote.test\r\n")
            self.assertTrue(c.command(line).startswith(expected), (line, expected))
        self.assertEqual(c.line(), "")

    def test_private_address_command(self):
        c = self.raw()
        self.assertEqual(c.command("XIPA"), "250 OK 127.0.0.1\r\n")
        self.assertEqual(c.command("xipa QUIT"), "250 OK QUITTING\r\n")
        self.assertEqual(c.line(), "")
        c.close()
        self.assertTrue(wait_for(lambda: not self.server.files("Incoming")), self.server.files("Incoming"))

    def test_second_data_needs_a_new_mail_from(self):
        c = self.raw()
        c.command("MAIL FROM:<ext@remote.test>")
        c.command(f"RCPT TO:<alice@{DOMAIN}>")
        self.assertTrue(c.command("DATA").startswith("354"))
        self.assertTrue(c.command("Subject: a\r\n\r\nbody\r\n.").startswith("250 OK Message Accepted"))
        self.assertTrue(c.command("DATA").startswith("503"))
        self.assertTrue(c.command(f"RCPT TO:<alice@{DOMAIN}>").startswith("503"))
        c.close()

    def data_session(self, payload, tail=b"\r\n.\r\n"):
        c = self.raw()
        c.command("MAIL FROM:<ext@remote.test>")
        c.command(f"RCPT TO:<alice@{DOMAIN}>")
        self.assertTrue(c.command("DATA").startswith("354"))
        c.send(payload)
        c.send(tail)
        reply = c.reply()
        self.assertTrue(reply.startswith("250 OK Message Accepted"), reply)
        c.command("QUIT")
        (message, _), = self.server.received()
        return message

    def test_long_line_split_before_a_dot_does_not_end_the_data(self):
        # The first 32767 bytes fill the session's buffer; the piece after
        # them starts with "." CR LF but is the tail of a longer line: the
        # data goes on, only its real end is answered, and the long lines
        # are stored whole.
        a_line = b"a" * (32767 - 14) + b"."
        b_line = b"b" * 39999 + b"."
        message = self.data_session(b"Subject: x\r\n\r\n" + a_line + b"\r\nMAIL FROM:<smuggled@x>\r\n" + b_line)
        self.assertTrue(message.endswith(b"\r\n\r\n" + a_line + b"\r\nMAIL FROM:<smuggled@x>\r\n" + b_line + b"\r\n"),
                        message[-200:])

    def test_bare_lf_dot_is_text(self):
        message = self.data_session(b"Subject: x\r\n\r\nbefore\n.\nRSET\r\nafter\r\n")
        self.assertIn(b"before\r\n.\r\nRSET\r\nafter\r\n", message)

    def test_over_long_command_gets_one_reply(self):
        c = self.raw()
        c.send(b"NOOP " + b"x" * 70000 + b"\r\nNOOP\r\n")
        self.assertEqual(c.reply(), "500 Line Too Long\r\n")
        self.assertTrue(c.reply().startswith("250 OK - NOOP"))
        c.close()

    def test_nul_bytes_and_a_silent_client(self):
        c = self.raw()
        self.assertTrue(c.command("NO\0OP").startswith("502"))
        self.assertTrue(c.command("HELO \0x").startswith("501"))
        self.assertTrue(c.command("HELO x\0").startswith("250"))
        c.close()

    def test_ehlo_without_a_certificate_offers_no_starttls(self):
        c = self.raw()
        self.assertEqual(c.command("EHLO me"), "250-mx.local.test Hello\r\n250-AUTH CRAM-MD5 LOGIN PLAIN\r\n250-SIZE 15728640\r\n"
                                               "250-PIPELINING\r\n250-8BITMIME\r\n250 HELP\r\n")
        self.assertTrue(c.command("STARTTLS").startswith("454"))
        c.close()


class EhloSettings(unittest.TestCase):
    def test_combinations(self):
        tail = "250-SIZE 15728640\r\n250-PIPELINING\r\n250-8BITMIME\r\n250 HELP\r\n"
        cases = [
            ({"Smtp Auth Enabled": "0"}, True, "250-mx.local.test Hello\r\n250-STARTTLS\r\n" + tail),
            ({"Enable Smtp StartTls": "0", "Enable SMTP NTLM": "1", "Enable SMTP Two Lines AUTH": "1"}, True,
             "250-mx.local.test Hello\r\n250-AUTH NTLM CRAM-MD5 LOGIN PLAIN\r\n250-AUTH=NTLM CRAM-MD5 LOGIN PLAIN\r\n" + tail),
            # The password mechanisms wait for STARTTLS; no AUTH line without a mechanism.
            ({}, True, "250-mx.local.test Hello\r\n250-STARTTLS\r\n250-AUTH CRAM-MD5\r\n" + tail),
            ({"Enable SMTP CRAM MD5": "0"}, True, "250-mx.local.test Hello\r\n250-STARTTLS\r\n" + tail),
        ]
        for keys, tls, expected in cases:
            server = Server(keys, users=False, tls=tls)
            try:
                c = RawClient(server.port)
                c.reply()
                self.assertEqual(c.command("EHLO me"), expected, keys)
                c.close()
            finally:
                server.close()


class Auth(Base):
    keys = {"Enable SMTP NTLM": "1"}

    def test_login_plain_and_cram_md5_with_smtplib(self):
        for method in ("LOGIN", "PLAIN", "CRAM-MD5"):
            with self.server.smtp() as s:
                s.ehlo()
                s.user, s.password = "alice", PASSWORD
                auth = {"LOGIN": s.auth_login, "PLAIN": s.auth_plain, "CRAM-MD5": s.auth_cram_md5}[method]
                code, reply = s.auth(method, auth, initial_response_ok=(method != "CRAM-MD5"))
                self.assertEqual(code, 235, (method, reply))
        # LOGIN and PLAIN without an initial response.
        for method in ("LOGIN", "PLAIN"):
            with self.server.smtp() as s:
                s.ehlo()
                s.user, s.password = "alice", PASSWORD
                auth = s.auth_login if method == "LOGIN" else s.auth_plain
                code, _ = s.auth(method, auth, initial_response_ok=False)
                self.assertEqual(code, 235, method)
        # A transcript is written while its session ends: look until it is there.
        self.assertTrue(wait_for(lambda: b"****" in self.server.session_logs()))
        log = self.server.session_logs() + self.server.inst.log().encode() + self.server.inst.journals().encode()
        self.assertNotIn(PASSWORD.encode(), log)
        self.assertNotIn(b64(PASSWORD).encode(), log)
        self.assertNotIn(b64(f"\0alice\0{PASSWORD}").encode(), log)

    def test_cram_md5_digest_by_hand(self):
        c = self.raw()
        reply = c.command("AUTH CRAM-MD5")
        self.assertTrue(reply.startswith("334 "))
        challenge = base64.b64decode(reply[4:].strip())
        self.assertRegex(challenge.decode(), r"^<[0-9a-f]+\.[0-9a-f]+\.[0-9a-f]+@mx>$")
        digest = hmac.new(PASSWORD.encode(), challenge, "md5").hexdigest()
        self.assertTrue(c.command(b64(f"alice {digest}")).startswith("235"))
        self.assertTrue(c.command("AUTH PLAIN").startswith("503"))
        c.close()

    def test_refusals_and_the_failure_limit(self):
        c = self.raw()
        self.assertTrue(c.command("AUTH PLAIN " + b64(f"\0reader\0{PASSWORD}")).startswith("535"))
        self.assertTrue(c.command("AUTH PLAIN " + b64(f"\0gone\0{PASSWORD}")).startswith("535"))
        self.assertTrue(c.command("AUTH PLAIN " + b64(f"\0\0{PASSWORD}")).startswith("535"))
        self.assertTrue(c.command("AUTH LOGIN *").startswith("501"))
        reply = c.command("AUTH PLAIN")
        self.assertEqual(reply, "334 \r\n")
        self.assertTrue(c.command("=").startswith("535"))
        # The sixth failure is answered, then 421 says why the connection ends.
        self.assertTrue(c.command("AUTH LOGIN " + b64("alice")).startswith("334"))
        self.assertTrue(c.command(b64("wrong")).startswith("535"))
        self.assertEqual(c.line(), "421 mx.local.test Too Many Authentication Failures, Closing Connection\r\n")
        self.assertEqual(c.line(), "")
        c.close()
        self.assertTrue(self.raw().command("AUTH XOAUTH2").startswith("504"))

    def test_swaks_plain_and_pipelined_login(self):
        swaks = shutil.which("swaks")
        if not swaks:
            self.skipTest("swaks is not installed")
        base = [swaks, "--server", "127.0.0.1", "--port", str(self.server.port), "--from", f"alice@{DOMAIN}",
                "--to", "someone@example.com", "--auth-user", "alice", "--auth-password", PASSWORD]
        # Debian's swaks always sends PLAIN with an initial response; PLAIN
        # without one is smtplib's case below and the raw "AUTH PLAIN" case.
        result = subprocess.run(base + ["--auth", "PLAIN"], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        result = subprocess.run(base + ["--auth", "LOGIN", "--pipeline"], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(len(self.server.received()), 2)

    def test_curl_ntlm(self):
        curl = shutil.which("curl")
        if not curl:
            self.skipTest("curl is not installed")
        message = os.path.join(self.server.inst.root, "message.txt")
        with open(message, "w") as f:
            f.write("Subject: ntlm\r\n\r\nbody\r\n")
        result = subprocess.run([curl, "-sS", f"smtp://127.0.0.1:{self.server.port}", "--mail-from",
                                 f"alice@{DOMAIN}", "--mail-rcpt", "someone@example.com", "--upload-file", message,
                                 "--user", f"alice:{PASSWORD}", "--login-options", "AUTH=NTLM"],
                                capture_output=True, text=True, timeout=60)
        if "not supported" in result.stderr.lower() or result.returncode == 4:
            self.skipTest("curl without NTLM: " + result.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)
        (_, rcpt), = self.server.received()
        self.assertIn(b">someone@example.com", rcpt)
        result = subprocess.run([curl, "-sS", f"smtp://127.0.0.1:{self.server.port}", "--mail-from",
                                 f"alice@{DOMAIN}", "--mail-rcpt", "someone@example.com", "--upload-file", message,
                                 "--user", "alice:wrong", "--login-options", "AUTH=NTLM"],
                                capture_output=True, text=True, timeout=60)
        self.assertNotEqual(result.returncode, 0)


class Banned(Base):
    keys = {"Banned Treatment": "2", "Banned Max Count": "2"}

    def test_three_failures_block_the_next_connection(self):
        c = self.raw()
        for _ in range(2):
            self.assertTrue(c.command("AUTH PLAIN " + b64(f"\0alice\0wrong")).startswith("535"))
            # The counter judges a rate: its window must have begun.
            time.sleep(1.1)
        # A LOGIN exchange with a wrong password does not clear the count.
        c.command("AUTH LOGIN " + b64("alice"))
        self.assertTrue(c.command(b64("wrong")).startswith("535"))
        c.command("QUIT")
        c.close()
        probe = RawClient(self.server.port)
        first = probe.line()
        probe.close()
        self.assertEqual(first, "550 Access Denied, Blocked - Too Many Attempts\r\n")


class Tls(Base):
    tls = True

    def test_starttls_with_smtplib_and_a_second_starttls(self):
        with self.server.smtp() as s:
            s.ehlo()
            s.starttls(context=client_tls_context())
            code, reply = s.ehlo()
            self.assertNotIn(b"STARTTLS", reply)
            # Inside TLS: out of sequence (Postfix 3.7: 554 5.5.1 Error: TLS already active).
            code, reply = s.docmd("STARTTLS")
            self.assertEqual(code, 503)
            s.login("alice", PASSWORD)
            s.sendmail(f"alice@{DOMAIN}", ["someone@example.com"], "Subject: tls\r\n\r\nbody\r\n")
        self.assertEqual(len(self.server.received()), 1)

    def test_openssl_s_client(self):
        result = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{self.server.port}", "-starttls",
                                 "smtp", "-crlf", "-quiet"], input="EHLO x\nQUIT\n", capture_output=True, text=True,
                                timeout=30)
        self.assertIn("250 HELP", result.stdout)
        self.assertIn("221 mx.local.test Connection Closed", result.stdout)

    def test_plaintext_after_starttls_is_dropped(self):
        c = self.raw()
        c.command("EHLO x")
        c.command("MAIL FROM:<ext@remote.test>")
        c.send("STARTTLS\r\nRSET\r\n")
        self.assertTrue(c.reply().startswith("220 Ready To Start TLS"))
        tls = client_tls_context().wrap_socket(c.sock, server_hostname="localhost")
        tls.settimeout(2)
        try:
            data = tls.recv(1000)
        except (socket.timeout, TimeoutError):
            data = b""
        self.assertNotIn(b"RSET", data)
        # The envelope given in clear is gone.
        tls.sendall(f"RCPT TO:<alice@{DOMAIN}>\r\n".encode())
        self.assertTrue(tls.recv(1000).startswith(b"503"))
        tls.close()

    def test_implicit_tls_row(self):
        self.server.close()
        inst_server = Server(tls=True, users=False,
                             keys={"Smtp Enable": "0"},
                             tables={"AddressAndPort.txt": "SMTPS|127.0.0.1|0|\r\n"})
        self.server = inst_server
        raw = connect(inst_server.port)
        tls = client_tls_context().wrap_socket(raw, server_hostname="localhost")
        self.assertTrue(tls.recv(1000).startswith(b"220 "))
        tls.sendall(b"STARTTLS\r\n")
        self.assertTrue(tls.recv(1000).startswith(b"503"))
        tls.close()


class Admission(Base):
    keys = {"Smtp Maximum Clients": "2"}

    def test_limit_two_refuses_the_third(self):
        a, b = self.raw(), self.raw()
        c = RawClient(self.server.port)
        self.assertEqual(c.line(), "421 Unsuffisant Resource\r\n")
        c.close()
        a.command("QUIT")
        a.close()

        def greeted():
            d = RawClient(self.server.port)
            try:
                return d.reply().startswith("220 ")
            finally:
                d.close()
        # The place a gave back is given again.
        self.assertTrue(wait_for(greeted))
        b.close()


if __name__ == "__main__":
    unittest.main()


class Crash(unittest.TestCase):
    """kill -9 right after a 250 and at random moments: after a restart every
    acknowledged message is a complete pair in Received."""

    ROUNDS = int(os.environ.get("ZR_SMTP_KILLS", "6"))

    def test_nothing_acknowledged_is_lost(self):
        import random
        import threading
        server = Server(users=False, tables={"LocalUsers.txt": f"alice@{DOMAIN}|alice|||0||\r\n"})
        acknowledged = []
        try:
            for round_ in range(self.ROUNDS):
                stop = threading.Event()

                def send():
                    n = 0
                    while not stop.is_set():
                        try:
                            with smtplib.SMTP("127.0.0.1", server.port, timeout=5) as s:
                                while not stop.is_set():
                                    subject = f"crash-{round_}-{n}"
                                    n += 1
                                    s.sendmail("ext@remote.test", [f"alice@{DOMAIN}"],
                                               f"Subject: {subject}\r\n\r\n" + ("x" * 100 + "\r\n") * 20)
                                    acknowledged.append(subject)
                                    if round_ % 2 == 0 and n == 3:
                                        # Killed right after this 250.
                                        server.program.process.kill()
                                        return
                        except (OSError, smtplib.SMTPException):
                            return

                sender = threading.Thread(target=send)
                sender.start()
                if round_ % 2:
                    time.sleep(random.uniform(0.05, 0.6))
                    server.program.process.kill()
                sender.join(20)
                stop.set()
                server.program.process.wait(10)
                server.inst.programs.remove(server.program)
                server.program = server.inst.start("ZRSmtp", "-debug")
                server.port = server.program.port
            stored = set()
            for message, rcpt in server.received():
                self.assertEqual(rcpt, f"<ext@remote.test\r\n>alice@{DOMAIN}\r\n".encode())
                found = re.search(rb"Subject: (crash-\d+-\d+)\r\n", message)
                self.assertTrue(found and message.endswith((b"x" * 100 + b"\r\n") * 20), message[:200])
                stored.add(found.group(1).decode())
            self.assertTrue(acknowledged)
            self.assertEqual([s for s in acknowledged if s not in stored], [])
        finally:
            server.close()
