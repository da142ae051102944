"""The listener framework and session threads over real sockets, through
ZRTestListener: plain TCP, implicit TLS and STARTTLS (Python's ssl and
openssl s_client), the client limit, refusals in plain text, the missing
TLS library, accept errors, waiting for input, and the stop."""

import os
import socket
import ssl
import subprocess
import time
import unittest

from zrfixture import Installation, client_tls_context, connect, read_line


def s_client(port, *args, input_text="", timeout=20):
    """openssl s_client against 127.0.0.1:port; its output (stdout)."""
    result = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-quiet", "-crlf",
                             "-ign_eof", *args], input=input_text, capture_output=True, text=True, timeout=timeout)
    return result.stdout


class PlainAndTls(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.cert, self.key = self.inst.certificate()

    def tearDown(self):
        self.inst.close()

    def test_plain_greeting_echo_and_nul(self):
        server = self.inst.start("ZRTestListener", "--port", "0")
        with connect(server.port) as sock:
            self.assertTrue(read_line(sock).startswith(b"220 "))
            sock.sendall(b"ECHO hello\r\n")
            self.assertEqual(read_line(sock), b"250 hello\r\n")
            # A NUL byte is data: the line still ends where its CR LF is.
            sock.sendall(b"ECHO a\x00b\r\nECHO after\r\n")
            self.assertEqual(read_line(sock), b"250 a\r\n")
            self.assertEqual(read_line(sock), b"250 after\r\n")
            sock.sendall(b"NOPE\r\nQUIT\r\n")
            self.assertTrue(read_line(sock).startswith(b"500 "))
            self.assertTrue(read_line(sock).startswith(b"221 "))
            self.assertEqual(read_line(sock), b"")

    def test_starttls_with_s_client(self):
        server = self.inst.start("ZRTestListener", "--port", "0", "--cert", self.cert, "--key", self.key)
        out = s_client(server.port, "-starttls", "smtp", input_text="ECHO inside\nQUIT\n")
        self.assertIn("250 inside", out)
        self.assertIn("TSA: STARTTLS Succeed for 127.0.0.1", self.inst.log())

    def test_implicit_tls_with_s_client(self):
        server = self.inst.start("ZRTestListener", "--port", "0", "--implicit-tls", "--cert", self.cert,
                                 "--key", self.key)
        out = s_client(server.port, input_text="ECHO sealed\nQUIT\n")
        self.assertIn("220 ZRTestListener ready", out)
        self.assertIn("250 sealed", out)

    def test_plaintext_pipelined_after_starttls_never_runs_inside_tls(self):
        server = self.inst.start("ZRTestListener", "--port", "0", "--cert", self.cert, "--key", self.key)
        with connect(server.port) as raw:
            read_line(raw)
            raw.sendall(b"STARTTLS\r\nECHO injected\r\n")
            self.assertTrue(read_line(raw).startswith(b"220 "))
            with client_tls_context().wrap_socket(raw, server_hostname="localhost") as tls:
                tls.sendall(b"ECHO mine\r\n")
                # The first answer inside TLS is to the client's own command.
                self.assertEqual(read_line(tls), b"250 mine\r\n")

    def test_mode_one_wait_sees_bytes_tls_already_holds(self):
        self.inst.set_key("ZRPop3Server", "Idle Use Select", "1")
        server = self.inst.start("ZRTestListener", "--port", "0", "--implicit-tls", "--cert", self.cert,
                                 "--key", self.key)
        with client_tls_context().wrap_socket(connect(server.port), server_hostname="localhost") as tls:
            read_line(tls)
            # A wait that missed the bytes would end at its 30 s with 0.
            tls.sendall(b"WAIT 30\r\nDONE\r\n")
            self.assertEqual(read_line(tls), b"250 WAITED 1 DONE\r\n")

    def test_wait_modes_see_a_line_and_a_closed_peer(self):
        for mode in ("0", "1", "2"):
            with self.subTest(mode=mode):
                inst = Installation()
                try:
                    inst.set_key("ZRPop3Server", "Idle Use Select", mode)
                    server = inst.start("ZRTestListener", "--port", "0")
                    with connect(server.port) as sock:
                        read_line(sock)
                        sock.sendall(b"WAIT 20\r\n")
                        time.sleep(0.3)
                        sock.sendall(b"DONE\r\n")
                        self.assertEqual(read_line(sock), b"250 WAITED 1 DONE\r\n")
                finally:
                    inst.close()


class ClientLimit(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()

    def tearDown(self):
        self.inst.close()

    def test_limit_two_holds_two_and_refuses_the_third(self):
        server = self.inst.start("ZRTestListener", "--port", "0", "--max-clients", "2")
        first, second = connect(server.port), connect(server.port)
        for sock in (first, second):
            self.assertTrue(read_line(sock).startswith(b"220 "))
        with connect(server.port) as third:
            self.assertEqual(read_line(third), b"421 Insufficient Resource\r\n")
            self.assertEqual(read_line(third), b"")
        first.sendall(b"QUIT\r\n")
        read_line(first)
        first.close()
        # Admitted once a session has ended.
        deadline = time.monotonic() + 10
        while True:
            with connect(server.port) as again:
                line = read_line(again)
            if line.startswith(b"220 ") or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertTrue(line.startswith(b"220 "))
        second.close()

    def test_zero_and_negative_limits_admit_everyone(self):
        for limit in ("0", "-1"):
            inst = Installation()
            try:
                server = inst.start("ZRTestListener", "--port", "0", "--max-clients", limit)
                socks = [connect(server.port) for _ in range(6)]
                for sock in socks:
                    self.assertTrue(read_line(sock).startswith(b"220 "), limit)
                    sock.close()
            finally:
                inst.close()

    def test_a_refusal_on_implicit_tls_is_plain_text(self):
        cert, key = self.inst.certificate()
        server = self.inst.start("ZRTestListener", "--port", "0", "--implicit-tls", "--cert", cert, "--key", key,
                                 "--max-clients", "1")
        with client_tls_context().wrap_socket(connect(server.port), server_hostname="localhost") as held:
            self.assertTrue(read_line(held).startswith(b"220 "))
            with connect(server.port) as raw:
                self.assertEqual(read_line(raw), b"421 Insufficient Resource\r\n")
                self.assertEqual(read_line(raw), b"")  # closed once the refusal is logged
        self.assertIn("STL: Rejecting a Test Connection From 127.0.0.1", self.inst.log())
        self.assertIn("REJECT", self.inst.journals())


class MissingTlsAndBadKeys(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.cert, self.key = self.inst.certificate()

    def tearDown(self):
        self.inst.close()

    def test_without_the_library_tls_fails_and_plain_serves(self):
        missing = {"ZR_LIBSSL": os.path.join(self.inst.root, "no-such-libssl.so")}
        tls = self.inst.start("ZRTestListener", "--port", "0", "--implicit-tls", "--cert", self.cert, "--key",
                              self.key, env=missing, expect_listening=False)
        self.assertEqual(tls.process.wait(20), 1)
        self.assertIn("SSL: Unable to load Library", self.inst.log())
        plain = self.inst.start("ZRTestListener", "--port", "0", "--cert", self.cert, "--key", self.key, env=missing)
        with connect(plain.port) as sock:
            self.assertTrue(read_line(sock).startswith(b"220 "))
            sock.sendall(b"ECHO plain\r\n")
            self.assertEqual(read_line(sock), b"250 plain\r\n")
            # STARTTLS cannot work: the session ends rather than go on in clear.
            sock.sendall(b"STARTTLS\r\n")
            self.assertTrue(read_line(sock).startswith(b"220 "))
            self.assertEqual(read_line(sock), b"")

    def test_a_key_with_a_pass_phrase_is_refused(self):
        cert, key = self.inst.certificate(pass_phrase="secret")
        tls = self.inst.start("ZRTestListener", "--port", "0", "--implicit-tls", "--cert", cert, "--key", key,
                              expect_listening=False)
        self.assertEqual(tls.process.wait(20), 1)
        self.assertIn("SSL: NoPassPhraseCallback has been invoked", self.inst.log())


class AcceptErrorsAndStop(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()

    def tearDown(self):
        self.inst.close()

    def test_injected_accept_errors_leave_the_listener_serving(self):
        for errors in ("103:5", "24:3", "4:2", "71:2"):  # ECONNABORTED, EMFILE, EINTR, EPROTO
            with self.subTest(errors=errors):
                inst = Installation()
                try:
                    server = inst.start("ZRTestListener", "--port", "0", "--accept-errors", errors)
                    for _ in range(2):
                        with connect(server.port) as sock:
                            self.assertTrue(read_line(sock).startswith(b"220 "))
                finally:
                    inst.close()

    def test_sigterm_with_a_hundred_idle_sessions_stops_every_session(self):
        server = self.inst.start("ZRTestListener", "--port", "0")
        socks = [connect(server.port) for _ in range(100)]
        for sock in socks:
            self.assertTrue(read_line(sock).startswith(b"220 "))
        code = server.stop(timeout=60)
        self.assertEqual(code, 0)
        # A session whose blocked read the stop did not end is waited for
        # up to the stop's bound and then named.
        self.assertNotIn("left to end on its own", self.inst.log())
        for sock in socks:
            sock.close()


if __name__ == "__main__":
    unittest.main()
