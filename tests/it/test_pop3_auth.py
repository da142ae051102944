"""POP3 logins and transport: SASL AUTH through curl (PLAIN, LOGIN,
CRAM-MD5, NTLM) and raw lines (initial responses, switched-off and unknown
mechanisms, a foreign authorisation identity, NTLMv1 refused through
python3-ntlm-auth), CAPA in each state, STLS (poplib, openssl s_client,
plaintext sent after STLS dropped, refused after a login) and implicit TLS
on a "pop3s" service-address row."""

import base64
import os
import poplib
import socket
import ssl
import subprocess
import time
import unittest

from pop3fixture import PASSWORD, Pop3Server
from zrfixture import client_tls_context, connect, wait_for

SASL_ON = {"Enable Pop3 SASL": "1", "Enable POP3 NTLM": "1"}


def md4(data):
    """MD4 (RFC 1320): OpenSSL 3 leaves it to its legacy provider, which
    Python's hashlib does not load, and NTLM hashes passwords with it."""
    def rotate(x, n):
        return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF
    message = bytearray(data) + b"\x80"
    message += b"\0" * ((56 - len(message) % 64) % 64) + (8 * len(data)).to_bytes(8, "little")
    h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    for block in range(0, len(message), 64):
        x = [int.from_bytes(message[block + i:block + i + 4], "little") for i in range(0, 64, 4)]
        a, b, c, d = h
        for i in range(16):
            k, s = i, (3, 7, 11, 19)[i % 4]
            a, b, c, d = d, rotate((a + ((b & c) | (~b & d)) + x[k]) & 0xFFFFFFFF, s), b, c
        for i in range(16):
            k, s = (i % 4) * 4 + i // 4, (3, 5, 9, 13)[i % 4]
            a, b, c, d = d, rotate((a + ((b & c) | (b & d) | (c & d)) + x[k] + 0x5A827999) & 0xFFFFFFFF, s), b, c
        for i in range(16):
            k, s = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)[i], (3, 9, 11, 15)[i % 4]
            a, b, c, d = d, rotate((a + (b ^ c ^ d) + x[k] + 0x6ED9EBA1) & 0xFFFFFFFF, s), b, c
        h = [(v + w) & 0xFFFFFFFF for v, w in zip(h, (a, b, c, d))]
    return b"".join(v.to_bytes(4, "little") for v in h)


class _Md4:
    def __init__(self, data=b""):
        self.data = bytes(data)

    def digest(self):
        return md4(self.data)


def ntlm_context(password, compatibility):
    import hashlib
    from ntlm_auth import compute_hash, compute_response
    from ntlm_auth.ntlm import NtlmContext

    class Hashlib:
        @staticmethod
        def new(name, data=b""):
            return _Md4(data) if name.lower() == "md4" else hashlib.new(name, data)

        def __getattr__(self, name):
            return getattr(hashlib, name)

    compute_hash.hashlib = compute_response.hashlib = Hashlib()
    return NtlmContext("alice", password, domain="", workstation="ws", ntlm_compatibility=compatibility)


def b64(data):
    return base64.b64encode(data if isinstance(data, bytes) else data.encode()).decode()


def curl(port, user, password, mechanism, scheme="pop3", extra=()):
    return subprocess.run(["curl", "-s", "-S", "--max-time", "20", "-u", f"{user}:{password}", "--login-options",
                           f"AUTH={mechanism}", *extra, f"{scheme}://127.0.0.1:{port}/"],
                          capture_output=True, timeout=60)


class Lines:
    def __init__(self, sock):
        self.sock = sock
        self.file = sock.makefile("rb")
        self.greeting = self.line()

    def line(self):
        return self.file.readline().decode("latin-1")

    def command(self, text):
        self.sock.sendall((text + "\r\n").encode())
        return self.line()

    def until_dot(self):
        lines = []
        while True:
            line = self.line()
            if line in (".\r\n", ""):
                return lines
            lines.append(line.rstrip("\r\n"))

    def close(self):
        self.file.close()
        self.sock.close()


class SaslLogins(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # SASL is offered only where the POP3S certificate and key are usable.
        cls.server = Pop3Server(keys=SASL_ON, tls=True, users=("alice", ("gone", "0", "1")))
        cls.server.put("alice", b"Subject: s\r\n\r\nsasl\r\n", 31)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_curl_logs_in_with_every_mechanism(self):
        for mechanism in ("PLAIN", "LOGIN", "CRAM-MD5", "NTLM"):
            result = curl(self.server.port, "alice", PASSWORD, mechanism)
            self.assertEqual(result.returncode, 0, (mechanism, result.stderr))
            self.assertIn(b"1 ", result.stdout, mechanism)

    def test_curl_with_a_wrong_password_fails(self):
        for mechanism in ("NTLM", "PLAIN", "CRAM-MD5"):
            self.assertEqual(curl(self.server.port, "alice", "wrong", mechanism).returncode, 67, mechanism)

    def test_auth_lines(self):
        plain = b64(b"\0alice\0" + PASSWORD.encode())
        foreign = b64(b"bob\0alice\0" + PASSWORD.encode())
        disabled = b64(b"\0gone\0" + PASSWORD.encode())
        cases = [
            (f"AUTH PLAIN {plain}", "+OK\r\n"),
            (f"auth plain {plain}", "+OK\r\n"),
            (f"AUTH PLAIN {foreign}", "-ERR No Additionnal Information\r\n"),
            (f"AUTH PLAIN {disabled}", "-ERR No Additionnal Information\r\n"),
            ("AUTH KERBEROS_V4", "-ERR No Additionnal Information\r\n"),
            ("AUTH PLAIN *", "-ERR No Additionnal Information\r\n"),
        ]
        for line, reply in cases:
            session = Lines(connect(self.server.port))
            try:
                self.assertEqual(session.command(line), reply, line)
            finally:
                session.close()
        self.assertTrue(wait_for(lambda: self.server.inst.sessions_ended("POP3")))
        transcripts = self.server.transcripts()
        self.assertIn(b"AUTH PLAIN ****", transcripts)
        self.assertNotIn(plain.encode(), transcripts)

    def test_auth_alone_lists_the_mechanisms_and_counts_nothing(self):
        session = Lines(connect(self.server.port))
        try:
            for _ in range(8):
                self.assertEqual(session.command("AUTH"), "+OK\r\n")
                self.assertEqual(session.until_dot(), ["LOGIN", "PLAIN", "CRAM-MD5", "NTLM"])
            self.assertEqual(session.command("NOOP"), "+OK\r\n")
        finally:
            session.close()

    def test_ntlm_v1_is_refused_and_v2_accepted(self):
        self.assertEqual(md4(b"abc").hex(), "a448017aaf21d8525fc10ae87aa6729d")
        cases = ((1, PASSWORD, "-ERR No Additionnal Information\r\n"), (3, "wrong", "-ERR No Additionnal Information\r\n"),
                 (3, PASSWORD, "+OK\r\n"))
        for compatibility, password, reply in cases:
            context = ntlm_context(password, compatibility)
            session = Lines(connect(self.server.port))
            try:
                self.assertEqual(session.command("AUTH NTLM"), "+ \r\n")
                challenge = session.command(b64(context.step()))
                self.assertTrue(challenge.startswith("+ "), challenge)
                answer = context.step(base64.b64decode(challenge[2:].strip()))
                self.assertEqual(session.command(b64(answer)), reply, compatibility)
            finally:
                session.close()


class SwitchedOff(unittest.TestCase):
    def test_a_switched_off_mechanism_is_refused_and_counted(self):
        server = Pop3Server(keys={"Enable Pop3 SASL": "1", "Enable POP3 PLAIN": "0"}, tls=True)
        try:
            session = Lines(connect(server.port))
            try:
                self.assertEqual(session.command("AUTH"), "+OK\r\n")
                self.assertEqual(session.until_dot(), ["LOGIN", "CRAM-MD5"])
                for _ in range(6):
                    self.assertEqual(session.command("AUTH NTLM"), "-ERR No Additionnal Information\r\n")
                self.assertEqual(session.file.readline(), b"")  # the sixth failure ends the session
            finally:
                session.close()
            capa = Lines(connect(server.port))
            try:
                self.assertEqual(capa.command("CAPA"), "+OK Capability List Follows\r\n")
                self.assertEqual(capa.until_dot(), ["TOP", "USER", "UIDL", "SASL LOGIN CRAM-MD5", "STLS"])
            finally:
                capa.close()
        finally:
            server.close()


class Tls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Pop3Server(tls=True, users=("alice",))
        cls.server.put("alice", b"Subject: t\r\n\r\ntls\r\n", 41)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_stls_then_login_and_capa(self):
        pop = poplib.POP3("127.0.0.1", self.server.port, timeout=20)
        # The SASL line says what AUTH takes, whatever "Enable Pop3 SASL" says.
        self.assertEqual(pop.capa(), {"TOP": [], "USER": [], "UIDL": [], "SASL": ["LOGIN", "PLAIN", "CRAM-MD5"],
                                      "STLS": []})
        pop.stls(client_tls_context())
        self.assertNotIn("STLS", pop.capa())
        with self.assertRaises(poplib.error_proto):
            pop._shortcmd("STLS")  # once only
        pop.user("alice")
        pop.pass_(PASSWORD)
        self.assertEqual(pop.retr(1)[1], [b"Subject: t", b"", b"tls"])
        pop.quit()

    def test_stls_after_a_login_is_refused(self):
        pop = self.server.pop("alice")
        with self.assertRaises(poplib.error_proto) as refused:
            pop._shortcmd("STLS")
        self.assertIn(b"Not Permitted", refused.exception.args[0])
        pop.quit()

    def test_plaintext_sent_after_stls_is_not_run(self):
        sock = connect(self.server.port)
        greeting = sock.recv(512)
        self.assertTrue(greeting.startswith(b"+OK"))
        sock.sendall(b"STLS\r\nUSER alice\r\n")
        reply = b""
        while not reply.endswith(b"\r\n"):
            reply += sock.recv(1)
        self.assertEqual(reply, b"+OK Begin TLS Negotiation\r\n")
        tls = client_tls_context().wrap_socket(sock)
        tls.sendall(f"PASS {PASSWORD}\r\n".encode())
        self.assertEqual(tls.recv(512), b"-ERR invalid user name or password\r\n")
        tls.close()

    def test_openssl_s_client_starttls(self):
        result = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{self.server.port}", "-starttls",
                                 "pop3", "-quiet"], input=b"CAPA\r\nQUIT\r\n", capture_output=True, timeout=60)
        self.assertIn(b"+OK Capability List Follows", result.stdout)
        self.assertNotIn(b"STLS", result.stdout)
        self.assertIn(b"+OK POP3 Server Signing Off", result.stdout)


class ImplicitTls(unittest.TestCase):
    def test_a_pop3s_row_serves_tls_and_never_offers_stls(self):
        server = Pop3Server(tls=True, keys={"Pop3 Enable": "0"}, users=("alice",),
                            tables={"AddressAndPort.txt": "pop3s|127.0.0.1|0||\r\n"})
        try:
            server.put("alice", b"Subject: i\r\n\r\nimplicit\r\n", 51)
            result = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{server.port}", "-quiet"],
                                    input=b"CAPA\r\nQUIT\r\n", capture_output=True, timeout=60)
            self.assertIn(b"+OK POP3 Server Version", result.stdout)
            self.assertNotIn(b"STLS", result.stdout)
            result = curl(server.port, "alice", PASSWORD, "*", scheme="pop3s", extra=("-k",))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(b"1 ", result.stdout)
        finally:
            server.close()

    def test_a_pop3s_row_without_its_certificate_never_listens(self):
        server = Pop3Server(users=(), keys={"CA - Cert Auth POP3S Cert": "/nonexistent/pop3s.cert"},
                            tables={"AddressAndPort.txt": "POP3S|127.0.0.1|0||\r\n"})
        try:
            deadline = time.monotonic() + 10
            while "Unable to start POP3" not in server.inst.log() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(server.inst.log().count("POP3: Unable to start POP3 On 127.0.0.1"), 1)
            Lines(connect(server.port)).close()  # the default listener still serves
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
