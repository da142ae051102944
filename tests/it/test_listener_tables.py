"""The connection checks and the table reloads of a listener on its real
table files, over real sockets, through ZRTestListener (which runs as the
SMTP side and loads that side's tables at start): denied and allowed hosts,
IP-range actions, a table another program saves (ZRTableEdit, the
configuration tool's saves) reloaded between connections, nothing reloaded
while a client is connected, a table of reload kind 0 never reloaded, and
the "SSL Infos" rows an outgoing client (ZRTestConnect) leaves."""

import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest

from zrfixture import Installation, connect, find_program, read_line

BLOCKED = b"554 You have been Blocked\r\n"
BANNED = b"554 You have been Banned\r\n"
BLACK_LISTED = b"554 You have been Black Listed\r\n"
TOO_MANY = b"550 Blocked - Too Many Attempts\r\n"


def write_table(inst, name, rows):
    """A table file in the installation's configuration folder, one row a line."""
    with open(os.path.join(inst.config, name), "w", newline="") as f:
        for row in rows:
            f.write("|".join(row) + "|\r\n")


def table_rows(inst, name):
    """The rows of a table file (cells), comment lines left out."""
    path = os.path.join(inst.config, name)
    if not os.path.exists(path):
        return []
    with open(path, errors="replace") as f:
        lines = [l.rstrip("\r\n") for l in f]
    return [l.rstrip("|").split("|") for l in lines if l and l[0] not in "!;"]


def edit_table(inst, table, *args):
    """Another program changes and saves a table (its change events are set)."""
    result = subprocess.run([find_program("ZRTableEdit"), table, *args], env=inst.env(), capture_output=True,
                            text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"ZRTableEdit {table} {args}: {result.returncode} {result.stderr}")


def first_line(port, source=None, address="127.0.0.1"):
    """What the listener says first to a client from source; the client then leaves."""
    with connect(port, address=address, source=source) as sock:
        line = read_line(sock)
        if line.startswith(b"220 "):
            sock.sendall(b"QUIT\r\n")
            read_line(sock)
            read_line(sock)  # the end of the session
        else:
            # A refusal is the one line, then the end of the connection.
            if read_line(sock) != b"":
                raise AssertionError("a refused connection stayed open")
        return line


def first_line_within(port, source, expected, seconds=15):
    """first_line until it is the expected line: the last session seen may
    still count as connected for a moment after its end reached the client."""
    deadline = time.monotonic() + seconds
    while True:
        line = first_line(port, source)
        if line == expected or time.monotonic() > deadline:
            return line
        time.sleep(0.1)


class HostTables(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()

    def tearDown(self):
        self.inst.close()

    def test_denied_hosts_refuse_and_allowed_hosts_win(self):
        write_table(self.inst, "HostsDenied.txt", [["127.0.0.2"], ["127.0.1.*"], ["127.0.0.5"]])
        write_table(self.inst, "HostsAllowed.txt", [["127.0.0.5"]])
        server = self.inst.start("ZRTestListener", "--port", "0")
        cases = [("127.0.0.2", BLOCKED), ("127.0.1.9", BLOCKED), ("127.0.0.5", None), ("127.0.0.3", None)]
        for source, refusal in cases:
            with self.subTest(source=source):
                line = first_line(server.port, source)
                if refusal:
                    self.assertEqual(line, refusal)
                else:
                    self.assertTrue(line.startswith(b"220 "), line)
        log = self.inst.log()
        self.assertIn("SCK: Denied Host <127.0.0.2>", log)
        self.assertNotIn("SCK: Denied Host <127.0.0.5>", log)


def namespace_available():
    if not shutil.which("unshare") or not shutil.which("ip"):
        return False
    probe = subprocess.run(["unshare", "-r", "--net", "sh", "-c", "ip link set lo up"], capture_output=True)
    return probe.returncode == 0


class RangeActions(unittest.TestCase):
    """IP ranges act on public addresses only: the clients come from
    documentation addresses on the loopback device of a network namespace
    of the test's own (the inner test below runs there)."""

    def test_range_actions_refuse_in_a_namespace(self):
        if not namespace_available():
            self.skipTest("no user and network namespaces (unshare -r --net) or no ip command")
        env = dict(os.environ, ZR_IT_INSIDE_NAMESPACE="1")
        result = subprocess.run(["unshare", "-r", "--net", "--", sys.executable, "-m", "unittest", "-v",
                                 "test_listener_tables.RangeActionsInside"], env=env, capture_output=True,
                                text=True, timeout=240, cwd=os.path.dirname(os.path.abspath(__file__)))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("test_ranges", result.stderr)
        self.assertNotIn("skipped", result.stderr)


class RangeActionsInside(unittest.TestCase):
    """Runs inside the namespace of RangeActions only (load_tests below
    leaves it out of the module's run)."""

    SOURCES = ["198.51.100.1", "198.51.100.7", "198.51.100.8", "198.51.100.9", "203.0.113.5"]

    def setUp(self):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        for address in self.SOURCES:
            subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
        self.inst = Installation()

    def tearDown(self):
        self.inst.close()

    def test_ranges(self):
        now = int(time.time())
        valid, expired = str(now + 3600), str(now - 60)

        def rng(start, end, action, until):
            return ["Test Org", "TO-1", "whois.test", start, end, "", "", "ZZ", "0", action, until]

        write_table(self.inst, "InternicRanges.txt", [
            rng("198.51.100.0", "198.51.100.255", "B", valid),
            rng("198.51.100.8", "198.51.100.8", "S", valid),  # the narrowest range decides
            rng("203.0.113.0", "203.0.113.255", "B", expired),
        ])
        write_table(self.inst, "HostsDenied.txt", [["198.51.100.7"], ["203.0.113.5"]])
        server = self.inst.start("ZRTestListener", "--port", "0", "--address", "198.51.100.1")
        cases = [
            ("198.51.100.7", BANNED),  # banned by its range, though denied too
            ("198.51.100.9", BANNED),
            ("198.51.100.8", BLACK_LISTED),
            ("203.0.113.5", BLOCKED),  # its range has expired: the denied hosts decide
        ]
        for source, expected in cases:
            with self.subTest(source=source):
                self.assertEqual(first_line(server.port, source, address="198.51.100.1"), expected)
        log = self.inst.log()
        self.assertIn("SCK: Address has been Banned <198.51.100.7>", log)
        self.assertIn("SCK: Address <198.51.100.8> is Considered as Spam and is Banned", log)
        # A banned range is decided before the denied hosts are read.
        self.assertNotIn("SCK: Denied Host <198.51.100.7>", log)
        self.assertIn("SCK: Denied Host <203.0.113.5>", log)


class Reloads(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()

    def tearDown(self):
        self.inst.close()

    def test_a_table_another_program_saved_is_reloaded_between_connections(self):
        write_table(self.inst, "HostsDenied.txt", [["127.0.0.2"]])
        server = self.inst.start("ZRTestListener", "--port", "0")
        self.assertEqual(first_line(server.port, "127.0.0.2"), BLOCKED)
        self.assertTrue(first_line(server.port, "127.0.0.4").startswith(b"220 "))
        edit_table(self.inst, "Host Denied", "delete", "127.0.0.2")
        edit_table(self.inst, "Host Denied", "add", "127.0.0.4")
        self.assertEqual(first_line_within(server.port, "127.0.0.4", BLOCKED), BLOCKED)
        self.assertTrue(first_line(server.port, "127.0.0.2").startswith(b"220 "))
        self.assertEqual(table_rows(self.inst, "HostsDenied.txt"), [["127.0.0.4"]])

    def test_nothing_is_reloaded_while_a_client_is_connected(self):
        server = self.inst.start("ZRTestListener", "--port", "0")
        held = connect(server.port, source="127.0.0.3")
        try:
            self.assertTrue(read_line(held).startswith(b"220 "))
            edit_table(self.inst, "Host Denied", "add", "127.0.0.2")
            for _ in range(3):
                self.assertTrue(first_line(server.port, "127.0.0.2").startswith(b"220 "))
            held.sendall(b"QUIT\r\n")
            read_line(held)
            self.assertEqual(read_line(held), b"")
        finally:
            held.close()
        # Once no client is connected, the next connection sees the change.
        self.assertEqual(first_line_within(server.port, "127.0.0.2", BLOCKED), BLOCKED)

    def test_a_table_of_reload_kind_zero_is_never_reloaded(self):
        for key, value in (("Banned Treatment", "2"), ("Banned Max Count", "3"), ("Banned Validity", "900")):
            self.inst.set_key("ZRSmtpServer", key, value)
        server = self.inst.start("ZRTestListener", "--port", "0")
        now = int(time.time())
        # Banned hosts (reload kind 0) and denied hosts (9), saved in this order.
        edit_table(self.inst, "Host Banned Smtp", "add", "127.0.0.2", "100", str(now - 10), str(now - 5))
        edit_table(self.inst, "Host Denied", "add", "127.0.0.4")
        # The denied hosts were reloaded; the banned hosts, saved before them, were not.
        self.assertEqual(first_line_within(server.port, "127.0.0.4", BLOCKED), BLOCKED)
        self.assertTrue(first_line(server.port, "127.0.0.2").startswith(b"220 "))
        # What the file holds bans the address once a program reads it.
        server.stop()
        again = self.inst.start("ZRTestListener", "--port", "0")
        self.assertEqual(first_line(again.port, "127.0.0.2"), TOO_MANY)


class AbuseCounter(unittest.TestCase):
    """Failed logins counted in the program's banned-hosts table."""

    def setUp(self):
        self.inst = Installation()
        for key, value in (("Banned Treatment", "2"), ("Banned Max Count", "199"), ("Banned Validity", "900")):
            self.inst.set_key("ZRSmtpServer", key, value)
        self.server = self.inst.start("ZRTestListener", "--port", "0")

    def tearDown(self):
        self.inst.close()

    def session(self, source, commands):
        """One session: the commands in one write, their answers."""
        with connect(self.server.port, source=source, timeout=60) as sock:
            self.assertTrue(read_line(sock).startswith(b"220 "))
            sock.sendall(b"".join(c + b"\r\n" for c in commands) + b"QUIT\r\n")
            return [read_line(sock) for _ in commands]

    def test_failures_of_concurrent_sessions_all_count(self):
        answers = []
        threads = [threading.Thread(target=lambda: answers.extend(self.session("127.0.0.2", [b"FAIL"] * 50)))
                   for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(answers.count(b"535 Authentication failed\r\n"), 200)
        # The rate is taken over whole seconds since the first failure.
        time.sleep(1.1)
        # 200 failures are more than 199: banned only when none was lost.
        self.assertEqual(first_line_within(self.server.port, "127.0.0.2", TOO_MANY), TOO_MANY)

    def test_a_good_login_clears_the_count(self):
        self.session("127.0.0.3", [b"FAIL"] * 200 + [b"GOOD"])
        time.sleep(1.1)
        self.assertTrue(first_line(self.server.port, "127.0.0.3").startswith(b"220 "))


class TlsServer:
    """A TLS server on 127.0.0.1 that greets every client and closes."""

    def __init__(self, cert, key):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                raw, _ = self.listener.accept()
            except OSError:
                return
            try:
                with self.context.wrap_socket(raw, server_side=True) as tls:
                    tls.sendall(b"220 tls ready\r\n")
            except (OSError, ssl.SSLError):
                raw.close()

    def close(self):
        self.listener.close()


def serial_of(cert):
    out = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-serial"], capture_output=True, text=True,
                         check=True).stdout
    return out.strip().split("=", 1)[1].upper()


class Certificates(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()

    def tearDown(self):
        self.inst.close()

    def connect_out(self, server, count):
        result = subprocess.run([find_program("ZRTestConnect"), "--port", str(server.port), "--count", str(count),
                                 "--implicit-tls"], env=self.inst.env(), capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.count("line 220 tls ready"), count)

    def serials(self):
        return sorted(re.sub("[^0-9A-F]", "", row[0].upper()) for row in table_rows(self.inst, "SSLInfos.txt"))

    def test_one_ssl_infos_row_per_certificate_serial(self):
        first, second = self.inst.certificate("one.test"), self.inst.certificate("two.test")
        servers = [TlsServer(*first), TlsServer(*second)]
        try:
            self.connect_out(servers[0], 2)
            self.assertEqual(self.serials(), [serial_of(first[0])])
            row = table_rows(self.inst, "SSLInfos.txt")[0]
            self.assertIn("CN=one.test", row[1])
            self.assertIn("CN=one.test", row[2])  # self-signed: its own issuer
            # Another run of the client, another server: the file's row is kept.
            self.connect_out(servers[1], 1)
            self.connect_out(servers[0], 1)
            self.assertEqual(self.serials(), sorted([serial_of(first[0]), serial_of(second[0])]))
        finally:
            for server in servers:
                server.close()


if __name__ == "__main__":
    unittest.main()


def load_tests(loader, tests, pattern):
    """The module's tests but RangeActionsInside's, which RangeActions runs
    by their name inside a namespace of its own."""
    kept = unittest.TestSuite()
    for group in tests:
        kept.addTests(test for test in group if not isinstance(test, RangeActionsInside))
    return kept
