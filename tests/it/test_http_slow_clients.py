"""Slow clients of ZRPop3's web server over raw sockets: a connection that
stops in the middle of its headers, or sends a header byte now and then,
is closed at "Http TimeOut Request" (2 s here) whatever the read time-out;
64 such connections from one address leave the 33rd onwards refused with
a whole 503 ("Http Maximum Clients Per Address" 32) while a client from
another address is served, and the address is served again once its
connections are gone."""

import socket
import time
import unittest

from httpfixture import HttpServer
from zrfixture import wait_for


def wait_closed(sock, bound):
    """Seconds until the server closed the connection (None past bound)."""
    start = time.monotonic()
    sock.settimeout(bound)
    try:
        while sock.recv(4096):
            pass
    except ConnectionResetError:
        pass
    except socket.timeout:
        return None
    return time.monotonic() - start


def closed_now(sock):
    """Whether the server has closed the connection, without waiting."""
    sock.setblocking(False)
    try:
        while True:
            if not sock.recv(4096):
                return True
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True
    finally:
        sock.setblocking(True)


class RequestDeadline(unittest.TestCase):
    def test_a_request_head_must_arrive_within_its_deadline(self):
        # The read time-out far beyond the waits below: a close within them
        # is the request's deadline.
        server = HttpServer(keys={"Http TimeOut Request": "2", "Http TimeOut Acc Recv": "1800"})
        try:
            stalled = socket.create_connection(("127.0.0.1", server.port))
            stalled.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
            waited = wait_closed(stalled, 60)
            self.assertIsNotNone(waited, "a stalled request was still held")
            stalled.close()
            # A byte every half second keeps every read alive, not the request.
            drip = socket.create_connection(("127.0.0.1", server.port))
            closed = False
            for byte in b"GET / HTTP/1.1\r\nX-Slow: " + b"a" * 30:
                try:
                    drip.sendall(bytes([byte]))
                except (BrokenPipeError, ConnectionResetError):
                    closed = True
                    break
                time.sleep(0.5)
                if closed_now(drip):
                    closed = True
                    break
            self.assertTrue(closed, "a request sent a byte at a time was still held")
            drip.close()
            # A quick client is served as ever.
            self.assertEqual(server.curl("/index.html")[0], "HTTP/1.1 200 OK")
        finally:
            server.close()


class PerAddressLimit(unittest.TestCase):
    def test_one_address_holds_at_most_its_share(self):
        server = HttpServer(keys={"Http TimeOut Request": "120", "Http Maximum Clients Per Address": "32"})
        slow = []

        def judged():
            """Connections the server has admitted (each recorded) or refused
            (each logged)."""
            return server.journal().count(" ACCEPT - ") + server.inst.log().count("THT: Too Many Connections From")
        try:
            before = judged()
            for _ in range(64):
                sock = socket.create_connection(("127.0.0.1", server.port), timeout=10)
                sock.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
                slow.append(sock)
            # Which 32 are refused depends on the order their threads start;
            # that 32 are, and how, does not.
            refused, held = [], []
            deadline = time.monotonic() + 30
            pending = list(slow)
            while pending and time.monotonic() < deadline:
                for sock in list(pending):
                    sock.settimeout(0.05)
                    try:
                        answer = sock.recv(4096)
                    except socket.timeout:
                        continue
                    pending.remove(sock)
                    refused.append(answer)
                if len(refused) >= 32:
                    break
            # Every connection has been judged: a refusal still to come
            # would be on its way now.
            self.assertTrue(wait_for(lambda: judged() >= before + 64), judged() - before)
            for sock in pending:
                sock.settimeout(0.05)
                try:
                    refused.append(sock.recv(4096))
                except socket.timeout:
                    held.append(sock)
            self.assertEqual(len(refused), 32)
            self.assertEqual(len(held), 32)
            for answer in refused:
                self.assertTrue(answer.startswith(b"HTTP/1.1 503 Service Unavailable\r\n"), answer)
                self.assertIn(b"<h1>503 Service Unavailable</h1>", answer)
            # Another address is served beside them.
            self.assertEqual(server.curl("/index.html", "--interface", "127.0.0.2")[0], "HTTP/1.1 200 OK")
            self.assertTrue(server.curl("/index.html")[0].startswith("HTTP/1.1 503"))
            for sock in slow:
                sock.close()
            slow = []
            deadline = time.monotonic() + 20
            while server.curl("/index.html")[0] != "HTTP/1.1 200 OK":
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.2)
        finally:
            for sock in slow:
                sock.close()
            server.close()


if __name__ == "__main__":
    unittest.main()
