"""SOCKS rows of ZRPop3: curl fetches through SOCKS 4, 4A, 5 (with user and
password) and 5 with host names from a python3 -m http.server at the
outside peer (a network namespace apart: a target a client names is never
the machine itself); raw sockets for the refusals (methods, logins with
their ban count, peers outside the allowed hosts, overlong user ids,
commands, address types, closed target ports, versions, destinations on
this machine, too many connections from one address). The module runs in
a private network namespace (zrfixture.namespace_unittests)."""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from tunnelfixture import PASSWORD, Row, Target, TunnelServer, closed_port, echo, recv_exact
from zrfixture import (OUTSIDE_NAME, OUTSIDE_PEER, OUTSIDE_SIDE, namespace_unittests, outside_peer,
                       run_namespace_unittests)


def http_server(folder):
    """python3 -m http.server at the outside peer; the process and its port."""
    port = closed_port(outside=True)
    process = subprocess.Popen(outside_peer().command([sys.executable, "-m", "http.server", "--bind", OUTSIDE_PEER,
                                                       str(port)]),
                               cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            socket.create_connection((OUTSIDE_PEER, port), timeout=1).close()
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
            (f"socks4://alice@{s4}", f"http://{OUTSIDE_PEER}:{self.http_port}/file.bin"),
            (f"socks4a://alice@{s4}", f"http://{OUTSIDE_NAME}:{self.http_port}/file.bin"),
            (f"socks5://alice:{PASSWORD}@{s5}", f"http://{OUTSIDE_PEER}:{self.http_port}/file.bin"),
            (f"socks5h://alice:{PASSWORD}@{s5}", f"http://{OUTSIDE_NAME}:{self.http_port}/file.bin"),
        ]
        for proxy, url in cases:
            with self.subTest(proxy=proxy.split(":")[0]):
                code, data = self.curl(proxy, url)
                self.assertEqual(code, 0)
                self.assertEqual(data, self.body)

    def test_curl_refusals(self):
        s4 = f"{self.server.address(0)}:{self.server.port(0)}"
        s5 = f"{self.server.address(1)}:{self.server.port(1)}"
        url = f"http://{OUTSIDE_PEER}:{self.http_port}/file.bin"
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
        target = struct.pack("!BBBB4sH", 5, 1, 0, 1, socket.inet_aton(OUTSIDE_PEER), self.http_port)
        cases = [
            # name, greeting (None: log in first), request, expected reply (None: closed without one)
            ("only method 0", b"\x05\x01\x00", None, b"\x05\xff"),
            ("version 6", b"\x06\x01\x02", None, b"\x05\xff"),
            ("NMETHODS 0", b"\x05\x00", None, b"\x05\xff"),
            ("BIND", None, b"\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", b"\x05\x07"),
            ("UDP ASSOCIATE", None, b"\x05\x03\x00\x01\x7f\x00\x00\x01\x00\x50", b"\x05\x07"),
            ("ATYP 4", None, b"\x05\x01\x00\x04" + bytes(16) + b"\x00\x50", b"\x05\x08"),
            ("closed target port", None,
             struct.pack("!BBBB4sH", 5, 1, 0, 1, socket.inet_aton(OUTSIDE_PEER), closed_port(outside=True)),
             b"\x05\x05"),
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

    def socks4(self, user=b"alice", address=OUTSIDE_PEER, port=None, host=b"", source=None):
        sock = self.server.connect(0, source=source)
        sock.sendall(struct.pack("!BBH4s", 4, 1, port or self.http_port, socket.inet_aton(address)) + user + b"\0" +
                     (host + b"\0" if host else b""))
        return sock

    def test_socks4_refusal_table(self):
        cases = [
            ("granted", {}, b"\x00\x5a"),
            ("4a with DSTIP 0.0.0.0", {"address": "0.0.0.0", "host": OUTSIDE_NAME.encode()}, b"\x00\x5a"),
            ("unknown user id", {"user": b"nobody"}, b"\x00\x5b"),
            ("disabled user id", {"user": b"bob"}, b"\x00\x5b"),
            ("user id without NUL in 300 bytes", {"user": b"a" * 300}, b"\x00\x5b"),
            ("outside the allowed hosts", {"source": "127.0.0.2"}, b"\x00\x5b"),
            ("closed target port", {"port": closed_port(outside=True)}, b"\x00\x5b"),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                sock = self.socks4(**args)
                reply = recv_exact(sock, 8)
                self.assertEqual(reply[:2], expected)
                if expected == b"\x00\x5a":
                    self.assertEqual(reply[2:], struct.pack("!H4s", self.http_port, socket.inet_aton(OUTSIDE_PEER)))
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
            # Refused as SOCKS 5 refuses: no acceptable method.
            sock = server.connect(0)
            self.assertEqual(sock.recv(100), b"\x05\xff")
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
                    listener, port = outside_peer().listener()
                    sock = server.connect(0, source=source)
                    sock.sendall(struct.pack("!BBH4s", 4, 1, port, socket.inet_aton(OUTSIDE_PEER)) + b"anyone\0")
                    self.assertEqual(recv_exact(sock, 8)[:2], expected)
                    sock.close()
                    listener.close()
        finally:
            server.close()


def socks5_request(host, port):
    """A SOCKS 5 CONNECT by IPv4 address or by name."""
    try:
        return struct.pack("!BBBB4sH", 5, 1, 0, 1, socket.inet_aton(host), port)
    except OSError:
        return struct.pack("!BBBB", 5, 1, 0, 3) + bytes([len(host)]) + host.encode() + struct.pack("!H", port)


def socks4_request(host, port):
    """A SOCKS 4 CONNECT by IPv4 address, or 4A by name (DSTIP 0.0.0.1);
    0.0.0.0, which stands for the 4A form, as a 4A name."""
    try:
        if host == "0.0.0.0":
            raise OSError
        return struct.pack("!BBH4s", 4, 1, port, socket.inet_aton(host)) + b"alice\0"
    except OSError:
        return struct.pack("!BBH4s", 4, 1, port, socket.inet_aton("0.0.0.1")) + b"alice\0" + host.encode() + b"\0"


class DestinationTest(unittest.TestCase):
    """A destination the client names is never this machine: its loopback
    (IPv4, IPv6, by name), an address of its own, the unspecified address.
    Each is served by an echo server here, on the same port as the outside
    peer's, so only the refusal keeps the client from it."""

    @classmethod
    def setUpClass(cls):
        cls.outside = Target(echo, outside=True)
        cls.port = cls.outside.port
        cls.here = []
        for family, address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
            sock = socket.socket(family)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if family == socket.AF_INET6:
                sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            sock.bind((address, cls.port))
            sock.listen(16)
            cls.here.append(sock)
        cls.server = TunnelServer([Row("SOCKS4"), Row("SOCKS5"), Row("RELAY", target="127.0.0.1",
                                                                      target_port=cls.port)])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.outside.close()
        for sock in cls.here:
            sock.close()

    def socks5(self, host):
        sock = self.server.connect(1)
        sock.sendall(b"\x05\x01\x02")
        self.assertEqual(recv_exact(sock, 2), b"\x05\x02")
        sock.sendall(b"\x01\x05alice" + bytes([len(PASSWORD)]) + PASSWORD.encode())
        self.assertEqual(recv_exact(sock, 2), b"\x01\x00")
        sock.sendall(socks5_request(host, self.port))
        return sock, recv_exact(sock, 10)[:2]

    def socks4(self, host):
        sock = self.server.connect(0)
        sock.sendall(socks4_request(host, self.port))
        return sock, recv_exact(sock, 8)[:2]

    def test_only_the_outside_peer_is_served(self):
        refused = {"SOCKS5": b"\x05\x02", "SOCKS4": b"\x00\x5b"}
        granted = {"SOCKS5": b"\x05\x00", "SOCKS4": b"\x00\x5a"}
        targets = [("127.0.0.1", False), ("::1", False), ("localhost", False), (OUTSIDE_SIDE, False),
                   ("0.0.0.0", False), (OUTSIDE_PEER, True), (OUTSIDE_NAME, True)]
        for kind, ask in (("SOCKS5", self.socks5), ("SOCKS4", self.socks4)):
            for host, served in targets:
                with self.subTest(kind=kind, host=host):
                    sock, reply = ask(host)
                    if served:
                        self.assertEqual(reply, granted[kind])
                        sock.sendall(b"from far away\r\n")
                        self.assertEqual(recv_exact(sock, 15), b"from far away\r\n")
                    else:
                        self.assertEqual(reply, refused[kind])
                        self.assertEqual(sock.recv(16), b"")
                    sock.close()

    def test_an_administrators_relay_to_the_loopback_still_works(self):
        here = Target(echo)
        server = TunnelServer([Row("RELAY", target="127.0.0.1", target_port=here.port)])
        try:
            sock = server.connect(0)
            sock.sendall(b"on the loopback\r\n")
            self.assertEqual(recv_exact(sock, 17), b"on the loopback\r\n")
            sock.close()
        finally:
            server.close()
            here.close()


class AddressLimitTest(unittest.TestCase):
    """Past the connections one address may hold, a SOCKS port answers in
    SOCKS (5: no acceptable method; 4: request rejected), never a text line."""

    def test_over_the_limit_in_the_ports_own_protocol(self):
        server = TunnelServer([Row("SOCKS5"), Row("SOCKS4")], keys={"Tunnel Maximum Clients Per Address": "1"})
        try:
            for row, source, expected in ((0, "127.0.0.3", b"\x05\xff"),
                                          (1, "127.0.0.4", b"\x00\x5b\x00\x00\x00\x00\x00\x00")):
                with self.subTest(row=row):
                    # The first holds the address's one place once admitted.
                    first = server.connect(row, source=source)
                    admitted = f"Accepting a new TUNNEL Connection From {source}:"
                    self.assertTrue(wait_for(lambda: admitted in server.inst.log()))
                    second = server.connect(row, source=source)
                    self.assertEqual(recv_exact(second, len(expected) + 1), expected)
                    second.close()
                    first.close()
        finally:
            server.close()


load_tests = namespace_unittests(__file__, [SocksTest, DestinationTest, HandshakeTest, BannedTest,
                                             AddressLimitTest, Socks4WithoutIdentTest])

if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        run_namespace_unittests(sys.argv[2], sys.modules[__name__])
    else:
        unittest.main()
