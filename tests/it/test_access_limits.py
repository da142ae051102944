"""What one address may hold of ZRPop3's and ZRSmtp's listeners, over real
sockets: 500 idle connections from 127.0.0.7 against "Pop3 Maximum Clients
Per Address" 100 leave 400 refused with a clear line while a login from
127.0.0.1 goes through at once; IMAP and NNTP refuse their own way; 100
idle SMTP connections from one address keep the default 64 ("Smtp Maximum
Clients Per Address") and a client from another address is greeted at
once, while a host allowed to relay is not bound; and a client that does
not log in is closed after the login time-out (the suite's clock moved, not
waited for): POP3 and IMAP counted from the connection, NNTP from the last
command."""

import os
import poplib
import select
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pop3fixture import PASSWORD, Pop3Server  # noqa: E402
from zrfixture import connect, read_line, wait_for  # noqa: E402


def timed(action, times=3):
    """The seconds each of a few runs of action took."""
    out = []
    for _ in range(times):
        started = time.monotonic()
        action()
        out.append(time.monotonic() - started)
    return out


def closed_after(sock, timeout=10):
    """The lines the server still sends, and whether it then closed."""
    lines, deadline = [], time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not select.select([sock], [], [], 0.1)[0]:
            continue
        line = read_line(sock)
        if not line:
            return lines, True
        lines.append(line)
    return lines, False


class PerAddress(unittest.TestCase):
    def test_one_address_at_its_limit_leaves_room_for_the_others(self):
        server = Pop3Server(keys={"Pop3 Maximum Clients Per Address": "100"})
        held, refusals = [], []

        def login():
            client = poplib.POP3("127.0.0.1", server.port, timeout=10)
            client.user("alice")
            client.pass_(PASSWORD)
            self.assertEqual(client.stat(), (0, 0))
            client.quit()
        try:
            # A login while nothing else is held: what "at once" takes on
            # this machine now.
            unloaded = timed(login)
            for _ in range(500):
                sock = connect(server.port, source="127.0.0.7")
                line = read_line(sock)
                if line.startswith(b"+OK"):
                    held.append(sock)
                else:
                    refusals.append((line, read_line(sock)))
                    sock.close()
            self.assertEqual(len(held), 100)
            self.assertEqual(set(refusals), {(b"-ERR Too many connections from your address\r\n", b"")})
            # Beside them a login takes about what it took alone: the best of a
            # few against the slowest alone leaves the machine's own
            # hiccups out, not a listener that made it wait.
            loaded = timed(login)
            self.assertLess(min(loaded), 10 * max(unloaded), (loaded, unloaded))
            self.assertIn("SPO: Too Many Connections From 127.0.0.7", server.inst.log())
        finally:
            for sock in held:
                sock.close()
            server.close()

    def test_imap_and_nntp_refuse_in_their_own_words(self):
        keys = {"Imap Enable": "1", "Imap port": "0", "News Enable": "1", "News Port": "0",
                "Imap Maximum Clients Per Address": "2", "News Maximum Clients Per Address": "2"}
        server = Pop3Server(users=(), keys=keys)
        try:
            for protocol, refusal in (("IMAP", b"* BYE Too many connections from your address\r\n"),
                                      ("NEWS", b"400 Too many connections from your address\r\n")):
                with self.subTest(protocol=protocol):
                    port = server.next_endpoint(protocol)
                    held = [connect(port, source="127.0.0.8") for _ in range(2)]
                    for sock in held:
                        self.assertNotEqual(read_line(sock)[:1], b"")
                    with connect(port, source="127.0.0.8") as third:
                        self.assertEqual(read_line(third), refusal)
                        self.assertEqual(read_line(third), b"")
                    with connect(port, source="127.0.0.9") as other:
                        self.assertNotEqual(read_line(other), refusal)
                    for sock in held:
                        sock.close()
        finally:
            server.close()


class SmtpPerAddress(unittest.TestCase):
    REFUSAL = b"421 Too many connections from your address\r\n"

    def test_one_address_keeps_its_share_and_allowed_hosts_are_not_bound(self):
        from test_smtp_server import Server
        server = Server(users=False, tables={"HostsAllowed.txt": "127.0.0.9|\r\n"})
        held = []

        def greeting():
            with connect(server.port, source="127.0.0.1") as other:
                self.assertTrue(read_line(other).startswith(b"220 "))
        try:
            # A greeting while nothing else is held.
            unloaded = timed(greeting)
            refusals = []
            for _ in range(100):
                sock = connect(server.port, source="127.0.0.7")
                line = read_line(sock)
                if line.startswith(b"220 "):
                    held.append(sock)
                else:
                    refusals.append((line, read_line(sock)))
                    sock.close()
            self.assertEqual(len(held), 64)
            self.assertEqual(set(refusals), {(self.REFUSAL, b"")})
            # Another address is greeted beside them about as fast as alone.
            loaded = timed(greeting)
            self.assertLess(min(loaded), 10 * max(unloaded), (loaded, unloaded))
            # A connection that ends gives its place back.
            held.pop().close()
            self.assertTrue(wait_for(lambda: self.greeted(server.port, "127.0.0.7")))
            # The hosts allowed to relay (the administrator's own) are not bound.
            for _ in range(70):
                sock = connect(server.port, source="127.0.0.9")
                held.append(sock)
                self.assertTrue(read_line(sock).startswith(b"220 "))
            self.assertIn("SSM: Too Many Connections From 127.0.0.7", server.inst.log())
        finally:
            for sock in held:
                sock.close()
            server.close()

    @staticmethod
    def greeted(port, source):
        with connect(port, source=source) as sock:
            return read_line(sock).startswith(b"220 ")


class LoginTimeOut(unittest.TestCase):
    def test_clients_that_do_not_log_in_are_told_and_closed(self):
        keys = {"Imap Enable": "1", "Imap port": "0", "News Enable": "1", "News Port": "0"}
        server = Pop3Server(keys=keys, moved_clock=True)
        try:
            imap_port, news_port = server.next_endpoint("IMAP"), server.next_endpoint("NEWS")
            pop_idle, imap_idle, news = connect(server.port), connect(imap_port), connect(news_port)
            for sock in (pop_idle, imap_idle, news):
                self.assertNotEqual(read_line(sock), b"")
            logged = server.pop("alice")
            server.inst.move_clock(40)
            news.sendall(b"DATE\r\n")
            self.assertTrue(read_line(news).startswith(b"111 "))
            server.inst.move_clock(25)
            # POP3 and IMAP count from the connection: 65 s without a login.
            self.assertEqual(closed_after(pop_idle), ([b"-ERR Disconnected: no login in time\r\n"], True))
            self.assertEqual(closed_after(imap_idle), ([b"* BYE Autologout; no login in time\r\n"], True))
            # NNTP counts from the last command (readers need no login), and
            # a logged-in session has no such limit.
            news.sendall(b"DATE\r\n")
            self.assertTrue(read_line(news).startswith(b"111 "))
            self.assertTrue(logged.noop().startswith(b"+OK"))
            server.inst.move_clock(61)
            lines, closed = closed_after(news, timeout=5)
            if not lines and not closed:
                # The session starts its idle limit again once it has
                # answered the last command; on a busy machine that may come
                # after the clock moved: idle on as long again.
                server.inst.move_clock(61)
                lines, closed = closed_after(news)
            self.assertEqual((lines, closed), ([b"400 Idle too long before a login, closing connection\r\n"], True))
            self.assertTrue(logged.noop().startswith(b"+OK"))
            logged.quit()
            for sock in (pop_idle, imap_idle, news):
                sock.close()
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
