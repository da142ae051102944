"""A session that reaches a service of the installation through one of
ZRPop3's tunnel rows (an administrator's RELAY to a loopback port) is the
tunnel client's session, never the loopback's: through a RELAY to the
POP3 port of the same program, from 192.0.2.10, USER in clear is refused
while POP3 has TLS (-ERR [AUTH], as that client is refused directly),
where a client on 127.0.0.1 is served, and failed logins are counted and
held for 192.0.2.10, not 127.0.0.1; through a RELAY to the SMTP program
the SMTP session too is 192.0.2.10's. The module runs in a private
network namespace (zrfixture.namespace_unittests)."""

import base64
import re
import socket
import sys
import unittest

from tunnelfixture import Row, TunnelServer
from zrfixture import namespace_unittests, read_line, run_namespace_unittests, wait_for

CLIENT = "192.0.2.10"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class ProxiedSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pop3_port, cls.smtp_port = free_port(), free_port()
        cls.server = TunnelServer([Row("RELAY", target="127.0.0.1", target_port=cls.pop3_port),
                                   Row("RELAY", target="127.0.0.1", target_port=cls.smtp_port)],
                                  keys={"Pop3 Enable": "1", "Pop3 port": str(cls.pop3_port)}, pop3_tls=True)
        for name, value in (("port", cls.smtp_port), ("Smtp Service IP", "127.0.0.1"),
                            ("Local Domain", "local.test")):
            cls.server.inst.set_key("ZRSmtpServer", name, str(value))
        cls.server.inst.start("ZRSmtp", "-debug")
        assert wait_for(lambda: cls.listening(), timeout=20)

    @classmethod
    def listening(cls):
        try:
            socket.create_connection(("127.0.0.1", cls.pop3_port), timeout=1).close()
            return True
        except OSError:
            return False

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def pop3(self, through_tunnel):
        if through_tunnel:
            sock = self.server.connect(0, source=CLIENT, timeout=30)
        else:
            sock = socket.create_connection(("127.0.0.1", self.pop3_port), timeout=30)
        self.assertTrue(read_line(sock).startswith(b"+OK"))
        return sock

    def test_user_in_clear(self):
        for through_tunnel, expected in ((True, b"-ERR [AUTH]"), (False, b"+OK")):
            with self.subTest(through_tunnel=through_tunnel):
                sock = self.pop3(through_tunnel)
                sock.sendall(b"USER alice\r\n")
                self.assertTrue(read_line(sock).startswith(expected))
                sock.close()

    def test_failures_count_for_the_tunnels_client(self):
        sock = self.pop3(True)
        sock.sendall(b"AUTH CRAM-MD5\r\n")
        self.assertTrue(read_line(sock).startswith(b"+ "))
        sock.sendall(base64.b64encode(b"alice 0123456789abcdef0123456789abcdef") + b"\r\n")
        self.assertTrue(read_line(sock).startswith(b"-ERR"))
        sock.close()
        log = wait_for(lambda: "LGD: Login Failure" in self.server.inst.log() and self.server.inst.log())
        failures = [line for line in log.splitlines() if "LGD: Login Failure" in line]
        self.assertTrue(failures)
        self.assertTrue(all(re.search(rf"From {re.escape(CLIENT)}\b", line) for line in failures), failures)


    def test_the_smtp_session_is_the_clients(self):
        sock = self.server.connect(1, source=CLIENT, timeout=30)
        self.assertTrue(read_line(sock).startswith(b"220"))
        sock.sendall(b"QUIT\r\n")
        read_line(sock)
        sock.close()
        log = wait_for(lambda: "Accepting a new SMTP Connection From" in self.server.inst.log()
                       and self.server.inst.log())
        accepted = [line for line in (log or "").splitlines() if "Accepting a new SMTP" in line]
        self.assertTrue(accepted)
        self.assertTrue(all(f"From {CLIENT}:" in line for line in accepted), accepted)


load_tests = namespace_unittests(__file__, [ProxiedSessionTest], addresses=(CLIENT,))

if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        run_namespace_unittests(sys.argv[2], sys.modules[__name__])
    else:
        unittest.main()
