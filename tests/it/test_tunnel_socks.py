"""SOCKS rows of ZRPop3: curl fetches through SOCKS 4, 4A, 5 (with user and
password) and 5 with host names from a loopback python3 -m http.server;
raw sockets for the refusals (methods, logins with their ban count,
peers outside the allowed hosts, overlong user ids, commands, address
types, closed target ports, versions)."""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from tunnelfixture import PASSWORD, Row, TunnelServer, closed_port, recv_exact


def http_server(folder):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    process = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(port)], cwd=folder,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return process, port
        except OSError:
            time.sleep(0.05)
    process.kill()
    raise RuntimeError("http.server did not start")


def wait_for(condition, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def closed(sock):
    """True when the peer closed (nothing more arrives)."""
    try:
        return sock.recv(16) == b""
    except ConnectionResetError:
        return True


class SocksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="zrsocks.")
        cls.body = os.urandom(200000)
        with open(os.path.join(cls.folder, "file.bin"), "wb") as f:
            f.write(cls.body)
        cls.http, cls.http_port = http_server(cls.folder)
        cls.server = TunnelServer([Row("SOCKS4"), Row("SOCKS5")])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.http.kill()
        cls.http.wait()

    def curl(self, proxy, url, extra=()):
        out = os.path.join(self.folder, "out.bin")  # read back below
        if os.path.exists(out):
            os.remove(out)
        result = subprocess.run(["curl", "-s", "-S", "--max-time", "20", "-o", out, "-x", proxy, *extra, url],
                                capture_output=True, timeout=60)
        data = b""
        if os.path.exists(out):
            with open(out, "rb") as f:
                data = f.read()
        return result.returncode, data

    def test_curl_fetches_through_every_form(self):
        s4 = f"{self.server.address(0)}:{self.server.port(0)}"
        s5 = f"{self.server.address(1)}:{self.server.port(1)}"
        cases = [
            (f"socks4://alice@{s4}", f"http://127.0.0.1:{self.http_port}/file.bin"),
            (f"socks4a://alice@{s4}", f"http://localhost:{self.http_port}/file.bin"),
            (f"socks5://alice:{PASSWORD}@{s5}", f"http://127.0.0.1:{self.http_port}/file.bin"),
            (f"socks5h://alice:{PASSWORD}@{s5}", f"http://localhost:{self.http_port}/file.bin"),
        ]
        for proxy, url in cases:
            with self.subTest(proxy=proxy.split(":")[0]):
                code, data = self.curl(proxy, url)
                self.assertEqual(code, 0)
                self.assertEqual(data, self.body)

    def test_curl_refusals(self):
        s4 = f"{self.server.address(0)}:{self.server.port(0)}"
        s5 = f"{self.server.address(1)}:{self.server.port(1)}"
        url = f"http://127.0.0.1:{self.http_port}/file.bin"
        cases = [
            ("no credentials", f"socks5://{s5}", ()),
            ("disabled user", f"socks5://bob:{PASSWORD}@{s5}", ()),
            ("socks4 disabled user id", f"socks4://bob@{s4}", ()),
            ("socks4 from outside the allowed hosts", f"socks4://alice@{s4}", ("--interface", "127.0.0.2")),
        ]
        for name, proxy, extra in cases:
            with self.subTest(name):
                code, data = self.curl(proxy, url, extra)
                self.assertNotEqual(code, 0)
                self.assertEqual(data, b"")

    def socks5_login(self, user=b"alice", password=PASSWORD.encode()):
        sock = self.server.connect(1)
        sock.sendall(b"\x05\x01\x02")
        self.assertEqual(recv_exact(sock, 2), b"\x05\x02")
        sock.sendall(bytes([1, len(user)]) + user + bytes([len(password)]) + password)
        return sock

    def test_socks5_refusal_table(self):
        target = struct.pack("!BBBB4sH", 5, 1, 0, 1, socket.inet_aton("127.0.0.1"), self.http_port)
        cases = [
            # name, greeting (None: log in first), request, expected reply (None: closed without one)
            ("only method 0", b"\x05\x01\x00", None, b"\x05\xff"),
            ("version 6", b"\x06\x01\x02", None, b"\x05\xff"),
            ("NMETHODS 0", b"\x05\x00", None, b"\x05\xff"),
            ("BIND", None, b"\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", b"\x05\x07"),
            ("UDP ASSOCIATE", None, b"\x05\x03\x00\x01\x7f\x00\x00\x01\x00\x50", b"\x05\x07"),
            ("ATYP 4", None, b"\x05\x01\x00\x04" + bytes(16) + b"\x00\x50", b"\x05\x08"),
            ("closed target port", None,
             struct.pack("!BBBB4sH", 5, 1, 0, 1, socket.inet_aton("127.0.0.1"), closed_port()), b"\x05\x05"),
        ]
        for name, greeting, request, expected in cases:
            with self.subTest(name):
                if greeting is not None:
                    sock = self.server.connect(1)
                    sock.sendall(greeting)
                else:
                    sock = self.socks5_login()
                    self.assertEqual(recv_exact(sock, 2), b"\x01\x00")
                    sock.sendall(request)
                if expected is not None:
                    reply = recv_exact(sock, len(expected) if greeting is not None else 10)
                    self.assertEqual(reply[:len(expected)], expected)
                self.assertTrue(closed(sock))
                sock.close()
        # The success reply carries the target's address and port.
        sock = self.socks5_login()
        self.assertEqual(recv_exact(sock, 2), b"\x01\x00")
        sock.sendall(target)
        self.assertEqual(recv_exact(sock, 10), b"\x05\x00\x00\x01" + target[4:])
        sock.close()

    def socks4(self, user=b"alice", address="127.0.0.1", port=None, host=b"", source=None):
        sock = self.server.connect(0, source=source)
        sock.sendall(struct.pack("!BBH4s", 4, 1, port or self.http_port, socket.inet_aton(address)) + user + b"\0" +
                     (host + b"\0" if host else b""))
        return sock

    def test_socks4_refusal_table(self):
        cases = [
            ("granted", {}, b"\x00\x5a"),
            ("4a with DSTIP 0.0.0.0", {"address": "0.0.0.0", "host": b"localhost"}, b"\x00\x5a"),
            ("unknown user id", {"user": b"nobody"}, b"\x00\x5b"),
            ("disabled user id", {"user": b"bob"}, b"\x00\x5b"),
            ("user id without NUL in 300 bytes", {"user": b"a" * 300}, b"\x00\x5b"),
            ("outside the allowed hosts", {"source": "127.0.0.2"}, b"\x00\x5b"),
            ("closed target port", {"port": closed_port()}, b"\x00\x5b"),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                sock = self.socks4(**args)
                reply = recv_exact(sock, 8)
                self.assertEqual(reply[:2], expected)
                if expected == b"\x00\x5a":
                    self.assertEqual(reply[2:], struct.pack("!H4s", self.http_port, socket.inet_aton("127.0.0.1")))
                    sock.sendall(b"GET /file.bin HTTP/1.0\r\n\r\n")
                    data = b""
                    while True:
                        chunk = sock.recv(65536)
                        if not chunk:
                            break
                        data += chunk
                    self.assertTrue(data.endswith(self.body))
                else:
                    self.assertTrue(closed(sock))
                sock.close()


class HandshakeTest(unittest.TestCase):
    def test_failed_sub_negotiations_are_answered_and_slow_handshakes_cut(self):
        # The read time-out far beyond the waits below: a close within them
        # is the handshake's limit.
        server = TunnelServer([Row("SOCKS5")], keys={"Tunnel TimeOut Handshake": "2",
                                                     "Tunnel TimeOut Acc Recv": "1800"})
        try:
            # RFC 1929: every failed user and password exchange gets its
            # status before the close, an empty name or password too.
            for name, login in (("empty name and password", b"\x01\x00\x00"),
                                ("empty password", b"\x01\x05alice\x00"),
                                ("sub-negotiation version 5", b"\x05\x05alice\x01x")):
                with self.subTest(name):
                    sock = server.connect(0)
                    sock.sendall(b"\x05\x01\x02")
                    self.assertEqual(recv_exact(sock, 2), b"\x05\x02")
                    sock.sendall(login)
                    self.assertEqual(recv_exact(sock, 2), b"\x01\x01")
                    self.assertTrue(closed(sock))
                    sock.close()
            # A client that sends half a greeting and waits, or a byte now
            # and then, is closed at the handshake's limit, not the read
            # time-out's.
            for drip in (False, True):
                with self.subTest(drip=drip):
                    sock = server.connect(0)
                    sock.settimeout(60)
                    sock.sendall(b"\x05\x03")
                    if drip:
                        for byte in (b"\x00", b"\x01"):
                            time.sleep(0.7)
                            sock.sendall(byte)
                    self.assertTrue(closed(sock))
                    sock.close()
        finally:
            server.close()


class BannedTest(unittest.TestCase):
    def test_wrong_passwords_are_refused_counted_and_then_banned(self):
        server = TunnelServer([Row("SOCKS5")], smtp_keys={"Banned Treatment": "2", "Banned Max Count": "2"})
        try:
            def attempt():
                sock = server.connect(0)
                sock.sendall(b"\x05\x01\x02")
                greeting = recv_exact(sock, 2)
                if greeting != b"\x05\x02":
                    sock.close()
                    return greeting
                sock.sendall(b"\x01\x05alice\x07Wr0ngPw")
                reply = recv_exact(sock, 2)
                self.assertTrue(closed(sock))
                sock.close()
                return reply

            self.assertEqual(attempt(), b"\x01\xff")
            time.sleep(1.2)  # the ban weighs abuses over elapsed time
            for _ in range(2):
                self.assertEqual(attempt(), b"\x01\xff")
            sock = server.connect(0)
            self.assertEqual(sock.recv(100), b"* BAD Blocked - Too Many Attempts\r\n")
            sock.close()
            self.assertNotIn("Wr0ngPw", server.inst.log())
        finally:
            server.close()


class Socks4WithoutIdentTest(unittest.TestCase):
    def test_without_ident_lifts_only_the_user_id_check(self):
        server = TunnelServer([Row("SOCKS4")], keys={"Socks4a Without Ident": "1"})
        try:
            for source, expected in ((None, b"\x00\x5a"), ("127.0.0.2", b"\x00\x5b")):
                with self.subTest(source=source):
                    listener = socket.socket()
                    listener.bind(("127.0.0.1", 0))
                    listener.listen(1)
                    sock = server.connect(0, source=source)
                    sock.sendall(struct.pack("!BBH4s", 4, 1, listener.getsockname()[1],
                                             socket.inet_aton("127.0.0.1")) + b"anyone\0")
                    self.assertEqual(recv_exact(sock, 8)[:2], expected)
                    sock.close()
                    listener.close()
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
