"""Every TLS endpoint of the suite negotiates as one rule says: SMTP with
STARTTLS and implicit, POP3, IMAP and NNTP both ways, HTTPS, and a tunnel
row's TLS. Python's ssl module as the client, one table of endpoints:
static RSA key exchange (AES256-GCM-SHA384) and CBC suites with SHA-1
(AES128-SHA, ECDHE-RSA-AES128-SHA) are refused; a client that lists a
suite the server ranks lower first still gets the server's first choice;
a session resumes on the next connection, with TLS 1.2 and 1.3."""

import os
import socket
import ssl
import unittest

from tunnelfixture import Target, echo
from zrfixture import Installation, wait_for

LOCAL = "127.0.0.1"


def free_port():
    s = socket.socket()
    s.bind((LOCAL, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def read_reply(sock, last):
    """Lines until one that last() accepts; the text read."""
    data = b""
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            return data
        data += chunk
        lines = data.split(b"\r\n")
        if any(last(line) for line in lines[:-1]):
            return data


def smtp_done(line):
    return len(line) >= 4 and line[3:4] == b" "


# name: (plain dialogue before TLS, what to say and read once in TLS)
STARTTLS = {
    "smtp": ([(None, smtp_done), (b"EHLO probe.test\r\n", smtp_done), (b"STARTTLS\r\n", smtp_done)],
             (b"EHLO probe.test\r\n", smtp_done)),
    "pop3": ([(None, lambda l: l.startswith(b"+OK")), (b"STLS\r\n", lambda l: l.startswith(b"+OK"))],
             (b"NOOP\r\n", lambda l: l.startswith((b"+OK", b"-ERR")))),
    "imap": ([(None, lambda l: l.startswith(b"* OK")), (b"a STARTTLS\r\n", lambda l: l.startswith(b"a "))],
             (b"b NOOP\r\n", lambda l: l.startswith(b"b "))),
    "nntp": ([(None, lambda l: l[:3] in (b"200", b"201")), (b"STARTTLS\r\n", lambda l: l.startswith(b"382"))],
             (b"DATE\r\n", lambda l: l[:1].isdigit())),
}
IMPLICIT = {
    "smtps": (None, smtp_done),
    "pop3s": (None, lambda l: l.startswith(b"+OK")),
    "imaps": (None, lambda l: l.startswith(b"* OK")),
    "nntps": (None, lambda l: l[:3] in (b"200", b"201")),
    "https": (b"GET /index.html HTTP/1.0\r\n\r\n", lambda l: l.startswith(b"HTTP/1.")),
    "tunnel": (b"ping\r\n", lambda l: l == b"ping"),
}


class TlsEndpointsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Installation()
        cert, key = cls.inst.certificate("localhost")
        cls.ports = {name: free_port() for name in list(STARTTLS) + list(IMPLICIT)}
        cls.echo = Target(echo)
        p = cls.ports
        pop3 = {"Pop3 Enable": "1", "Pop3 port": p["pop3"], "Imap Enable": "1", "Imap port": p["imap"],
                "News Enable": "1", "News Port": p["nntp"], "Http Enable": "0", "Pop3 Service IP": LOCAL,
                "Pop3 Enable DNS BL Threading": "0", "Mail Debug Enable": "0", "News Feed Every": "86400",
                "Sleep Before News Collector": "86400"}
        for kind in ("POP3S", "IMAPS", "SNEWS", "HTTPS", "TUNNEL"):
            pop3[f"CA - Cert Auth {kind} Cert"], pop3[f"CA - Cert Auth {kind} Key"] = cert, key
        cls.inst.configure_access({k: str(v) for k, v in pop3.items()})
        for name, value in (("port", p["smtp"]), ("Smtp Service IP", LOCAL), ("Local Domain", "local.test"),
                            ("CA - Cert Auth SMTPS Cert", cert), ("CA - Cert Auth SMTPS Key", key)):
            cls.inst.set_key("ZRSmtpServer", name, str(value))
        with open(os.path.join(cls.inst.config, "AddressAndPort.txt"), "w", newline="") as f:
            for word, name in (("SMTPS", "smtps"), ("POP3S", "pop3s"), ("IMAPS", "imaps"), ("SNEWS", "nntps"),
                               ("HTTPS", "https")):
                f.write(f"{word}|{LOCAL}|{p[name]}||\r\n")
        with open(os.path.join(cls.inst.config, "Tunnel.txt"), "w", newline="") as f:
            f.write(f"{LOCAL}|{p['tunnel']}|1|{LOCAL}|{cls.echo.port}|0|RELAY||0|0|||\r\n")
        cls.inst.start("ZRSmtp", "-debug", expect_listening=False)
        cls.inst.start("ZRPop3", "-debug", expect_listening=False)

        def up(port):
            try:
                socket.create_connection((LOCAL, port), timeout=1).close()
                return True
            except OSError:
                return False

        assert wait_for(lambda: all(up(port) for port in p.values()), 30), cls.inst.log()[-3000:]

    @classmethod
    def tearDownClass(cls):
        cls.inst.close()
        cls.echo.close()

    def open(self, name, context, session=None):
        """A TLS connection to the endpoint, after its plain dialogue, with
        one exchange made in TLS (so a TLS 1.3 ticket has arrived)."""
        sock = socket.create_connection((LOCAL, self.ports[name]), timeout=20)
        if name in STARTTLS:
            dialogue, poke = STARTTLS[name]
            for line, last in dialogue:
                if line:
                    sock.sendall(line)
                read_reply(sock, last)
        else:
            poke = IMPLICIT[name]
        try:
            tls = context.wrap_socket(sock, server_hostname="localhost", session=session)
        except (ssl.SSLError, OSError):
            sock.close()
            raise
        line, last = poke
        if line:
            tls.sendall(line)
        self.assertTrue(read_reply(tls, last), name)
        return tls

    @staticmethod
    def context(ciphers=None, version=None):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        if version:
            context.minimum_version = context.maximum_version = version
        if ciphers:
            context.set_ciphers(ciphers)
        return context

    def test_every_endpoint(self):
        tls12 = ssl.TLSVersion.TLSv1_2
        for name in list(STARTTLS) + list(IMPLICIT):
            for refused in ("AES256-GCM-SHA384", "AES128-SHA", "ECDHE-RSA-AES128-SHA", "AES256-SHA256"):
                with self.subTest(endpoint=name, refused=refused):
                    with self.assertRaises((ssl.SSLError, ConnectionError)):
                        self.open(name, self.context(refused, tls12)).close()
            with self.subTest(endpoint=name, order="server's"):
                tls = self.open(name, self.context("ECDHE-RSA-AES256-GCM-SHA384:AES128-SHA:ECDHE-RSA-AES128-GCM-SHA256",
                                                   tls12))
                self.assertEqual(tls.cipher()[0], "ECDHE-RSA-AES128-GCM-SHA256")
                tls.close()
            for version in (tls12, ssl.TLSVersion.TLSv1_3):
                with self.subTest(endpoint=name, resumed=version.name):
                    context = self.context(version=version)
                    first = self.open(name, context)
                    session = first.session
                    first.close()
                    second = self.open(name, context, session=session)
                    self.assertTrue(second.session_reused)
                    second.close()


if __name__ == "__main__":
    unittest.main()
