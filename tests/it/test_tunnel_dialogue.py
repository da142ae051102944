"""CLIENT and SERVER rows of ZRPop3: a plain TCP client on the CLIENT port
reaches an echo server at the outside peer through the SERVER row of the
same service; the SERVER side's dialogue driven over raw sockets (case of
the keywords, the exact response, disabled users, empty values keeping
the row's target, a word as SSL value, a HOST or PORT naming this machine,
which is never connected to). The module runs in a private network
namespace (zrfixture.namespace_unittests)."""

import hashlib
import hmac
import re
import socket
import sys
import unittest

from tunnelfixture import PASSWORD, Row, Target, TunnelServer, echo, recv_all
from zrfixture import OUTSIDE_PEER, namespace_unittests, read_line, run_namespace_unittests


def free_port():
    s = socket.socket()
    s.bind(("127.0.1.2", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class DialogueTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.echo = Target(echo)
        cls.outside = Target(echo, outside=True)
        server_port = free_port()
        cls.server = TunnelServer([
            Row("CLIENT", target="127.0.1.2", target_port=server_port, client_host=OUTSIDE_PEER,
                client_port=cls.outside.port, user="alice", password=PASSWORD),
            Row("server", target="127.0.0.1", target_port=cls.echo.port),
        ], fixed={1: server_port})

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.echo.close()
        cls.outside.close()

    def test_client_row_reaches_the_target_through_the_server_row(self):
        sock = self.server.connect(0)
        sock.sendall(b"through two services\r\n")
        self.assertEqual(read_line(sock), b"through two services\r\n")
        sock.shutdown(socket.SHUT_WR)
        self.assertEqual(recv_all(sock), b"")
        sock.close()

    def dialogue(self, lines):
        """Sends the lines in turn (a callable gets the challenge); the
        server's answers, the socket left open."""
        sock = self.server.connect(1)
        answers = [read_line(sock)]
        challenge = None
        for line in lines:
            if callable(line):
                line = line(challenge)
            sock.sendall(line)
            answer = read_line(sock)
            answers.append(answer)
            m = re.match(rb"\* OK CHALLENGE (\d+)\r\n", answer)
            if m:
                challenge = m.group(1)
            if not answer or answer.startswith(b"* BAD"):
                break
        return sock, answers

    @staticmethod
    def response(password=PASSWORD, upper=False):
        def make(challenge):
            digest = hmac.new(password.encode(), challenge, hashlib.md5).hexdigest()
            return b"* CHALLENGE " + (digest.upper() if upper else digest).encode() + b"\r\n"
        return make

    def test_server_dialogue_table(self):
        good = [b"* user alice\r\n", self.response(), b"* HOST \r\n", b"* PORT \r\n", b"* SSL abc\r\n"]
        cases = [
            ("lower-case keywords, empty values, SSL word", good, b"* OK SSL Accepted\r\n"),
            ("no blank after the asterisk", [b"*USER alice\r\n"], b"* BAD USER Command Error\r\n"),
            ("upper-case hex response", [b"* USER alice\r\n", self.response(upper=True)],
             b"* BAD CHALLENGE Check Error\r\n"),
            ("disabled user", [b"* USER bob\r\n", self.response()], b"* BAD CHALLENGE Check Error\r\n"),
            ("unknown user", [b"* USER nobody\r\n", self.response()], b"* BAD CHALLENGE Check Error\r\n"),
            ("no CHALLENGE line", [b"* USER alice\r\n", b"* RESPONSE x\r\n"], b"* BAD CHALLENGE Command Error\r\n"),
            ("no HOST line", [b"* USER alice\r\n", self.response(), b"* PORT 1\r\n"],
             b"* BAD HOST Command Error\r\n"),
            ("HOST naming this machine", good[:2] + [b"* HOST 127.0.0.1\r\n"] + good[3:], b"* OK SSL Accepted\r\n"),
            ("PORT on the row's loopback target", good[:3] + [f"* PORT {self.echo.port}\r\n".encode(), good[4]],
             b"* OK SSL Accepted\r\n"),
            ("HOST at the outside peer",
             good[:2] + [f"* HOST {OUTSIDE_PEER}\r\n".encode(), f"* PORT {self.outside.port}\r\n".encode(), good[4]],
             b"* OK SSL Accepted\r\n"),
        ]
        for name, lines, last in cases:
            with self.subTest(name):
                sock, answers = self.dialogue(lines)
                self.assertEqual(answers[0], b"* Tunnel Protocol - Version 4.9.07.020\r\n")
                self.assertEqual(answers[-1], last)
                if last.startswith(b"* OK"):
                    self.assertEqual(answers[1:], [
                        answers[1], b"* OK CHALLENGE CRAM-MD5\r\n", b"* OK HOST Accepted\r\n",
                        b"* OK PORT Accepted\r\n", b"* OK SSL Accepted\r\n"])
                    self.assertRegex(answers[1], rb"^\* OK CHALLENGE \d{23,63}\r\n$")
                    # The row's own target (plain) answers, and a target the
                    # client named at the outside peer; one it named on this
                    # machine is never connected to.
                    sock.sendall(b"echo me\r\n")
                    expected = b"" if "this machine" in name or "PORT on" in name else b"echo me\r\n"
                    self.assertEqual(read_line(sock), expected)
                else:
                    self.assertEqual(sock.recv(10), b"")
                sock.close()


class ClientRefusedTest(unittest.TestCase):
    def test_client_row_with_a_wrong_password_passes_nothing(self):
        target = Target(echo)
        server_port = free_port()
        server = TunnelServer([
            Row("CLIENT", target="127.0.1.2", target_port=server_port, client_host="127.0.0.1",
                client_port=target.port, user="alice", password="not-it"),
            Row("SERVER", target="127.0.0.1", target_port=target.port),
        ], fixed={1: server_port})
        try:
            sock = server.connect(0)
            sock.sendall(b"hello\r\n")
            self.assertEqual(recv_all(sock), b"")
            sock.close()
            self.assertNotIn("not-it", server.inst.log())
        finally:
            server.close()
            target.close()


load_tests = namespace_unittests(__file__, [DialogueTest, ClientRefusedTest])

if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        run_namespace_unittests(sys.argv[2], sys.modules[__name__])
    else:
        unittest.main()
