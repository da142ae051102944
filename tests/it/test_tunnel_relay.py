"""RELAY rows of ZRPop3 over real sockets: bytes both ways without loss
(100 MiB), half-close in either direction, the idle time-out, the protocol
words (lower case, unknown, HTTPPROXY), TLS towards the client with
openssl s_client and towards an openssl s_server target, verified unless
the host is named as self-signed."""

import hashlib
import os
import socket
import subprocess
import threading
import time
import unittest

from tunnelfixture import Row, Target, TunnelServer, closed_port, echo, recv_all
from zrfixture import Installation, read_line


def wait_for(condition, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class RelayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.echo = Target(echo)

        def last_words(conn, events):
            conn.sendall(b"last words\r\n")
            events.append("sent")

        cls.first = Target(last_words)
        cls.server = TunnelServer([
            Row("RELAY", target_port=cls.echo.port),
            Row("socks5", target_port=cls.echo.port),
            Row("Whatever", target_port=cls.echo.port),
            Row("HTTPPROXY", target_port=cls.echo.port),
            Row("RELAY", target_port=cls.first.port),
            Row("RELAY", target_port=closed_port()),
        ])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.echo.close()
        cls.first.close()

    def test_100_mib_come_back_byte_for_byte(self):
        size = 100 << 20
        block = hashlib.sha256(b"seed").digest() * 2048  # 64 KiB, not periodic within a read
        sock = self.server.connect(0, timeout=60)
        received = hashlib.sha256()
        count = [0]

        def reader():
            while count[0] < size:
                chunk = sock.recv(1 << 16)
                if not chunk:
                    break
                received.update(chunk)
                count[0] += len(chunk)

        thread = threading.Thread(target=reader)
        thread.start()
        sent = hashlib.sha256()
        for i in range(size // len(block)):
            piece = block[i % 7:] + block[:i % 7]
            sent.update(piece)
            sock.sendall(piece)
        thread.join(120)
        sock.close()
        self.assertEqual(count[0], size)
        self.assertEqual(received.hexdigest(), sent.hexdigest())

    def test_half_closing_client_gets_the_whole_answer(self):
        sock = self.server.connect(0)
        request = b"question\r\n" * 5000
        sock.sendall(request)
        sock.shutdown(socket.SHUT_WR)
        self.assertEqual(recv_all(sock), request)
        sock.close()

    def test_target_closing_first_still_delivers(self):
        sock = self.server.connect(4)
        self.assertEqual(recv_all(sock), b"last words\r\n")
        sock.close()

    def test_protocol_words(self):
        # An unknown word relays; HTTPPROXY closes at once.
        sock = self.server.connect(2)
        sock.sendall(b"ping\r\n")
        self.assertEqual(read_line(sock), b"ping\r\n")
        sock.close()
        sock = self.server.connect(3)
        self.assertEqual(sock.recv(10), b"")
        sock.close()
        # "socks5" in lower case is SOCKS 5: a greeting without method 2 is refused.
        sock = self.server.connect(1)
        sock.sendall(b"\x05\x01\x00")
        self.assertEqual(sock.recv(10), b"\x05\xff")
        sock.close()

    def test_unreachable_target_closes_the_client(self):
        sock = self.server.connect(5)
        self.assertEqual(sock.recv(10), b"")
        sock.close()
        port = self.server.rows[5].target_port
        self.assertTrue(wait_for(lambda: f"TUN: Unable to Connect to 127.0.0.1:{port}" in self.server.inst.log()))


class IdleTimeOutTest(unittest.TestCase):
    def test_idle_relay_is_closed_after_the_time_out(self):
        target = Target(echo)
        server = TunnelServer([Row("RELAY", target_port=target.port)], keys={"Tunnel TimeOut Con Recv": "2"})
        try:
            sock = server.connect(0, timeout=20)
            sock.sendall(b"hello\r\n")
            self.assertEqual(read_line(sock), b"hello\r\n")
            start = time.monotonic()
            self.assertEqual(sock.recv(10), b"")
            # Not before the time-out, and by it (its line says so).
            self.assertGreater(time.monotonic() - start, 1.5)
            self.assertTrue(wait_for(lambda: "eof" in target.events))
            self.assertIn("TUN: Time Out on Select", server.inst.log())
            sock.close()
        finally:
            server.close()
            target.close()


class StopTest(unittest.TestCase):
    def test_service_stops_while_a_relay_waits(self):
        target = Target(echo)
        server = TunnelServer([Row("RELAY", target_port=target.port)], keys={"Tunnel TimeOut Acc Recv": "1800"})
        try:
            sock = server.connect(0, timeout=20)
            sock.sendall(b"hello\r\n")
            self.assertEqual(read_line(sock), b"hello\r\n")
            # The relay waits on reads of 1800 s (the default on its target's
            # side): only the stop can end it.
            code = server.program.stop(timeout=60)
            self.assertIsNotNone(code, "the service had to be killed")
            self.assertNotIn("left to end on its own", server.inst.log())
            self.assertNotIn("did not stop within", server.inst.log())
            self.assertEqual(sock.recv(10), b"")
            sock.close()
        finally:
            server.close()
            target.close()


class TlsTest(unittest.TestCase):
    def test_tls_towards_the_client_with_s_client(self):
        target = Target(echo)
        server = TunnelServer([Row("RELAY", target_port=target.port, tls=1)], tls=True)
        try:
            process = subprocess.Popen(
                ["openssl", "s_client", "-connect", f"{server.address(0)}:{server.port(0)}", "-quiet",
                 "-verify_quiet"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            watchdog = threading.Timer(30, process.kill)
            watchdog.start()
            try:
                process.stdin.write(b"through tls\n")
                process.stdin.flush()
                self.assertEqual(process.stdout.readline(), b"through tls\n")
            finally:
                watchdog.cancel()
                process.kill()
                process.wait()
                process.stdin.close()
                process.stdout.close()
        finally:
            server.close()
            target.close()

    def _s_server(self, inst):
        cert, key = inst.certificate("localhost")
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
        sock.close()
        process = subprocess.Popen(["openssl", "s_server", "-accept", f"127.0.0.1:{port}", "-cert", cert, "-key",
                                    key, "-rev", "-quiet"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        return process, port

    def test_tls_target_is_verified_until_named(self):
        for named in (False, True):
            with self.subTest(named=named):
                probe = Installation()
                process, port = self._s_server(probe)
                smtp = {"TLS Self-Signed Hosts": "localhost"} if named else {}
                server = TunnelServer([Row("RELAY", target="localhost", target_port=port, target_tls=1)],
                                      smtp_keys=smtp)
                try:
                    sock = server.connect(0)
                    sock.sendall(b"abc\n")
                    answer = read_line(sock)
                    if named:
                        self.assertEqual(answer, b"cba\n")
                    else:
                        self.assertEqual(answer, b"")
                        self.assertTrue(wait_for(lambda: "TUN: Unable to Connect to localhost" in server.inst.log()))
                    sock.close()
                finally:
                    server.close()
                    probe.close()
                    process.kill()
                    process.wait()


if __name__ == "__main__":
    unittest.main()
